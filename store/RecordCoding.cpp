#include "store/RecordCoding.h"


#include <array>
#include <cstdint>

namespace quillmoor::record_coding {

namespace {

// Length of the white space or line break that starts (or ends) `text` at `position`, 0 when none.
size_t spaceLengthAt(std::string_view text, size_t position) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(position);
    if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
    if (first == 0xC2 && position + 1 < text.size() && (byte(position + 1) == 0x85 || byte(position + 1) == 0xA0))
        return 2;
    if (first == 0xE1 && position + 2 < text.size() && byte(position + 1) == 0x9A && byte(position + 2) == 0x80)
        return 3;  // U+1680
    if (first == 0xE2 && position + 2 < text.size()) {
        const uint8_t second = byte(position + 1);
        const uint8_t third = byte(position + 2);
        if (second == 0x80 && ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF))
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        if (second == 0x81 && third == 0x9F) return 3;  // U+205F
    }
    if (first == 0xE3 && position + 2 < text.size() && byte(position + 1) == 0x80 && byte(position + 2) == 0x80)
        return 3;  // U+3000
    return 0;
}

}  // namespace

std::string trimmed(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t length = spaceLengthAt(text, start);
        if (length == 0) break;
        start += length;
    }
    size_t end = text.size();
    while (end > start) {
        // Find the start of the last character.
        size_t last = end - 1;
        while (last > start && (static_cast<uint8_t>(text[last]) & 0xC0) == 0x80) --last;
        const size_t length = spaceLengthAt(text, last);
        if (length == 0 || last + length != end) break;
        end = last;
    }
    return std::string(text.substr(start, end - start));
}

std::string asciiUppercase(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string asciiLowercase(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

}  // namespace quillmoor::record_coding

namespace quillmoor::record_coding {

void invalidValue(const nlohmann::json& json, const std::string& message) {
    throw nlohmann::json::other_error::create(501, message, &json);
}

}  // namespace quillmoor::record_coding
