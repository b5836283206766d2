#include "server/PlaybackStartRegistry.h"

#include "foundation/WhitespaceTrimming.h"
#include "networking/IdentifierPrefix.h"

namespace quillmoor {

PlaybackStartRegistry::PlaybackStartRegistry(Clock clock) : clock_(std::move(clock)) {}

std::chrono::system_clock::time_point PlaybackStartRegistry::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::optional<PlaybackStartRegistry::Key> PlaybackStartRegistry::keyOf(const std::string& clientID,
                                                                       const std::string& token) {
    std::string trimmed = trimmingWhitespaceAndNewlines(token);
    if (trimmed.empty()) return std::nullopt;
    return Key{clientID, std::move(trimmed)};
}

bool PlaybackStartRegistry::registerToken(const std::string& clientID, const std::string& token,
                                          const std::string& sessionID) {
    const auto key = keyOf(clientID, token);
    if (!key) return false;
    std::lock_guard guard(mutex_);
    pruneExpiredEntriesLocked();
    if (auto existing = sessionsByToken_.find(*key);
        existing != sessionsByToken_.end() && existing->second.sessionID != sessionID) {
        logger_.warning(
            "Playback start token reused for a second session; the first can no longer be cancelled by "
            "token: token=" +
            identifierPrefix(key->second) + " previousSession=" +
            identifierPrefix(existing->second.sessionID) + " newSession=" + identifierPrefix(sessionID));
        tokensBySessionID_.erase(existing->second.sessionID);
    }
    sessionsByToken_[*key] = Binding{sessionID, now()};
    tokensBySessionID_[sessionID] = *key;
    return cancellations_.contains(*key);
}

std::optional<std::string> PlaybackStartRegistry::cancel(const std::string& clientID,
                                                         const std::string& token) {
    const auto key = keyOf(clientID, token);
    if (!key) return std::nullopt;
    std::lock_guard guard(mutex_);
    pruneExpiredEntriesLocked();
    cancellations_[*key] = now();
    if (auto bound = sessionsByToken_.find(*key); bound != sessionsByToken_.end())
        return bound->second.sessionID;
    return std::nullopt;
}

void PlaybackStartRegistry::finish(const std::string& clientID, const std::string& token) {
    const auto key = keyOf(clientID, token);
    if (!key) return;
    std::lock_guard guard(mutex_);
    if (auto bound = sessionsByToken_.find(*key); bound != sessionsByToken_.end()) {
        tokensBySessionID_.erase(bound->second.sessionID);
        sessionsByToken_.erase(bound);
    }
    cancellations_.erase(*key);
}

void PlaybackStartRegistry::forgetSessions(const std::set<std::string>& sessionIDs) {
    std::lock_guard guard(mutex_);
    for (const std::string& sessionID : sessionIDs) {
        auto reverse = tokensBySessionID_.find(sessionID);
        if (reverse == tokensBySessionID_.end()) continue;
        const Key key = reverse->second;
        tokensBySessionID_.erase(reverse);
        sessionsByToken_.erase(key);
        cancellations_.erase(key);
    }
}

void PlaybackStartRegistry::pruneExpiredEntriesLocked() {
    const auto cutoff = now() - kEntryLifetime;
    std::erase_if(cancellations_, [&](const auto& entry) {
        if (entry.second > cutoff) return false;
        logger_.warning("Playback start cancellation expired unmatched after 300s: token=" +
                        identifierPrefix(entry.first.second) + "; a start completing now will be kept");
        return true;
    });
    std::erase_if(sessionsByToken_, [&](const auto& entry) {
        if (entry.second.recordedAt > cutoff) return false;
        if (auto reverse = tokensBySessionID_.find(entry.second.sessionID);
            reverse != tokensBySessionID_.end() && reverse->second == entry.first) {
            tokensBySessionID_.erase(reverse);
        }
        return true;
    });
}

}  // namespace quillmoor
