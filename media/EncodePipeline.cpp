#include "media/EncodePipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>

#include "media/GStreamerPipelineTeardown.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

constexpr double kTeardownSeconds = 5.0;
constexpr int64_t kAudioStreamCapacity = 200;

GstElement* elementNamed(GstElement* pipeline, const char* name) {
    return gst_bin_get_by_name(GST_BIN(pipeline), name);
}

}  // namespace

EncodePipeline::EncodePipeline(EncodePipelineOptions options)
    : options_(std::move(options)),
      logger_("EncodePipeline[" + options_.sessionID.substr(0, 8) + "]"),
      codecPreference_(options_.codecPreference),
      selectedOutputAudioCodec_(options_.selectedOutputAudioCodec) {
    logger_.info("[PIPELINE_LIFECYCLE] ENCODE_CREATED session=" + options_.sessionID);
    logger_.debug("codecPreference = " + std::to_string(options_.codecPreference) +
                  ", targetBitrate = " + std::to_string(options_.targetBitrate));
    logger_.debug("outputWidth = " + std::to_string(options_.outputWidth) +
                  ", outputHeight = " + std::to_string(options_.outputHeight) +
                  ", quality = " + formatThreeDecimals(options_.quality));
    logger_.debug(std::string("pacingMode = ") + sessionPacingModeName(options_.pacingMode));
    logger_.debug(std::string("losslessDeliveryRequired = ") +
                  (options_.losslessDeliveryRequired ? "true" : "false"));
    busErrorThread_ = std::jthread([this](std::stop_token stop) { busErrorWorker(stop); });
}

EncodePipeline::~EncodePipeline() {
    stop();
}

