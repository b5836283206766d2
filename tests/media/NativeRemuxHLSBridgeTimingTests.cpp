#include "media/NativeRemuxHLSBridgeTiming.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor {
namespace {

using namespace NativeRemuxHLSBridgeTiming;

TEST(NativeRemuxHLSBridgeTimingTests, ReaderSeekPlans) {
    struct Case {
        double start;
        std::optional<double> stop;
        double target;
        std::optional<uint64_t> gate, boundedStop;
        uint64_t seekStop;
        bool snapAfter;
    } cases[] = {
        {0, 6.0, 0, std::nullopt, 6000000000, 7000000000, true},
        {0.4, 6.0, 0, 400000000, 6000000000, 7000000000, false},
        {12.0, 18.0, 11.0, 12000000000, 18000000000, 19000000000, false},
        {30.5, std::nullopt, 30.5, std::nullopt, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        const auto plan = seekPlan(c.start, c.stop);
        EXPECT_EQ(plan.bounded, c.stop.has_value()) << c.start;
        EXPECT_DOUBLE_EQ(plan.targetSeconds, c.target) << c.start;
        EXPECT_EQ(plan.targetNs, nanoseconds(c.target)) << c.start;
        EXPECT_EQ(plan.window.startGateNs, c.gate) << c.start;
        EXPECT_EQ(plan.window.boundedStopNs, c.boundedStop) << c.start;
        EXPECT_EQ(plan.seekStopNs, c.seekStop) << c.start;
        EXPECT_EQ(plan.snapAfter, c.snapAfter) << c.start;
    }
    EXPECT_EQ(seekPlan(30.5, std::nullopt).targetNs, 30500000000u);
    EXPECT_EQ(nanoseconds(0.0000000005), 1u);  // half a nanosecond rounds away from zero
    for (double offset : {-1.0, std::nan(""), double(INFINITY), 1e10})
        EXPECT_FALSE(isSeekableOffset(offset)) << offset;
    EXPECT_TRUE(isSeekableOffset(0));
}

TEST(NativeRemuxHLSBridgeTimingTests, TimesRebasingAndAdmission) {
    EXPECT_EQ(landingTime(kNone, 7), 7u);
    EXPECT_EQ(earliestTime(5, 3), 3u);
    EXPECT_EQ(earliestTime(kNone, kNone), kNone);
    // A pushed video sample keeps its distance from the timeline's zero; earlier times stop at zero.
    EXPECT_EQ(rebased(5000000000, 4960000000), 40000000u);
    EXPECT_EQ(rebased(4960000000, 4960000000), 0u);
    EXPECT_EQ(rebased(100, 4960000000), 0u);
    EXPECT_EQ(rebased(kNone, 4960000000), kNone);

    const Window gate{12000000000, std::nullopt};
    const Window stop{std::nullopt, 18000000000};
    struct Case {
        Window window;
        bool video;
        uint64_t pts, dts;
        bool running, initial;
    } cases[] = {
        // The gate reads the earliest time of video and the landing time of audio.
        {gate, true, 12040000000, 11960000000, false, false},
        {gate, false, 12040000000, 11960000000, true, true},
        {gate, true, 12000000000, 12000000000, true, true},  // exactly at the gate passes
        {gate, false, 11990000000, kNone, false, false},
        // The stop reads the earliest time of both in the running bridge; the first audio its landing.
        {stop, false, 18010000000, 17990000000, true, false},
        {stop, true, 18000000000, 18000000000, false, true},  // the initial video ignores the stop
        {stop, false, 18000000000, kNone, false, false},      // exactly at the stop is dropped
        {{12000000000, 18000000000}, true, kNone, kNone, true, true},
        {{12000000000, 18000000000}, false, kNone, kNone, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(admitsSample(c.window, c.video, c.pts, c.dts), c.running) << c.video << " " << c.pts;
        EXPECT_EQ(admitsInitialSample(c.window, c.video, c.pts, c.dts), c.initial) << c.video << " " << c.pts;
    }
}

TEST(NativeRemuxHLSBridgeTimingTests, TimelineBase) {
    // Video only: the first video sample's PTS even when its DTS is smaller.
    EXPECT_EQ(timelineBase(5000000000, 4960000000, false, 1, 1), 5000000000u);
    EXPECT_EQ(timelineBase(kNone, 4960000000, false, kNone, kNone), 4960000000u);
    // With audio: the smallest valid time of both; earlier audio makes the base.
    EXPECT_EQ(timelineBase(5000000000, 4960000000, true, 4990000000, kNone), 4960000000u);
    EXPECT_EQ(timelineBase(5000000000, kNone, true, 4900000000, kNone), 4900000000u);
    EXPECT_EQ(timelineBase(5000000000, kNone, true, kNone, kNone), 5000000000u);
    EXPECT_FALSE(timelineBase(kNone, kNone, true, kNone, kNone));
    EXPECT_FALSE(timelineBase(kNone, kNone, false, 1, 1));
}

}  // namespace
}  // namespace quillmoor
