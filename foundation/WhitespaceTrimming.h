#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// The text without white space and line breaks at either end (every Unicode White_Space
// character: blanks, tabs, line feeds, U+0085, U+00A0, U+2028, U+3000 ...). Invalid UTF-8 at the
// ends is kept as it is.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// The text without the characters (Unicode scalar values) that `trimmed` accepts at either end.
// Invalid UTF-8 at the ends is kept as it is.
std::string trimmingCharacters(std::string_view text, bool (*trimmed)(int32_t scalar));

}  // namespace quillmoor