EncodeOutputStreams EncodePipeline::start(const DecodePipelineMetadata& metadata) {
    Lock lock(mutex_);
    if (state_.kind != GStreamerTranscodingState::Kind::starting || pipeline_) {
        throw EncodePipelineError(1, "Encode session already started");
    }
    logger_.info("[PIPELINE_LIFECYCLE] ENCODE_STARTING session=" + options_.sessionID);
    logger_.info("Starting encode pipeline");
    sourceContainerFormat_ = metadata.detectedContainer;
    sourceVideoCodec_ = metadata.detectedVideoCodec;
    sourceUsesPackedBFrames_ = metadata.hasPackedBFrames;
    audioCodec_ = metadata.detectedAudioCodec;
    mediaCompatibilityProfile_ = metadata.compatibilityProfile;
    timelineOriginPositionSeconds_ = options_.startOffset;

    const EncodePipelineBuildResult build = buildEncodePipelineString(
        metadata, codecPreference_, options_.targetBitrate, options_.outputWidth, options_.outputHeight,
        selectedOutputAudioCodec_, options_.pacingMode, logger_);
    codecPreference_ = build.effectiveCodecPreference;
    selectedOutputAudioCodec_ = build.audioEncodePlan.outputCodec;
    outputAudioSampleRate_ = build.audioEncodePlan.outputSampleRate;
    outputAudioChannelCount_ = build.audioEncodePlan.outputChannels;
    outputAudioBitsPerSample_ = build.audioEncodePlan.outputBitsPerSample;
    logger_.info("Encode pipeline: " + build.pipelineString);

    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(build.pipelineString.c_str(), &error);
    if (pipeline && error) {
        const std::string message = takeErrorMessage(error);
        logger_.error("Encode pipeline parse error (partial pipeline returned): " + message);
        gst_object_unref(pipeline);
        state_ = GStreamerTranscodingState::failed("Encode pipeline parse error: " + message);
        throw EncodePipelineError(3, state_.failureMessage);
    }
    if (!pipeline) {
        state_ =
            GStreamerTranscodingState::failed("Failed to create encode pipeline: " + takeErrorMessage(error));
        throw EncodePipelineError(3, state_.failureMessage);
    }
    pipeline_ = pipeline;
    if (GstBus* bus = gst_element_get_bus(pipeline_)) {
        bus_ = bus;
        gst_bus_set_sync_handler(bus_, reinterpret_cast<GstBusSyncHandler>(&EncodePipeline::busSyncHandler),
                                 this, nullptr);
        logger_.debug("Bus sync handler installed for encode pipeline");
    } else {
        logger_.warning("Failed to get encode pipeline bus for message monitoring");
    }

    struct Required {
        const char* name;
        GstElement** slot;
        const char* failure;
    };
    const Required required[] = {
        {"video_src", &videoAppSrc_, "Failed to get video_src appsrc"},
        {"audio_src", &audioAppSrc_, "Failed to get audio_src appsrc"},
        {"videosink", &videoAppSink_, "Failed to get video appsink"},
        {"audiosink", &audioAppSink_, "Failed to get audio appsink"},
    };
    for (const auto& element : required) {
        *element.slot = elementNamed(pipeline_, element.name);
        if (!*element.slot) {
            for (const auto& found : required) {
                if (found.slot == element.slot) break;
                gst_object_unref(*found.slot);
                *found.slot = nullptr;
            }
            cleanup(lock);
            state_ = GStreamerTranscodingState::failed(element.failure);
            throw EncodePipelineError(4, element.failure);
        }
    }
    videoEncoderElement_ = elementNamed(pipeline_, "videoencoder");
    if (videoEncoderElement_) {
        logger_.debug("Got video encoder element for dynamic bitrate control");
    } else {
        logger_.warning(
            "Could not find video encoder element 'videoencoder' — dynamic bitrate adjustment unavailable");
    }

    // The video stream holds 7 s of frames plus half a second of slack (at least 12 frames).
    const double fps = std::isfinite(metadata.sourceFrameRate) && metadata.sourceFrameRate > 0
                           ? metadata.sourceFrameRate
                           : 30.0;
    const double boundedFps = std::min(fps, 1000.0);
    const auto extra = std::max<int64_t>(static_cast<int64_t>(std::ceil(0.5 * boundedFps)), 12);
    const auto computed = static_cast<int64_t>(std::ceil(7 * boundedFps));
    const int64_t videoCapacity = std::min<int64_t>(std::max<int64_t>(computed + extra, 60), 900);
    startupTransportBoostDurationSeconds_ = 5.0;
    startupTransportBoostQueueFillHighWatermark_ = 0.35;
    startupVideoStreamBufferCapacity_ = videoCapacity;
    startupAudioStreamBufferCapacity_ = kAudioStreamCapacity;
    startupVideoStreamRemainingCapacity_.reset();
    startupAudioStreamRemainingCapacity_.reset();
    logger_.info("Startup stream buffer sizing: window=7.00s, video=" + std::to_string(videoCapacity) +
                 " (computed=" + std::to_string(computed) + ", extra=" + std::to_string(extra) + ", fps=" +
                 formatThreeDecimals(fps) + "), audio=200 (computed=35, extra=32, packetDuration=0.200s)");
    logger_.info("Startup transport boost enabled: duration=5.000s, queueFillHighWatermark=0.35");

    EncodeOutputStreams streams;
    streams.initializations = std::make_shared<EncodeOutputStream<pb::StreamInitialization>>(2);
    const bool unboundedVideo =
        options_.losslessDeliveryRequired ||
        mediaCompatibilityProfile_ == MediaCompatibilityProfile::legacyAviMpeg4LayerAudio;
    if (options_.losslessDeliveryRequired) {
        videoFlowHighWatermark_ = videoCapacity;
        audioFlowHighWatermark_ = kAudioStreamCapacity;
        logger_.info("Lossless delivery flow control enabled: videoWatermark=" +
                     std::to_string(videoCapacity) + " frames, audioWatermark=200 packets");
    }
    using Video = EncodeOutputStream<pb::VideoFrameData>;
    using Audio = EncodeOutputStream<pb::AudioSampleData>;
    streams.videoFrames = std::make_shared<Video>(unboundedVideo ? Video::kUnbounded : videoCapacity);
    streams.audioSamples =
        std::make_shared<Audio>(options_.losslessDeliveryRequired ? Audio::kUnbounded : kAudioStreamCapacity);
    streams.errors = std::make_shared<EncodeOutputStream<pb::StreamError>>(10);
    streams.subtitles = std::make_shared<EncodeOutputStream<pb::SubtitleData>>();
    streams_ = streams;

    logger_.info("Setting encode pipeline to PLAYING state");
    const GstStateChangeReturn result = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    logger_.debug("Set state result: " + gstStateChangeReturnName(result));
    if (result == GST_STATE_CHANGE_FAILURE) {
        cleanup(lock);
        streams_ = {};
        state_ = GStreamerTranscodingState::failed("Failed to set encode pipeline to PLAYING");
        throw EncodePipelineError(8, state_.failureMessage);
    }
    isRunning_ = true;
    state_ = GStreamerTranscodingState::transcoding();
    streamEndOverride_.reset();
    realtimeFailureTriggered_ = false;
    eosReceived_ = false;
    hasSentInitialStreamInitialization_ = false;
    lastEmittedVideoPTS_ = 0;
    lastEmittedAudioPTS_ = 0;
    startupVideoRelativeOffset_.reset();
    startupVideoFrontierAbsolutePTS_.reset();
    startupVideoAbsoluteAnchorPTS_.reset();
    startupVideoWallClockAnchor_.reset();
    startupAudioObservedOriginPTS_.reset();
    logger_.info("Encode pipeline started and is now encoding");
    if (result == GST_STATE_CHANGE_ASYNC) {
        const bool synced = gst_bin_sync_children_states(GST_BIN(pipeline_));
        logger_.info(std::string("Encode pipeline state was ASYNC, synced children states: ") +
                     (synced ? "success" : "failed"));
    }
    videoPullThread_ = std::jthread([this](std::stop_token stop) { pullVideoSamplesLoop(stop); });
    audioPullThread_ = std::jthread([this](std::stop_token stop) { pullAudioSamplesLoop(stop); });
    return streams;
}

