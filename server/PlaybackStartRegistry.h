#pragma once

// Binds each client start token to the session its start created, and remembers a stop that
// named a token whose start has not produced a session yet, so that the start, once it has one,
// learns that it was cancelled. Tokens belong to the client that sent them: the same token text
// from two clients names two different starts. Entries expire 300 seconds after they were made
// (checked whenever a token is registered or cancelled). Safe from any thread.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "foundation/AppLogger.h"

namespace quillmoor {

class PlaybackStartRegistry {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr std::chrono::seconds kEntryLifetime{300};

    explicit PlaybackStartRegistry(Clock clock = {});

    // Binds the token to the session; true when a cancellation of this token is on record.
    bool registerToken(const std::string& clientID, const std::string& token, const std::string& sessionID);
    // Records a cancellation of the token; answers the session bound to it, if any.
    std::optional<std::string> cancel(const std::string& clientID, const std::string& token);
    // Clears the token's binding and cancellation.
    void finish(const std::string& clientID, const std::string& token);
    // Drops the tokens last registered for these sessions.
    void forgetSessions(const std::set<std::string>& sessionIDs);

  private:
    using Key = std::pair<std::string, std::string>;  // client ID, trimmed token
    struct Binding {
        std::string sessionID;
        std::chrono::system_clock::time_point recordedAt;
    };

    static std::optional<Key> keyOf(const std::string& clientID, const std::string& token);
    void pruneExpiredEntriesLocked();
    std::chrono::system_clock::time_point now() const;

    const Clock clock_;
    std::mutex mutex_;
    std::map<Key, Binding> sessionsByToken_;
    std::map<std::string, Key> tokensBySessionID_;
    std::map<Key, std::chrono::system_clock::time_point> cancellations_;
    const AppLogger logger_{std::string(AppLogger::kSubsystem), "PlaybackStartRegistry"};
};

}  // namespace quillmoor
