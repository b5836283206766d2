#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor {

using SHA256Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of the bytes.
SHA256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits, two per byte, no separators.
std::string sha256Hex(const SHA256Digest& digest);

// The first `length` digits of sha256Hex of the text's bytes (all 64 when length is 64 or more).
// Used for cache keys and for telling log lines about different sources apart.
std::string shortSHA256Hex(std::string_view text, std::size_t length);

}  // namespace quillmoor
