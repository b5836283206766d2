#pragma once

// Byte-string helpers for the envelope and serializer tests.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor::envelope_test {

// "0A 03 61" -> the three bytes; spaces are ignored.
inline std::string bytes(std::string_view hexText) {
    std::string out;
    int high = -1;
    for (char c : hexText) {
        if (c == ' ') continue;
        const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = value;
        } else {
            out += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    return out;
}

inline std::string hexOf(const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string varint(uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
    return out;
}

inline std::string tag(uint32_t number, uint32_t wireType) {
    return varint((uint64_t{number} << 3) | wireType);
}

inline std::string lengthDelimited(uint32_t number, const std::string& value) {
    return tag(number, 2) + varint(value.size()) + value;
}

}  // namespace quillmoor::envelope_test
