// The start of one title of a Blu-ray folder: the disc's title information instead of probing,
// one disc session registered, started and handed to its stream.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/TemporaryReportFile.h"
#include "media/BlurayDiscReader.h"
#include "media/BlurayFolders.h"
#include "media/GStreamerBlurayTranscodingSession.h"
#include "media/GStreamerUtilities.h"
#include "media/TranscodingSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/WebSocketServer.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

namespace {

// A PID in upper-case hexadecimal without leading zeros.
std::string hexPID(uint16_t pid) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(pid));
    return text;
}

std::string streamEntry(const char* kind, size_t position, const BlurayStreamInfo& stream,
                        bool withLanguage) {
    std::string entry = std::string(kind) + "[" + std::to_string(position) + "] pid=0x" + hexPID(stream.pid) +
                        " codec=" + stream.codecName;
    if (withLanguage) entry += " lang=" + stream.language;
    return entry;
}

}  // namespace

MessageEnvelope ServerMessageHandlers::handleStartBDMVPlaybackRequest(
    const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
    const BDMVPathInfo& bdmvInfo, const std::optional<ProfileContentSessionMetadata>& profileContent) {
    logger_.info("Starting BDMV playback for: " + request.path());
    const auto refuse = [&](const std::string& message) {
        return startPlaybackErrorResponse(envelope, message);
    };
    if (!transcodingSessionManager_) return refuse(kSourceNotAvailableYet);

    const std::optional<std::string> discPath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(bdmvInfo.cleanPath) : std::nullopt;
    if (!discPath) {
        logger_.warning("Invalid virtual path for BDMV playback: " + bdmvInfo.cleanPath);
        return refuse("Access denied: invalid virtual path for BDMV disc");
    }
    if (!isBDMVFolder(*discPath)) {
        logger_.warning("BDMV playback path is not a valid disc: " + *discPath);
        return refuse("Path is not a valid BDMV directory");
    }

    const BlurayTitleChoice choice = chooseBlurayTitle(*discPath, bdmvInfo.titleIndex, false);
    using Failure = BlurayTitleChoice::Failure;
    if (choice.failure == Failure::cannotOpen) {
        logger_.error("Failed to open BlurayDiscReader at: " + *discPath);
        return refuse("Failed to open Blu-ray disc");
    }
    if (choice.failure == Failure::noTitles) {
        logger_.warning("No titles found for BDMV playback: " + *discPath);
        return refuse("No titles found on Blu-ray disc");
    }
    if (choice.failure == Failure::titleNotFound) {
        const std::string number = std::to_string(choice.wanted);
        logger_.warning("Title index " + number + " not found for BDMV playback: " + *discPath);
        return refuse("Title index " + number + " not found on disc");
    }
    const BlurayTitleInfo& title = choice.title;
    const std::string number = std::to_string(title.index);
    if (title.videoStreams.empty()) {
        logger_.warning("BDMV title " + number + " has no video streams: " + *discPath);
        return refuse("Selected title has no video streams");
    }
    if (title.audioStreams.empty()) {
        logger_.warning("BDMV title " + number + " has no audio streams: " + *discPath);
        return refuse("Selected title has no audio streams");
    }
    const int32_t videoIndex = request.video_track_index();
    const int32_t audioIndex = request.audio_track_index();
    if (videoIndex < 0 || static_cast<size_t>(videoIndex) >= title.videoStreams.size()) {
        logger_.warning("Invalid BDMV video track index " + std::to_string(videoIndex) + " for title " +
                        number + " (available=" + std::to_string(title.videoStreams.size()) + ")");
        return refuse("Invalid video track index for selected Blu-ray title");
    }
    if (audioIndex < 0 || static_cast<size_t>(audioIndex) >= title.audioStreams.size()) {
        logger_.warning("Invalid BDMV audio track index " + std::to_string(audioIndex) + " for title " +
                        number + " (available=" + std::to_string(title.audioStreams.size()) + ")");
        return refuse("Invalid audio track index for selected Blu-ray title");
    }
    const BlurayStreamInfo& video = title.videoStreams[static_cast<size_t>(videoIndex)];
    const BlurayStreamInfo& audio = title.audioStreams[static_cast<size_t>(audioIndex)];

    std::string videoList;
    for (size_t i = 0; i < title.videoStreams.size(); ++i)
        videoList += (i ? ", " : "") + streamEntry("V", i, title.videoStreams[i], false);
    std::string audioList;
    for (size_t i = 0; i < title.audioStreams.size(); ++i)
        audioList += (i ? ", " : "") + streamEntry("A", i, title.audioStreams[i], true);
    logger_.info("BDMV title " + number + " stream map: " + videoList + "; " + audioList);
    logger_.info("BDMV selected video track index=" + std::to_string(videoIndex) + " pid=0x" +
                 hexPID(video.pid) + " codec=" + video.codecName);
    logger_.info("BDMV selected audio track index=" + std::to_string(audioIndex) + " pid=0x" +
                 hexPID(audio.pid) + " codec=" + audio.codecName + " lang=" + audio.language);

    const auto [nominalWidth, nominalHeight] = videoDimensions(video.resolution);
    const std::string sessionID = randomUppercaseUUID();
    pb::AudioCodec outputAudio = pb::AUDIO_CODEC_PCM;
    if (request.audio_codec_preference() == pb::AUDIO_CODEC_PREFERENCE_AAC) {
        if (isAACEncoderAvailable()) {
            outputAudio = pb::AUDIO_CODEC_AAC;
        } else {
            logger_.warning("BDMV request asked for AAC output, but server is using PCM fallback");
        }
    }

    BlurayTitleSessionOptions options;
    options.sessionID = sessionID;
    options.discPath = *discPath;
    options.titleIndex = title.index;
    options.videoTrackIndex = videoIndex;
    options.audioTrackIndex = audioIndex;
    options.subtitleTrackIndex = request.subtitle_track_index();
    options.codecPreference = negotiateVideoCodec(request.codec_preference());
    options.targetBitrate = request.target_bitrate();
    options.startOffset = request.offset_seconds();
    options.outputWidth = request.output_width() > 0 ? request.output_width() : 1920;
    options.outputHeight = request.output_height() > 0 ? request.output_height() : 1080;
    options.quality = request.quality() > 0 ? request.quality() : 0.5;  // NaN is not above 0
    options.titleDurationSeconds = title.durationSeconds;
    options.sourceAudioChannels = channelCount(audio.channelLayout);
    options.selectedAudioCodecName = audio.codecName;
    options.selectedOutputAudioCodec = outputAudio;
    options.pacingMode = SessionPacingMode::realtimeInteractive;
    options.losslessDeliveryRequired = false;
    options.videoCodecName = video.codecName;
    options.videoPID = video.pid;
    options.audioPID = audio.pid;
    const std::shared_ptr<GStreamerBlurayTranscodingSession> session =
        GStreamerBlurayTranscodingSession::create(std::move(options));

    std::optional<SessionProfileContent> registeredContent;
    if (profileContent) {
        registeredContent = SessionProfileContent{
            profileContent->profileID, std::make_shared<ProfileContentSessionMetadata>(*profileContent)};
    }
    transcodingSessionManager_->registerBDMVSession(session, clientID, registeredContent);
    const std::string titleDetail = "media_type=bdmv title_index=" + number;
    logger_.info(startTransitionLine("idle", "starting", "requested", sessionID, clientID, titleDetail));

    EncodeOutputStreams streams;
    try {
        streams = session->start();
    } catch (const std::exception& error) {
        logger_.error(startTransitionLine("starting", "failed", "error", sessionID, clientID,
                                          std::string("media_type=bdmv error=") + error.what()));
        transcodingSessionManager_->removeSession(sessionID);
        return refuse(std::string("BDMV playback failed: ") + error.what());
    }

    std::shared_ptr<ClientConnection> connection = webSocketConnection(clientID);
    if (!connection) {
        logger_.error("Client disconnected before BDMV streaming started: clientID=" +
                      identifierPrefix(clientID) + ", sessionID=" + sessionID);
        transcodingSessionManager_->removeSession(sessionID);
        return refuse("Client disconnected before streaming started");
    }
    const pb::VideoFrameDelivery videoFrameDelivery = requestedFrameDelivery(request);
    const pb::PlaybackTransportProfile transportProfile = requestedTransportProfile(request);
    std::shared_ptr<PlaybackStreamStartBarrier> barrier =
        playbackStreamStartBarriers_->makeBarrier(sessionID);
    playbackTasks_.start([self = shared_from_this(), session, videoFrameDelivery, streams, connection,
                          clientID, sessionID, transportProfile, barrier] {
        self->streamBDMVFramesToClient(session, videoFrameDelivery, streams, connection, clientID, sessionID,
                                       transportProfile, barrier);
    });
    streamSessionState_->setSharedPlaybackContext(request.shared_playback_context(), sessionID);

    pb::StartPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_duration_seconds(title.durationSeconds);
    response.set_video_width(nominalWidth);
    response.set_video_height(nominalHeight);
    logger_.info(startTransitionLine(
        "starting", "playing", "success", sessionID, clientID,
        titleDetail + " duration_seconds=" + formattedNumber("%.1f", title.durationSeconds)));
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
