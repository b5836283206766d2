#include "networking/AuthenticationThrottler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <vector>

namespace quillmoor {

namespace {

// A decimal number with at least one fractional digit: 1.0, 2.0, 4.0, 8.0.
std::string secondsText(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

AuthenticationThrottler::AuthenticationThrottler() : AuthenticationThrottler(Clock::now, sleepOnSteadyClock) {}

AuthenticationThrottler::AuthenticationThrottler(Now now, Sleep sleep) : now_(std::move(now)), sleep_(std::move(sleep)) {}

void AuthenticationThrottler::sleepOnSteadyClock(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

void AuthenticationThrottler::pruneExpiredRecords() {
    std::lock_guard lock(mutex_);
    pruneLocked(now_());
}

void AuthenticationThrottler::pruneLocked(Clock::time_point now) {
    std::vector<std::string> expired;
    for (const auto& [key, record] : failures_) {
        if (std::chrono::duration<double>(now - record.lastAttempt).count() > kExpirationInterval) {
            expired.push_back(key);
        }
    }
    for (const auto& key : expired) failures_.erase(key);
}

double AuthenticationThrottler::delayLocked(const std::string& key) const {
    const auto found = failures_.find(key);
    if (found == failures_.end() || found->second.failureCount <= 0) return 0;
    // Past 2^3 the delay is capped; keep the exponent small so large counts cannot overflow.
    const auto exponent = std::min<int64_t>(found->second.failureCount - 1, 16);
    return std::min(std::pow(2.0, static_cast<double>(exponent)), kMaxDelay);
}

double AuthenticationThrottler::currentDelay(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return delayLocked(key);
}

void AuthenticationThrottler::delayIfNeeded(const std::string& key, std::stop_token stop) {
    double delay = 0;
    int64_t attempt = 0;
    {
        std::lock_guard lock(mutex_);
        pruneLocked(now_());
        delay = delayLocked(key);
        if (delay <= 0) return;
        attempt = failures_.at(key).failureCount;
    }
    logger_.info("Throttling auth response for " + key + ": " + secondsText(delay) + "s delay (attempt " +
                 std::to_string(attempt) + ")");
    // The delay is fixed before the wait: failures recorded meanwhile do not lengthen it.
    sleep_(delay, stop);
}

void AuthenticationThrottler::recordFailure(const std::string& key) {
    int64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        FailureRecord& record = failures_[key];
        record.failureCount += 1;
        record.lastAttempt = now_();
        count = record.failureCount;
    }
    logger_.info("Auth failure recorded for " + key + ": " + std::to_string(count) + " total failures");
}

void AuthenticationThrottler::recordSuccess(const std::string& key) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        removed = failures_.erase(key) > 0;
    }
    if (removed) logger_.info("Auth throttle cleared for " + key + " after successful login");
}

}  // namespace quillmoor
