// Playback that the client fetches as an HLS stream from the HLS file server: the start builds a
// legacy HLS session for a local file and answers with its playlist address; the stop ends it.

#include <filesystem>

#include "foundation/MediaFileExtensions.h"
#include "foundation/MediaResourceResponder.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/TemporaryReportFile.h"
#include "media/GStreamerHLSSession.h"
#include "media/TranscodingSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMediaHostResolver.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"

namespace quillmoor {

namespace {

constexpr int32_t kDefaultHLSOutputWidth = 396;
constexpr int32_t kDefaultHLSOutputHeight = 484;
constexpr int32_t kHLSVideoBitrate = 400;

}  // namespace

std::string ServerMessageHandlers::hlsPlaylistURL(const std::string& host, uint16_t port,
                                                  const std::string& sessionID) {
    return "http://" + urlHostLiteral(host) + ":" + std::to_string(port) + "/" + sessionID + "/" +
           GStreamerHLSSession::kPlaylistName;
}

MessageEnvelope ServerMessageHandlers::handleStartHLSPlaybackRequest(
    const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
    const std::string& absolutePath, const std::optional<ProfileContentSessionMetadata>& profileContent) {
    if (!transcodingSessionManager_) return startPlaybackErrorResponse(envelope, kSourceNotAvailableYet);
    logger_.info("Starting HLS playback for: " + absolutePath);
    const std::string sessionID = randomUppercaseUUID();
    const bool audioOnly = isAudioFileExtension(std::filesystem::path(absolutePath).extension().string());
    const int32_t width = request.output_width() > 0 ? request.output_width() : kDefaultHLSOutputWidth;
    const int32_t height = request.output_height() > 0 ? request.output_height() : kDefaultHLSOutputHeight;
    auto session = std::make_shared<GStreamerHLSSession>(sessionID, absolutePath, request.offset_seconds(),
                                                         width, height, audioOnly, kHLSVideoBitrate);
    std::optional<SessionProfileContent> registeredContent;
    if (profileContent) {
        registeredContent = SessionProfileContent{
            profileContent->profileID, std::make_shared<ProfileContentSessionMetadata>(*profileContent)};
    }
    transcodingSessionManager_->registerHLSSession(session, clientID, registeredContent);
    const std::string mediaDetail =
        std::string("media_type=hls audio_only=") + (audioOnly ? "true" : "false");
    logger_.info(startTransitionLine("idle", "starting", "requested", sessionID, clientID, mediaDetail));

    HLSStartResult started;
    try {
        started = session->start();
    } catch (const std::exception& error) {
        logger_.error(startTransitionLine("starting", "failed", "error", sessionID, clientID,
                                          std::string("media_type=hls error=") + error.what()));
        transcodingSessionManager_->removeSession(sessionID);
        return startPlaybackErrorResponse(envelope, std::string("HLS playback failed: ") + error.what());
    }

    const ServerConfiguration configuration(std::nullopt, userDefaults());
    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    const std::optional<std::string> localAddress =
        coordinator ? coordinator->localIPAddress(clientID) : std::nullopt;
    const std::string url =
        hlsPlaylistURL(ServerMediaHostResolver::resolveHost(localAddress), configuration.hlsPort, sessionID);
    logger_.info("HLS URL: " + url + " (localAddress=" + localAddress.value_or("nil") + ")");
    streamSessionState_->setSharedPlaybackContext(request.shared_playback_context(), sessionID);

    pb::StartPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_duration_seconds(started.durationSeconds);
    response.set_video_width(audioOnly ? 0 : width);
    response.set_video_height(audioOnly ? 0 : height);
    response.set_hls_url(url);
    setIntroBoundaries(response, lookupIntroBoundaries(request.path()));
    logger_.info(startTransitionLine(
        "starting", "playing", "success", sessionID, clientID,
        mediaDetail + " duration_seconds=" + formattedNumber("%.3f", started.durationSeconds)));
    return makeResponseEnvelope(envelope, std::move(response));
}

std::optional<pb::StopPlaybackResponse> ServerMessageHandlers::stopHLSPlaybackSession(
    const std::string& sessionID, const std::string& clientID,
    const std::optional<std::string>& profileHint) {
    const std::shared_ptr<GStreamerHLSSession> session =
        transcodingSessionManager_ ? transcodingSessionManager_->getHLSSession(sessionID) : nullptr;
    if (!session) return std::nullopt;
    const double position = session->sessionSnapshot().positionSeconds;
    logger_.info("Stopping active HLS session: sessionID=" + sessionID);
    transcodingSessionManager_->removeSession(sessionID);
    logger_.info("Stopped HLS session: sessionID=" + sessionID);
    streamSessionState_->clearSession(sessionID);
    logger_.info(
        "playback_transition=stop from_state=active to_state=stopped outcome=success sessionID=" + sessionID +
        " clientID=" + clientID + " media_type=hls position_seconds=" + formattedNumber("%.3f", position));
    playbackTasks_.start([weak = weak_from_this(), sessionID, clientID, profileHint,
                          path = session->filePath(),
                          watched = std::max(position - session->startOffset(), 0.0)] {
        if (const auto self = weak.lock())
            self->recordWatchStatsByMediaPathIfNeeded(sessionID, clientID, profileHint, path, watched,
                                                      "stop.hls");
    });
    pb::StopPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_final_position_seconds(position);
    return response;
}

}  // namespace quillmoor
