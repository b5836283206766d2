// The start of sound-only playback: the common start of an audio-only session (codec and pacing
// negotiation, registration, the stream behind its start barrier, the response), and the start of
// one audio file of a local library folder.

#include <chrono>
#include <thread>

#include "foundation/TemporaryReportFile.h"
#include "media/GStreamerAudioSession.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/GStreamerUtilities.h"
#include "media/TranscodingSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "server/AudioOnlyPlayback.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"

namespace quillmoor {

namespace {

// How long a start waits for a session that cannot tell its duration yet: 10 polls of 100 ms.
constexpr int kDurationPolls = 10;
constexpr auto kDurationPollInterval = std::chrono::milliseconds(100);

// The case name of a protocol enumeration value, or its number when the value is not one of them.
std::string caseName(const std::string& name, int value) {
    return name.empty() ? std::to_string(value) : name;
}

}  // namespace

ServerMessageHandlers::AudioOnlyPlaybackStartOutcome ServerMessageHandlers::startAudioOnlyPlaybackSession(
    const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
    const AudioOnlyPlaybackSource& source,
    const std::optional<ProfileContentSessionMetadata>& profileContent) {
    using Outcome = AudioOnlyPlaybackStartOutcome;
    if (!transcodingSessionManager_)
        return {Outcome::Kind::failed, {}, "Playback sessions are not available"};
    const std::string sessionID = randomUppercaseUUID();

    const int requestedCodec = request.audio_codec_preference();
    const pb::AudioCodec codec = negotiatedOutputAudioCodec(request.audio_codec_preference());
    if (requestedCodec == pb::AUDIO_CODEC_PREFERENCE_AAC && codec != pb::AUDIO_CODEC_AAC) {
        logger_.warning("AAC audio output requested for " + source.sessionFilePath +
                        " but unavailable; using PCM fallback");
    }
    logger_.info("Audio codec negotiation: requested=" +
                 caseName(pb::AudioCodecPreference_Name(requestedCodec), requestedCodec) +
                 ", selected=" + pb::AudioCodec_Name(codec));

    // A burst only for a local, non-live file: anything else arrives at its own pace.
    const int requestedDelivery = request.audio_sample_delivery();
    const bool burst = requestedDelivery == pb::AUDIO_SAMPLE_DELIVERY_BURST_BATCHED &&
                       source.sourceMode.kind == AudioSourceMode::Kind::localFile && !source.isLive;
    const bool batchDelivery = requestedDelivery != pb::AUDIO_SAMPLE_DELIVERY_UNSPECIFIED;
    logger_.info("Audio delivery negotiation: requested=" +
                 caseName(pb::AudioSampleDelivery_Name(requestedDelivery), requestedDelivery) + " pacing=" +
                 (burst ? "burst" : "realtime") + " batched=" + (batchDelivery ? "true" : "false"));

    const std::shared_ptr<GStreamerAudioSession> session = GStreamerAudioSession::create(
        sessionID, source.sessionFilePath, source.startOffset, codec, source.sourceMode,
        burst ? AudioDeliveryPacing::burst : AudioDeliveryPacing::realtime);
    std::shared_ptr<GStreamerAudioSession::TitleStream> titles;
    if (source.nowPlayingForwarder) titles = session->nowPlayingTitles();
    transcodingSessionManager_->registerAudioSession(session, clientID, source.statusDisplay,
                                                     sessionProfileContent(profileContent));
    logger_.info(startTransitionLine("idle", "starting", "requested", sessionID, clientID,
                                     source.transitionLogDetail));

    std::pair<std::shared_ptr<GStreamerAudioSession::InitializationStream>,
              std::shared_ptr<GStreamerAudioSession::SampleStream>>
        streams;
    try {
        streams = session->start();
    } catch (const std::exception& error) {
        logger_.error(startTransitionLine("starting", "failed", "error", sessionID, clientID,
                                          source.transitionLogDetail + " error=" + error.what()));
        transcodingSessionManager_->removeAudioSession(sessionID);
        return {Outcome::Kind::failed, {}, error.what()};
    }

    const std::shared_ptr<ClientConnection> connection = webSocketConnection(clientID);
    if (!connection) {
        logger_.error("Client disconnected before audio streaming started: clientID=" +
                      identifierPrefix(clientID) + ", sessionID=" + sessionID);
        transcodingSessionManager_->removeAudioSession(sessionID);
        return {Outcome::Kind::clientDisconnected,
                startPlaybackErrorResponse(envelope, "Client disconnected before streaming started"),
                {}};
    }
    const std::shared_ptr<PlaybackStreamStartBarrier> barrier =
        playbackStreamStartBarriers_->makeBarrier(sessionID);
    if (titles) {
        playbackTasks_.start([forwarder = source.nowPlayingForwarder, titles, sessionID, clientID, barrier] {
            forwarder(titles, sessionID, clientID, barrier);
        });
    }
    playbackTasks_.start([self = shared_from_this(), session, streams, connection, clientID, sessionID,
                          barrier, batchDelivery] {
        self->streamAudioToClient(session, streams.first, streams.second, connection, clientID, sessionID,
                                  barrier, batchDelivery);
    });
    streamSessionState_->setSharedPlaybackContext(source.sharedPlaybackContext, sessionID);

    double duration = 0;
    if (!source.isLive) {
        duration = session->duration();
        for (int poll = 0; poll < kDurationPolls && !(duration > 0); ++poll) {
            std::this_thread::sleep_for(kDurationPollInterval);
            duration = session->duration();
        }
        if (!(duration > 0)) duration = source.durationFallback ? source.durationFallback() : 0;
    }
    const double effectiveStartOffset = session->effectiveStartOffset();

    pb::StartPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_duration_seconds(duration);
    response.set_video_width(0);
    response.set_video_height(0);
    response.set_effective_start_offset_seconds(effectiveStartOffset);
    response.set_is_live(source.isLive);
    setIntroBoundaries(response, source.introBoundaries);
    logger_.info(startTransitionLine(
        "starting", "playing", "success", sessionID, clientID,
        source.transitionLogDetail + " duration_seconds=" + formattedNumber("%.3f", duration) +
            " effective_start_offset_seconds=" + formattedNumber("%.3f", effectiveStartOffset)));
    return {Outcome::Kind::started, makeResponseEnvelope(envelope, std::move(response)), {}};
}

MessageEnvelope ServerMessageHandlers::handleStartAudioPlaybackRequest(
    const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
    const std::string& absolutePath, const std::optional<ProfileContentSessionMetadata>& profileContent) {
    logger_.info("Starting audio-only playback for: " + absolutePath);
    AudioOnlyPlaybackSource source;
    source.sessionFilePath = absolutePath;
    source.sourceMode = AudioSourceMode::localFile();
    source.startOffset = request.offset_seconds();
    source.transitionLogDetail = "media_type=audio";
    source.sharedPlaybackContext = request.shared_playback_context();
    source.introBoundaries = lookupIntroBoundaries(request.path());
    // The probed duration, for a session that cannot tell its own.
    source.durationFallback = [extractor = metadataExtractor_, absolutePath, logger = logger_] {
        pb::FileMetadataResponse metadata;
        try {
            metadata = extractor->extractMetadata(absolutePath);
        } catch (const std::exception& error) {
            logger.warning("Audio session duration unavailable and metadata fallback failed for path=" +
                           absolutePath + ": " + error.what());
            return 0.0;
        }
        if (metadata.duration_seconds() > 0) {
            logger.warning("Audio session duration unavailable; using metadata fallback duration=" +
                           formattedNumber("%.3f", metadata.duration_seconds()) +
                           "s for path=" + absolutePath);
            return metadata.duration_seconds();
        }
        logger.warning("Audio session and metadata duration unavailable for path=" + absolutePath);
        return 0.0;
    };
    source.isLive = false;

    AudioOnlyPlaybackStartOutcome outcome =
        startAudioOnlyPlaybackSession(request, envelope, clientID, source, profileContent);
    if (outcome.kind != AudioOnlyPlaybackStartOutcome::Kind::failed) return std::move(outcome.response);
    return startPlaybackErrorResponse(envelope, "Audio playback failed: " + outcome.errorDescription);
}

MessageEnvelope ServerMessageHandlers::stopAudioSession(
    const MessageEnvelope& envelope, const std::string& sessionID, const std::string& clientID,
    const std::optional<std::string>& profileIDHint, const std::shared_ptr<GStreamerAudioSession>& session) {
    const double position = session->pipelinePosition();
    const double startOffset = session->effectiveStartOffset();
    logger_.info("Stopping active audio session: sessionID=" + sessionID);
    transcodingSessionManager_->removeSession(sessionID);
    logger_.info("Stopped audio session: sessionID=" + sessionID);
    streamSessionState_->clearSession(sessionID);
    logger_.info(
        "playback_transition=stop from_state=active to_state=stopped outcome=success sessionID=" + sessionID +
        " clientID=" + clientID + " media_type=audio position_seconds=" + formattedNumber("%.3f", position));
    const double watched = position - startOffset;
    playbackTasks_.start([weak = weak_from_this(), sessionID, clientID, profileIDHint,
                          path = session->filePath(), watched = watched >= 0 ? watched : 0.0] {
        if (const auto self = weak.lock())
            self->recordAudioWatchStats(sessionID, clientID, profileIDHint, path, watched, "stop.audio");
    });
    pb::StopPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_final_position_seconds(position);
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
