#include "foundation/WhitespaceTrimming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillmoor {

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return trimmingCharacters(text, [](int32_t c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimmingCharacters(std::string_view text, bool (*trimmed)(int32_t scalar)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());

    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trimmed(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trimmed(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

}  // namespace quillmoor
