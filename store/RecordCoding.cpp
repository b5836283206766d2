#include "store/RecordCoding.h"

#include <openssl/evp.h>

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

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/';
        if (c == '=') {
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    if (text.empty()) return std::string();
    std::string out(3 * text.size() / 4, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

}  // namespace quillmoor::record_coding

namespace quillmoor::record_coding {

void invalidValue(const nlohmann::json& json, const std::string& message) {
    throw nlohmann::json::other_error::create(501, message, &json);
}

}  // namespace quillmoor::record_coding
