// The start of one local video file: request checks against the file's metadata, the encode and
// decode settings, and the session built, registered and handed to its stream.

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "foundation/TemporaryReportFile.h"
#include "foundation/Text.h"
#include "media/AdaptiveBitrateController.h"
#include "media/DecodePipeline.h"
#include "media/EncodePipeline.h"
#include "media/EncodePipelineDescription.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaNameMaps.h"
#include "media/ProviderSourceAttachment.h"
#include "media/SharedDecodingSessionManager.h"
#include "media/TranscodingSessionFacade.h"
#include "media/TranscodingSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/WebSocketServer.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"

namespace quillmoor {

namespace {

namespace fs = std::filesystem;

// HEVC when the client leaves the choice open or asks for it and a hardware HEVC encoder is
// present; H.264 otherwise (software HEVC cannot keep up with real time).
pb::CodecPreference negotiatedVideoCodec(pb::CodecPreference requested, const AppLogger& logger) {
    if (requested != pb::CODEC_PREFERENCE_UNSPECIFIED && requested != pb::CODEC_PREFERENCE_HEVC) {
        return pb::CODEC_PREFERENCE_H264;
    }
    if (!HardwareVideoEncoders::probe().hevc.empty()) return pb::CODEC_PREFERENCE_HEVC;
    logger.warning("Client requested HEVC but no hardware HEVC encoder is available; falling back to H.264");
    return pb::CODEC_PREFERENCE_H264;
}

// The refusal of a request whose video or audio track index names no track of the file (any audio
// index passes for a file without audio); none when both are valid.
const char* trackIndexRefusal(const pb::StartPlaybackRequest& request,
                              const pb::FileMetadataResponse& metadata) {
    if (request.video_track_index() < 0 || request.video_track_index() >= metadata.video_tracks_size()) {
        return "Invalid video track index";
    }
    if (metadata.audio_tracks_size() > 0 &&
        (request.audio_track_index() < 0 || request.audio_track_index() >= metadata.audio_tracks_size())) {
        return "Invalid audio track index";
    }
    return nullptr;
}

// The indices (as the file numbers them) of the text subtitle tracks, in file order.
std::vector<int32_t> textSubtitleTracks(const pb::FileMetadataResponse& metadata) {
    std::vector<int32_t> indices;
    for (const auto& track : metadata.subtitle_tracks()) {
        if (track.is_text_format()) indices.push_back(track.index());
    }
    return indices;
}

// What every video start's encoder takes from the request: the negotiated codecs, the output size
// and quality (each defaulting when not above 0: 1920x1080, 0.5) and the start offset.
EncodePipelineOptions requestedEncodeOptions(const std::string& sessionID,
                                             const pb::StartPlaybackRequest& request,
                                             const AppLogger& logger) {
    EncodePipelineOptions encode;
    encode.sessionID = sessionID;
    encode.codecPreference = negotiatedVideoCodec(request.codec_preference(), logger);
    encode.selectedOutputAudioCodec =
        ServerMessageHandlers::negotiatedOutputAudioCodec(request.audio_codec_preference());
    encode.requestedAudioCodecPreference = request.audio_codec_preference();
    encode.outputWidth = request.output_width() > 0 ? request.output_width() : 1920;
    encode.outputHeight = request.output_height() > 0 ? request.output_height() : 1080;
    encode.quality = request.quality() > 0 ? request.quality() : 0.5;
    encode.startOffset = request.offset_seconds();
    return encode;
}

MessageEnvelope failedVideoStart(const MessageEnvelope& envelope, const std::string& message) {
    return ServerMessageHandlers::startPlaybackErrorResponse(envelope, message);
}

}  // namespace

pb::CodecPreference ServerMessageHandlers::negotiateVideoCodec(pb::CodecPreference requested) const {
    return negotiatedVideoCodec(requested, logger_);
}

std::string ServerMessageHandlers::startTransitionLine(const std::string& from, const std::string& to,
                                                       const std::string& outcome,
                                                       const std::string& sessionID,
                                                       const std::string& clientID,
                                                       const std::string& detail) {
    std::string line = "playback_transition=start from_state=" + from + " to_state=" + to +
                       " outcome=" + outcome + " sessionID=" + sessionID + " clientID=" + clientID;
    if (!detail.empty()) line += " " + detail;
    return line;
}

pb::AudioCodec ServerMessageHandlers::negotiatedOutputAudioCodec(pb::AudioCodecPreference requested) {
    return requested == pb::AUDIO_CODEC_PREFERENCE_AAC && isAACEncoderAvailable() ? pb::AUDIO_CODEC_AAC
                                                                                  : pb::AUDIO_CODEC_PCM;
}

pb::VideoFrameDelivery ServerMessageHandlers::requestedFrameDelivery(
    const pb::StartPlaybackRequest& request) {
    return request.video_frame_delivery() == pb::VIDEO_FRAME_DELIVERY_BATCHED
               ? pb::VIDEO_FRAME_DELIVERY_BATCHED
               : pb::VIDEO_FRAME_DELIVERY_INDIVIDUAL;
}

pb::PlaybackTransportProfile ServerMessageHandlers::requestedTransportProfile(
    const pb::StartPlaybackRequest& request) {
    return request.transport_profile() == pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY
               ? pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY
               : pb::PLAYBACK_TRANSPORT_PROFILE_NORMAL;
}

std::shared_ptr<ClientConnection> ServerMessageHandlers::webSocketConnection(
    const std::string& clientID) const {
    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    const std::shared_ptr<WebSocketServer> server = coordinator ? coordinator->server() : nullptr;
    return server ? server->connection(clientID) : nullptr;
}

std::optional<SessionProfileContent> ServerMessageHandlers::sessionProfileContent(
    const std::optional<ProfileContentSessionMetadata>& profileContent) {
    if (!profileContent) return std::nullopt;
    return SessionProfileContent{profileContent->profileID,
                                 std::make_shared<ProfileContentSessionMetadata>(*profileContent)};
}

MessageEnvelope ServerMessageHandlers::handleStartVideoPlaybackRequest(
    const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
    const std::string& absolutePath, const std::optional<ResolvedFile>& resolved,
    const std::optional<ProfileContentSessionMetadata>& profileContent) {
    if (!transcodingSessionManager_) return startPlaybackErrorResponse(envelope, kSourceNotAvailableYet);
    const bool interactive = request.session_mode() != pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD;

    pb::FileMetadataResponse metadata;
    try {
        metadata = resolved ? metadataExtractor_->extractMetadata(*resolved->provider, resolved->providerPath)
                            : metadataExtractor_->extractMetadata(absolutePath);
    } catch (const std::exception& error) {
        return startPlaybackErrorResponse(envelope,
                                          std::string("Failed to extract metadata: ") + error.what());
    }
    if (metadata.video_tracks().empty() && !metadata.audio_tracks().empty()) {
        logger_.info("Video container has no video tracks; routing to audio-only playback: " + absolutePath);
        return handleStartAudioPlaybackRequest(request, envelope, clientID, absolutePath, profileContent);
    }
    if (const char* refusal = trackIndexRefusal(request, metadata))
        return startPlaybackErrorResponse(envelope, refusal);
    if (request.subtitle_track_index() >= 0 &&
        request.subtitle_track_index() >= metadata.subtitle_tracks_size()) {
        return startPlaybackErrorResponse(envelope, "Invalid subtitle track index");
    }

    const std::string sessionID = randomUppercaseUUID();
    const std::vector<int32_t> textSubtitleTrackIndices = textSubtitleTracks(metadata);
    EncodePipelineOptions encode = requestedEncodeOptions(sessionID, request, logger_);
    if (request.audio_codec_preference() == pb::AUDIO_CODEC_PREFERENCE_AAC &&
        encode.selectedOutputAudioCodec != pb::AUDIO_CODEC_AAC) {
        logger_.warning("AAC output requested for " + absolutePath + " but unavailable; using PCM fallback");
    }
    const std::string& sharedContext = request.shared_playback_context();
    encode.losslessDeliveryRequired = !interactive && sharedContext.empty();
    if (!interactive && !sharedContext.empty()) {
        logger_.warning(
            "Offline download requested with a shared playback context; lossless delivery flow control "
            "disabled to avoid stalling other consumers of the shared decode");
    }
    const pb::VideoFrameDelivery videoFrameDelivery = requestedFrameDelivery(request);
    // Offline downloads are not relayed: only interactive starts take the relay profile.
    const pb::PlaybackTransportProfile transportProfile =
        interactive ? requestedTransportProfile(request) : pb::PLAYBACK_TRANSPORT_PROFILE_NORMAL;
    if (interactive) {
        encode.targetBitrate = request.target_bitrate();
    } else {
        encode.targetBitrate = request.target_bitrate() != 0 ? request.target_bitrate() : 8'000'000;
    }
    encode.pacingMode =
        interactive ? SessionPacingMode::realtimeInteractive : SessionPacingMode::unpacedDownload;

    DecodePipelineOptions decode;
    decode.settings.sessionID = sessionID + "-decode";
    const std::optional<DetectedMediaFormat> detected =
        detectedMediaFormat(metadata, absolutePath, request.video_track_index(), request.audio_track_index());
    if (detected) {
        logger_.info(
            "Using metadata-derived media format for local video playback: container=" + detected->container +
            ", video=" + detected->videoCodec + ", audio=" + detected->audioCodec);
    } else {
        logger_.warning(
            "Metadata-derived media format unavailable for local video playback; decode pipeline will run "
            "gst_discoverer");
    }
    decode.settings.dataSourceMode = FileSource{absolutePath, detected};
    decode.settings.videoTrackIndex = request.video_track_index();
    decode.settings.audioTrackIndex = request.audio_track_index();
    decode.settings.textSubtitleTrackIndices = textSubtitleTrackIndices;
    decode.startOffset = request.offset_seconds();
    decode.pacingMode = encode.pacingMode;
    decode.sourceDurationSeconds = metadata.duration_seconds();

    logger_.info(startTransitionLine(
        "idle", "starting", "requested", sessionID, clientID,
        "media_type=video shared_context=" + (sharedContext.empty() ? "(none)" : sharedContext)));

    const auto decodeFactory = [decode](bool preferSoftwareForHEVCDecoder, bool forceSoftwareForH264Decoder) {
        DecodePipelineOptions options = decode;
        options.settings.preferSoftwareForHEVCDecoder = preferSoftwareForHEVCDecoder;
        options.settings.forceSoftwareForH264Decoder = forceSoftwareForH264Decoder;
        return std::make_shared<DecodePipeline>(std::move(options));
    };
    const auto encodeFactory = [encode] { return std::make_shared<EncodePipeline>(encode); };

    // The first attempt decodes with hardware wherever the decode pipeline offers it; a failed
    // start retries once with the software H.264 decoder (when it ran on the hardware H.264 path)
    // and once with software HEVC decoding for a shared decode that asks for it.
    bool forceSoftwareH264 = false;
    bool preferSoftwareHEVC = false;
    bool hevcFallbackTried = false;
    std::shared_ptr<TranscodingSessionFacade> facade;
    EncodeOutputStreams streams;
    for (;;) {
        std::shared_ptr<DecodePipeline> decodePipeline;
        if (sharedContext.empty() || !sharedDecodingSessionManager_) {
            decodePipeline = decodeFactory(false, forceSoftwareH264);
            facade = std::make_shared<TranscodingSessionFacade>(sessionID, decodePipeline, encodeFactory(),
                                                                absolutePath, decodeFactory, encodeFactory);
        } else {
            try {
                decodePipeline = sharedDecodingSessionManager_->getOrCreateDecodePipeline(
                    DecodingKey{sharedContext, absolutePath}, sessionID, [&] {
                        // The shared pipeline serves every session of the context in real time.
                        DecodePipelineOptions options = decode;
                        options.settings.preferSoftwareForHEVCDecoder = preferSoftwareHEVC;
                        options.settings.forceSoftwareForH264Decoder = forceSoftwareH264;
                        options.pacingMode = SessionPacingMode::realtimeInteractive;
                        options.sourceDurationSeconds.reset();
                        auto pipeline = std::make_shared<DecodePipeline>(std::move(options));
                        pipeline->start();
                        return pipeline;
                    });
            } catch (const std::exception& error) {
                logger_.error(startTransitionLine(
                    "starting", "failed", "error", sessionID, clientID,
                    std::string("media_type=video error=shared_decode_failed: ") + error.what()));
                return failedVideoStart(envelope, std::string("Video playback failed: ") + error.what());
            }
            facade = std::make_shared<TranscodingSessionFacade>(
                sessionID, decodePipeline, encodeFactory(), absolutePath, sharedContext,
                sharedDecodingSessionManager_, decodeFactory, encodeFactory);
        }
        try {
            streams = facade->start();
            break;
        } catch (const std::exception& error) {
            const std::optional<DecodePipelineMetadata> decoded = decodePipeline->storedMetadata();
            const bool onHardwareH264 = decoded && decoded->usingH264HardwareDecoderPath;
            facade->stop();
            if (!forceSoftwareH264 && onHardwareH264) {
                logger_.warning("[PLAYBACK_STALL_DIAG] h264_hw_start_failure_fallback sessionID=" +
                                sessionID + ", reason=" + error.what());
                forceSoftwareH264 = true;
                continue;
            }
            if (dynamic_cast<const SharedDecodeRequiresSoftwareHEVCError*>(&error) && !hevcFallbackTried) {
                logger_.warning("[PLAYBACK_STALL_DIAG] hevc_shared_hw_stall_fallback sessionID=" + sessionID);
                preferSoftwareHEVC = true;
                hevcFallbackTried = true;
                continue;
            }
            logger_.error(startTransitionLine("starting", "failed", "error", sessionID, clientID,
                                              std::string("media_type=video error=") + error.what()));
            return failedVideoStart(envelope, std::string("Video playback failed: ") + error.what());
        }
    }
    transcodingSessionManager_->registerSession(facade, clientID, std::nullopt,
                                                sessionProfileContent(profileContent));
    if (forceSoftwareH264) {
        logger_.info("[PLAYBACK_STALL_DIAG] h264_software_decoder_active sessionID=" + sessionID);
    }

    std::shared_ptr<ClientConnection> connection = webSocketConnection(clientID);
    if (!connection) {
        logger_.error("Client disconnected before streaming started: clientID=" + identifierPrefix(clientID) +
                      ", sessionID=" + sessionID);
        transcodingSessionManager_->removeSession(sessionID);
        return failedVideoStart(envelope, "Client disconnected before streaming started");
    }
    std::shared_ptr<PlaybackStreamStartBarrier> barrier =
        playbackStreamStartBarriers_->makeBarrier(sessionID);
    playbackTasks_.start([self = shared_from_this(), facade, videoFrameDelivery, streams, connection,
                          clientID, sessionID, transportProfile, barrier] {
        self->streamRawFramesToClient(facade, videoFrameDelivery, streams, connection, clientID, sessionID,
                                      transportProfile, barrier);
    });
    streamSessionState_->setSharedPlaybackContext(sharedContext, sessionID);
    if (request.target_bitrate() != 0) {
        logger_.debug("[ABR] Fixed bitrate mode: session=" + sessionID + ", " +
                      std::to_string(request.target_bitrate() / 1000) + "kbps");
    } else if (interactive) {
        const auto& selected = metadata.video_tracks(request.video_track_index());
        createABRController(
            sessionID, "video", encode.outputWidth, encode.outputHeight,
            estimatedSourceBitrate(selected.bitrate(), metadata.file_size(), metadata.duration_seconds()),
            false);
    } else {
        logger_.debug(
            "[ABR] Offline download mode uses startup/default bitrate without ABR controller: session=" +
            sessionID);
    }

    const auto& track = metadata.video_tracks(request.video_track_index());
    pb::StartPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_duration_seconds(metadata.duration_seconds());
    response.set_video_width(track.width());
    response.set_video_height(track.height());
    response.set_client_side_subtitles(!textSubtitleTrackIndices.empty());
    setIntroBoundaries(response, lookupIntroBoundaries(request.path()));
    logger_.info(startTransitionLine(
        "starting", "playing", "success", sessionID, clientID,
        "media_type=video duration_seconds=" + formattedNumber("%.3f", metadata.duration_seconds())));
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleStartStreamingVideoPlaybackRequest(
    const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
    const ResolvedFile& resolved, const std::string& absolutePath,
    const std::optional<ProfileContentSessionMetadata>& profileContent) {
    if (!transcodingSessionManager_) return startPlaybackErrorResponse(envelope, kSourceNotAvailableYet);
    pb::FileMetadataResponse metadata;
    try {
        metadata = extractMetadataForVirtualPath(request.path(), resolved, false);
    } catch (const std::exception& error) {
        return startPlaybackErrorResponse(envelope,
                                          std::string("Failed to extract metadata: ") + error.what());
    }
    if (metadata.video_tracks().empty() && !metadata.audio_tracks().empty()) {
        return startPlaybackErrorResponse(envelope, "Audio-only streaming playback is not supported");
    }
    if (const char* refusal = trackIndexRefusal(request, metadata))
        return startPlaybackErrorResponse(envelope, refusal);

    const std::string sessionID = randomUppercaseUUID();
    const std::vector<int32_t> textSubtitleTrackIndices = textSubtitleTracks(metadata);
    EncodePipelineOptions encode = requestedEncodeOptions(sessionID, request, logger_);
    encode.targetBitrate = request.target_bitrate();
    encode.pacingMode = SessionPacingMode::realtimeInteractive;
    encode.losslessDeliveryRequired = false;
    const pb::VideoFrameDelivery videoFrameDelivery = requestedFrameDelivery(request);
    const pb::PlaybackTransportProfile transportProfile = requestedTransportProfile(request);

    FileProviderInfo info;
    try {
        info = resolved.provider->fileInfo(resolved.providerPath);
    } catch (const std::exception& error) {
        return startPlaybackErrorResponse(envelope, std::string("Failed to get file size: ") + error.what());
    }
    std::optional<ProviderSourceIdentity> identity = ProviderSourceIdentity::make(absolutePath, info);
    std::optional<AppSrcConfig> appsrc = streamingAppSrcConfig(resolved.providerPath, metadata);
    if (!appsrc) {
        const std::string name = fs::path(resolved.providerPath).filename().string();
        const size_t dot = name.find_last_of('.');
        return startPlaybackErrorResponse(envelope,
                                          "Unsupported container format for streaming: ." +
                                              (dot == std::string::npos ? "" : name.substr(dot + 1)));
    }
    logger_.info(startTransitionLine("idle", "starting", "requested", sessionID, clientID,
                                     "media_type=streaming_video key=" + resolved.providerPath));

    DecodePipelineOptions decode;
    decode.settings.sessionID = sessionID + "-decode";
    decode.settings.dataSourceMode = std::move(*appsrc);
    decode.settings.videoTrackIndex = request.video_track_index();
    decode.settings.audioTrackIndex = request.audio_track_index();
    decode.settings.textSubtitleTrackIndices = textSubtitleTrackIndices;
    decode.startOffset = request.offset_seconds();
    decode.pacingMode = SessionPacingMode::realtimeInteractive;
    decode.sourceDurationSeconds = metadata.duration_seconds();
    const auto decodePipeline = std::make_shared<DecodePipeline>(std::move(decode));
    // A private decode whatever the request's shared context says, and no rebuild with other decoders.
    const auto facade = std::make_shared<TranscodingSessionFacade>(
        sessionID, decodePipeline, std::make_shared<EncodePipeline>(encode), absolutePath);
    const auto attachment = std::make_shared<ProviderSourceAttachment>(
        resolved.provider, resolved.providerPath, info.size, identity, decodePipeline,
        AppLogger("ProviderSrc[" + sessionID.substr(0, 8) + "]"));
    attachment->start();
    EncodeOutputStreams streams;
    try {
        streams = facade->start();
    } catch (const std::exception& error) {
        logger_.error(startTransitionLine("starting", "failed", "error", sessionID, clientID,
                                          std::string("media_type=streaming_video error=") + error.what()));
        facade->stop();
        attachment->cancel();
        return startPlaybackErrorResponse(envelope,
                                          std::string("Streaming video playback failed: ") + error.what());
    }
    transcodingSessionManager_->registerSession(facade, clientID, std::nullopt,
                                                sessionProfileContent(profileContent));
    // Removing the session also ends its provider source.
    transcodingSessionManager_->registerProviderSourceAttachment(attachment, sessionID);

    const std::shared_ptr<ClientConnection> connection = webSocketConnection(clientID);
    if (!connection) {
        logger_.error("Client disconnected before streaming started: clientID=" + identifierPrefix(clientID) +
                      ", sessionID=" + sessionID);
        transcodingSessionManager_->removeSession(sessionID);
        return startPlaybackErrorResponse(envelope, "Client disconnected before streaming started");
    }
    const std::shared_ptr<PlaybackStreamStartBarrier> barrier =
        playbackStreamStartBarriers_->makeBarrier(sessionID);
    playbackTasks_.start([self = shared_from_this(), facade, videoFrameDelivery, streams, connection,
                          clientID, sessionID, transportProfile, barrier] {
        self->streamRawFramesToClient(facade, videoFrameDelivery, streams, connection, clientID, sessionID,
                                      transportProfile, barrier);
    });
    streamSessionState_->setSharedPlaybackContext(request.shared_playback_context(), sessionID);

    const auto& track = metadata.video_tracks(request.video_track_index());
    if (request.target_bitrate() == 0) {
        const std::string extension = text::lowercase(fs::path(absolutePath).extension().string());
        const bool cameraRaw = extension == ".braw" || extension == ".r3d";
        createABRController(sessionID, "streaming", encode.outputWidth, encode.outputHeight,
                            cameraRaw ? std::nullopt
                                      : estimatedSourceBitrate(track.bitrate(), metadata.file_size(),
                                                               metadata.duration_seconds()),
                            false);
    }
    pb::StartPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_duration_seconds(metadata.duration_seconds());
    response.set_video_width(track.width());
    response.set_video_height(track.height());
    response.set_client_side_subtitles(!textSubtitleTrackIndices.empty());
    setIntroBoundaries(response, lookupIntroBoundaries(request.path()));
    logger_.info(startTransitionLine("starting", "playing", "success", sessionID, clientID,
                                     "media_type=streaming_video duration_seconds=" +
                                         formattedNumber("%.3f", metadata.duration_seconds())));
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
