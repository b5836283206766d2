// Delivery of one transcoded session to its client: stream initialisation first, then video
// frames, audio samples, subtitle cues and stream errors, and the end of stream last.

#include <cstdio>
#include <future>
#include <thread>

#include "foundation/WhitespaceTrimming.h"
#include "media/EncodePipeline.h"
#include "media/GStreamerAudioSession.h"
#include "media/GStreamerBlurayTranscodingSession.h"
#include "media/TranscodingSessionFacade.h"
#include "media/TranscodingSessionManager.h"
#include "networking/ClientConnection.h"
#include "networking/PendingStreamSend.h"
#include "protocol/MessageSerializer.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"

namespace quillmoor {

namespace {

// How often a forwarding loop looks whether it was asked to stop while its stream is quiet.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

// The next element of a stream; none once it ended or the loop was asked to stop.
template <typename Element>
std::optional<Element> nextOrStop(EncodeOutputStream<Element>& stream, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        if (auto element = stream.nextWithin(kStopCheckInterval)) return element;
        if (stream.isEnded()) return std::nullopt;
    }
    return std::nullopt;
}

const char* deliveryName(pb::VideoFrameDelivery delivery) {
    switch (delivery) {
        case pb::VIDEO_FRAME_DELIVERY_UNSPECIFIED:
            return "unspecified";
        case pb::VIDEO_FRAME_DELIVERY_INDIVIDUAL:
            return "individual";
        case pb::VIDEO_FRAME_DELIVERY_BATCHED:
            return "batched";
        default:
            return "unrecognized";
    }
}

}  // namespace

MessageEnvelope ServerMessageHandlers::createStreamEnvelope(const std::string& sessionID, bool isEof,
                                                            const std::string& event) const {
    const std::string trimmed = trimmingWhitespaceAndNewlines(sessionID);
    if (trimmed.empty()) logger_.error("Stream envelope without a session ID: event=" + event);
    MessageEnvelope envelope;
    envelope.setMessageType(pb::MESSAGE_TYPE_STREAM_DATA);
    envelope.setCorrelationID(trimmed);
    envelope.setIsEof(isEof);
    return envelope;
}

