#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Standard Base64 ("+", "/", "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);
std::string base64Encode(const std::vector<uint8_t>& bytes);
// Strict decoding: absent for a length that is not a multiple of four, a character outside the
// alphabet, padding anywhere but at the end, or unused bits that are not zero.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);
std::optional<std::string> base64DecodeText(std::string_view text);

}  // namespace quillmoor
