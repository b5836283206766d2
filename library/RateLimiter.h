#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quillmoor {

// A token bucket pacing the requests of one service type: a burst of up to twice the rate, then
// the configured requests per second. acquire() blocks the calling thread until it has taken a
// token; it never fails and never gives up. Safe from any thread; waiting callers sleep without
// holding the lock, so others get in meanwhile, in no guaranteed order.
class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    // The time source and the sleep, replaceable so tests can drive the bucket without waiting.
    struct Timing {
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<void(std::chrono::nanoseconds)> sleep;
    };

    // `requestsPerSecond` must be positive and finite (the provider manager replaces other values
    // with the type's default before building a limiter).
    explicit RateLimiter(double requestsPerSecond);
    RateLimiter(double requestsPerSecond, Timing timing);

    void acquire();

    double requestsPerSecond() const { return requestsPerSecond_; }
    int64_t bucketCapacity() const { return bucketCapacity_; }
    double availableTokens() const;

  private:
    void refillLocked();

    const double requestsPerSecond_;
    const int64_t bucketCapacity_;
    const Timing timing_;
    mutable std::mutex mutex_;
    double availableTokens_;
    Clock::time_point lastRefillTime_;
};

}  // namespace quillmoor
