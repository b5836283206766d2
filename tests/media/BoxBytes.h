#pragma once

// Big-endian integers and ISO base media boxes, for writing small MP4 structures in tests.

#include <cstdint>
#include <string>

namespace quillmoor::testing {

inline std::string big(uint64_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

inline std::string box(const std::string& type, const std::string& payload) {
    return big(8 + payload.size(), 4) + type + payload;
}

}  // namespace quillmoor::testing
