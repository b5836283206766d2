#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillmoor {

// Limits how fast one client may send control requests: a token bucket per client identifier.
// Every request takes one token; tokens flow back at `refillRate` per second up to
// `burstCapacity`; a request that finds less than one token is refused. Buckets quiet for more
// than `expirationInterval` seconds are dropped by a sweep that runs at most once a minute.
//
// Time is measured on a steady clock, so a wall clock stepped back or forward neither drains
// nor fills a bucket. Safe from any thread.
class PerClientRateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr double kCleanupCadence = 60;  // seconds between expiry sweeps

    PerClientRateLimiter(double refillRate, double burstCapacity, double expirationInterval, Now now = Clock::now);

    // True when the request may proceed. A refusal is counted, not logged: the caller logs the
    // dropped request once.
    bool tryConsume(const std::string& clientID);
    // Drops the client's bucket (the client disconnected).
    void remove(const std::string& clientID);

    uint64_t rejectedCount() const;
    // Whether the client currently has a bucket (for diagnostics and tests).
    bool hasEntry(const std::string& clientID) const;

private:
    struct Entry {
        double availableTokens = 0;
        Clock::time_point lastRefillTime;
        Clock::time_point lastSeen;
    };

    // Called with the lock held.
    void removeExpiredEntries(Clock::time_point now);

    std::unordered_map<std::string, Entry> entries_;
    const double refillRate_;
    const double burstCapacity_;
    const double expirationInterval_;
    uint64_t rejectedCount_ = 0;
    // Absent until the first sweep, so that the first request sweeps.
    std::optional<Clock::time_point> lastCleanup_;
    Now now_;
    mutable std::mutex mutex_;
};

}  // namespace quillmoor
