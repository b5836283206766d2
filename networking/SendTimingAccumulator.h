#pragma once

#include <cstdint>
#include <mutex>

namespace quillmoor {

class AppLogger;

// How long the transport takes to process a connection's stream-data messages: a diagnostic
// summary line at most every 2 seconds, and the largest duration since the adaptive bitrate
// control last asked. Safe from any thread.
class SendTimingAccumulator {
public:
    static constexpr double kSummaryInterval = 2.0;  // seconds

    struct Counters {
        int64_t logCount = 0;
        int64_t logTotalBytes = 0;
        double logMaxDurationMs = 0;
        double logTotalDurationMs = 0;
        double lastLogTime = 0;
        double abrMaxDurationMs = 0;
    };

    void record(int64_t bytes, double durationMs, const AppLogger& logger);
    // The same with the current wall-clock time in seconds given.
    void record(int64_t bytes, double durationMs, const AppLogger& logger, double now);

    // The largest duration since the last call (0 when nothing was timed), then reset.
    double takeABRMaxDurationMs();

    Counters counters() const;

private:
    mutable std::mutex lock_;
    Counters counters_;
};

}  // namespace quillmoor
