// The start of every playback (the request's own task, routing by path) and its stop.

#include <filesystem>

#include "foundation/MediaFileExtensions.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/FileAccessProviderFactory.h"
#include "media/AdaptiveBitrateController.h"
#include "media/BlurayFolders.h"
#include "media/EncodePipeline.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/PlaybackSessionAccounting.h"
#include "media/TranscodingSessionFacade.h"
#include "media/TranscodingSessionManager.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "server/NativeMediaHTTPService.h"
#include "server/PlaybackStartRegistry.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

namespace {

constexpr const char* kFileNotFound = "File not found";
constexpr const char* kSessionNotFound = "Session not found";

// Live and online sources whose starts this server does not offer yet, with the text an offline
// download of each is refused with (none: downloads are handed over like any other start).
struct UnavailableSource {
    const char* prefix;
    const char* offlineRefusal;
};
constexpr UnavailableSource kUnavailableSources[] = {
    {"trailer:", "Offline downloads are not supported for trailers"},
    {"iptv:", "Offline downloads are not supported for IPTV"},
    {"radio:", "Live radio cannot be downloaded"},
    {"camera:", "Live cameras cannot be downloaded"},
};

bool isOffline(const pb::StartPlaybackRequest& request) {
    return request.session_mode() == pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD;
}

// The owner of a registered transcoded or audio session, if any.
std::optional<std::string> sessionOwner(const TranscodingSessionManager& manager,
                                        const std::string& sessionID) {
    for (const auto& info : manager.getAllSessionInfo()) {
        if (info.sessionID == sessionID) return info.clientID;
    }
    for (const auto& info : manager.getAllAudioSessionInfo()) {
        if (info.sessionID == sessionID) return info.clientID;
    }
    for (const auto& info : manager.getAllHLSSessionInfo()) {
        if (info.sessionID == sessionID) return info.clientID;
    }
    if (const auto web = manager.getWebHLSSessionInfo(sessionID)) return web->second;
    for (const auto& info : manager.getAllBDMVSessionInfo()) {
        if (info.sessionID == sessionID) return info.clientID;
    }
    if (const auto native = manager.getNativeSessionInfo(sessionID)) return native->second;
    return std::nullopt;
}

std::string describe(const GStreamerTranscodingState& state) {
    switch (state.kind) {
        case GStreamerTranscodingState::Kind::starting:
            return "starting";
        case GStreamerTranscodingState::Kind::transcoding:
            return "transcoding";
        case GStreamerTranscodingState::Kind::stopped:
            return "stopped";
        case GStreamerTranscodingState::Kind::failed:
            return "failed(\"" + state.failureMessage + "\")";
    }
    return "starting";
}

}  // namespace

MessageEnvelope ServerMessageHandlers::startPlaybackErrorResponse(const MessageEnvelope& request,
                                                                  const std::string& message) {
    pb::StartPlaybackResponse response;
    response.set_error_message(message);
    return makeResponseEnvelope(request, std::move(response));
}

std::optional<std::string> ServerMessageHandlers::successfulStartSessionID(const MessageEnvelope& response) {
    if (response.messageCase() != PayloadCase<pb::StartPlaybackResponse>::fieldNumber) return std::nullopt;
    const pb::StartPlaybackResponse& start = response.get<pb::StartPlaybackResponse>();
    if (!start.error_message().empty() || start.session_id().empty()) return std::nullopt;
    return start.session_id();
}

bool ServerMessageHandlers::bindPlaybackStartToken(const std::string& clientID, const std::string& token,
                                                   const std::string& sessionID) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(token);
    if (trimmed.empty()) return false;
    if (!playbackStartRegistry_->registerToken(clientID, trimmed, sessionID)) return false;
    playbackStartRegistry_->finish(clientID, trimmed);
    return true;
}

void ServerMessageHandlers::abandonUndeliveredPlaybackSession(const std::string& clientID,
                                                              const std::string& sessionID,
                                                              const std::string& token) {
    playbackStreamStartBarriers_->cancelBarrier(sessionID);
    removeABRController(sessionID);
    if (transcodingSessionManager_) transcodingSessionManager_->removeSession(sessionID);
    streamSessionState_->clearSession(sessionID);
    playbackStartRegistry_->finish(clientID, token);
    logger_.info("Stopped playback session whose start response was not delivered: " + sessionID);
}

