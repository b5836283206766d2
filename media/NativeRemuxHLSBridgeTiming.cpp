#include "media/NativeRemuxHLSBridgeTiming.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::NativeRemuxHLSBridgeTiming {

uint64_t landingTime(uint64_t pts, uint64_t dts) {
    return isValid(pts) ? pts : dts;
}

uint64_t earliestTime(uint64_t pts, uint64_t dts) {
    if (isValid(pts) && isValid(dts)) return std::min(pts, dts);
    return isValid(pts) ? pts : dts;
}

uint64_t rebased(uint64_t time, uint64_t base) {
    if (!isValid(time)) return kNone;
    return time >= base ? time - base : 0;
}

uint64_t nanoseconds(double seconds) {
    return static_cast<uint64_t>(std::llround(seconds * 1e9));
}

namespace {

bool before(std::optional<uint64_t> gate, uint64_t time) {
    return gate && isValid(time) && time < *gate;
}

bool atOrAfter(std::optional<uint64_t> stop, uint64_t time) {
    return stop && isValid(time) && time >= *stop;
}

}  // namespace

bool admitsInitialSample(const Window& window, bool video, uint64_t pts, uint64_t dts) {
    if (video) return !before(window.startGateNs, earliestTime(pts, dts));
    const uint64_t landing = landingTime(pts, dts);
    return !before(window.startGateNs, landing) && !atOrAfter(window.boundedStopNs, landing);
}

bool admitsSample(const Window& window, bool video, uint64_t pts, uint64_t dts) {
    const uint64_t gateTime = video ? earliestTime(pts, dts) : landingTime(pts, dts);
    return !before(window.startGateNs, gateTime) && !atOrAfter(window.boundedStopNs, earliestTime(pts, dts));
}

std::optional<uint64_t> timelineBase(uint64_t videoPts, uint64_t videoDts, bool withAudio, uint64_t audioPts,
                                     uint64_t audioDts) {
    uint64_t base = withAudio
                        ? earliestTime(earliestTime(videoPts, videoDts), earliestTime(audioPts, audioDts))
                        : landingTime(videoPts, videoDts);
    if (!isValid(base)) return std::nullopt;
    return base;
}

bool isSeekableOffset(double seconds) {
    // Two seconds of headroom for the bounded range's extra second after the stop.
    return std::isfinite(seconds) && seconds >= 0 && seconds < 9.2e9;
}

SeekPlan seekPlan(double startOffsetSeconds, std::optional<double> stopOffsetSeconds) {
    SeekPlan plan;
    if (!stopOffsetSeconds) {
        plan.targetSeconds = startOffsetSeconds;
        plan.targetNs = nanoseconds(startOffsetSeconds);
        return plan;
    }
    plan.bounded = true;
    plan.targetSeconds = std::max(startOffsetSeconds - 1.0, 0.0);
    plan.targetNs = nanoseconds(plan.targetSeconds);
    if (startOffsetSeconds > plan.targetSeconds) plan.window.startGateNs = nanoseconds(startOffsetSeconds);
    plan.window.boundedStopNs = nanoseconds(*stopOffsetSeconds);
    plan.seekStopNs = nanoseconds(*stopOffsetSeconds + 1.0);
    plan.snapAfter = !plan.window.startGateNs;
    return plan;
}

}  // namespace quillmoor::NativeRemuxHLSBridgeTiming
