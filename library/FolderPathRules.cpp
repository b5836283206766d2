#include "library/FolderPathRules.h"

namespace quillmoor {

std::string_view trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string canonicalFolderForm(std::string_view text) {
    const std::string_view inner = trimSlashes(text);
    if (inner.empty()) return {};
    return "/" + std::string(inner);
}

bool hasInvalidFolderComponents(std::string_view folder) {
    if (folder.find('\\') != std::string_view::npos || folder.find('\0') != std::string_view::npos)
        return true;
    if (folder.empty()) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = folder.find('/', start);
        const std::string_view part =
            folder.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

}  // namespace quillmoor
