#pragma once

// Time arithmetic of the remux seek bridge, on GStreamer clock times (unsigned nanoseconds where
// all bits set means "not set"): the two times read from a sample, the window that admits
// samples, the re-basing of pushed timestamps onto the output timeline, and the reader's seek.

#include <cstdint>
#include <optional>

namespace quillmoor::NativeRemuxHLSBridgeTiming {

inline constexpr uint64_t kNone = UINT64_MAX;

inline bool isValid(uint64_t time) {
    return time != kNone;
}

// PTS when set, else DTS (possibly none).
uint64_t landingTime(uint64_t pts, uint64_t dts);
// The smaller of PTS and DTS when both are set, else the one that is, else none.
uint64_t earliestTime(uint64_t pts, uint64_t dts);
// The time minus the base, stopping at zero; none stays none.
uint64_t rebased(uint64_t time, uint64_t base);
// Seconds to nanoseconds, rounded half away from zero.
uint64_t nanoseconds(double seconds);

// What a bounded range lets through: samples before the gate and at or after the stop are dropped.
struct Window {
    std::optional<uint64_t> startGateNs;
    std::optional<uint64_t> boundedStopNs;
};

// Admission while the first samples are collected: video by its earliest time against the gate;
// audio by its landing time against the gate and the stop.
bool admitsInitialSample(const Window& window, bool video, uint64_t pts, uint64_t dts);
// Admission in the running bridge: the gate reads the earliest time of video and the landing
// time of audio; the stop reads the earliest time of both.
bool admitsSample(const Window& window, bool video, uint64_t pts, uint64_t dts);

// The output timeline's zero: the first video sample's PTS (else DTS) without audio, else the
// earliest time of the first video and audio samples. None when no time is set.
std::optional<uint64_t> timelineBase(uint64_t videoPts, uint64_t videoDts, bool withAudio, uint64_t audioPts,
                                     uint64_t audioDts);

// How the reader seeks. A bounded range (stop offset given) starts one second early (not below
// zero) and ends one second after the stop; a plain bridge seeks straight to the offset.
struct SeekPlan {
    bool bounded = false;
    double targetSeconds = 0;
    uint64_t targetNs = 0;
    uint64_t seekStopNs = 0;  // bounded only
    Window window;
    bool snapAfter = false;  // bounded without a start gate
};
SeekPlan seekPlan(double startOffsetSeconds, std::optional<double> stopOffsetSeconds);
// Offsets the bridge can seek to: finite, not negative, and within 64-bit nanoseconds.
bool isSeekableOffset(double seconds);

}  // namespace quillmoor::NativeRemuxHLSBridgeTiming
