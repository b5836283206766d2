#include "media/TranscodingSessionManager.h"

#include <algorithm>

namespace quillmoor {

namespace {

std::string clientPrefix(const std::string& clientID) {
    return clientID.substr(0, 8);
}

}  // namespace

TranscodingSessionManager::KindTexts TranscodingSessionManager::textsOf(Kind kind) {
    switch (kind) {
        case video:
            return {"Registered transcoding session: ",
                    "Removed transcoding session from registry; scheduling async cleanup: ", "video"};
        case bdmv:
            return {"Registered BDMV session: ",
                    "Removed BDMV session from registry; scheduling async cleanup: ", "bdmv"};
        case hls:
            return {"Registered HLS session: ",
                    "Removed HLS session from registry; scheduling async cleanup: ", "hls"};
        case native:
            return {"Registered native playback session: ",
                    "Removed native playback session from registry; scheduling async cleanup: ", "native"};
        case webHLS:
            return {"Registered web HLS playback session: ",
                    "Removed web HLS playback session from registry; scheduling async cleanup: ", "web_hls"};
        case audio:
            return {"Registered audio session: ",
                    "Removed audio session from registry; scheduling async cleanup: ", "audio"};
        case kindCount:
            break;
    }
    return {"", "", ""};
}

std::shared_ptr<TranscodingSessionManager> TranscodingSessionManager::create() {
    return std::shared_ptr<TranscodingSessionManager>(new TranscodingSessionManager());
}

void TranscodingSessionManager::registerSession(std::shared_ptr<TranscodingSessionFacade> session,
                                                const std::string& clientID,
                                                std::optional<TranscodingSessionStatusDisplay> statusDisplay,
                                                std::optional<SessionProfileContent> profileContent) {
    const std::string sessionID = session->sessionID();
    Entry entry{session, [session] { session->stop(); }};
    registerEntry(video, sessionID, std::move(entry), clientID, std::move(statusDisplay),
                  std::move(profileContent));
}

void TranscodingSessionManager::registerAudioSession(
    std::shared_ptr<GStreamerAudioSession> session, const std::string& clientID,
    std::optional<TranscodingSessionStatusDisplay> statusDisplay,
    std::optional<SessionProfileContent> profileContent) {
    const std::string sessionID = session->sessionID();
    Entry entry{session, [session] { session->stop(); }};
    registerEntry(audio, sessionID, std::move(entry), clientID, std::move(statusDisplay),
                  std::move(profileContent));
}

void TranscodingSessionManager::registerBDMVSession(
    std::shared_ptr<GStreamerBlurayTranscodingSession> session, const std::string& clientID,
    std::optional<SessionProfileContent> profileContent) {
    const std::string sessionID = session->sessionID();
    Entry entry{session, [session] { session->stop(); }};
    registerEntry(bdmv, sessionID, std::move(entry), clientID, std::nullopt, std::move(profileContent));
}

void TranscodingSessionManager::registerHLSSession(std::shared_ptr<GStreamerHLSSession> session,
                                                   const std::string& clientID,
                                                   std::optional<SessionProfileContent> profileContent) {
    const std::string sessionID = session->sessionID();
    Entry entry{session, [session] { session->stop(); }};
    registerEntry(hls, sessionID, std::move(entry), clientID, std::nullopt, std::move(profileContent));
}

void TranscodingSessionManager::registerNativeSession(NativePlaybackSessionAccounting session,
                                                      const std::string& clientID,
                                                      std::optional<SessionProfileContent> profileContent) {
    auto record = std::make_shared<NativePlaybackSessionAccounting>(std::move(session));
    const std::string sessionID = record->sessionID;
    Entry entry{record, [record] {
                    if (record->cleanup) record->cleanup(record->sessionID);
                }};
    registerEntry(native, sessionID, std::move(entry), clientID, std::nullopt, std::move(profileContent));
}

void TranscodingSessionManager::registerWebHLSSession(WebHLSPlaybackSessionAccounting session,
                                                      const std::string& clientID,
                                                      std::optional<SessionProfileContent> profileContent) {
    auto record = std::make_shared<WebHLSPlaybackSessionAccounting>(std::move(session));
    const std::string sessionID = record->sessionID;
    Entry entry{record, [record] {
                    if (record->cleanup) record->cleanup(record->sessionID);
                }};
    registerEntry(webHLS, sessionID, std::move(entry), clientID, std::nullopt, std::move(profileContent));
}

void TranscodingSessionManager::registerEntry(Kind kind, const std::string& sessionID, Entry entry,
                                              const std::string& clientID,
                                              std::optional<TranscodingSessionStatusDisplay> statusDisplay,
                                              std::optional<SessionProfileContent> profileContent) {
    std::lock_guard listeners(listenerMutex_);
    bool before;
    std::vector<std::string> victims;
    {
        std::lock_guard guard(mutex_);
        before = hasActiveSessionsLocked();
        sessions_[kind][sessionID] = std::move(entry);
        if (kind == video || kind == audio) {
            if (statusDisplay)
                sessionStatusDisplays_[sessionID] = *statusDisplay;
            else
                sessionStatusDisplays_.erase(sessionID);
        }
        if (profileContent)
            profileContentMetadata_[sessionID] = std::move(*profileContent);
        else
            profileContentMetadata_.erase(sessionID);
        clientToSessions_[clientID].insert(sessionID);
        sessionToClient_[sessionID] = clientID;
        victims = recordRegistrationAndEnforceCap(sessionID, clientID);
    }
    for (const std::string& victim : victims) {
        logger_.warning("[SPH-6] Per-client session cap (" + std::to_string(kPerClientSessionCap) +
                        ") exceeded for client " + clientPrefix(clientID) + "; evicting oldest session " +
                        victim);
        backgroundTasks_.start([weak = weak_from_this(), victim] {
            if (auto registry = weak.lock()) registry->removeSession(victim);
        });
    }
    logger_.info(textsOf(kind).registered + sessionID + " for client: " + clientPrefix(clientID));
    notifyActivity(before);
}

std::vector<std::string> TranscodingSessionManager::recordRegistrationAndEnforceCap(
    const std::string& sessionID, const std::string& clientID) {
    sessionRegistrationOrder_[sessionID] = ++registrationSequence_;
    auto client = clientToSessions_.find(clientID);
    if (client == clientToSessions_.end() || client->second.size() <= kPerClientSessionCap) return {};
    std::vector<std::pair<uint64_t, std::string>> ordered;
    for (const std::string& id : client->second) {
        auto order = sessionRegistrationOrder_.find(id);
        ordered.emplace_back(order == sessionRegistrationOrder_.end() ? 0 : order->second, id);
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> victims;
    for (size_t index = 0; index < ordered.size() - kPerClientSessionCap; ++index)
        victims.push_back(ordered[index].second);
    return victims;
}

void TranscodingSessionManager::registerProviderSourceAttachment(
    std::shared_ptr<ProviderSourceAttachment> attachment, const std::string& sessionID) {
    std::lock_guard guard(mutex_);
    providerSourceAttachments_[sessionID] = std::move(attachment);
}

bool TranscodingSessionManager::hasActiveSessionsLocked() const {
    return std::any_of(sessions_.begin(), sessions_.end(), [](const auto& kind) { return !kind.empty(); });
}

bool TranscodingSessionManager::hasActiveSessions() const {
    std::lock_guard guard(mutex_);
    return hasActiveSessionsLocked();
}

void TranscodingSessionManager::notifyActivity(bool before) {
    bool now;
    std::function<void(bool)> listener;
    {
        std::lock_guard guard(mutex_);
        now = hasActiveSessionsLocked();
        listener = onPlaybackActivityChanged_;
    }
    if (now != before && listener) listener(now);
}

std::optional<TranscodingSessionManager::Removed> TranscodingSessionManager::takeOutLocked(
    Kind kind, const std::string& sessionID) {
    auto found = sessions_[kind].find(sessionID);
    if (found == sessions_[kind].end()) return std::nullopt;
    Removed removed{kind, std::move(found->second), nullptr};
    sessions_[kind].erase(found);
    sessionToClient_.erase(sessionID);
    if (kind == video || kind == audio) sessionStatusDisplays_.erase(sessionID);
    profileContentMetadata_.erase(sessionID);
    untrackClientSession(sessionID);
    if (kind == video) {
        if (auto attachment = providerSourceAttachments_.find(sessionID);
            attachment != providerSourceAttachments_.end()) {
            removed.attachment = std::move(attachment->second);
            providerSourceAttachments_.erase(attachment);
        }
    }
    return removed;
}

void TranscodingSessionManager::untrackClientSession(const std::string& sessionID) {
    sessionRegistrationOrder_.erase(sessionID);
    for (auto client = clientToSessions_.begin(); client != clientToSessions_.end(); ++client) {
        if (client->second.erase(sessionID) == 0) continue;
        if (client->second.empty()) clientToSessions_.erase(client);
        return;
    }
}

void TranscodingSessionManager::scheduleCleanup(const std::string& sessionID, Removed removed) {
    logger_.info(textsOf(removed.kind).removed + sessionID);
    const std::string mediaType = textsOf(removed.kind).mediaType;
    backgroundTasks_.start(
        [weak = weak_from_this(), sessionID, mediaType, removed = std::move(removed)]() mutable {
            removed.entry.cleanup();
            // The attachment feeds the session: it is cancelled only once the session has stopped.
            if (removed.attachment) removed.attachment->cancel();
            removed = {};
            if (auto registry = weak.lock()) registry->logAsyncStopCompletion(sessionID, mediaType);
        });
}

void TranscodingSessionManager::logAsyncStopCompletion(const std::string& sessionID,
                                                       const std::string& mediaType) const {
    logger_.info("Completed async " + mediaType + " session cleanup: " + sessionID);
}

void TranscodingSessionManager::removeSession(const std::string& sessionID) {
    std::lock_guard listeners(listenerMutex_);
    bool before;
    std::optional<Removed> removed;
    std::function<void(const std::string&)> onRemoved;
    {
        std::lock_guard guard(mutex_);
        before = hasActiveSessionsLocked();
        for (Kind kind : {video, bdmv, hls, native, webHLS, audio}) {
            removed = takeOutLocked(kind, sessionID);
            if (removed) break;
        }
        if (!removed) return;
        onRemoved = onSessionRemoved_;
    }
    scheduleCleanup(sessionID, std::move(*removed));
    if (onRemoved) onRemoved(sessionID);
    notifyActivity(before);
}

void TranscodingSessionManager::removeAudioSession(const std::string& sessionID) {
    std::lock_guard listeners(listenerMutex_);
    bool before;
    std::optional<Removed> removed;
    {
        std::lock_guard guard(mutex_);
        before = hasActiveSessionsLocked();
        removed = takeOutLocked(audio, sessionID);
        if (!removed) return;
    }
    scheduleCleanup(sessionID, std::move(*removed));
    notifyActivity(before);
}

void TranscodingSessionManager::stopSessionsForClient(const std::string& clientID) {
    std::vector<std::string> sessionIDs;
    {
        std::lock_guard guard(mutex_);
        auto client = clientToSessions_.find(clientID);
        if (client == clientToSessions_.end()) {
            logger_.debug("No sessions found for client: " + clientPrefix(clientID));
            return;
        }
        sessionIDs.assign(client->second.begin(), client->second.end());
    }
    logger_.info("Stopping " + std::to_string(sessionIDs.size()) +
                 " session(s) for disconnected client: " + clientPrefix(clientID));
    for (const std::string& sessionID : sessionIDs) removeSession(sessionID);
    std::lock_guard guard(mutex_);
    clientToSessions_.erase(clientID);
}

void TranscodingSessionManager::setOnSessionRemoved(std::function<void(const std::string&)> listener) {
    std::lock_guard guard(mutex_);
    onSessionRemoved_ = std::move(listener);
}

void TranscodingSessionManager::setOnPlaybackActivityChanged(std::function<void(bool)> listener) {
    std::lock_guard guard(mutex_);
    onPlaybackActivityChanged_ = std::move(listener);
}

void TranscodingSessionManager::waitForBackgroundStops() {
    backgroundTasks_.joinAll();
}

template <typename Session, typename Convert>
std::vector<RegisteredSessionInfo<Session>> TranscodingSessionManager::listKind(Kind kind,
                                                                                const char* warningPrefix,
                                                                                Convert convert) const {
    std::vector<RegisteredSessionInfo<Session>> list;
    std::vector<std::string> orphans;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [sessionID, entry] : sessions_[kind]) {
            auto client = sessionToClient_.find(sessionID);
            if (client == sessionToClient_.end()) {
                orphans.push_back(sessionID);
                continue;
            }
            std::optional<TranscodingSessionStatusDisplay> display;
            if (auto stored = sessionStatusDisplays_.find(sessionID); stored != sessionStatusDisplays_.end())
                display = stored->second;
            list.push_back({sessionID, convert(entry.object), client->second, std::move(display)});
        }
    }
    for (const std::string& sessionID : orphans)
        logger_.warning(warningPrefix + sessionID + " has no clientID mapping, skipping");
    return list;
}

