#include "library/RateLimiter.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quillmoor {

RateLimiter::RateLimiter(double requestsPerSecond) : RateLimiter(requestsPerSecond, Timing{}) {}

RateLimiter::RateLimiter(double requestsPerSecond, Timing timing)
    : requestsPerSecond_(requestsPerSecond),
      bucketCapacity_(static_cast<int64_t>(std::ceil(2.0 * requestsPerSecond))),
      timing_(std::move(timing)),
      availableTokens_(static_cast<double>(bucketCapacity_)),
      lastRefillTime_(timing_.now()) {}

double RateLimiter::availableTokens() const {
    std::lock_guard lock(mutex_);
    return availableTokens_;
}

void RateLimiter::refillLocked() {
    // Measured on the monotonic clock, so a change of the wall clock neither adds nor removes tokens.
    const auto now = timing_.now();
    const double elapsed = std::chrono::duration<double>(now - lastRefillTime_).count();
    availableTokens_ =
        std::min(availableTokens_ + elapsed * requestsPerSecond_, static_cast<double>(bucketCapacity_));
    lastRefillTime_ = now;
}

void RateLimiter::acquire() {
    while (true) {
        std::chrono::nanoseconds wait;
        {
            std::lock_guard lock(mutex_);
            refillLocked();
            if (availableTokens_ >= 1.0) {
                availableTokens_ -= 1.0;
                return;
            }
            // Truncated to whole nanoseconds, at least one so the loop always advances.
            wait = std::chrono::nanoseconds(std::max<int64_t>(
                1, static_cast<int64_t>((1.0 - availableTokens_) / requestsPerSecond_ * 1e9)));
        }
        if (timing_.sleep) {
            timing_.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
}

}  // namespace quillmoor
