#pragma once

// Values shared by the decode and encode pipelines of one playback session.

#include <string>

namespace quillmoor {

// Fixed per pipeline at creation: a client watches (frames paced to real time) or the session is a
// download (delivered as fast as they are made).
enum class SessionPacingMode { realtimeInteractive, unpacedDownload };

inline const char* sessionPacingModeName(SessionPacingMode mode) {
    return mode == SessionPacingMode::realtimeInteractive ? "realtimeInteractive" : "unpacedDownload";
}

// The state of a decode or encode pipeline.
struct GStreamerTranscodingState {
    enum class Kind { starting, transcoding, stopped, failed };
    Kind kind = Kind::starting;
    std::string failureMessage;  // only for `failed`

    static GStreamerTranscodingState starting() { return {}; }
    static GStreamerTranscodingState transcoding() { return {Kind::transcoding, {}}; }
    static GStreamerTranscodingState stopped() { return {Kind::stopped, {}}; }
    static GStreamerTranscodingState failed(std::string message) {
        return {Kind::failed, std::move(message)};
    }
    bool operator==(const GStreamerTranscodingState&) const = default;
};

}  // namespace quillmoor
