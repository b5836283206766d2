#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// Removes what may be secret from a pipeline description or GStreamer message before it is
// logged: quoted RTSP credentials become "<redacted>", and every HTTP(S) and RTSP(S) address keeps
// only its scheme, host and port (paths, queries and fragments are marked as redacted).
std::string redactForLog(std::string_view text);

// One stream address in log-safe form; trailing punctuation stays after it.
std::string redactStreamURL(std::string_view url);

}  // namespace quillmoor
