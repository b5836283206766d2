#include "media/BlurayFolders.h"

#include <charconv>
#include <system_error>

namespace quillmoor {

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
