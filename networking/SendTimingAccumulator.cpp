#include "networking/SendTimingAccumulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "foundation/AppLogger.h"

namespace quillmoor {
namespace {

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

void SendTimingAccumulator::record(int64_t bytes, double durationMs, const AppLogger& logger) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    record(bytes, durationMs, logger, now);
}

void SendTimingAccumulator::record(int64_t bytes, double durationMs, const AppLogger& logger, double now) {
    std::optional<std::string> summary;
    {
        std::lock_guard guard(lock_);
        Counters& c = counters_;
        c.logCount += 1;
        c.logTotalBytes += bytes;
        c.logMaxDurationMs = std::max(c.logMaxDurationMs, durationMs);
        c.logTotalDurationMs += durationMs;
        c.abrMaxDurationMs = std::max(c.abrMaxDurationMs, durationMs);
        if (now - c.lastLogTime >= kSummaryInterval && c.logCount > 0) {
            summary = "[ABR-DIAG] SEND: " + std::to_string(c.logCount) + " sends " + std::to_string(c.logTotalBytes) +
                      "B avg=" + twoDecimals(c.logTotalDurationMs / static_cast<double>(c.logCount)) +
                      "ms max=" + twoDecimals(c.logMaxDurationMs) + "ms";
            c.logCount = 0;
            c.logTotalBytes = 0;
            c.logMaxDurationMs = 0;
            c.logTotalDurationMs = 0;
            c.lastLogTime = now;
        }
    }
    if (summary) logger.info(*summary);
}

double SendTimingAccumulator::takeABRMaxDurationMs() {
    std::lock_guard guard(lock_);
    const double value = counters_.abrMaxDurationMs;
    counters_.abrMaxDurationMs = 0;
    return value;
}

SendTimingAccumulator::Counters SendTimingAccumulator::counters() const {
    std::lock_guard guard(lock_);
    return counters_;
}

}  // namespace quillmoor