void ServerMessageHandlers::handleStartPlaybackRequest(const pb::StartPlaybackRequest& request,
                                                       const MessageEnvelope& envelope,
                                                       const std::string& clientID) {
    MessageEnvelope response;
    try {
        response = startPlaybackSession(request, envelope, clientID);
    } catch (const std::exception& error) {
        logger_.error(std::string("Playback request failed: ") + error.what());
        pb::StartPlaybackResponse failed;
        failed.set_error_message(std::string("Playback failed: ") + error.what());
        response = makeResponseEnvelope(envelope, std::move(failed));
    }
    const std::optional<std::string> sessionID = successfulStartSessionID(response);
    const std::string& token = request.client_start_token();
    const std::string requestPrefix = identifierPrefix(envelope.requestID());
    const std::string clientPrefix = identifierPrefix(clientID);
    if (sessionID) {
        if (bindPlaybackStartToken(clientID, token, *sessionID)) {
            logger_.info(
                "Playback start finished after the client cancelled it; stopping orphaned session "
                "sessionID=" +
                *sessionID + " clientID=" + clientPrefix);
            abandonUndeliveredPlaybackSession(clientID, *sessionID, token);
            return;
        }
    } else {
        playbackStartRegistry_->finish(clientID, token);
    }
    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    if (!coordinator) {
        logger_.error("Cannot deliver playback response: coordinator is nil (requestID=" + requestPrefix +
                      ", clientID=" + clientPrefix + ")");
        if (sessionID) abandonUndeliveredPlaybackSession(clientID, *sessionID, token);
        return;
    }
    try {
        coordinator->send(response, clientID);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to deliver playback response: ") + error.what() +
                      " (requestID=" + requestPrefix + ", clientID=" + clientPrefix + ")");
        if (sessionID) abandonUndeliveredPlaybackSession(clientID, *sessionID, token);
        return;
    }
    if (sessionID) playbackStreamStartBarriers_->releaseBarrier(*sessionID);
    logger_.debug("Playback response delivered (requestID=" + requestPrefix + ", clientID=" + clientPrefix +
                  ")");
}

MessageEnvelope ServerMessageHandlers::startPlaybackSession(const pb::StartPlaybackRequest& request,
                                                            const MessageEnvelope& envelope,
                                                            const std::string& clientID) {
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated)
        return startPlaybackErrorResponse(envelope, kAuthenticationRequired);

    const ProfileContentAccessResult access =
        authorizeProfileContent(clientID, ProfileContentReference::virtualPath(request.path()),
                                ProfileContentAuthorizationIntent::playback, "start_playback");
    if (access.failure)
        return startPlaybackErrorResponse(envelope, profileContentFailureText(*access.failure));

    const std::string& path = request.path();
    const bool offline = isOffline(request);
    if (path.starts_with("youtube:") || path.starts_with("podcast:")) {
        if (path.starts_with("podcast:") && offline) {
            return startPlaybackErrorResponse(envelope,
                                              "Offline downloads are not yet supported for podcast episodes");
        }
        return startPlaybackErrorResponse(envelope, kSourceNotAvailableYet);
    }
    if (offline && request.prefer_hls()) {
        return startPlaybackErrorResponse(envelope, "Offline downloads do not support HLS sessions");
    }
    for (const UnavailableSource& source : kUnavailableSources) {
        if (!path.starts_with(source.prefix)) continue;
        return startPlaybackErrorResponse(envelope, offline ? source.offlineRefusal : kSourceNotAvailableYet);
    }
    if (path.starts_with("__photos__/asset/")) {
        // The photo library offers no video export on this platform.
        logger_.warning("Photos playback requested but iCloud Photos not enabled/authorized");
        return startPlaybackErrorResponse(envelope, "iCloud Photos is not enabled or not authorized");
    }
    if (const std::optional<BDMVPathInfo> bdmvInfo = BDMVPathInfo::parse(path)) {
        if (offline)
            return startPlaybackErrorResponse(envelope,
                                              "Offline downloads are not supported for Blu-ray titles");
        return handleStartBDMVPlaybackRequest(request, envelope, clientID, *bdmvInfo, access.profileContent);
    }

    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolutePath) {
        logger_.warning("Invalid virtual path for playback: " + path);
        return startPlaybackErrorResponse(envelope, "Access denied: invalid virtual path");
    }
    logger_.info("Translated playback path: " + path + " → " + *absolutePath);
    const std::optional<ResolvedFile> resolved =
        fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(*absolutePath) : std::nullopt;
    if (!resolved)
        return startPlaybackErrorResponse(envelope, "Location not configured or credentials unavailable");
    if (!resolved->provider->isLocal()) {
        if (offline)
            return startPlaybackErrorResponse(envelope,
                                              "Offline downloads are not supported for streaming media");
        return handleStartStreamingVideoPlaybackRequest(request, envelope, clientID, *resolved, *absolutePath,
                                                        access.profileContent);
    }
    std::error_code error;
    if (!std::filesystem::exists(*absolutePath, error))
        return startPlaybackErrorResponse(envelope, kFileNotFound);
    if (request.prefer_hls())
        return handleStartHLSPlaybackRequest(request, envelope, clientID, *absolutePath,
                                             access.profileContent);
    if (isAudioFileExtension(std::filesystem::path(*absolutePath).extension().string())) {
        if (offline)
            return startPlaybackErrorResponse(envelope,
                                              "Offline downloads are only supported for video playback");
        return handleStartAudioPlaybackRequest(request, envelope, clientID, *absolutePath,
                                               access.profileContent);
    }
    return handleStartVideoPlaybackRequest(request, envelope, clientID, *absolutePath, resolved,
                                           access.profileContent);
}

