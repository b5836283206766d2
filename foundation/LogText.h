#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor {

// Longest message a log line carries; longer messages are cut (clients choose some of the texts
// that end up in messages, such as device names).
inline constexpr std::size_t kMaxLogMessageBytes = 4096;
// Longest whole line (timestamp, source location and message) the log writers accept.
inline constexpr std::size_t kMaxLogLineBytes = 16384;

// `text` as it may appear inside one log line: valid UTF-8 on one line, whatever it contains.
// Line feed, carriage return and tab read "\n", "\r" and "\t"; other control bytes (and bytes that
// are not valid UTF-8) read "\xHH"; the C1 controls and the Unicode line and paragraph separators
// read "\uHHHH". A text whose escaped form is longer than `maxBytes` is cut at a character boundary
// and ends with " … [cut, N bytes in all]" (N counts the original bytes). Text that needs none of
// this comes back unchanged, so a second pass with a bound at least as large as the first pass's
// result changes nothing.
std::string logSafeText(std::string_view text, std::size_t maxBytes = kMaxLogMessageBytes);

}  // namespace quillmoor
