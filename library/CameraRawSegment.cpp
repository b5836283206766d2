#include "library/CameraRawSegment.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace quillmoor {

namespace {

// Counts the characters (code points) of UTF-8 text and checks that each one is numeric; invalid
// UTF-8 counts as not numeric.
bool isThreeNumericCharacters(std::string_view text) {
    int32_t offset = 0;
    int count = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
        ++count;
    }
    return count == 3;
}

size_t characterCount(std::string_view text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<int> cameraRawSegmentNumber(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != "r3d") return std::nullopt;
    const std::string_view stem = path.substr(0, path.size() - (name.size() - dot));
    if (characterCount(stem) <= 4) return std::nullopt;
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const std::string_view digits = stem.substr(underscore + 1);
    if (!isThreeNumericCharacters(digits)) return std::nullopt;
    if (digits.size() != 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

}  // namespace quillmoor