std::vector<RegisteredSessionInfo<std::shared_ptr<TranscodingSessionFacade>>>
TranscodingSessionManager::getAllSessionInfo() const {
    return listKind<std::shared_ptr<TranscodingSessionFacade>>(video, "Session ", [](const auto& object) {
        return std::static_pointer_cast<TranscodingSessionFacade>(object);
    });
}

std::vector<RegisteredSessionInfo<std::shared_ptr<GStreamerHLSSession>>>
TranscodingSessionManager::getAllHLSSessionInfo() const {
    return listKind<std::shared_ptr<GStreamerHLSSession>>(hls, "HLS session ", [](const auto& object) {
        return std::static_pointer_cast<GStreamerHLSSession>(object);
    });
}

std::vector<RegisteredSessionInfo<NativePlaybackSessionAccounting>>
TranscodingSessionManager::getAllNativeSessionInfo() const {
    return listKind<NativePlaybackSessionAccounting>(native, "Native session ", [](const auto& object) {
        return *std::static_pointer_cast<NativePlaybackSessionAccounting>(object);
    });
}

std::vector<RegisteredSessionInfo<WebHLSPlaybackSessionAccounting>>
TranscodingSessionManager::getAllWebHLSSessionInfo() const {
    return listKind<WebHLSPlaybackSessionAccounting>(webHLS, "Web HLS session ", [](const auto& object) {
        return *std::static_pointer_cast<WebHLSPlaybackSessionAccounting>(object);
    });
}

