#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmoor {

// Folder bookmark bytes as they are kept in the settings store (base64 text), and back; nullopt
// for text that is not base64.
std::string encodeBookmarkData(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> decodeBookmarkData(std::string_view text);
// A stored list of bookmarks: nullopt unless it is an array whose every element is base64 text.
std::optional<std::vector<std::vector<uint8_t>>> decodeBookmarkList(
    const std::optional<nlohmann::json>& stored);

}  // namespace quillmoor
