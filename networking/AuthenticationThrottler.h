#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "foundation/AppLogger.h"

namespace quillmoor {

// Slows down repeated failed sign-ins. Per key (normally the requester's address) it counts the
// failures in a row and makes the next attempt wait 1, 2, 4 and then 8 seconds before it is
// answered. A success clears the key; a key whose last failure lies more than 900 seconds back
// starts again from zero. One instance is shared by every sign-in path, so failures on one path
// delay the others for the same key. Safe from any thread; only the wait blocks, and it blocks
// its caller alone.
class AuthenticationThrottler {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // Waits the given seconds or until the stop token is triggered.
    using Sleep = std::function<void(double seconds, std::stop_token stop)>;

    static constexpr double kMaxDelay = 8;
    static constexpr double kExpirationInterval = 900;

    AuthenticationThrottler();
    AuthenticationThrottler(Now now, Sleep sleep);

    // Expires old records (of every key), then waits the key's current delay. A stop request ends
    // the wait early and the call returns normally.
    void delayIfNeeded(const std::string& key, std::stop_token stop = {});
    void recordFailure(const std::string& key);
    void recordSuccess(const std::string& key);
    // Drops every record whose last failure is more than 900 seconds old.
    void pruneExpiredRecords();

    // The delay the key would wait now, in seconds (0 without a record).
    double currentDelay(const std::string& key) const;

    // The default wait: sleeps on the steady clock, woken early by a stop request.
    static void sleepOnSteadyClock(double seconds, std::stop_token stop);

private:
    struct FailureRecord {
        int64_t failureCount = 0;
        Clock::time_point lastAttempt;
    };

    void pruneLocked(Clock::time_point now);
    double delayLocked(const std::string& key) const;

    std::unordered_map<std::string, FailureRecord> failures_;
    AppLogger logger_{"AuthThrottle"};
    Now now_;
    Sleep sleep_;
    mutable std::mutex mutex_;
};

}  // namespace quillmoor