MessageEnvelope ServerMessageHandlers::handleStopPlaybackRequest(const pb::StopPlaybackRequest& request,
                                                                 const MessageEnvelope& envelope,
                                                                 const std::string& clientID) {
    pb::StopPlaybackResponse response;
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) {
        response.set_error_message(kAuthenticationRequired);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    std::string sessionID = request.session_id();
    if (!trimmingWhitespaceAndNewlines(request.client_start_token()).empty()) {
        const std::optional<std::string> bound =
            playbackStartRegistry_->cancel(clientID, request.client_start_token());
        if (sessionID.empty()) {
            if (!bound) {
                logger_.info("Stop request cancelled an in-flight start with no session yet: clientID=" +
                             clientID);
                return makeResponseEnvelope(envelope, std::move(response));
            }
            sessionID = *bound;
        }
    }
    logger_.info("Handling stop playback request: sessionID=" + sessionID + ", clientID=" + clientID);

    // Only the client that started a session may stop it; another client's session is answered
    // as unknown, so its existence is not revealed.
    const std::optional<std::string> owner =
        transcodingSessionManager_ ? sessionOwner(*transcodingSessionManager_, sessionID) : std::nullopt;
    std::shared_ptr<TranscodingSessionFacade> video =
        owner == clientID ? transcodingSessionManager_->getSession(sessionID) : nullptr;
    std::shared_ptr<GStreamerBlurayTranscodingSession> bdmv =
        owner == clientID && !video ? transcodingSessionManager_->getBDMVSession(sessionID) : nullptr;
    if (!owner || owner == clientID) {
        if (const auto controller = removeABRController(sessionID)) {
            logger_.info("[ABR] Session stopped: session=" + sessionID +
                         ", finalBitrate=" + std::to_string(controller->currentBitrateBps() / 1000) + "kbps");
        }
    }
    if (!video && !bdmv && owner == clientID) {
        if (auto stopped = stopHLSPlaybackSession(sessionID, clientID, session->profileId))
            return makeResponseEnvelope(envelope, std::move(*stopped));
        if (const std::optional<WebHLSPlaybackSessionAccounting> web =
                transcodingSessionManager_->getWebHLSSession(sessionID)) {
            return stopWebHLSPlaybackSession(envelope, *web, clientID, session->profileId);
        }
    }
    std::shared_ptr<GStreamerAudioSession> audio =
        owner == clientID && !video ? transcodingSessionManager_->getAudioSession(sessionID) : nullptr;
    if (audio) return stopAudioSession(envelope, sessionID, clientID, session->profileId, audio);
    if (!video && !bdmv && owner == clientID) {
        if (const auto native = transcodingSessionManager_->getNativeSession(sessionID))
            return stopNativePlaybackSession(envelope, *native, clientID, session->profileId);
    }
    if (!video && !bdmv) {
        if (!owner) streamSessionState_->clearSession(sessionID);
        logger_.warning(
            "playback_transition=stop from_state=unknown to_state=missing outcome=not_found sessionID=" +
            sessionID + " clientID=" + clientID);
        response.set_session_id(sessionID);
        response.set_error_message(kSessionNotFound);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    // What the stop reports and records, captured before the session goes.
    double position = 0;
    double startOffset = 0;
    std::string path;
    GStreamerTranscodingState state;
    const char* kindName = bdmv ? "BDMV" : "video";
    bool recordsWatchTime = true;
    if (video) {
        const std::shared_ptr<EncodePipeline> encodePipeline = video->encodePipeline();
        const EncodePipeline::EndPosition end = encodePipeline->endPosition();
        position = end.queriedPositionSeconds;
        startOffset = end.startOffset;
        path = video->filePath();
        state = encodePipeline->state();
        recordsWatchTime = encodePipeline->pacingMode() != SessionPacingMode::unpacedDownload;
    } else {
        const EncodePipeline::EndPosition end = bdmv->encodePipeline()->endPosition();
        position = std::max(end.lastEmittedVideoPTS + end.timelineOriginPositionSeconds, 0.0);
        startOffset = bdmv->startOffset();
        path = bdmv->discPath();
        state = bdmv->pipelineState();
    }
    logger_.info(std::string("Stopping active ") + kindName + " session: sessionID=" + sessionID);
    transcodingSessionManager_->removeSession(sessionID);
    logger_.info(std::string("Stopped ") + kindName + " session: sessionID=" + sessionID);
    streamSessionState_->clearSession(sessionID);
    const std::string tail =
        std::string(bdmv ? "media_type=bdmv " : "") + "position_seconds=" + formattedNumber("%.3f", position);
    logger_.info("playback_transition=stop from_state=" + describe(state) +
                 " to_state=stopped outcome=success sessionID=" + sessionID + " clientID=" + clientID + " " +
                 tail);
    const char* context = bdmv ? "stop.bdmv" : "stop.video";
    if (!recordsWatchTime) {
        logger_.debug(watchStatsLine(context, sessionID, clientID) + " skipped=offline_download");
    } else {
        playbackTasks_.start([weak = weak_from_this(), sessionID, clientID, hint = session->profileId, path,
                              context, watched = std::max(position - startOffset, 0.0)] {
            if (const auto self = weak.lock()) {
                self->recordWatchStatsByMediaPathIfNeeded(sessionID, clientID, hint, path, watched, context);
            }
        });
    }
    response.set_session_id(sessionID);
    response.set_final_position_seconds(position);
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::stopNativePlaybackSession(
    const MessageEnvelope& envelope, const NativePlaybackSessionAccounting& native,
    const std::string& clientID, const std::optional<std::string>& profileHint) {
    const std::string& sessionID = native.sessionID;
    // The client's last report of its own player, used as reported; else where the playback began.
    double position = native.startOffsetSeconds;
    if (nativeMediaService_) {
        if (const auto entry = nativeMediaService_->registry()->entry(sessionID); entry && entry->lastStatus)
            position = entry->lastStatus->position_seconds();
    }
    logger_.info("Stopping active native playback session: sessionID=" + sessionID);
    transcodingSessionManager_->removeSession(sessionID);
    logger_.info("Stopped native playback session: sessionID=" + sessionID);
    streamSessionState_->clearSession(sessionID);
    logger_.info("playback_transition=stop from_state=active to_state=stopped outcome=success sessionID=" +
                 sessionID + " clientID=" + clientID + " media_type=native mechanism=" +
                 ServerMessageHandlers::nativeMechanismName(native.mechanism) +
                 " position_seconds=" + formattedNumber("%.3f", position));
    playbackTasks_.start([weak = weak_from_this(), sessionID, clientID, profileHint,
                          path = native.absolutePath,
                          watched = std::max(position - native.startOffsetSeconds, 0.0)] {
        if (const auto self = weak.lock()) {
            self->recordWatchStatsByMediaPathIfNeeded(sessionID, clientID, profileHint, path, watched,
                                                      "stop.native");
        }
    });
    pb::StopPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_final_position_seconds(position);
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
