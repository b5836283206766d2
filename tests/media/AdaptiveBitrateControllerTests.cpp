#include <gtest/gtest.h>

#include <limits>

#include "media/AdaptiveBitrateController.h"

namespace quillmoor {
namespace {

using Config = AdaptiveBitrateController::Config;
using Clock = AdaptiveBitrateController::Clock;

// Reports at chosen seconds after a fixed start.
struct Reporter {
    AdaptiveBitrateController controller;
    Clock::time_point start = Clock::time_point{} + std::chrono::hours(1000);

    std::optional<int64_t> report(double seconds, double buffer, double sendMs = 0, int64_t throughput = 0,
                                  uint32_t drops = 0) {
        return controller.processReport(
            buffer, buffer, sendMs, throughput, drops,
            start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    }
};

Reporter standard(bool live = false) {
    return {AdaptiveBitrateController(Config::standard(1920, 1080, std::nullopt, live))};
}

TEST(AdaptiveBitrateControllerTests, StandardCeilingFromOutputAndSource) {
    struct Case {
        int width, height;
        std::optional<int64_t> source;
        int64_t ceiling;
    } cases[] = {{1920, 1080, std::nullopt, 10'000'000}, {1280, 720, std::nullopt, 6'000'000},
                 {3840, 2160, std::nullopt, 20'000'000}, {640, 360, std::nullopt, 3'000'000},
                 {0, 0, std::nullopt, 10'000'000},       {1920, 1080, 4'000'000, 5'000'000},
                 {1920, 1080, 100'000, 300'000}};
    for (const Case& test : cases) {
        const Config config = Config::standard(test.width, test.height, test.source, false);
        EXPECT_EQ(config.maxBitrateBps, test.ceiling) << test.width << "x" << test.height;
        EXPECT_EQ(AdaptiveBitrateController(config).currentBitrateBps(),
                  std::min<int64_t>(2'000'000, test.ceiling));
    }
}

TEST(AdaptiveBitrateControllerTests, SlowStartIncreaseThenCooldownUnlessCritical) {
    auto abr = standard();
    EXPECT_EQ(abr.report(0, 3.2), 2'600'000);
    EXPECT_EQ(abr.report(2, 3.2), std::nullopt);  // 3 s cooldown of slow start
    EXPECT_EQ(abr.report(2.5, 0.4), 1'300'000);   // a critical buffer passes the cooldown
    EXPECT_FALSE(abr.controller.slowStartActive());
    EXPECT_EQ(abr.controller.lastOvershootBitrate(), 2'600'000);
}

TEST(AdaptiveBitrateControllerTests, EmergencyRecordsTheOvershootThatCapsIncreases) {
    auto abr = standard();
    EXPECT_EQ(abr.report(0, 0.4), 1'000'000);
    EXPECT_EQ(abr.controller.lastOvershootBitrate(), 2'000'000);
    // Gentle increases after the decrease cooldown, up to 90 % of the overshoot.
    EXPECT_EQ(abr.report(9, 3.2), 1'100'000);
    EXPECT_EQ(abr.report(16, 3.2), 1'200'000);
    int64_t current = 1'200'000;
    for (double at = 23; at < 60; at += 7)
        if (auto next = abr.report(at, 3.2)) current = *next;
    EXPECT_EQ(current, 1'800'000);
    // Past the memory, increases go beyond it.
    EXPECT_EQ(abr.report(70, 3.2), 2'000'000);
}

TEST(AdaptiveBitrateControllerTests, SmoothedDecreasesKeepTheirAverage) {
    auto abr = standard();
    EXPECT_EQ(abr.report(0, 1.0), 1'900'000);  // exactly 5 %: applied
    EXPECT_DOUBLE_EQ(abr.controller.ewmaBitrateBps(), 1'910'000);

    // From 3,000,000: a LOW decrease to 2,800,000, then an increase capped below the current rate
    // is suppressed while the average follows it.
    Config config = Config::standard(1920, 1080, std::nullopt, false);
    config.startBitrateBps = 3'000'000;
    Reporter capped{AdaptiveBitrateController(config)};
    EXPECT_EQ(capped.report(0, 1.0), 2'800'000);
    EXPECT_EQ(capped.report(9, 3.2), std::nullopt);
    EXPECT_DOUBLE_EQ(capped.controller.ewmaBitrateBps(), 2'700'000);
    EXPECT_EQ(capped.controller.currentBitrateBps(), 2'800'000);
}

TEST(AdaptiveBitrateControllerTests, ThroughputCapNeedsCorroboration) {
    auto uncorroborated = standard();
    EXPECT_EQ(uncorroborated.report(0, 3.2, 0, 1'000'000), 2'600'000);
    auto corroborated = standard();
    EXPECT_EQ(corroborated.report(0, 3.2, 0, 1'000'000, 3), 800'000);
    auto noEstimate = standard();
    EXPECT_EQ(noEstimate.report(0, 3.2, 0, -5, 3), std::nullopt);  // drops alone hold
}

TEST(AdaptiveBitrateControllerTests, SendCongestionIsSmoothedUnlessTheBufferIsCritical) {
    auto congested = standard();
    EXPECT_EQ(congested.report(0, 2.0, 250), 1'900'000);
    auto critical = standard();
    EXPECT_EQ(critical.report(0, 0.3, 250), 1'000'000);
}

TEST(AdaptiveBitrateControllerTests, LiveSourcesNeedRunsOfReports) {
    auto abr = standard(true);
    EXPECT_EQ(abr.report(0, 0.4), std::nullopt);   // one critical report: HOLD
    EXPECT_EQ(abr.report(1, 0.4), 1'000'000);      // the second in a row: EMERGENCY
    EXPECT_EQ(abr.report(10, 1.0), std::nullopt);  // LOW never applies to live; one clean report
    EXPECT_EQ(abr.report(11, 0.6), std::nullopt);  // draining does not block, but two clean only
    EXPECT_EQ(abr.report(12, 2.0), 1'100'000);     // third clean report
}

TEST(AdaptiveBitrateControllerTests, AtCeilingNothingChanges) {
    Reporter abr{AdaptiveBitrateController(Config::standard(640, 360, 1'000'000, false))};
    EXPECT_EQ(abr.controller.currentBitrateBps(), 1'250'000);
    EXPECT_EQ(abr.report(0, 5.0), std::nullopt);
}

TEST(AdaptiveBitrateControllerTests, SourceBitrateEstimate) {
    EXPECT_EQ(estimatedSourceBitrate(5'000, 1, 10.0), 5'000);
    EXPECT_EQ(estimatedSourceBitrate(0, 10'000'000, 80.0), 1'000'000);
    EXPECT_EQ(estimatedSourceBitrate(std::nullopt, 10'000'000, 1.0), std::nullopt);
    EXPECT_EQ(estimatedSourceBitrate(std::nullopt, 10'000'000, std::numeric_limits<double>::infinity()),
              std::nullopt);
    EXPECT_EQ(estimatedSourceBitrate(std::nullopt, std::nullopt, 80.0), std::nullopt);
}

}  // namespace
}  // namespace quillmoor