void ServerMessageHandlers::streamVideoFramesBatched(
    const std::function<void(int64_t)>& releaseVideoFlowCredits,
    EncodeOutputStream<pb::VideoFrameData>& videoFrameStream, const VideoFrameBatchingPolicy& policy,
    const std::stop_token& stop, const std::string& idPair,
    const std::function<void(pb::VideoFrameBatch)>& sendBatch) {
    using Clock = std::chrono::steady_clock;
    const auto streamStartTime = Clock::now();
    auto batchStartTime = streamStartTime;
    ConservativeRelayVideoPacer pacer(policy.maxVideoLeadSeconds.value_or(0),
                                      policy.maxVideoPacingSleepSeconds);
    const char* profile = policy.conservativeRelay ? "conservativeRelay" : "normal";
    std::vector<pb::VideoFrameData> pendingFrames;
    int64_t pendingBytes = 0;
    uint64_t framesReceived = 0;
    uint64_t batchesSent = 0;
    int64_t totalPayloadBytes = 0;
    double batchMediaSpan = 0;
    const auto payloadKbps = [&] {
        const double seconds =
            std::max(0.001, std::chrono::duration<double>(Clock::now() - streamStartTime).count());
        return formattedNumber("%.1f", static_cast<double>(totalPayloadBytes) * 8 / seconds / 1000);
    };
    const auto averageFrames = [&] {
        return formattedNumber("%.1f", batchesSent ? static_cast<double>(framesReceived) / batchesSent : 0.0);
    };
    // Sends the pending frames as one batch; false when the send failed.
    const auto flush = [&](const char* failureEvent) {
        pb::VideoFrameBatch batch;
        for (const pb::VideoFrameData& frame : pendingFrames) *batch.add_frames() = frame;
        try {
            sendBatch(std::move(batch));
        } catch (const std::exception& failure) {
            logger_.error(std::string(failureEvent) + idPair + " error=" + failure.what());
            return false;
        }
        if (releaseVideoFlowCredits) releaseVideoFlowCredits(static_cast<int64_t>(pendingFrames.size()));
        pacer.pace(pendingFrames);
        totalPayloadBytes += pendingBytes;
        ++batchesSent;
        return true;
    };
    while (auto frame = nextOrStop(videoFrameStream, stop)) {
        pendingBytes += static_cast<int64_t>(frame->nal_unit_data().size());
        pendingFrames.push_back(std::move(*frame));
        ++framesReceived;
        const double elapsed = std::chrono::duration<double>(Clock::now() - batchStartTime).count();
        batchMediaSpan = std::max(0.0, pendingFrames.back().presentation_timestamp() -
                                           pendingFrames.front().presentation_timestamp());
        const bool full = elapsed >= policy.batchWallTimeTarget ||
                          pendingFrames.size() >= VideoFrameBatchingPolicy::kMaxFramesPerBatch ||
                          pendingBytes >= policy.batchMaxPayloadBytes ||
                          (policy.batchMaxMediaDuration && batchMediaSpan >= *policy.batchMaxMediaDuration);
        if (!full) continue;
        // A failed batch is tried once more by the final flush.
        if (!flush("stream_event=video_batch_send_failed ")) break;
        if (batchesSent == 1 || batchesSent % 50 == 0) {
            logger_.info("stream_event=video_batch_metrics " + idPair + " batches=" +
                         std::to_string(batchesSent) + " frames=" + std::to_string(framesReceived) +
                         " framesInBatch=" + std::to_string(pendingFrames.size()) +
                         " batchBytes=" + std::to_string(pendingBytes) + " batchMediaMs=" +
                         formattedNumber("%.0f", batchMediaSpan * 1000) + " transportProfile=" + profile +
                         " payloadKbps=" + payloadKbps() + " avgFramesPerBatch=" + averageFrames());
        }
        pendingFrames.clear();
        pendingBytes = 0;
        batchStartTime = Clock::now();
    }
    if (!pendingFrames.empty()) flush("stream_event=video_batch_final_flush_failed ");
    logger_.info("stream_event=video_batch_stream_ended " + idPair +
                 " batches=" + std::to_string(batchesSent) + " frames=" + std::to_string(framesReceived) +
                 " totalPayloadBytes=" + std::to_string(totalPayloadBytes) + " payloadKbps=" + payloadKbps() +
                 " transportProfile=" + profile + " avgFramesPerBatch=" + averageFrames());
}

// What tells the delivery run of one kind of session from another: its envelope events and log
// events, the hooks into its session and what the end of the run records.
namespace {

struct StreamDeliveryNames {
    const char* envelopePrefix;  // "video." / "bdmv."
    const char* abandonedEvent;
    const char* startedEvent;
    const char* initializationSentEvent;
    const char* initializationFailedEvent;
    const char* audioSendFailedEvent;
    const char* videoSendFailedEvent;
    const char* subtitleSendFailedEvent;
    const char* audioDrainTimeoutEvent;
    const char* endOfStreamSentEvent;  // none: no line
    const char* endOfStreamFailedEvent;
    const char* completedEvent;
    const char* watchContext;
};

}  // namespace

struct ServerMessageHandlers::StreamDeliveryRun {
    StreamDeliveryNames names;
    bool relay = false;
    VideoFrameBatchingPolicy policy;
    std::chrono::seconds audioDrainLimit{2};
    // The encode pipeline whose flow credits the sends release; none releases nothing.
    std::function<std::shared_ptr<EncodePipeline>()> flowControl;
    bool logsSubtitleCues = false;
    std::shared_ptr<EncodePipeline> encodePipeline;
    std::function<std::optional<StreamEndOverride>()> takeStreamEndOverride;
    std::function<double()> currentPositionSeconds;
    // The file the watch time is recorded for; none skips the record (offline downloads).
    std::optional<std::string> watchedPath;
    double startOffset = 0;
    bool removesABRController = false;
};