std::vector<RegisteredSessionInfo<std::shared_ptr<GStreamerAudioSession>>>
TranscodingSessionManager::getAllAudioSessionInfo() const {
    return listKind<std::shared_ptr<GStreamerAudioSession>>(audio, "Audio session ", [](const auto& object) {
        return std::static_pointer_cast<GStreamerAudioSession>(object);
    });
}

template <typename Object>
std::shared_ptr<Object> TranscodingSessionManager::lookup(Kind kind, const std::string& sessionID) const {
    std::lock_guard guard(mutex_);
    auto found = sessions_[kind].find(sessionID);
    return found == sessions_[kind].end() ? nullptr : std::static_pointer_cast<Object>(found->second.object);
}

std::vector<RegisteredSessionInfo<std::shared_ptr<GStreamerBlurayTranscodingSession>>>
TranscodingSessionManager::getAllBDMVSessionInfo() const {
    return listKind<std::shared_ptr<GStreamerBlurayTranscodingSession>>(
        bdmv, "BDMV session ", [](const auto& object) {
            return std::static_pointer_cast<GStreamerBlurayTranscodingSession>(object);
        });
}

std::shared_ptr<GStreamerBlurayTranscodingSession> TranscodingSessionManager::getBDMVSession(
    const std::string& sessionID) const {
    return lookup<GStreamerBlurayTranscodingSession>(bdmv, sessionID);
}

