#include "networking/PerClientRateLimiter.h"

#include <algorithm>
#include <vector>

namespace quillmoor {

namespace {

double secondsBetween(PerClientRateLimiter::Clock::time_point earlier, PerClientRateLimiter::Clock::time_point later) {
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

PerClientRateLimiter::PerClientRateLimiter(double refillRate, double burstCapacity, double expirationInterval, Now now)
    : refillRate_(refillRate),
      burstCapacity_(burstCapacity),
      expirationInterval_(expirationInterval),
      now_(std::move(now)) {}

bool PerClientRateLimiter::tryConsume(const std::string& clientID) {
    std::unique_lock lock(mutex_);
    const Clock::time_point now = now_();
    removeExpiredEntries(now);

    Entry& entry = entries_.try_emplace(clientID, Entry{burstCapacity_, now, now}).first->second;
    const double tokens =
        std::min(entry.availableTokens + secondsBetween(entry.lastRefillTime, now) * refillRate_, burstCapacity_);
    entry.availableTokens = tokens;
    entry.lastRefillTime = now;
    entry.lastSeen = now;
    if (tokens >= 1) {
        entry.availableTokens = tokens - 1;
        return true;
    }
    // The caller logs the dropped request (one line per drop, with what it knows of the request).
    ++rejectedCount_;
    return false;
}

void PerClientRateLimiter::removeExpiredEntries(Clock::time_point now) {
    if (lastCleanup_ && secondsBetween(*lastCleanup_, now) <= kCleanupCadence) return;
    lastCleanup_ = now;
    std::vector<std::string> expired;
    for (const auto& [clientID, entry] : entries_) {
        if (secondsBetween(entry.lastSeen, now) > expirationInterval_) expired.push_back(clientID);
    }
    for (const auto& clientID : expired) entries_.erase(clientID);
}

void PerClientRateLimiter::remove(const std::string& clientID) {
    std::lock_guard lock(mutex_);
    entries_.erase(clientID);
}

uint64_t PerClientRateLimiter::rejectedCount() const {
    std::lock_guard lock(mutex_);
    return rejectedCount_;
}

bool PerClientRateLimiter::hasEntry(const std::string& clientID) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(clientID);
}

}  // namespace quillmoor
