#include <gtest/gtest.h>

#include "media/CameraAudioTimelineRestamper.h"

namespace quillmoor {
namespace {

using Output = CameraAudioTimelineRestamper::Output;
constexpr uint64_t kMs = 1'000'000;

TEST(CameraAudioTimelineRestamperTest, KeepsAContinuousTimeline) {
    CameraAudioTimelineRestamper restamper;
    // 960 frames at 48 kHz are 20 ms; the first buffer anchors at its own stamp.
    EXPECT_EQ(restamper.restamp(1000 * kMs, false, 960, 48000), (Output{1000 * kMs, 20 * kMs, true}));
    // Jitter within two seconds is smoothed away; the skew is recorded.
    EXPECT_EQ(restamper.restamp(1030 * kMs, false, 960, 48000), (Output{1020 * kMs, 20 * kMs, false}));
    EXPECT_EQ(restamper.currentSkewNanoseconds, static_cast<int64_t>(10 * kMs));
    // A missing stamp follows on.
    EXPECT_EQ(restamper.restamp(0, true, 960, 48000), (Output{1040 * kMs, 20 * kMs, false}));
    // A jump of more than two seconds forward re-anchors with a discontinuity.
    const auto jumped = restamper.restamp(1070 * kMs + 3000 * kMs, false, 960, 48000);
    EXPECT_TRUE(jumped.discontinuity);
    EXPECT_EQ(jumped.pts, 1060 * kMs + 3000 * kMs);
    // A jump of more than two seconds back keeps the timeline going.
    EXPECT_EQ(restamper.restamp(100 * kMs, false, 960, 48000).pts, 4080 * kMs);
    EXPECT_EQ(restamper.reanchorCount, 2u);
    EXPECT_EQ(restamper.restampedBufferCount, 5u);
    EXPECT_EQ(restamper.peakSkewNanoseconds, -static_cast<int64_t>(3980 * kMs));
}

TEST(CameraAudioTimelineRestamperTest, AMissingFirstStampAnchorsAtZero) {
    CameraAudioTimelineRestamper restamper;
    EXPECT_EQ(restamper.restamp(0, true, 441, 44100), (Output{0, 10 * kMs, true}));
    EXPECT_EQ(restamper.restamp(5000 * kMs, false, 441, 44100), (Output{10 * kMs, 10 * kMs, false}));
}

}  // namespace
}  // namespace quillmoor