int EncodePipeline::busSyncHandler(GstBus*, GstMessage* message, void* userData) {
    if (!message || !userData) return GST_BUS_PASS;
    static_cast<EncodePipeline*>(userData)->busCallback(message);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void EncodePipeline::busCallback(GstMessage* message) {
    std::string source = "Unknown";
    if (GST_MESSAGE_SRC(message)) {
        gchar* name = gst_object_get_name(GST_MESSAGE_SRC(message));
        if (name) source = name;
        g_free(name);
    }
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            logger_.info("End of stream from " + source);
            break;
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_WARNING: {
            const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (isError) {
                gst_message_parse_error(message, &error, &debug);
            } else {
                gst_message_parse_warning(message, &error, &debug);
            }
            const std::string text = error ? error->message : (isError ? "Unknown error" : "Unknown warning");
            const std::string debugText = debug ? debug : "No debug info";
            if (error) g_error_free(error);
            g_free(debug);
            if (!isError) {
                logger_.warning("GST WARNING from " + source + ": " + text);
                logger_.debug("Debug info: " + debugText);
                break;
            }
            logger_.error("GST ERROR from " + source + ": " + text);
            logger_.error("Debug info: " + debugText);
            if (isVideoPathElementName(source)) {
                logger_.error("[PLAYBACK_STALL_DIAG] bus_error source=" + source + ", error=" + text);
            }
            {
                std::lock_guard guard(busErrorLock_);
                pendingBusErrors_.push_back({source, text, debugText});
            }
            busErrorPosted_.notify_all();
            break;
        }
        case GST_MESSAGE_STATE_CHANGED: {
            if (source.find("pipeline") == std::string::npos && source.find("enc") == std::string::npos)
                break;
            GstState oldState, newState, pending;
            gst_message_parse_state_changed(message, &oldState, &newState, &pending);
            logger_.debug(source + " state changed: " + gstStateName(oldState) + " -> " +
                          gstStateName(newState));
            break;
        }
        default:
            break;
    }
}

void EncodePipeline::busErrorWorker(std::stop_token stop) {
    while (true) {
        std::vector<BusError> errors;
        {
            std::unique_lock guard(busErrorLock_);
            busErrorPosted_.wait(guard, stop, [&] { return !pendingBusErrors_.empty(); });
            if (pendingBusErrors_.empty()) return;  // stop requested
            errors.swap(pendingBusErrors_);
        }
        for (const auto& error : errors) handlePipelineBusError(error.source, error.error, error.debug);
    }
}

void EncodePipeline::handlePipelineBusError(const std::string& source, const std::string& error,
                                            const std::string& debug) {
    const std::string message = "Encode pipeline failed: " + error;
    if (debug != "No debug info")
        logger_.error("Encode pipeline error debug details (" + source + "): " + debug);
    Lock lock(mutex_);
    if (state_.kind != GStreamerTranscodingState::Kind::starting &&
        state_.kind != GStreamerTranscodingState::Kind::transcoding) {
        return;
    }
    state_ = GStreamerTranscodingState::failed(message);
    isRunning_ = false;
    invalidateVideoFlowControlLocked("encode pipeline bus error");
    invalidateAudioFlowControlLocked("encode pipeline bus error");
    changed_.notify_all();
    if (streams_.errors) {
        pb::StreamError streamError;
        streamError.set_error_code(pb::STREAM_ERROR_FFMPEG_FAILED);
        streamError.set_error_message(message);
        streams_.errors->yield(streamError);
    }
    finishStreams();
    logger_.error(message);
}

