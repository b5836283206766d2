#pragma once

#include <cstdint>
#include <optional>

namespace quillmoor {

// Gives a camera's audio a continuous timeline: each buffer follows the previous one by its own
// length, whatever the camera stamped, except across jumps of more than two seconds.
struct CameraAudioTimelineRestamper {
    struct Output {
        uint64_t pts = 0;
        uint64_t duration = 0;
        bool discontinuity = false;
        bool operator==(const Output&) const = default;
    };

    uint64_t restampedBufferCount = 0;
    uint64_t reanchorCount = 0;
    int64_t currentSkewNanoseconds = 0;
    int64_t peakSkewNanoseconds = 0;
    bool hasAnchor = false;
    uint64_t nextOutputPTS = 0;
    std::optional<uint64_t> expectedIncomingPTS;

    // `sampleRate` must be above 0.
    Output restamp(uint64_t pts, bool ptsIsMissing, uint64_t frameCount, uint64_t sampleRate);
};

}  // namespace quillmoor
