#pragma once

// The registry of every session that plays for a client: video transcodes, audio-only sessions,
// native and web HLS playback records. At most six per client (the oldest is evicted), removal
// unregisters at once and stops the session in the background, and a disconnecting client's
// sessions all end. Two listeners hear of removals and of the passage between idle and playing.
// Safe from any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/TrackedThreads.h"
#include "media/GStreamerAudioSession.h"
#include "media/GStreamerBlurayTranscodingSession.h"
#include "media/GStreamerHLSSession.h"
#include "media/PlaybackSessionAccounting.h"
#include "media/ProviderSourceAttachment.h"
#include "media/TranscodingSessionFacade.h"
#include "server/TranscodingSessionStatusDisplay.h"

namespace quillmoor {

struct ProfileContentSessionMetadata;

// Which profile plays a session's content: the profile's ID, and the full record of the allowed
// request for the code that re-checks it.
struct SessionProfileContent {
    std::string profileID;
    std::shared_ptr<const ProfileContentSessionMetadata> metadata;
};

template <typename Session>
struct RegisteredSessionInfo {
    std::string sessionID;
    Session session;
    std::string clientID;
    std::optional<TranscodingSessionStatusDisplay> statusDisplay;
};

class TranscodingSessionManager : public std::enable_shared_from_this<TranscodingSessionManager> {
  public:
    static constexpr size_t kPerClientSessionCap = 6;

    static std::shared_ptr<TranscodingSessionManager> create();
    TranscodingSessionManager(const TranscodingSessionManager&) = delete;
    TranscodingSessionManager& operator=(const TranscodingSessionManager&) = delete;

    void registerSession(std::shared_ptr<TranscodingSessionFacade> session, const std::string& clientID,
                         std::optional<TranscodingSessionStatusDisplay> statusDisplay = std::nullopt,
                         std::optional<SessionProfileContent> profileContent = std::nullopt);
    void registerAudioSession(std::shared_ptr<GStreamerAudioSession> session, const std::string& clientID,
                              std::optional<TranscodingSessionStatusDisplay> statusDisplay = std::nullopt,
                              std::optional<SessionProfileContent> profileContent = std::nullopt);
    void registerBDMVSession(std::shared_ptr<GStreamerBlurayTranscodingSession> session,
                             const std::string& clientID,
                             std::optional<SessionProfileContent> profileContent = std::nullopt);
    void registerHLSSession(std::shared_ptr<GStreamerHLSSession> session, const std::string& clientID,
                            std::optional<SessionProfileContent> profileContent = std::nullopt);
    void registerNativeSession(NativePlaybackSessionAccounting session, const std::string& clientID,
                               std::optional<SessionProfileContent> profileContent = std::nullopt);
    void registerWebHLSSession(WebHLSPlaybackSessionAccounting session, const std::string& clientID,
                               std::optional<SessionProfileContent> profileContent = std::nullopt);
    void registerProviderSourceAttachment(std::shared_ptr<ProviderSourceAttachment> attachment,
                                          const std::string& sessionID);

    std::vector<RegisteredSessionInfo<std::shared_ptr<TranscodingSessionFacade>>> getAllSessionInfo() const;
    std::vector<RegisteredSessionInfo<std::shared_ptr<GStreamerAudioSession>>> getAllAudioSessionInfo() const;
    std::vector<RegisteredSessionInfo<std::shared_ptr<GStreamerBlurayTranscodingSession>>>
    getAllBDMVSessionInfo() const;
    std::vector<RegisteredSessionInfo<std::shared_ptr<GStreamerHLSSession>>> getAllHLSSessionInfo() const;
    std::vector<RegisteredSessionInfo<NativePlaybackSessionAccounting>> getAllNativeSessionInfo() const;
    std::vector<RegisteredSessionInfo<WebHLSPlaybackSessionAccounting>> getAllWebHLSSessionInfo() const;