void EncodePipeline::finishStreams() {
    if (streams_.initializations) streams_.initializations->finish();
    if (streams_.videoFrames) streams_.videoFrames->finish();
    if (streams_.audioSamples) streams_.audioSamples->finish();
    if (streams_.subtitles) streams_.subtitles->finish();
    if (streams_.errors) streams_.errors->finish();
}

void EncodePipeline::stop() {
    Lock lock(mutex_);
    if (state_.kind == GStreamerTranscodingState::Kind::stopped) {
        logger_.debug("Encode session already stopped, skipping cleanup");
        return;
    }
    logger_.info("[PIPELINE_LIFECYCLE] ENCODE_STOPPING session=" + options_.sessionID);
    logger_.info("Stopping encode pipeline");
    isRunning_ = false;
    invalidateVideoFlowControlLocked("encode pipeline stopping");
    invalidateAudioFlowControlLocked("encode pipeline stopping");
    changed_.notify_all();
    if (videoPullThread_.joinable() || audioPullThread_.joinable()) {
        logger_.debug("Waiting for pull tasks to stop before cleanup");
        videoPullThread_.request_stop();
        audioPullThread_.request_stop();
        lock.unlock();
        if (videoPullThread_.joinable()) videoPullThread_.join();
        if (audioPullThread_.joinable()) audioPullThread_.join();
        lock.lock();
    }
    cleanup(lock);
    state_ = GStreamerTranscodingState::stopped();
    finishStreams();
    streams_ = {};
    vpsNal_.reset();
    spsNal_.reset();
    ppsNal_.reset();
    streamInit_.reset();
    cachedDuration_.reset();
    logger_.info("Encode pipeline stopped and resources released");
    logger_.info("[PIPELINE_LIFECYCLE] ENCODE_STOPPED session=" + options_.sessionID);
}

void EncodePipeline::cleanup(Lock& lock) {
    invalidateVideoFlowControlLocked("encode pipeline cleanup");
    invalidateAudioFlowControlLocked("encode pipeline cleanup");
    std::vector<OwnedGStreamerObjectReference> references;
    if (bus_) {
        // No handler may outlive this object: it goes before any reference is released.
        gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
        references.push_back({"bus", bus_});
        bus_ = nullptr;
    }
    auto take = [&](const char* label, GstElement*& element) {
        if (element) references.push_back({label, element});
        element = nullptr;
    };
    GstElement* pipeline = pipeline_;
    pipeline_ = nullptr;
    take("video_appsrc", videoAppSrc_);
    take("audio_appsrc", audioAppSrc_);
    take("video_appsink", videoAppSink_);
    take("audio_appsink", audioAppSink_);
    take("video_encoder", videoEncoderElement_);
    if (!pipeline) {
        for (const auto& reference : references) gst_object_unref(reference.pointer);
        logger_.debug("Encode pipeline cleanup complete");
        return;
    }
    logger_.debug("Setting encode pipeline to NULL state");
    OwnedGStreamerPipelineReferences owned{pipeline, std::move(references),
                                           "encode session=" + options_.sessionID, logger_};
    lock.unlock();
    teardownOwnedPipelineReferencesWithTimeout(std::move(owned), kTeardownSeconds, kTeardownSeconds);
    lock.lock();
    logger_.debug("Encode pipeline cleanup complete");
}

GStreamerTranscodingState EncodePipeline::state() {
    std::lock_guard guard(mutex_);
    return state_;
}

pb::CodecPreference EncodePipeline::codecPreference() {
    std::lock_guard guard(mutex_);
    return codecPreference_;
}

std::optional<StreamEndOverride> EncodePipeline::streamEndOverride() {
    std::lock_guard guard(mutex_);
    return streamEndOverride_;
}

std::optional<StreamEndOverride> EncodePipeline::takeStreamEndOverride() {
    std::lock_guard guard(mutex_);
    auto taken = std::move(streamEndOverride_);
    streamEndOverride_.reset();
    return taken;
}

double EncodePipeline::cachedDurationSeconds() {
    std::lock_guard guard(mutex_);
    return cachedDurationSecondsLocked();
}

double EncodePipeline::cachedDurationSecondsLocked() {
    if (cachedDuration_) return *cachedDuration_;
    gint64 duration = 0;
    if (!pipeline_ || !gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration)) return 0;
    const double seconds = static_cast<double>(duration) / 1e9;
    if (seconds > 0) cachedDuration_ = seconds;
    return seconds;
}

