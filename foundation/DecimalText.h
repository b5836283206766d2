#pragma once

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

}  // namespace quillmoor
