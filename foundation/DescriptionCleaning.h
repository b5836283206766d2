#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// Free text from downloaders, feeds and web services (video and podcast descriptions) before it is
// stored: control characters removed, line-break placeholders turned into line breaks.

// The text without C0 controls other than tab, line feed and carriage return, and without C1
// controls (U+0080 to U+009F); delete (U+007F) and everything from U+00A0 up are kept. Invalid
// UTF-8 bytes are dropped.
std::string stripControlCharacters(std::string_view text);

// "{BR}" replaced by a line feed, control characters stripped, then white space and line breaks
// (Unicode White_Space, U+0085, U+2028, U+2029 included) trimmed from both ends. May be empty.
std::string cleanDescription(std::string_view text);

}  // namespace quillmoor
