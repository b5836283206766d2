#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quillmoor {

// Writes all of `bytes` to `fd`, retrying after interruptions and short writes. false (with
// errno set) when a write fails.
inline bool writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace quillmoor
