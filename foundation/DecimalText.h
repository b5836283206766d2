#pragma once

#include <charconv>
#include <string>

namespace quillmoor {

// Appends `value` in ASCII decimal digits, zero-padded to `width`, whatever the process locale.
inline void appendDecimal(std::string& out, long value, int width = 1) {
    char digits[24];
    int count = 0;
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) out.push_back('-');
    for (int i = count; i < width; ++i) out.push_back('0');
    while (count > 0) out.push_back(digits[--count]);
}

// `value` as ASCII decimal digits, whatever the process locale.
inline std::string decimalText(long value) {
    std::string text;
    appendDecimal(text, value);
    return text;
}

// The shortest text that reads back as the same double, with ".0" added to whole numbers
// (0 is "0.0", twelve and a half "12.5"); independent of the process locale.
inline std::string formatOffset(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

}  // namespace quillmoor