EncodePipeline::EndPosition EncodePipeline::endPosition() {
    std::lock_guard guard(mutex_);
    EndPosition position;
    position.timelineOriginPositionSeconds = timelineOriginPositionSeconds_;
    position.lastEmittedVideoPTS = lastEmittedVideoPTS_;
    position.startOffset = options_.startOffset;
    gint64 queried = 0;
    if (pipeline_ && gst_element_query_position(pipeline_, GST_FORMAT_TIME, &queried)) {
        position.queriedPositionSeconds = static_cast<double>(queried) / 1e9;
    }
    return position;
}

TranscodingSessionSnapshot EncodePipeline::sessionSnapshot() {
    std::lock_guard guard(mutex_);
    TranscodingSessionSnapshot snapshot;
    snapshot.codecPreference = codecPreference_;
    snapshot.targetBitrate = options_.targetBitrate;
    snapshot.outputWidth = options_.outputWidth;
    snapshot.outputHeight = options_.outputHeight;
    snapshot.state = state_;
    if (videoEncoderElement_) {
        guint bitrate = 0;
        g_object_get(videoEncoderElement_, "bitrate", &bitrate, nullptr);
        snapshot.currentEncoderBitrateKbps = bitrate;
    }
    const double v = lastEmittedVideoPTS_;
    const double a = lastEmittedAudioPTS_;
    if (v > 0 || a > 0) {
        const double chosen = (v > 0 && a > 0) ? std::min(v, a) : (v > 0 ? v : a);
        snapshot.currentPosition = std::max(chosen + timelineOriginPositionSeconds_, 0.0);
    } else {
        gint64 position = 0;
        if (pipeline_ && gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position)) {
            snapshot.currentPosition = static_cast<double>(position) / 1e9;
        }
    }
    snapshot.duration = cachedDurationSecondsLocked();
    return snapshot;
}

std::string EncodePipeline::describeEncodeElementStates() {
    std::lock_guard guard(mutex_);
    return describeEncodeElementStatesLocked();
}

std::string EncodePipeline::describeEncodeElementStatesLocked() {
    if (!pipeline_) return "pipeline=nil";
    auto describe = [](const char* name, GstElement* element) {
        if (!element) return std::string(name) + "=unavailable";
        GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn result = gst_element_get_state(element, &current, &pending, 0);
        return std::string(name) + "=" + gstStateName(current) + "/" + gstStateName(pending) + "[" +
               gstStateChangeReturnName(result) + "]";
    };
    return describe("pipeline", pipeline_) + ", " + describe("videoencoder", videoEncoderElement_) + ", " +
           describe("videosink", videoAppSink_) + ", " + describe("audiosink", audioAppSink_);
}

std::string EncodePipeline::describeAVPositionDiagnostics() {
    std::lock_guard guard(mutex_);
    return describeAVPositionDiagnosticsLocked();
}

std::string EncodePipeline::describeAVPositionDiagnosticsLocked() {
    double position = 0;
    gint64 nanoseconds = 0;
    if (pipeline_ && gst_element_query_position(pipeline_, GST_FORMAT_TIME, &nanoseconds)) {
        position = static_cast<double>(nanoseconds) / 1e9;
    }
    const double origin = timelineOriginPositionSeconds_;
    const double video = std::max(lastEmittedVideoPTS_ + origin, 0.0);
    const double audio = std::max(lastEmittedAudioPTS_ + origin, 0.0);
    return "pipelinePos=" + formatThreeDecimals(position) +
           "s, timelineOrigin=" + formatThreeDecimals(origin) +
           "s, lastVideoPTS=" + formatThreeDecimals(lastEmittedVideoPTS_) +
           "s, lastAudioPTS=" + formatThreeDecimals(lastEmittedAudioPTS_) +
           "s, lastRawVideoPTS=" + formatThreeDecimals(videoLastValidPTS_) +
           "s, videoBehindPipeline=" + formatThreeDecimals(position - video) +
           "s, audioMinusVideo=" + formatThreeDecimals(audio - video) + "s";
}

// ---- Input --------------------------------------------------------------------------------------

void EncodePipeline::pushBuffer(GstElement* appSrc, GstBuffer* buffer, const char* kind) {
    // The appsrc blocks while its queue is full; the state is not held meanwhile.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appSrc), buffer);
    gst_object_unref(appSrc);
    if (flow != GST_FLOW_OK) {
        logger_.warning(std::string(kind) +
                        " appsrc push returned flow=" + std::to_string(static_cast<int>(flow)));
    }
}

