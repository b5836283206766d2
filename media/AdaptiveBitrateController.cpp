#include "media/AdaptiveBitrateController.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace quillmoor {

namespace {

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string kbps(int64_t bps) {
    return std::to_string(bps / 1000);
}

int64_t trunc64(double value) {
    return static_cast<int64_t>(value);
}

double secondsBetween(AdaptiveBitrateController::Clock::time_point later,
                      AdaptiveBitrateController::Clock::time_point earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

AdaptiveBitrateController::Config AdaptiveBitrateController::Config::standard(
    int outputWidth, int outputHeight, std::optional<int64_t> sourceVideoBitrateBps, bool isLiveSource) {
    Config config;
    const int64_t width = outputWidth < 1 ? 1920 : outputWidth;
    const int64_t height = outputHeight < 1 ? 1080 : outputHeight;
    const int64_t pixels = width * height;
    const int64_t ceiling = pixels >= 8'294'400   ? 20'000'000
                            : pixels >= 2'073'600 ? 10'000'000
                            : pixels >= 921'600   ? 6'000'000
                                                  : 3'000'000;
    config.maxBitrateBps = ceiling;
    if (sourceVideoBitrateBps && *sourceVideoBitrateBps > 0) {
        const int64_t sourceCap = std::max<int64_t>(
            trunc64(static_cast<double>(*sourceVideoBitrateBps) * config.sourceBitrateCapFactor),
            config.minBitrateBps);
        config.maxBitrateBps = std::min(ceiling, sourceCap);
    }
    config.isLiveSource = isLiveSource;
    return config;
}

AdaptiveBitrateController::AdaptiveBitrateController(Config config)
    : config_(config),
      currentBitrateBps_(std::min(config.startBitrateBps, config.maxBitrateBps)),
      ewmaBitrateBps_(static_cast<double>(currentBitrateBps_)) {}

std::optional<int64_t> AdaptiveBitrateController::processReport(double b, double, double maxSendDurationMs,
                                                                int64_t estimatedThroughputBps,
                                                                uint32_t drops, Clock::time_point now) {
    const Config& c = config_;
    const std::string n = std::to_string(++reportCount_);
    const int64_t current = currentBitrateBps_;
    const bool live = c.isLiveSource;
    const std::string buffer = format("%.2f", b);

    double delta = 0;
    std::string trend = "init";
    bool draining = false;
    if (!previousBufferLevel_) {
        consecutiveDrainingReports_ = 0;
    } else {
        delta = b - *previousBufferLevel_;
        draining = delta < -c.bufferStabilityThreshold;
        consecutiveDrainingReports_ = draining ? consecutiveDrainingReports_ + 1 : 0;
        trend = std::abs(delta) < c.bufferStabilityThreshold ? "stable" : delta > 0 ? "growing" : "draining";
    }
    previousBufferLevel_ = b;

    const bool sendCongested = maxSendDurationMs > c.sendTimeCongestedMs;
    const bool dropped = drops > 0;
    consecutiveCriticalReports_ = b < c.bufferCritical ? consecutiveCriticalReports_ + 1 : 0;
    const bool liveEmergency = live && consecutiveCriticalReports_ >= c.liveConsecutiveCriticalReports;
    const bool clean = !sendCongested && !dropped && b >= c.bufferCritical;
    consecutiveCleanReports_ = clean ? consecutiveCleanReports_ + 1 : 0;
    std::optional<int64_t> throughputCap;
    if (estimatedThroughputBps > 0)
        throughputCap =
            std::max(trunc64(static_cast<double>(estimatedThroughputBps) * c.throughputSafetyFraction),
                     c.minBitrateBps);
    const bool throughputCapped = throughputCap && *throughputCap < current;
    const bool corroborated =
        live ? (sendCongested || dropped || liveEmergency)
             : (sendCongested || dropped || b < c.bufferLow || consecutiveDrainingReports_ >= 2);

    if (slowStartActive_) {
        const bool evidence =
            live ? (sendCongested || dropped || liveEmergency)
                 : (sendCongested || dropped || b < c.bufferLow || (draining && b < c.bufferHigh));
        if (evidence) {
            slowStartActive_ = false;
            logger_.info("[ABR] #" + n + " SLOW-START-END: first congestion evidence (buffer=" + buffer +
                         "s, delta=" + format("%+.2f", delta) +
                         "s, sendMax=" + format("%.1f", maxSendDurationMs) +
                         "ms, drops=" + std::to_string(drops) + ") — switching to gentle increases");
        }
    }
    logger_.info("[ABR-DIAG] BUFFER: level=" + buffer + "s delta=" + format("%+.2f", delta) + "s trend=" +
                 trend + " bitrate=" + kbps(current) + "kbps sendMax=" + format("%.1f", maxSendDurationMs) +
                 "ms throughput=" + kbps(estimatedThroughputBps) + "kbps drops=" + std::to_string(drops));

    if (lastOvershootTime_ && secondsBetween(now, *lastOvershootTime_) > c.overshootDecaySeconds) {
        logger_.debug("[ABR] #" + n + " Overshoot memory expired (was " +
                      (lastOvershootBitrate_ ? kbps(*lastOvershootBitrate_) + "kbps" : std::string("nil")) +
                      ")");
        lastOvershootBitrate_.reset();
        lastOvershootTime_.reset();
    }

    const double cooldown = lastActionWasDecrease_ ? c.decreaseCooldownSeconds
                            : slowStartActive_     ? c.slowStartIncreaseCooldownSeconds
                                                   : c.increaseCooldownSeconds;
    if (lastAdjustmentTime_) {
        const double elapsed = secondsBetween(now, *lastAdjustmentTime_);
        if (elapsed < cooldown && b >= c.bufferCritical) {
            logger_.debug("[ABR] #" + n + " COOLDOWN: buffer=" + buffer + "s, current=" + kbps(current) +
                          "kbps — skipping (" + format("%.1f", cooldown - elapsed) + "s remaining)");
            return std::nullopt;
        }
    }

    enum class Kind { directDecrease, smoothedDecrease, increase };
    Kind kind;
    int64_t target;
    std::string reason;
    if (throughputCapped && corroborated) {
        target = std::min(*throughputCap, trunc64(static_cast<double>(current) * c.gentleDecreaseFactor));
        reason = "THROUGHPUT-CAPPED";
        kind = Kind::directDecrease;
        logger_.warning("[ABR] #" + n + " THROUGHPUT-CAPPED: throughput=" + kbps(estimatedThroughputBps) +
                        "kbps, cap=" + kbps(*throughputCap) + "kbps, buffer=" + buffer +
                        "s, drainingReports=" + std::to_string(consecutiveDrainingReports_) + ", sendMax=" +
                        format("%.1f", maxSendDurationMs) + "ms, drops=" + std::to_string(drops) +
                        ", reducing " + kbps(current) + "kbps → " + kbps(target) + "kbps");
    } else if (sendCongested && b >= c.bufferCritical) {
        target = trunc64(static_cast<double>(current) * c.gentleDecreaseFactor);
        reason = "SEND-CONGESTED";
        kind = Kind::smoothedDecrease;
        logger_.warning("[ABR] #" + n + " SEND-CONGESTED: maxSend=" + format("%.1f", maxSendDurationMs) +
                        "ms > " + std::to_string(trunc64(c.sendTimeCongestedMs)) + "ms, buffer=" + buffer +
                        "s, reducing " + kbps(current) + "kbps → " + kbps(target) + "kbps");
    } else if (live ? liveEmergency : b < c.bufferCritical) {
        target = trunc64(static_cast<double>(current) * c.emergencyDecreaseFactor);
        reason = "EMERGENCY";
        kind = Kind::directDecrease;
        logger_.warning("[ABR] #" + n + " EMERGENCY: buffer=" + buffer +
                        "s, criticalReports=" + std::to_string(consecutiveCriticalReports_) + ", halving " +
                        kbps(current) + "kbps → " + kbps(target) + "kbps");
    } else if (!live && b < c.bufferLow) {
        target = trunc64(static_cast<double>(current) * c.gentleDecreaseFactor);
        reason = "LOW";
        kind = Kind::smoothedDecrease;
        logger_.info("[ABR] #" + n + " LOW: buffer=" + buffer + "s, reducing " + kbps(current) + "kbps → " +
                     kbps(target) + "kbps");
    } else if (live ? consecutiveCleanReports_ < c.liveCleanReportsForIncrease : b < c.bufferHigh) {
        logger_.debug("[ABR] #" + n + " HOLD: buffer=" + buffer + "s, cleanReports=" +
                      std::to_string(consecutiveCleanReports_) + ", current=" + kbps(current) + "kbps");
        return std::nullopt;
    } else if (current >= c.maxBitrateBps) {
        logger_.debug("[ABR] #" + n + " AT-CEILING: buffer=" + buffer + "s, current=" + kbps(current) +
                      "kbps = max");
        return std::nullopt;
    } else if (!live && draining) {
        logger_.debug("[ABR] #" + n + " DRAINING: buffer=" + buffer + "s, delta=" + format("%+.2f", delta) +
                      "s, current=" + kbps(current) + "kbps — holding");
        return std::nullopt;
    } else if (dropped) {
        logger_.debug("[ABR] #" + n + " FRAME-DROPS: drops=" + std::to_string(drops) + ", buffer=" + buffer +
                      "s, current=" + kbps(current) + "kbps — holding");
        return std::nullopt;
    } else {
        const double fraction = slowStartActive_ ? c.slowStartIncreaseFraction : c.additiveIncreaseFraction;
        target = current + trunc64(static_cast<double>(current) * fraction);
        reason = slowStartActive_ ? "INCREASE-SLOW-START" : "INCREASE";
        kind = Kind::increase;
        logger_.info("[ABR] #" + n + " " + reason + ": buffer=" + buffer + "s (stable), " + kbps(current) +
                     "kbps → " + kbps(target) + "kbps");
        if (lastOvershootBitrate_) {
            const int64_t cap = trunc64(static_cast<double>(*lastOvershootBitrate_) * c.overshootCapFraction);
            if (cap < target) {
                logger_.info("[ABR] #" + n + " OVERSHOOT-CAP: capping " + kbps(target) + "kbps to " +
                             kbps(cap) + "kbps (90% of last overshoot " + kbps(*lastOvershootBitrate_) +
                             "kbps)");
                target = cap;
            }
        }
    }

    auto clamp = [&](int64_t value) { return std::max(c.minBitrateBps, std::min(value, c.maxBitrateBps)); };
    auto quantize = [&](int64_t value) { return value / c.quantizationBps * c.quantizationBps; };
    int64_t next;
    if (kind == Kind::smoothedDecrease) {
        const double smoothedTarget = static_cast<double>(clamp(target));
        ewmaBitrateBps_ = (1 - c.ewmaAlpha) * ewmaBitrateBps_ + c.ewmaAlpha * smoothedTarget;
        next = clamp(quantize(trunc64(ewmaBitrateBps_)));
    } else {
        next = clamp(quantize(clamp(target)));
        ewmaBitrateBps_ = static_cast<double>(next);
    }

    const double change = std::abs(static_cast<double>(next - current)) / std::max<double>(current, 1);
    if (change < c.minimumChangeFraction) {
        logger_.debug("[ABR] #" + n + " SUPPRESSED: change " + kbps(current) + "kbps → " + kbps(next) +
                      "kbps is only " + format("%.1f", change * 100) + "% (need >" +
                      format("%.0f", c.minimumChangeFraction * 100) + "%)");
        return std::nullopt;
    }
    const bool decrease = kind != Kind::increase;
    if (decrease) {
        lastOvershootBitrate_ = current;
        lastOvershootTime_ = now;
        slowStartActive_ = false;
        logger_.info("[ABR] #" + n + " Overshoot recorded: " + kbps(current) + "kbps (cap at " +
                     kbps(trunc64(static_cast<double>(current) * c.overshootCapFraction)) + "kbps for " +
                     std::to_string(trunc64(c.overshootDecaySeconds)) + "s)");
    }
    currentBitrateBps_ = next;
    lastAdjustmentTime_ = now;
    lastActionWasDecrease_ = decrease;
    logger_.info("[ABR] #" + n + " CHANGED: " + kbps(current) + "kbps → " + kbps(next) + "kbps (" + reason +
                 ", buffer=" + buffer + "s)");
    return next;
}

std::optional<int64_t> estimatedSourceBitrate(std::optional<int64_t> bitrate, std::optional<int64_t> fileSize,
                                              std::optional<double> duration) {
    if (bitrate && *bitrate > 0) return bitrate;
    if (fileSize && *fileSize > 0 && duration && std::isfinite(*duration) && *duration > 1.0) {
        const double estimate = static_cast<double>(*fileSize) * 8 / *duration;
        if (std::isfinite(estimate) && estimate > 0 && estimate < 9.223372036854775808e18)
            return static_cast<int64_t>(estimate);
    }
    return std::nullopt;
}

}  // namespace quillmoor