void ServerMessageHandlers::streamRawFramesToClient(
    std::shared_ptr<TranscodingSessionFacade> session, pb::VideoFrameDelivery videoFrameDelivery,
    EncodeOutputStreams streams, std::shared_ptr<ClientConnection> clientConnection,
    const std::string& clientID, const std::string& sessionID, pb::PlaybackTransportProfile transportProfile,
    std::shared_ptr<PlaybackStreamStartBarrier> startBarrier) {
    const std::shared_ptr<EncodePipeline> encodePipeline = session->encodePipeline();
    const bool realtime = encodePipeline->pacingMode() == SessionPacingMode::realtimeInteractive;
    StreamDeliveryRun run;
    run.names = {"video.",
                 "stream_event=video_stream_abandoned_before_response ",
                 "stream_event=video_stream_started ",
                 "stream_event=video_stream_initialization_sent ",
                 "stream_event=video_stream_initialization_failed ",
                 "stream_event=video_audio_sample_send_failed ",
                 "stream_event=video_frame_send_failed ",
                 "stream_event=subtitle_send_failed ",
                 "stream_event=audio_drain_timeout ",
                 nullptr,
                 "stream_event=video_stream_eos_failed ",
                 "stream_event=video_stream_completed ",
                 "eos.video"};
    run.relay = realtime && transportProfile == pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY;
    run.policy = VideoFrameBatchingPolicy::choose(realtime, run.relay);
    run.audioDrainLimit = realtime ? std::chrono::seconds(2) : std::chrono::seconds(30);
    run.flowControl = [session] { return session->encodePipeline(); };
    run.logsSubtitleCues = true;
    run.encodePipeline = encodePipeline;
    run.takeStreamEndOverride = [session] { return session->takeStreamEndOverride(); };
    if (realtime) run.watchedPath = session->filePath();
    run.startOffset = encodePipeline->endPosition().startOffset;
    run.removesABRController = true;
    deliverStreamToClient(run, videoFrameDelivery, std::move(streams), std::move(clientConnection), clientID,
                          sessionID, std::move(startBarrier));
}

void ServerMessageHandlers::streamBDMVFramesToClient(
    std::shared_ptr<GStreamerBlurayTranscodingSession> session, pb::VideoFrameDelivery videoFrameDelivery,
    EncodeOutputStreams streams, std::shared_ptr<ClientConnection> clientConnection,
    const std::string& clientID, const std::string& sessionID, pb::PlaybackTransportProfile transportProfile,
    std::shared_ptr<PlaybackStreamStartBarrier> startBarrier) {
    StreamDeliveryRun run;
    run.names = {"bdmv.",
                 "stream_event=bdmv_stream_abandoned_before_response ",
                 "stream_event=bdmv_stream_started ",
                 "stream_event=bdmv_initialization_sent ",
                 "stream_event=bdmv_initialization_failed ",
                 "stream_event=bdmv_audio_send_failed ",
                 "stream_event=bdmv_video_send_failed ",
                 "stream_event=bdmv_subtitle_send_failed ",
                 "stream_event=bdmv_audio_drain_timeout ",
                 "stream_event=bdmv_stream_eos_sent ",
                 "stream_event=bdmv_stream_eos_failed ",
                 "stream_event=bdmv_stream_completed ",
                 "eos.bdmv"};
    // The disc session always plays in real time; only the client's profile is looked at.
    run.relay = transportProfile == pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY;
    run.policy = VideoFrameBatchingPolicy::choose(true, run.relay);
    run.encodePipeline = session->encodePipeline();
    run.takeStreamEndOverride = [pipeline = run.encodePipeline] { return pipeline->takeStreamEndOverride(); };
    run.currentPositionSeconds = [session] { return session->currentPositionSeconds(); };
    run.watchedPath = session->discPath();
    run.startOffset = session->startOffset();
    deliverStreamToClient(run, videoFrameDelivery, std::move(streams), std::move(clientConnection), clientID,
                          sessionID, std::move(startBarrier));
}