void EncodePipeline::pushRawVideoBuffer(GstBuffer* buffer) {
    GstElement* appSrc = nullptr;
    {
        std::lock_guard guard(mutex_);
        if (videoAppSrc_ && isRunning_) appSrc = GST_ELEMENT(gst_object_ref(videoAppSrc_));
    }
    if (!appSrc) {
        gst_buffer_unref(buffer);
        return;
    }
    pushBuffer(appSrc, buffer, "video");
}

void EncodePipeline::pushRawAudioBuffer(GstBuffer* buffer) {
    GstElement* appSrc = nullptr;
    {
        std::lock_guard guard(mutex_);
        if (audioAppSrc_ && isRunning_) appSrc = GST_ELEMENT(gst_object_ref(audioAppSrc_));
    }
    if (!appSrc) {
        gst_buffer_unref(buffer);
        return;
    }
    GstBuffer* repaired = sanitizeRawAudioIngressBuffer(buffer, logger_);
    if (!repaired) {
        logger_.warning("Dropping raw audio ingress buffer after guard failure");
        gst_object_unref(appSrc);
        return;
    }
    pushBuffer(appSrc, repaired, "audio");
}

GstBuffer* EncodePipeline::sanitizeRawAudioIngressBuffer(GstBuffer* buffer, const AppLogger& logger) {
    buffer = gst_buffer_make_writable(buffer);
    if (!buffer) {
        logger.error("Failed to obtain writable audio ingress buffer");
        return nullptr;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        logger.warning("Failed to map raw audio ingress buffer for repair");
        return buffer;
    }
    if (!map.data) {
        logger.warning("Raw audio ingress buffer has nil data pointer");
        gst_buffer_unmap(buffer, &map);
        return buffer;
    }
    auto* samples = reinterpret_cast<float*>(map.data);
    const std::size_t count = map.size / sizeof(float);
    for (std::size_t i = 0; i < count; ++i) {
        float& value = samples[i];
        if (std::isnan(value)) {
            value = 0;
        } else if (value > 1) {
            value = 1;
        } else if (value < -1) {
            value = -1;
        }
    }
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

void EncodePipeline::receiveDecodeEOS() {
    GstElement* sources[2] = {nullptr, nullptr};
    {
        std::lock_guard guard(mutex_);
        eosReceived_ = true;
        if (videoAppSrc_) sources[0] = GST_ELEMENT(gst_object_ref(videoAppSrc_));
        if (audioAppSrc_) sources[1] = GST_ELEMENT(gst_object_ref(audioAppSrc_));
    }
    const char* kinds[2] = {"video", "audio"};
    for (int i = 0; i < 2; ++i) {
        if (!sources[i]) continue;
        const GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(sources[i]));
        if (flow != GST_FLOW_OK) {
            logger_.warning(std::string(kinds[i]) +
                            " appsrc end-of-stream returned flow=" + std::to_string(static_cast<int>(flow)));
        }
        gst_object_unref(sources[i]);
    }
    logger_.info("Decode EOS received, signaled EOS to encode appsrc elements");
}

void EncodePipeline::endStream(const pb::StreamError& error) {
    std::lock_guard guard(mutex_);
    if (!streamEndOverride_)
        streamEndOverride_ = StreamEndOverride{pb::STREAM_END_REASON_UNSPECIFIED, error.error_message()};
    if (streams_.errors) streams_.errors->yield(error);
}

void EncodePipeline::pushSubtitleData(const pb::SubtitleData& cue) {
    std::lock_guard guard(mutex_);
    if (streams_.subtitles) streams_.subtitles->yield(cue);
}

void EncodePipeline::setEncoderBitrate(uint32_t kbps) {
    std::lock_guard guard(mutex_);
    if (!videoEncoderElement_) {
        logger_.warning("Cannot set encoder bitrate — no encoder element reference");
        return;
    }
    g_object_set(videoEncoderElement_, "bitrate", static_cast<guint>(kbps), nullptr);
    logger_.info("Encoder bitrate changed to " + std::to_string(kbps) + " kbps");
}

void EncodePipeline::setDiscTitleTimeline(std::optional<double> preIDRVideoGapSeconds,
                                          std::optional<double> streamDomainOffsetSeconds) {
    std::lock_guard guard(mutex_);
    bdmvPreIDRVideoGapSeconds_ = preIDRVideoGapSeconds;
    bdmvStreamDomainOffsetSeconds_ = streamDomainOffsetSeconds;
}

// ---- Flow credits and delivery failures ---------------------------------------------------------

