#include "media/BlurayFolders.h"

#include <charconv>
#include <system_error>

namespace quillmoor {

bool isBDMVFolder(const std::filesystem::path& folder) {
    std::error_code error;
    const auto bdmv = folder / "BDMV";
    const bool hasIndex =
        std::filesystem::exists(std::filesystem::symlink_status(bdmv / "index.bdmv", error));
    if (error || !hasIndex) return false;
    const bool hasStream = std::filesystem::is_directory(bdmv / "STREAM", error);
    return !error && hasStream;
}

int64_t directoryTotalSize(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error) return 0;
    int64_t total = 0;
    for (const std::filesystem::recursive_directory_iterator end; it != end;) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code entryError;
        const bool isDirectory = entry.is_directory(entryError);
        if (!name.empty() && name.front() == '.') {
            if (isDirectory) it.disable_recursion_pending();
        } else if (!entryError && !isDirectory) {
            const auto size = entry.file_size(entryError);
            if (!entryError) total += static_cast<int64_t>(size);
        }
        it.increment(error);
        if (error) break;  // the iterator cannot go on after a failed step
    }
    return total;
}

std::optional<BDMVPathInfo> BDMVPathInfo::parse(std::string_view path) {
    const auto marker = path.rfind(kBDMVPathMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    BDMVPathInfo info{std::string(path.substr(0, marker)), std::nullopt};
    std::string_view rest = path.substr(marker + kBDMVPathMarker.size());
    if (rest.empty()) return info;
    if (!rest.starts_with(kBDMVTitleMarker)) return std::nullopt;
    rest.remove_prefix(kBDMVTitleMarker.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    uint32_t number = 0;
    const auto [end, status] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (status != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    info.titleIndex = number;
    return info;
}

std::string bdmvDiscPath(std::string_view folderPath) {
    return std::string(folderPath) + std::string(kBDMVPathMarker);
}

std::string bdmvTitlePath(std::string_view folderPath, uint32_t titleIndex) {
    return bdmvDiscPath(folderPath) + std::string(kBDMVTitleMarker) + std::to_string(titleIndex);
}

}  // namespace quillmoor