void ServerMessageHandlers::deliverStreamToClient(const StreamDeliveryRun& run,
                                                  pb::VideoFrameDelivery videoFrameDelivery,
                                                  EncodeOutputStreams streams,
                                                  std::shared_ptr<ClientConnection> clientConnection,
                                                  const std::string& clientID, const std::string& sessionID,
                                                  std::shared_ptr<PlaybackStreamStartBarrier> startBarrier) {
    const std::string idPair = "sessionID=" + sessionID + " clientID=" + clientID;
    if (!startBarrier->waitForResponseDelivery()) {
        logger_.info(run.names.abandonedEvent + idPair);
        return;
    }
    const VideoFrameBatchingPolicy& policy = run.policy;
    logger_.info(run.names.startedEvent + idPair +
                 " transportProfile=" + (run.relay ? "conservativeRelay" : "normal") +
                 " videoDelivery=" + deliveryName(videoFrameDelivery) + " " + policy.description());
    const std::string prefix = run.names.envelopePrefix;
    const auto releaseVideoCredits = [&run](int64_t count) {
        if (run.flowControl) run.flowControl()->releaseVideoFlowCredit(count);
    };
    const auto invalidateFlowControl = [&run](bool video, const char* reason) {
        if (!run.flowControl) return;
        if (video) {
            run.flowControl()->invalidateVideoFlowControl(reason);
        } else {
            run.flowControl()->invalidateAudioFlowControl(reason);
        }
    };

    // Every message of the stream leaves through here; the sends of one loop keep their order.
    // A relay client gets one message of the stream in flight at a time.
    const std::shared_ptr<StreamDataSendGate> gate =
        run.relay ? std::make_shared<StreamDataSendGate>(clientConnection) : nullptr;
    const MessageSerializer serializer;
    const auto sendMessage = [this, &serializer, &clientConnection, &sessionID, &gate](
                                 auto message, bool isEof, const std::string& event) {
        MessageEnvelope envelope = createStreamEnvelope(sessionID, isEof, event);
        envelope.set(std::move(message));
        std::string bytes = serializer.serialize(envelope);
        if (gate) {
            gate->send(std::move(bytes));
        } else {
            clientConnection->sendStreamData(std::move(bytes));
        }
    };
    const auto initialization = std::make_shared<PlaybackStreamInitializationBarrier>();

    // Stream errors do not wait for the initialisation.
    std::jthread errorTask([&](std::stop_token stop) {
        while (auto error = nextOrStop(*streams.errors, stop)) {
            const std::string message = error->error_message();
            try {
                sendMessage(std::move(*error), true, "stream.error");
                logger_.debug("stream_event=stream_error_sent " + idPair + " error=" + message);
            } catch (const std::exception& failure) {
                // A failed send does not end the task: later errors are still tried.
                logger_.error("stream_event=stream_error_send_failed " + idPair + " error=" + failure.what());
            }
        }
    });
    std::promise<void> audioDone;
    std::future<void> audioEnded = audioDone.get_future();
    std::jthread audioTask([&, done = std::move(audioDone)](std::stop_token stop) mutable {
        if (!initialization->waitForInitialization()) {
            invalidateFlowControl(false, "audio stream never initialized");
        } else {
            while (auto sample = nextOrStop(*streams.audioSamples, stop)) {
                try {
                    sendMessage(std::move(*sample), false, prefix + "audioSampleData");
                } catch (const std::exception& failure) {
                    logger_.error(run.names.audioSendFailedEvent + idPair + " error=" + failure.what());
                    invalidateFlowControl(false, "audio send failed");
                    break;
                }
                if (run.flowControl) run.flowControl()->releaseAudioFlowCredit(1);
            }
        }
        done.set_value();
    });
    std::jthread initializationTask([&](std::stop_token stop) {
        bool sent = false;
        while (auto item = nextOrStop(*streams.initializations, stop)) {
            try {
                sendMessage(std::move(*item), false, prefix + "streamInitialization");
            } catch (const std::exception& failure) {
                logger_.error(run.names.initializationFailedEvent + idPair + " error=" + failure.what());
                break;
            }
            if (!sent) initialization->markInitialized();
            sent = true;
            logger_.info(run.names.initializationSentEvent + idPair);
        }
        if (!sent) initialization->markFailed();
    });
    std::jthread videoTask([&](std::stop_token stop) {
        if (!initialization->waitForInitialization()) {
            invalidateFlowControl(true, "video stream never initialized");
            return;
        }
        if (videoFrameDelivery == pb::VIDEO_FRAME_DELIVERY_BATCHED) {
            streamVideoFramesBatched(releaseVideoCredits, *streams.videoFrames, policy, stop, idPair,
                                     [&](pb::VideoFrameBatch batch) {
                                         sendMessage(std::move(batch), false, "video.videoFrameBatch");
                                     });
        } else {
            while (auto frame = nextOrStop(*streams.videoFrames, stop)) {
                try {
                    sendMessage(std::move(*frame), false, prefix + "videoFrameData");
                } catch (const std::exception& failure) {
                    logger_.error(run.names.videoSendFailedEvent + idPair + " error=" + failure.what());
                    break;
                }
                releaseVideoCredits(1);
            }
        }
        // A producer parked for credits after an early end is let go.
        invalidateFlowControl(true, "video stream drain ended");
    });
    std::jthread subtitleTask([&](std::stop_token stop) {
        if (!initialization->waitForInitialization()) return;
        int cuesSent = 0;
        while (auto cue = nextOrStop(*streams.subtitles, stop)) {
            try {
                sendMessage(std::move(*cue), false, prefix + "subtitleData");
            } catch (const std::exception& failure) {
                logger_.error(run.names.subtitleSendFailedEvent + idPair + " error=" + failure.what());
                break;
            }
            ++cuesSent;
        }
        if (run.logsSubtitleCues)
            logger_.info("Subtitle streaming ended: " + std::to_string(cuesSent) + " cues sent");
    });

    videoTask.join();
    if (audioEnded.wait_for(run.audioDrainLimit) != std::future_status::ready) {
        logger_.info(run.names.audioDrainTimeoutEvent + idPair + " — cancelling audio task");
        audioTask.request_stop();
    }
    initializationTask.request_stop();
    errorTask.request_stop();
    subtitleTask.request_stop();

    const std::optional<StreamEndOverride> override = run.takeStreamEndOverride();
    const EncodePipeline::EndPosition end = run.encodePipeline->endPosition();
    const double currentPosition =
        run.currentPositionSeconds ? run.currentPositionSeconds() : end.queriedPositionSeconds;
    const double finalPosition =
        std::max(std::max(end.timelineOriginPositionSeconds + end.lastEmittedVideoPTS, 0.0), currentPosition);
    pb::StreamEndOfStream endOfStream;
    endOfStream.set_session_id(sessionID);
    endOfStream.set_final_pts_seconds(finalPosition);
    endOfStream.set_total_frames(0);
    if (override) {
        endOfStream.set_end_reason(override->reason);
        endOfStream.set_end_message(override->message);
    } else {
        endOfStream.set_end_reason(pb::STREAM_END_REASON_NATURAL);
    }
    try {
        sendMessage(std::move(endOfStream), true, prefix + "streamEndOfStream");
        if (run.names.endOfStreamSentEvent) logger_.info(run.names.endOfStreamSentEvent + idPair);
    } catch (const std::exception& failure) {
        logger_.error(run.names.endOfStreamFailedEvent + idPair + " error=" + failure.what());
    }
    const double watchedSeconds = std::max(finalPosition - run.startOffset, 0.0);
    if (run.watchedPath) {
        recordWatchStatsByMediaPathIfNeeded(sessionID, clientID, std::nullopt, *run.watchedPath,
                                            watchedSeconds, run.names.watchContext);
    } else {
        logger_.debug(watchStatsLine(run.names.watchContext, sessionID, clientID) +
                      " skipped=offline_download");
    }
    if (run.removesABRController) removeABRController(sessionID);
    transcodingSessionManager_->removeSession(sessionID);
    streamSessionState_->clearSession(sessionID);
    logger_.info(run.names.completedEvent + idPair);
}