void EncodePipeline::awaitVideoFlowCredit(Lock& lock, std::stop_token stop) {
    if (!options_.losslessDeliveryRequired || videoFlowHighWatermark_ < 1) return;
    auto mustPark = [&] {
        return videoFramesInFlight_ >= videoFlowHighWatermark_ && !videoFlowControlInvalidated_ &&
               isRunning_ && !stop.stop_requested();
    };
    if (!mustPark()) return;
    const auto parkStart = Clock::now();
    ++videoFlowParkEvents_;
    if (videoFlowParkEvents_ == 1 || videoFlowParkEvents_ % 250 == 0) {
        logger_.debug("Video flow control parked: events=" + std::to_string(videoFlowParkEvents_) +
                      ", inFlight=" + std::to_string(videoFramesInFlight_) + "/" +
                      std::to_string(videoFlowHighWatermark_) +
                      ", cumulativeParked=" + formatOneDecimal(videoFlowParkedSeconds_) + "s");
    }
    changed_.wait(lock, stop, [&] { return !mustPark(); });
    videoFlowParkedSeconds_ += std::chrono::duration<double>(Clock::now() - parkStart).count();
}

void EncodePipeline::awaitAudioFlowCredit(Lock& lock, std::stop_token stop) {
    if (!options_.losslessDeliveryRequired || audioFlowHighWatermark_ < 1) return;
    changed_.wait(lock, stop, [&] {
        return audioSamplesInFlight_ < audioFlowHighWatermark_ || audioFlowControlInvalidated_ || !isRunning_;
    });
}

void EncodePipeline::releaseVideoFlowCredit(int64_t count) {
    std::lock_guard guard(mutex_);
    if (count <= 0 || !options_.losslessDeliveryRequired) return;
    videoFramesInFlight_ = std::max<int64_t>(videoFramesInFlight_ - count, 0);
    if (videoFramesInFlight_ < videoFlowHighWatermark_) changed_.notify_all();
}

void EncodePipeline::releaseAudioFlowCredit(int64_t count) {
    std::lock_guard guard(mutex_);
    if (count <= 0 || !options_.losslessDeliveryRequired) return;
    audioSamplesInFlight_ = std::max<int64_t>(audioSamplesInFlight_ - count, 0);
    if (audioSamplesInFlight_ < audioFlowHighWatermark_) changed_.notify_all();
}

void EncodePipeline::invalidateVideoFlowControl(const std::string& reason) {
    std::lock_guard guard(mutex_);
    invalidateVideoFlowControlLocked(reason);
}

void EncodePipeline::invalidateAudioFlowControl(const std::string& reason) {
    std::lock_guard guard(mutex_);
    invalidateAudioFlowControlLocked(reason);
}

void EncodePipeline::invalidateVideoFlowControlLocked(const std::string& reason) {
    if (!options_.losslessDeliveryRequired) return;
    const bool already = videoFlowControlInvalidated_;
    videoFlowControlInvalidated_ = true;
    changed_.notify_all();
    if (already) return;
    logger_.info("Video lossless-delivery flow control invalidated (" + reason +
                 "): inFlight=" + std::to_string(videoFramesInFlight_) +
                 " parked=" + formatOneDecimal(videoFlowParkedSeconds_) +
                 "s parkEvents=" + std::to_string(videoFlowParkEvents_));
}

void EncodePipeline::invalidateAudioFlowControlLocked(const std::string& reason) {
    if (!options_.losslessDeliveryRequired) return;
    const bool already = audioFlowControlInvalidated_;
    audioFlowControlInvalidated_ = true;
    changed_.notify_all();
    if (already) return;
    logger_.info("Audio lossless-delivery flow control invalidated (" + reason +
                 "): inFlight=" + std::to_string(audioSamplesInFlight_));
}

void EncodePipeline::reportLosslessDeliveryDrop(const std::string& stream, double normalizedPTS) {
    std::lock_guard guard(mutex_);
    reportLosslessDeliveryDropLocked(stream, normalizedPTS);
}

void EncodePipeline::reportLosslessDeliveryDropLocked(const std::string& stream, double normalizedPTS) {
    if (!options_.losslessDeliveryRequired || realtimeFailureTriggered_) return;
    realtimeFailureTriggered_ = true;
    const std::string message = "Download failed: the server could not deliver every " + stream +
                                " frame to this device (dropped at " + formatThreeDecimals(normalizedPTS) +
                                "s). The package would have been missing video. Retry the download.";
    streamEndOverride_ = StreamEndOverride{pb::STREAM_END_REASON_UNSPECIFIED, message};
    state_ = GStreamerTranscodingState::failed(message);
    isRunning_ = false;
    invalidateVideoFlowControlLocked("lossless delivery violated");
    invalidateAudioFlowControlLocked("lossless delivery violated");
    changed_.notify_all();
    logger_.error("Lossless delivery violated on " + stream +
                  " stream at pts=" + formatThreeDecimals(normalizedPTS) +
                  "s — failing download session rather than shipping a package with holes");
    if (streams_.errors) {
        pb::StreamError error;
        error.set_error_code(pb::STREAM_ERROR_FFMPEG_FAILED);
        error.set_error_message(message);
        streams_.errors->yield(error);
    }
}