    std::shared_ptr<TranscodingSessionFacade> getSession(const std::string& sessionID) const;
    std::shared_ptr<GStreamerAudioSession> getAudioSession(const std::string& sessionID) const;
    std::shared_ptr<GStreamerBlurayTranscodingSession> getBDMVSession(const std::string& sessionID) const;
    std::shared_ptr<GStreamerHLSSession> getHLSSession(const std::string& sessionID) const;
    std::optional<NativePlaybackSessionAccounting> getNativeSession(const std::string& sessionID) const;
    std::optional<WebHLSPlaybackSessionAccounting> getWebHLSSession(const std::string& sessionID) const;
    // The record with its owner; none (with a warning) when the session has no client.
    std::optional<std::pair<NativePlaybackSessionAccounting, std::string>> getNativeSessionInfo(
        const std::string& sessionID) const;
    std::optional<std::pair<WebHLSPlaybackSessionAccounting, std::string>> getWebHLSSessionInfo(
        const std::string& sessionID) const;

    bool hasActiveSessions() const;
    std::vector<std::pair<std::string, SessionProfileContent>> profileContentSessions(
        const std::string& profileID) const;

    // Unregisters the session of any kind with this ID and stops it in the background.
    void removeSession(const std::string& sessionID);
    // The same for an audio session only, without telling the removal listener.
    void removeAudioSession(const std::string& sessionID);
    void stopSessionsForClient(const std::string& clientID);

    void setOnSessionRemoved(std::function<void(const std::string&)> listener);
    void setOnPlaybackActivityChanged(std::function<void(bool)> listener);

    // Waits for the background stops started so far (for an orderly shutdown).
    void waitForBackgroundStops();

  private:
    // The kinds in the order in which a removal looks for an ID.
    enum Kind { video, bdmv, hls, native, webHLS, audio, kindCount };
    struct KindTexts {
        const char* registered;
        const char* removed;
        const char* mediaType;
    };
    static KindTexts textsOf(Kind kind);
    struct Entry {
        std::shared_ptr<void> object;
        // Stops the session or releases the record; runs once, in the background.
        std::function<void()> cleanup;
    };
    struct Removed {
        Kind kind;
        Entry entry;
        std::shared_ptr<ProviderSourceAttachment> attachment;
    };

    TranscodingSessionManager() = default;

    void registerEntry(Kind kind, const std::string& sessionID, Entry entry, const std::string& clientID,
                       std::optional<TranscodingSessionStatusDisplay> statusDisplay,
                       std::optional<SessionProfileContent> profileContent);
    std::vector<std::string> recordRegistrationAndEnforceCap(const std::string& sessionID,
                                                             const std::string& clientID);
    std::optional<Removed> takeOutLocked(Kind kind, const std::string& sessionID);
    void untrackClientSession(const std::string& sessionID);
    void scheduleCleanup(const std::string& sessionID, Removed removed);
    void logAsyncStopCompletion(const std::string& sessionID, const std::string& mediaType) const;
    bool hasActiveSessionsLocked() const;
    void notifyActivity(bool before);
    template <typename Session, typename Convert>
    std::vector<RegisteredSessionInfo<Session>> listKind(Kind kind, const char* warningPrefix,
                                                         Convert convert) const;
    template <typename Object>
    std::shared_ptr<Object> lookup(Kind kind, const std::string& sessionID) const;
    template <typename Record>
    std::optional<std::pair<Record, std::string>> recordInfo(Kind kind, const std::string& sessionID,
                                                             const char* warningPrefix) const;

    mutable std::mutex mutex_;
    std::array<std::map<std::string, Entry>, kindCount> sessions_;
    std::map<std::string, TranscodingSessionStatusDisplay> sessionStatusDisplays_;
    std::map<std::string, std::shared_ptr<ProviderSourceAttachment>> providerSourceAttachments_;
    std::map<std::string, std::set<std::string>> clientToSessions_;
    std::map<std::string, std::string> sessionToClient_;
    uint64_t registrationSequence_ = 0;
    std::map<std::string, uint64_t> sessionRegistrationOrder_;
    std::map<std::string, SessionProfileContent> profileContentMetadata_;
    std::function<void(const std::string&)> onSessionRemoved_;
    std::function<void(bool)> onPlaybackActivityChanged_;
    // Serialises the listener calls so that activity changes arrive in the order they happened.
    std::mutex listenerMutex_;
    const AppLogger logger_{std::string(AppLogger::kSubsystem), "TranscodingSessionManager"};
    TrackedThreads backgroundTasks_;
};

}  // namespace quillmoor
