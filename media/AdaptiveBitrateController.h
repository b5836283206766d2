#pragma once

// Adaptive video bitrate driven by the client's playback reports: buffer level, slowest send,
// throughput estimate and dropped frames. A plain value without threads or timers; its owner
// serialises the reports of one session.

#include <chrono>
#include <cstdint>
#include <optional>

#include "foundation/AppLogger.h"

namespace quillmoor {

class AdaptiveBitrateController {
  public:
    struct Config {
        double bufferCritical = 0.5;
        double bufferLow = 1.5;
        double bufferHigh = 3.0;
        int64_t minBitrateBps = 300'000;
        int64_t maxBitrateBps = 10'000'000;
        int64_t startBitrateBps = 2'000'000;
        double emergencyDecreaseFactor = 0.5;
        double gentleDecreaseFactor = 0.85;
        double additiveIncreaseFraction = 0.15;
        double slowStartIncreaseFraction = 0.3;
        double slowStartIncreaseCooldownSeconds = 3.0;
        double sourceBitrateCapFactor = 1.25;
        double increaseCooldownSeconds = 6.0;
        double decreaseCooldownSeconds = 8.0;
        double ewmaAlpha = 0.3;
        double minimumChangeFraction = 0.05;
        int64_t quantizationBps = 100'000;
        double bufferStabilityThreshold = 0.3;
        double sendTimeCongestedMs = 200.0;
        double throughputSafetyFraction = 0.8;
        double overshootCapFraction = 0.9;
        double overshootDecaySeconds = 60.0;
        bool isLiveSource = false;
        int liveConsecutiveCriticalReports = 2;
        int liveCleanReportsForIncrease = 3;

        // The configuration every session starts with: the ceiling from the output's pixel count,
        // lowered to 1.25 times the source's video bitrate when that is known.
        static Config standard(int outputWidth, int outputHeight,
                               std::optional<int64_t> sourceVideoBitrateBps, bool isLiveSource);
    };

    using Clock = std::chrono::system_clock;

    explicit AdaptiveBitrateController(Config config);

    // The new bitrate when the report changed it; nothing otherwise.
    std::optional<int64_t> processReport(double videoBufferSeconds, double audioBufferSeconds,
                                         double maxSendDurationMs, int64_t estimatedThroughputBps,
                                         uint32_t framesDroppedSinceLastReport, Clock::time_point now);

    int64_t currentBitrateBps() const { return currentBitrateBps_; }
    double ewmaBitrateBps() const { return ewmaBitrateBps_; }
    bool slowStartActive() const { return slowStartActive_; }
    std::optional<int64_t> lastOvershootBitrate() const { return lastOvershootBitrate_; }

  private:
    Config config_;
    int64_t currentBitrateBps_;
    double ewmaBitrateBps_;
    std::optional<Clock::time_point> lastAdjustmentTime_;
    bool lastActionWasDecrease_ = false;
    uint64_t reportCount_ = 0;
    AppLogger logger_{std::string(AppLogger::kSubsystem), "ABR"};
    std::optional<double> previousBufferLevel_;
    int consecutiveDrainingReports_ = 0;
    bool slowStartActive_ = true;
    int consecutiveCriticalReports_ = 0;
    int consecutiveCleanReports_ = 0;
    std::optional<int64_t> lastOvershootBitrate_;
    std::optional<Clock::time_point> lastOvershootTime_;
};

// The source's video bitrate: the probed one, else the file's size over its duration.
std::optional<int64_t> estimatedSourceBitrate(std::optional<int64_t> bitrate, std::optional<int64_t> fileSize,
                                              std::optional<double> duration);

}  // namespace quillmoor