bool EncodePipeline::shouldStopForRealtimeTranscodeFailure(double normalizedPTS, double elapsed,
                                                           uint64_t sampleCount) {
    std::lock_guard guard(mutex_);
    return shouldStopForRealtimeTranscodeFailureLocked(normalizedPTS, elapsed, sampleCount);
}

bool EncodePipeline::shouldStopForRealtimeTranscodeFailureLocked(double normalizedPTS, double elapsed,
                                                                 uint64_t sampleCount) {
    if (options_.pacingMode == SessionPacingMode::unpacedDownload) return false;
    if (realtimeFailureTriggered_) return true;
    if (!(elapsed >= 12 && normalizedPTS >= 4 && sampleCount >= 100 && elapsed > 0)) return false;
    const double ratio = normalizedPTS / elapsed;
    if (!(ratio < 0.7)) return false;
    realtimeFailureTriggered_ = true;
    const std::string message =
        "Playback stopped because the server could not maintain real-time video transcoding (video "
        "advanced " +
        formatOneDecimal(normalizedPTS) + "s in " + formatOneDecimal(elapsed) + "s, " +
        std::to_string(static_cast<long>(std::round(ratio * 100))) +
        "% realtime). Try lowering output resolution/quality or selecting H.264.";
    streamEndOverride_ = StreamEndOverride{pb::STREAM_END_REASON_UNSPECIFIED, message};
    state_ = GStreamerTranscodingState::failed(message);
    isRunning_ = false;
    changed_.notify_all();
    logger_.error("Realtime transcode failure detected: normalizedPTS=" + formatThreeDecimals(normalizedPTS) +
                  "s, elapsed=" + formatThreeDecimals(elapsed) + "s, ratio=" + formatThreeDecimals(ratio) +
                  ", sampleCount=" + std::to_string(sampleCount));
    return true;
}

// ---- Shared loop helpers -------------------------------------------------------------------------

void EncodePipeline::sleepUnlocked(Lock& lock, double seconds, std::stop_token stop) {
    if (seconds <= 0) return;
    changed_.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

double EncodePipeline::pacingWait(PacingClock clock, double relative) {
    auto seconds = [](double value) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
    };
    if (!clock.boostCompleted) {
        char watermark[32];
        std::snprintf(watermark, sizeof watermark, "%.2f", startupTransportBoostQueueFillHighWatermark_);
        bool queueFull = false;
        if (clock.streamCapacity > 0 && clock.streamRemaining) {
            const double capacity = static_cast<double>(clock.streamCapacity);
            const double remaining = std::min(std::max<double>(*clock.streamRemaining, 0), capacity);
            queueFull = 1 - remaining / capacity >= startupTransportBoostQueueFillHighWatermark_;
        }
        const bool durationReached = relative >= clock.boostDuration;
        if (!durationReached && !queueFull) {
            ++clock.boostEmitted;
            return 0;
        }
        clock.boostCompleted = true;
        clock.start = Clock::now() - seconds(relative);
        logger_.info(std::string(clock.kind) +
                     " startup boost phase completed at relativePTS=" + formatThreeDecimals(relative) +
                     "s after emitting " + std::to_string(clock.boostEmitted) + " " + clock.unit +
                     " without pacing waits (reason=" + (durationReached ? "duration" : "queue_pressure") +
                     ", queueRemaining=" +
                     (clock.streamRemaining ? std::to_string(*clock.streamRemaining) : std::string("n/a")) +
                     ", queueCapacity=" + std::to_string(clock.streamCapacity) +
                     ", queueFillHighWatermark=" + watermark + ")");
    }
    const double difference =
        std::chrono::duration<double>(*clock.start + seconds(relative) - Clock::now()).count();
    return difference > 0.001 ? difference : 0;
}

GstSample* EncodePipeline::pullSample(GstElement* appSink) {
    return gst_app_sink_try_pull_sample(GST_APP_SINK(appSink), 100 * GST_MSECOND);
}

}  // namespace quillmoor
