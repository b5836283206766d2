#include "foundation/DescriptionCleaning.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillmoor {
namespace {

bool keepsScalar(UChar32 c) {
    if (c == 0x09 || c == 0x0A || c == 0x0D) return true;
    if (c < 0x20) return false;
    if (c >= 0x80 && c <= 0x9F) return false;
    return true;
}

}  // namespace

std::string stripControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || !keepsScalar(c)) continue;
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    }
    return out;
}

std::string cleanDescription(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "{BR}") == 0) {
            replaced.push_back('\n');
            i += 4;
        } else {
            replaced.push_back(text[i++]);
        }
    }
    std::string stripped = stripControlCharacters(replaced);
    // Trim scalars with the White_Space property from both ends (the text is valid UTF-8 now).
    const auto* bytes = reinterpret_cast<const uint8_t*>(stripped.data());
    const auto length = static_cast<int32_t>(stripped.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return stripped.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace quillmoor
