#pragma once

// Native playback sessions: the record of one session, the registry that finds a session by its
// identifier and URL token and expires sessions that were never used or went idle, and the URL
// token helpers. Time is measured on the steady clock, so a wall-clock step never expires a
// session early or keeps it forever.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native.pb.h"
#include "sourcefiles.pb.h"

namespace quillmoor {

class FileAccessProvider;
class NativeRemuxHLSSession;
class NativeRemuxV2Session;
class NativeSourceFingerprintVerifier;

using NativePlaybackClock = std::chrono::steady_clock;

struct NativePlaybackSession {
    std::string sessionID;
    std::string token;
    pb::NativePlaybackMechanism mechanism = pb::NATIVE_PLAYBACK_MECHANISM_UNSPECIFIED;
    std::string virtualPath;
    std::string absolutePath;
    std::shared_ptr<FileAccessProvider> provider;
    std::string providerPath;
    int64_t fileSize = 0;
    double durationSeconds = 0;
    double startOffsetSeconds = 0;
    std::string mimeType;
    pb::SourceFileFingerprint fingerprint;
    std::string resourceName;
    std::shared_ptr<NativeRemuxHLSSession> remuxSession;
    std::shared_ptr<NativeRemuxV2Session> remuxV2Session;
    std::shared_ptr<NativeSourceFingerprintVerifier> fingerprintVerifier;
    std::chrono::system_clock::time_point createdAt;
};

class NativePlaybackSessionError : public std::runtime_error {
  public:
    enum class Kind { unknownOrExpiredSession, invalidToken, fingerprintChanged, unsupportedResource };
    explicit NativePlaybackSessionError(Kind kind);
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

class NativePlaybackSessionRegistry {
  public:
    struct Entry {
        NativePlaybackSession session;
        NativePlaybackClock::time_point registeredAt;
        NativePlaybackClock::time_point lastAccessedAt;
        std::optional<pb::NativePlaybackStatusReport> lastStatus;
        bool hasClientActivity = false;
    };

    static constexpr std::chrono::seconds idleTimeout{1800};

    void registerSession(NativePlaybackSession session, NativePlaybackClock::time_point now);
    // Throws NativePlaybackSessionError (unknownOrExpiredSession, invalidToken).
    NativePlaybackSession session(const std::string& id, const std::string& token,
                                  NativePlaybackClock::time_point now);
    void recordStatus(const pb::NativePlaybackStatusReport& report, NativePlaybackClock::time_point now);
    void markAccessed(const std::string& sessionID, NativePlaybackClock::time_point now);
    void remove(const std::string& sessionID);
    std::optional<Entry> entry(const std::string& sessionID);
    std::vector<NativePlaybackSession> removeIdleSessions(NativePlaybackClock::time_point now);
    std::vector<NativePlaybackSession> removeInactiveSessions(
        NativePlaybackClock::time_point now, std::chrono::duration<double> pendingActivationTimeout,
        std::chrono::duration<double> activeIdleTimeout);

  private:
    std::vector<NativePlaybackSession> removeIdleSessionsLocked(NativePlaybackClock::time_point now);
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

// URL-safe Base64 without padding of `byteCount` (at least 16) secure random bytes.
std::string generateNativePlaybackURLToken(size_t byteCount = 32);
// "abcdef...wxyz"; "<redacted>" for short tokens.
std::string redactedNativePlaybackToken(std::string_view token);
std::string nativePlaybackResourceName(pb::NativePlaybackMechanism mechanism, std::string_view path);
pb::NativePlaybackStatusReport sanitizedNativeStatusReport(pb::NativePlaybackStatusReport report);

}  // namespace quillmoor
