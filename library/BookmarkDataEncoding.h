#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Folder bookmark bytes as they are kept in the settings store (base64 text), and back; nullopt
// for text that is not base64.
std::string encodeBookmarkData(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> decodeBookmarkData(std::string_view text);

}  // namespace quillmoor
