#include "media/CameraAudioTimelineRestamper.h"

#include <cstdlib>

namespace quillmoor {

namespace {
constexpr int64_t kReanchorThreshold = 2'000'000'000;
}

CameraAudioTimelineRestamper::Output CameraAudioTimelineRestamper::restamp(uint64_t pts, bool ptsIsMissing,
                                                                           uint64_t frameCount,
                                                                           uint64_t sampleRate) {
    Output output;
    output.duration = frameCount * 1'000'000'000ULL / sampleRate;
    if (!hasAnchor) {
        hasAnchor = true;
        output.discontinuity = true;
        if (ptsIsMissing) {
            output.pts = 0;
            if (expectedIncomingPTS) *expectedIncomingPTS += output.duration;
        } else {
            output.pts = pts;
        }
    } else if (ptsIsMissing) {
        output.pts = nextOutputPTS;
        if (expectedIncomingPTS) *expectedIncomingPTS += output.duration;
    } else if (!expectedIncomingPTS) {
        output.pts = nextOutputPTS;
    } else {
        const int64_t delta = static_cast<int64_t>(pts - *expectedIncomingPTS);
        output.pts = nextOutputPTS;
        if (delta > kReanchorThreshold) {
            ++reanchorCount;
            output.pts = static_cast<uint64_t>(delta) + nextOutputPTS;
            output.discontinuity = true;
        } else if (delta < -kReanchorThreshold) {
            ++reanchorCount;
        }
    }
    if (!ptsIsMissing) {
        expectedIncomingPTS = pts + output.duration;
        currentSkewNanoseconds = static_cast<int64_t>(pts - output.pts);
        if (std::llabs(currentSkewNanoseconds) > std::llabs(peakSkewNanoseconds))
            peakSkewNanoseconds = currentSkewNanoseconds;
    }
    nextOutputPTS = output.pts + output.duration;
    ++restampedBufferCount;
    return output;
}

}  // namespace quillmoor