std::shared_ptr<TranscodingSessionFacade> TranscodingSessionManager::getSession(
    const std::string& sessionID) const {
    return lookup<TranscodingSessionFacade>(video, sessionID);
}

std::shared_ptr<GStreamerAudioSession> TranscodingSessionManager::getAudioSession(
    const std::string& sessionID) const {
    return lookup<GStreamerAudioSession>(audio, sessionID);
}

std::shared_ptr<GStreamerHLSSession> TranscodingSessionManager::getHLSSession(
    const std::string& sessionID) const {
    return lookup<GStreamerHLSSession>(hls, sessionID);
}

std::optional<NativePlaybackSessionAccounting> TranscodingSessionManager::getNativeSession(
    const std::string& sessionID) const {
    auto record = lookup<NativePlaybackSessionAccounting>(native, sessionID);
    return record ? std::optional(*record) : std::nullopt;
}

std::optional<WebHLSPlaybackSessionAccounting> TranscodingSessionManager::getWebHLSSession(
    const std::string& sessionID) const {
    auto record = lookup<WebHLSPlaybackSessionAccounting>(webHLS, sessionID);
    return record ? std::optional(*record) : std::nullopt;
}

template <typename Record>
std::optional<std::pair<Record, std::string>> TranscodingSessionManager::recordInfo(
    Kind kind, const std::string& sessionID, const char* warningPrefix) const {
    {
        std::lock_guard guard(mutex_);
        auto found = sessions_[kind].find(sessionID);
        if (found == sessions_[kind].end()) return std::nullopt;
        if (auto client = sessionToClient_.find(sessionID); client != sessionToClient_.end())
            return std::pair{*std::static_pointer_cast<Record>(found->second.object), client->second};
    }
    logger_.warning(warningPrefix + sessionID + " has no clientID mapping");
    return std::nullopt;
}

std::optional<std::pair<NativePlaybackSessionAccounting, std::string>>
TranscodingSessionManager::getNativeSessionInfo(const std::string& sessionID) const {
    return recordInfo<NativePlaybackSessionAccounting>(native, sessionID, "Native session ");
}

std::optional<std::pair<WebHLSPlaybackSessionAccounting, std::string>>
TranscodingSessionManager::getWebHLSSessionInfo(const std::string& sessionID) const {
    return recordInfo<WebHLSPlaybackSessionAccounting>(webHLS, sessionID, "Web HLS session ");
}

std::vector<std::pair<std::string, SessionProfileContent>> TranscodingSessionManager::profileContentSessions(
    const std::string& profileID) const {
    std::lock_guard guard(mutex_);
    std::vector<std::pair<std::string, SessionProfileContent>> sessions;
    for (const auto& [sessionID, content] : profileContentMetadata_)
        if (content.profileID == profileID) sessions.emplace_back(sessionID, content);
    return sessions;
}

}  // namespace quillmoor
