#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor {

// One playing session of any kind as a status row.
struct TranscodingSession {
    std::string id;
    // "Unknown Device" when the owning client has no session.
    std::string deviceName;
    std::optional<std::string> deviceIdentifier;
    // Where the played item comes from (may be empty) and what is played.
    std::string directoryPath;
    std::string fileName;
    double currentPosition = 0;  // seconds
    double duration = 0;         // seconds; 0 when unknown
    std::string codec;
    std::string resolution;
    int64_t bitrate = 0;  // bits per second
    bool isLiveStream = false;
    // Live sessions only: the first snapshot that saw the session.
    std::optional<std::chrono::system_clock::time_point> startedAt;

    bool operator==(const TranscodingSession&) const = default;
};

}  // namespace quillmoor