void ServerMessageHandlers::streamAudioToClient(
    std::shared_ptr<GStreamerAudioSession> audioSession,
    std::shared_ptr<EncodeOutputStream<pb::StreamInitialization>> initStream,
    std::shared_ptr<EncodeOutputStream<pb::AudioSampleData>> audioSampleStream,
    std::shared_ptr<ClientConnection> clientConnection, const std::string& clientID,
    const std::string& sessionID, std::shared_ptr<PlaybackStreamStartBarrier> startBarrier,
    bool batchDelivery) {
    const std::string idPair = "sessionID=" + sessionID + " clientID=" + clientID;
    if (!startBarrier->waitForResponseDelivery()) {
        // The start was abandoned: whoever abandoned it removes the session.
        logger_.info("stream_event=audio_stream_abandoned_before_response " + idPair);
        return;
    }
    logger_.info("stream_event=audio_stream_started " + idPair);

    // An audio-only stream has no send gate: every message goes straight to the connection.
    const MessageSerializer serializer;
    const auto serialize = [&](auto message, bool isEof, const char* event) {
        return serializer.serialize(createStreamEnvelope(sessionID, std::move(message), isEof, event));
    };
    const auto initialization = std::make_shared<PlaybackStreamInitializationBarrier>();

    std::jthread initializationTask([&](std::stop_token stop) {
        bool sent = false;
        while (auto item = nextOrStop(*initStream, stop)) {
            try {
                clientConnection->sendStreamData(
                    serialize(std::move(*item), false, "audio.streamInitialization"));
            } catch (const std::exception& failure) {
                logger_.error("stream_event=audio_stream_initialization_failed " + idPair +
                              " error=" + failure.what());
                break;
            }
            if (!sent) initialization->markInitialized();
            sent = true;
            logger_.info("stream_event=audio_stream_initialization_sent " + idPair);
        }
        if (!sent) initialization->markFailed();
    });
    std::jthread audioSampleTask([&] {
        if (!initialization->waitForInitialization()) return;
        if (batchDelivery) {
            sendBatchedAudioSamples(
                *audioSession, *audioSampleStream,
                [&](const pb::AudioSampleBatch& batch) {
                    return serialize(batch, false, "audio.audioSampleBatch");
                },
                [&](std::string bytes) { return clientConnection->beginStreamDataSend(std::move(bytes)); },
                logger_, idPair);
            return;
        }
        // One message per sample, one send at a time: the connection paces the reading.
        while (auto sample = audioSampleStream->next()) {
            try {
                clientConnection->sendStreamData(
                    serialize(std::move(*sample), false, "audio.audioSampleData"));
            } catch (const std::exception& failure) {
                logger_.error("stream_event=audio_sample_send_failed " + idPair + " error=" + failure.what());
                return;
            }
        }
    });
    audioSampleTask.join();
    initializationTask.request_stop();

    const std::optional<StreamEndOverride> terminal = audioSession->takeTerminalSignal();
    pb::StreamEndOfStream endOfStream;
    endOfStream.set_session_id(sessionID);
    endOfStream.set_final_pts_seconds(0);
    endOfStream.set_total_frames(0);
    endOfStream.set_end_reason(terminal ? terminal->reason : pb::STREAM_END_REASON_NATURAL);
    if (terminal) endOfStream.set_end_message(terminal->message);
    const int endReason = endOfStream.end_reason();
    try {
        clientConnection->sendStreamData(serialize(std::move(endOfStream), true, "audio.streamEndOfStream"));
        logger_.info("stream_event=audio_stream_eos_sent " + idPair + " reason=" + std::to_string(endReason));
    } catch (const std::exception& failure) {
        logger_.error("stream_event=audio_stream_eos_failed " + idPair + " error=" + failure.what());
    }

    const double position = audioSession->pipelinePosition();
    const double watched = position - audioSession->effectiveStartOffset();
    recordAudioWatchStats(sessionID, clientID, std::nullopt, audioSession->filePath(),
                          watched >= 0 ? watched : 0, "eos.audio");
    transcodingSessionManager_->removeSession(sessionID);
    streamSessionState_->clearSession(sessionID);
    logger_.info("stream_event=audio_stream_completed " + idPair);
}

}  // namespace quillmoor
