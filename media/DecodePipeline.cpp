#include "media/DecodePipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/Text.h"
#include "media/CameraAudioTimelineRestamper.h"
#include "media/DecodeLogRedaction.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerPipelineTeardown.h"
#include "media/GStreamerUtilities.h"
#include "media/LiveDecodeConsumerDelivery.h"
#include "media/LiveHLSHTTPSourcePreference.h"
#include "media/MediaFormatDetection.h"
#include "media/MediaGLib.h"
#include "media/SilentAudio.h"
#include "streamdata.pb.h"

namespace quillmoor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLoopExitWait = std::chrono::seconds(5);
constexpr double kTeardownTimeout = 5.0;
constexpr GstClockTime kPullTimeout = 100 * GST_MSECOND;

std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

pb::StreamError streamError(const std::string& message) {
    pb::StreamError error;
    error.set_error_code(pb::STREAM_ERROR_FFMPEG_FAILED);
    error.set_error_message(message);
    return error;
}

// A thread whose end can be awaited with a time limit; a thread that does not end in time is left
// to finish on its own (it holds what it uses).
class LoopThread {
  public:
    LoopThread() = default;
    LoopThread(LoopThread&&) = default;
    LoopThread& operator=(LoopThread&& other) {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        finished_ = std::move(other.finished_);
        return *this;
    }
    // A loop nobody waited for (stopping from inside it, or a late failure reaction) ends alone.
    ~LoopThread() {
        if (thread_.joinable()) thread_.detach();
    }
    explicit LoopThread(std::function<void()> body) {
        auto done = std::make_shared<std::promise<void>>();
        finished_ = done->get_future();
        thread_ = std::thread([body = std::move(body), done] {
            body();
            done->set_value();
        });
    }
    bool joinable() const { return thread_.joinable(); }
    // True when the thread ended within the limit (or was never started).
    bool finish(std::chrono::milliseconds limit) {
        if (!thread_.joinable()) return true;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            return true;
        }
        if (finished_.wait_for(limit) != std::future_status::ready) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

  private:
    std::thread thread_;
    std::future<void> finished_;
};

}  // namespace

class DecodePipeline::Impl : public std::enable_shared_from_this<DecodePipeline::Impl> {
  public:
    explicit Impl(DecodePipelineOptions options)
        : options_(std::move(options)),
          settings_(options_.settings),
          logger_("DecodePipeline[" + settings_.sessionID.substr(0, 8) + "]"),
          lastVideoSampleAt_(Clock::now()),
          lastAudioSampleAt_(Clock::now()) {
        logger_.info("[PIPELINE_LIFECYCLE] DECODE_CREATED session=" + settings_.sessionID);
        logger_.debug("sessionID = " + settings_.sessionID);
        logger_.debug(dataSourceDescription());
        logger_.debug("videoTrackIndex = " + std::to_string(settings_.videoTrackIndex) +
                      ", audioTrackIndex = " + std::to_string(settings_.audioTrackIndex));
        if (settings_.isLive)
            logger_.info("[PIPELINE_LIFECYCLE] DECODE_IS_LIVE session=" + settings_.sessionID +
                         " — EOS machinery will short-circuit");
    }

    ~Impl() { releaseElements(); }

    // One log line naming the source, without paths beyond the host of a URL.
    std::string dataSourceDescription() const {
        const auto& mode = settings_.dataSourceMode;
        const auto timeoutText = [](const std::optional<uint32_t>& seconds) {
            return !seconds        ? std::string("default")
                   : *seconds == 0 ? "disabled"
                                   : std::to_string(*seconds) + "s";
        };
        if (const auto* file = std::get_if<FileSource>(&mode)) {
            if (!file->detectedMediaFormat) return "dataSourceMode = file, path = " + file->path;
            const auto& format = *file->detectedMediaFormat;
            return "dataSourceMode = fileWithDetectedFormat, path = " + file->path +
                   ", container = " + format.container + ", video = " + format.videoCodec +
                   ", audio = " + format.audioCodec;
        }
        if (const auto* camera = std::get_if<std::shared_ptr<CameraRawPlaybackSource>>(&mode))
            return "dataSourceMode = cameraRaw (" + (*camera)->description() + ")";
        if (const auto* pushed = std::get_if<AppSrcConfig>(&mode))
            return "dataSourceMode = appsrc, demuxer = " + pushed->demuxerElement +
                   ", caps = " + pushed->capsString;
        if (const auto* http = std::get_if<HTTPStreamingSource>(&mode)) {
            const std::string layout(layoutName(http->layout));
            switch (http->layout) {
                case HTTPStreamingConfig::singleContainer:
                    return "dataSourceMode = httpStreaming.singleContainer, host = " + urlHost(http->url) +
                           ", httpSourceTimeout = " + timeoutText(http->httpSourceTimeoutSeconds);
                case HTTPStreamingConfig::dualContainer:
                case HTTPStreamingConfig::dualContainerSeekable:
                    return "dataSourceMode = httpStreaming." + layout +
                           ", videoHost = " + urlHost(http->videoURL) +
                           ", audioHost = " + urlHost(http->audioURL) +
                           ", httpSourceTimeout = " + timeoutText(http->httpSourceTimeoutSeconds);
                case HTTPStreamingConfig::dashManifest:
                case HTTPStreamingConfig::hlsManifest:
                    return "dataSourceMode = httpStreaming." + layout + ", host = " + urlHost(http->url);
            }
        }
        const auto& camera = std::get<RTSPCameraSourceConfig>(mode);
        return "dataSourceMode = rtspCamera, host = " + urlHost(camera.connection.url) +
               ", transport = " + (camera.connection.transport == RTSPCameraTransport::udp ? "udp" : "tcp") +
               ", latency = " + std::to_string(camera.latencyMilliseconds) +
               "ms, video = " + camera.detectedMediaFormat.videoCodec +
               ", hasAudio = " + (camera.hasAudio ? "true" : "false");
    }

    // ---- start ----

    DecodePipelineMetadata start() {
        // A stop that arrives meanwhile waits for the start to give up (the live caps wait notices
        // it at once; every other step is bounded).
        std::lock_guard lifecycle(lifecycleLock_);
        {
            std::lock_guard guard(lock_);
            if (state_.kind != GStreamerTranscodingState::Kind::starting || stopRequested_)
                throw DecodePipelineError(1, "Decode pipeline is not in the starting state");
        }
        if (!GStreamerInitializer::shared().isInitialized())
            throw DecodePipelineError(2, "GStreamer is not initialized");
        logger_.info("[PIPELINE_LIFECYCLE] DECODE_STARTING session=" + settings_.sessionID);
        logger_.info("Starting decode pipeline for raw buffer output");

        detected_ = detectedFormat();
        DecodePipelineBuildResult built = buildDecodePipelineString(settings_, detected_, logger_);
        metadata_ = built.metadata;
        logger_.info("Decode pipeline: " + redactForLog(built.pipelineString));

        GError* error = nullptr;
        GstElement* parsed = gst_parse_launch(built.pipelineString.c_str(), &error);
        if (!parsed) {
            const std::string message = redactForLog(takeErrorMessage(error));
            fail("Failed to create decode pipeline: " + message);
            throw DecodePipelineError(3, "Failed to create decode pipeline: " + message);
        }
        if (error) {
            const std::string message = redactForLog(takeErrorMessage(error));
            logger_.error("Decode pipeline parse error (partial pipeline returned): " + message);
            gst_object_unref(parsed);
            fail("Decode pipeline parse error: " + message);
            throw DecodePipelineError(3, "Decode pipeline parse error: " + message);
        }
        pipeline_ = parsed;
        try {
            applyElementProperties(built.elementProperties);
            setUpElements();
            preroll();
            seekCameraRawAudio();
            play();
            waitForLiveCaps();
            performInitialHTTPStreamingSeekIfNeeded();
            initialSeekOfPushedBytes();
            if (!detected_.hasAudio) boundSilentAudio();
        } catch (const SilentAudio::BoundError& bound) {
            cleanup();
            fail(bound.what());
            throw;
        }
        startDistributionTasks();
        launchHEVCStartupProbe();
        std::lock_guard guard(lock_);
        storedMetadata_ = metadata_;
        return metadata_;
    }

    DetectedMediaFormat detectedFormat() {
        const auto& mode = settings_.dataSourceMode;
        const auto logPresupplied = [&](const char* kind, const DetectedMediaFormat& format) {
            logger_.info(std::string("Using pre-supplied media format for ") + kind + " mode: container=" +
                         format.container + ", video=" + format.videoCodec + ", audio=" + format.audioCodec);
            return format;
        };
        if (const auto* file = std::get_if<FileSource>(&mode)) {
            if (!file->detectedMediaFormat)
                return detectMediaFormat(file->path, settings_.videoTrackIndex, settings_.audioTrackIndex,
                                         logger_);
            return logPresupplied("file", *file->detectedMediaFormat);
        }
        if (const auto* camera = std::get_if<std::shared_ptr<CameraRawPlaybackSource>>(&mode))
            return (*camera)->detectedMediaFormat();
        if (const auto* pushed = std::get_if<AppSrcConfig>(&mode))
            return logPresupplied("appsrc", pushed->detectedMediaFormat);
        if (const auto* http = std::get_if<HTTPStreamingSource>(&mode)) {
            if (http->layout == HTTPStreamingConfig::dashManifest)
                throw DecodePipelineError(9, "DASH manifests cannot be decoded");
            return logPresupplied("httpStreaming", http->detectedMediaFormat);
        }
        const auto& rtsp = std::get<RTSPCameraSourceConfig>(mode);
        logger_.info("Using pre-supplied media format for rtspCamera mode: video=" +
                     rtsp.detectedMediaFormat.videoCodec + ", audio=" +
                     (rtsp.hasAudio ? rtsp.detectedMediaFormat.audioCodec : "none (silence branch)"));
        DetectedMediaFormat format = rtsp.detectedMediaFormat;
        format.hasAudio = rtsp.hasAudio;
        return format;
    }

    // The split HTTP layouts: the audio (and, when seekable, the video) resource is downloaded by a
    // range streamer that feeds its appsrc.
    void startRangeStreamers() {
        const auto* http = std::get_if<HTTPStreamingSource>(&settings_.dataSourceMode);
        if (!http || (http->layout != HTTPStreamingConfig::dualContainer &&
                      http->layout != HTTPStreamingConfig::dualContainerSeekable))
            return;
        const bool seekable = http->layout == HTTPStreamingConfig::dualContainerSeekable;
        const auto make = [&](const std::string& url, TrailerAudioRangeStreamer::MediaKind kind,
                              int64_t contentLength, const char* element) {
            GstElement* appSrc = gst_bin_get_by_name(GST_BIN(pipeline_), element);
            if (!appSrc) failStart(5, std::string("Failed to get ") + element);
            auto streamer = TrailerAudioRangeStreamer::create(
                url, kind, http->headers, seekable ? std::optional<int64_t>(contentLength) : std::nullopt,
                http->rangeStreamer);
            streamer->attach(appSrc);
            gst_object_unref(appSrc);
            return streamer;
        };
        std::shared_ptr<TrailerAudioRangeStreamer> video;
        if (seekable)
            video = make(http->videoURL, TrailerAudioRangeStreamer::MediaKind::video,
                         http->videoContentLength, "trailer_video_src");
        auto audio = make(http->audioURL, TrailerAudioRangeStreamer::MediaKind::audio,
                          http->audioContentLength, "trailer_audio_src");
        {
            std::lock_guard guard(lock_);
            trailerVideoStreamer_ = video;
            trailerAudioStreamer_ = audio;
        }
        if (video) video->start();
        audio->start();
    }

    // Stops the range streamers (video first) before the pipeline goes to NULL.
    void stopRangeStreamers() {
        std::shared_ptr<TrailerAudioRangeStreamer> video;
        std::shared_ptr<TrailerAudioRangeStreamer> audio;
        {
            std::lock_guard guard(lock_);
            video = std::move(trailerVideoStreamer_);
            audio = std::move(trailerAudioStreamer_);
        }
        if (video) video->stop();
        if (audio) audio->stop();
    }

    void applyElementProperties(const std::vector<ElementPropertySetting>& settings) {
        for (const auto& setting : settings) {
            GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline_), setting.element.c_str());
            if (!element) continue;
            if (setting.property == "location" && GST_IS_BASE_SRC(element) &&
                std::string(G_OBJECT_TYPE_NAME(element)) == "GstFileSrc") {
                // File names need not be UTF-8: set the location through the string property
                // directly, without any text conversion.
                g_object_set(element, "location", setting.value.c_str(), nullptr);
            } else {
                gst_util_set_object_arg(G_OBJECT(element), setting.property.c_str(), setting.value.c_str());
            }
            gst_object_unref(element);
        }
    }

    // Everything of the first phase after parsing: preferences, bus, sinks and per-source handlers.
    void setUpElements() {
        if (usesLiveHLSSoupSource(settings_)) {
            LiveHLSHTTPSourcePreference::acquire(logger_);
            liveHLSPreferenceActive_ = true;
        }
        bus_ = gst_element_get_bus(pipeline_);
        if (bus_) {
            auto* context = new std::weak_ptr<Impl>(weak_from_this());
            gst_bus_set_sync_handler(bus_, &Impl::busSyncHandler, context,
                                     [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
            logger_.debug("Bus sync handler installed for decode pipeline");
        } else {
            logger_.warning("Failed to get decode pipeline bus for message monitoring");
        }
        rawVideoAppSink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "raw_videosink");
        if (!rawVideoAppSink_) failStart(4, "Failed to get raw video appsink");
        rawAudioAppSink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "raw_audiosink");
        if (!rawAudioAppSink_) failStart(5, "Failed to get raw audio appsink");
        startRangeStreamers();
        for (int32_t index : settings_.textSubtitleTrackIndices) {
            const std::string name = "subtitlesink_" + std::to_string(index);
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), name.c_str());
            if (!sink) {
                logger_.warning("Failed to get subtitle appsink '" + name + "' — track " +
                                std::to_string(index) + " will not be extracted");
                continue;
            }
            if (auto old = subtitleAppSinks_.find(index); old != subtitleAppSinks_.end())
                gst_object_unref(old->second);
            subtitleAppSinks_[index] = sink;
        }
        const auto* http = std::get_if<HTTPStreamingSource>(&settings_.dataSourceMode);
        if (http && http->layout == HTTPStreamingConfig::hlsManifest) attachHLSSubtitleRenditionHandler();
        if (http && http->layout == HTTPStreamingConfig::hlsManifest && usesLiveHLSSoupSource(settings_)) {
            auto* context = new std::pair<AppLogger, std::string>(logger_, settings_.sessionID);
            liveHLSSourceSignalID_ = g_signal_connect_data(
                pipeline_, "deep-element-added", G_CALLBACK(&Impl::onDeepElementAdded), context,
                [](gpointer data, GClosure*) {
                    delete static_cast<std::pair<AppLogger, std::string>*>(data);
                },
                GConnectFlags(0));
            logger_.info("[iptv.hls.pipeline] Live HLS HTTP source handler attached signal_id=" +
                         std::to_string(liveHLSSourceSignalID_));
        }
        if (std::holds_alternative<RTSPCameraSourceConfig>(settings_.dataSourceMode)) {
            if (!attachRTSPPadRouting()) failStart(19, "Failed to configure RTSP camera media routing");
            attachRTSPCameraAudioRestampProbe();
        }
        if (std::holds_alternative<AppSrcConfig>(settings_.dataSourceMode)) {
            GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline_), "data_src");
            if (!source)
                failStart(4, "Failed to get data_src appsrc element",
                          "Failed to get data_src appsrc element in appsrc mode");
            AppsrcReadyHook hook;
            {
                std::lock_guard guard(lock_);
                dataSourceAppSrc_ = source;
                hook = appsrcReadyHook_;
            }
            if (hook) {
                if (auto message = hook(source)) failStart(4, *message);
            }
        }
        GST_OBJECT_FLAG_SET(pipeline_, GST_BIN_FLAG_STREAMS_AWARE);
        if (const auto* camera =
                std::get_if<std::shared_ptr<CameraRawPlaybackSource>>(&settings_.dataSourceMode))
            attachCameraRawFeeder(**camera);
    }

    void attachCameraRawFeeder(CameraRawPlaybackSource& source) {
        GstElement* video = gst_bin_get_by_name(GST_BIN(pipeline_), "camera_raw_video_src");
        if (!video) {
            cleanup();
            throw DecodePipelineError(3, "Camera RAW video source is missing");
        }
        GstElement* audio = source.suppliesAudio()
                                ? gst_bin_get_by_name(GST_BIN(pipeline_), "camera_raw_audio_src")
                                : nullptr;
        std::weak_ptr<Impl> weak = weak_from_this();
        auto feeder =
            source.makeFrameFeeder(video, audio, options_.startOffset, [weak](const std::string& message) {
                if (auto self = weak.lock()) {
                    // Failing calls consumers: never on the feeder's own thread.
                    std::thread([self, message] { self->failExternally(message); }).detach();
                }
            });
        gst_object_unref(video);
        if (audio) gst_object_unref(audio);
        std::lock_guard guard(lock_);
        cameraRawFeeder_ = std::move(feeder);
    }

    static void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
        auto* context = static_cast<std::pair<AppLogger, std::string>*>(data);
        configureLiveHLSHTTPSourceElement(element, context->first, context->second);
    }

    [[noreturn]] void failStart(int code, const std::string& stateText, const std::string& description = {}) {
        cleanup();
        fail(stateText);
        throw DecodePipelineError(code, description.empty() ? stateText : description);
    }

    int64_t prerollTimeoutNs() const {
        return std::holds_alternative<FileSource>(settings_.dataSourceMode) ? 3 * GST_SECOND
                                                                            : 10 * GST_SECOND;
    }

    void preroll() {
        logger_.info("Setting decode pipeline to PAUSED state");
        const GstStateChangeReturn set = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        logger_.debug("Set state result: " + gstStateChangeReturnName(set));
        if (set == GST_STATE_CHANGE_FAILURE) failStart(6, "Failed to set decode pipeline to PAUSED");
        const auto waited = waitForSeekPreroll(pipeline_, static_cast<uint64_t>(prerollTimeoutNs()));
        logger_.debug("Wait result: " + gstStateChangeReturnName(waited.result) + ", current: " +
                      gstStateName(waited.current) + ", pending: " + gstStateName(waited.pending));
        if (waited.result == GST_STATE_CHANGE_FAILURE)
            failStart(7, "Failed waiting for PAUSED state",
                      "Failed waiting for decode pipeline PAUSED state");
        const bool belowPaused = waited.current < GST_STATE_PAUSED;
        if (waited.result == GST_STATE_CHANGE_ASYNC && belowPaused) {
            const std::string current = gstStateName(waited.current);
            if (!settings_.isLive) {
                logger_.error("Decode pipeline failed to reach PAUSED state (stuck in " + current +
                              "). This usually means a required GStreamer element/plugin is missing.");
                failStart(7, "Decode pipeline stuck in " + current + " — missing GStreamer element or plugin",
                          "Decode pipeline failed to reach PAUSED state (stuck in " + current + ")");
            }
            logger_.warning("Live decode pipeline did not complete PAUSED preroll within " +
                            std::to_string(prerollTimeoutNs() / GST_SECOND) + "s (current=" + current +
                            ", pending=" + gstStateName(waited.pending) + "); continuing to PLAYING");
        } else {
            updateDecodedRawVideoCaps("after PAUSED", true);
        }
        if (std::holds_alternative<FileSource>(settings_.dataSourceMode) && options_.startOffset > 0) {
            const std::string offset = formatOffset(options_.startOffset);
            logger_.info("Performing initial seek to " + offset + "s");
            if (seekToStartOffset(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT))
                logger_.info("Initial seek successful");
            else
                logger_.warning("Initial seek to " + offset + "s failed, starting from beginning");
        }
    }

    // A camera RAW source whose audio comes from the pipeline's own branch starts that audio at the
    // offset too (the feeder starts its frames there itself).
    void seekCameraRawAudio() {
        const auto* camera = std::get_if<std::shared_ptr<CameraRawPlaybackSource>>(&settings_.dataSourceMode);
        if (!camera || (*camera)->suppliesAudio() || !detected_.hasAudio || options_.startOffset <= 0 ||
            !rawAudioAppSink_)
            return;
        if (!gst_element_seek_simple(rawAudioAppSink_, GST_FORMAT_TIME,
                                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                     static_cast<gint64>(options_.startOffset * 1e9))) {
            cleanup();
            throw DecodePipelineError(4, "Camera RAW audio seek failed");
        }
    }

    // One time seek of the whole pipeline to the start offset.
    bool seekToStartOffset(int flags) {
        return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags),
                                       static_cast<gint64>(options_.startOffset * 1e9));
    }

    void play() {
        logger_.info("Setting decode pipeline to PLAYING state");
        const GstStateChangeReturn set = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        logger_.debug("Set state result: " + gstStateChangeReturnName(set));
        if (set == GST_STATE_CHANGE_FAILURE) failStart(8, "Failed to set decode pipeline to PLAYING");
        {
            std::lock_guard guard(lock_);
            isRunning_ = true;
            state_ = {GStreamerTranscodingState::Kind::transcoding, {}};
            realtimeFailureTriggered_ = false;
            producedVideoFrames_ = 0;
            videoDistributionStartTime_.reset();
            backpressureSeconds_ = starvationSeconds_ = 0;
        }
        logger_.info("Decode pipeline started and is now decoding");
        if (set == GST_STATE_CHANGE_ASYNC) {
            const bool synced = gst_bin_sync_children_states(GST_BIN(pipeline_));
            logger_.info(std::string("Decode pipeline state was ASYNC, synced children states: ") +
                         (synced ? "success" : "failed"));
        }
    }

    bool updateDecodedRawVideoCaps(const std::string& context, bool logMissingCaps) {
        GstPad* pad = rawVideoAppSink_ ? gst_element_get_static_pad(rawVideoAppSink_, "sink") : nullptr;
        if (!pad) {
            if (logMissingCaps)
                logger_.warning("Could not query raw video caps " + context +
                                " — raw video appsink pad unavailable");
            return false;
        }
        GstCaps* caps = gst_pad_get_current_caps(pad);
        gst_object_unref(pad);
        if (!caps) {
            if (logMissingCaps)
                logger_.warning("Could not query raw video caps " + context + " — encode appsrc will use " +
                                metadata_.decodedRawVideoCaps);
            return false;
        }
        const auto text = capsText(caps);
        gst_caps_unref(caps);
        if (!text) return false;
        metadata_.decodedRawVideoCaps = *text;
        logger_.info("Decoded raw video caps " + context + ": " + *text);
        if (text->find("interlace-mode=(string)interleaved") != std::string::npos ||
            text->find("interlace-mode=(string)mixed") != std::string::npos) {
            metadata_.isInterlaced = true;
            logger_.info("Decoded raw video caps indicate interlaced video; enabling deinterlace stage");
        }
        return true;
    }

    // Live sources: wait (bounded) for complete raw video caps before reporting the start.
    void waitForLiveCaps() {
        if (!settings_.isLive || isCompleteRawVideoCaps(metadata_.decodedRawVideoCaps)) return;
        const bool rtsp = std::holds_alternative<RTSPCameraSourceConfig>(settings_.dataSourceMode);
        const auto* http = std::get_if<HTTPStreamingSource>(&settings_.dataSourceMode);
        const bool hls = http && http->layout == HTTPStreamingConfig::hlsManifest;
        const std::string tag = rtsp  ? "[camera.rtsp.pipeline]"
                                : hls ? "[IPTV_PLAYBACK_DIAG]"
                                      : "[live.decode.pipeline]";
        const std::string prefix = rtsp ? "camera_rtsp" : hls ? "live_hls" : "live_decode";
        const std::string label = rtsp ? "RTSP camera" : hls ? "live HLS source" : "live source";
        const std::string session = "session=" + settings_.sessionID.substr(0, 8);
        const auto started = Clock::now();
        auto nextPendingLog = started + std::chrono::seconds(5);
        logger_.info(tag + " " + prefix + "_caps_wait_start " + session +
                     " timeout=45.0s current_caps=" + metadata_.decodedRawVideoCaps);
        for (bool first = true;; first = false) {
            if (!first && Clock::now() >= started + std::chrono::seconds(45)) {
                logger_.error(tag + " " + prefix + "_caps_wait_timeout " + session +
                              " waited=" + fixed(secondsSince(started), 1) +
                              " current_caps=" + metadata_.decodedRawVideoCaps);
                stopRunning();
                failStart(18, "Timed out waiting for live raw video caps",
                          "Timed out waiting for " + label + " raw video caps before starting encode");
            }
            if (updateDecodedRawVideoCaps("after PLAYING", false) &&
                isCompleteRawVideoCaps(metadata_.decodedRawVideoCaps)) {
                logger_.info(tag + " " + prefix + "_caps_wait_resolved " + session + " waited=" +
                             fixed(secondsSince(started), 1) + " caps=" + metadata_.decodedRawVideoCaps);
                return;
            }
            if (rtsp && !rtspVideoPadArrived_.load() && secondsSince(started) > 5.0) {
                logger_.error(tag + " camera_rtsp_silent_session " + session +
                              " waited=" + fixed(secondsSince(started), 1) +
                              "s — no video RTP pad; failing fast for a fresh-session retry");
                stopRunning();
                failStart(19, "Camera sent no video data",
                          "The camera accepted the connection but sent no video data");
            }
            if (Clock::now() >= nextPendingLog) {
                logger_.info(tag + " " + prefix + "_caps_wait_pending " + session +
                             " waited=" + fixed(secondsSince(started), 1) +
                             " current_caps=" + metadata_.decodedRawVideoCaps);
                nextPendingLog = Clock::now() + std::chrono::seconds(5);
            }
            std::unique_lock guard(lock_);
            if (wake_.wait_for(guard, std::chrono::milliseconds(100), [&] { return stopRequested_; })) {
                guard.unlock();
                cleanup();
                throw DecodePipelineError(DecodePipeline::kStartCancelledCode,
                                          "Decode pipeline start was cancelled");
            }
        }
    }

    // Ends the injected silent track with the video: at the pipeline's duration, or the known
    // duration of the source.
    void boundSilentAudio() {
        gint64 nanoseconds = 0;
        double duration = 0;
        if (rawVideoAppSink_ && gst_element_query_duration(rawVideoAppSink_, GST_FORMAT_TIME, &nanoseconds) &&
            nanoseconds > 0)
            duration = static_cast<double>(nanoseconds) / 1e9;
        const double end = duration > 0 ? duration : options_.sourceDurationSeconds.value_or(0);
        logger_.info("Bounding injected silent audio to [" + fixed(options_.startOffset, 3) + "s, " +
                     fixed(end, 3) + "s) (pipeline duration " + fixed(duration, 3) + "s)");
        SilentAudio::bound(pipeline_, options_.startOffset, end);
    }

    // ---- HEVC start-up probe ----

    void launchHEVCStartupProbe() {
        if (!metadata_.usingHEVCHardwareDecoderPath) {
            resolveProbe(HEVCProbeResult::notApplicable);
            return;
        }
        logger_.info("[PLAYBACK_STALL_DIAG] Starting HEVC hardware-decoder startup probe");
        auto self = shared_from_this();
        std::lock_guard guard(lock_);
        probeThread_ = LoopThread([self] { self->runHEVCStartupProbe(); });
    }

    void runHEVCStartupProbe() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(2500);
        uint64_t buffers = 0;
        double queuedSeconds = 0;
        uint64_t produced = 0;
        const auto sample = [&] {
            buffers = 0;
            queuedSeconds = 0;
            GstElement* pipeline = nullptr;
            {
                std::lock_guard guard(lock_);
                if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
                produced = producedVideoFrames_;
            }
            if (!pipeline) return;
            if (GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), "video_postparse_queue")) {
                guint level = 0;
                guint64 time = 0;
                g_object_get(queue, "current-level-buffers", &level, "current-level-time", &time, nullptr);
                buffers = level;
                queuedSeconds = static_cast<double>(time) / 1e9;
                gst_object_unref(queue);
            }
            gst_object_unref(pipeline);
        };
        const auto stall = [&](const char* event) {
            logger_.warning(std::string("[PLAYBACK_STALL_DIAG] ") + event + " producedFrames=" +
                            std::to_string(produced) + ", postParseQueuedSeconds=" + fixed(queuedSeconds, 3) +
                            ", postParseQueuedBuffers=" + std::to_string(buffers) +
                            ", postDecodeQueuedBuffers=0");
            resolveProbe(HEVCProbeResult::requiresSoftwareFallback);
        };
        sample();
        while (Clock::now() < deadline) {
            if (!running()) return resolveProbe(HEVCProbeResult::notApplicable);
            if (produced >= 8) return resolveProbe(HEVCProbeResult::passed);
            if (produced <= 3 && (queuedSeconds >= 2.0 || buffers >= 180))
                return stall("hevc_hw_runtime_probe_stall");
            {
                std::unique_lock guard(lock_);
                wake_.wait_for(guard, std::chrono::milliseconds(200), [&] { return stopRequested_; });
            }
            if (!running()) return resolveProbe(HEVCProbeResult::notApplicable);
            sample();
        }
        if (produced <= 3 && queuedSeconds >= 1.5) return stall("hevc_hw_runtime_probe_timeout_stall");
        resolveProbe(HEVCProbeResult::passed);
    }

    void resolveProbe(HEVCProbeResult result) {
        {
            std::lock_guard guard(lock_);
            if (probeResult_) return;
            probeResult_ = result;
        }
        probeResolved_.notify_all();
        if (result == HEVCProbeResult::passed)
            logger_.info("[PLAYBACK_STALL_DIAG] HEVC probe resolved: passed");
        else if (result == HEVCProbeResult::requiresSoftwareFallback)
            logger_.warning("[PLAYBACK_STALL_DIAG] HEVC probe resolved: requiresSoftwareFallback");
        else
            logger_.debug("HEVC probe resolved: notApplicable");
    }

    HEVCProbeResult awaitProbeResult() {
        std::unique_lock guard(lock_);
        probeResolved_.wait(guard, [&] { return probeResult_.has_value(); });
        return *probeResult_;
    }

    void performInitialHTTPStreamingSeekIfNeeded() {
        const auto* http = std::get_if<HTTPStreamingSource>(&settings_.dataSourceMode);
        if (!http || options_.startOffset <= 0) return;
        const std::string offset = formatOffset(options_.startOffset);
        const std::string layout(layoutName(http->layout));
        const auto plan = initialSeekPlan(http->layout);
        if (plan.kind == InitialHTTPStreamingSeek::Kind::notSeekable) {
            logger_.warning("[YOUTUBE_SEEK_DIAG] HTTP streaming start offset " + offset +
                            "s requested for non-seekable source " + layout + "; starting from beginning");
            return;
        }
        if (plan.kind == InitialHTTPStreamingSeek::Kind::splitSeek) {
            splitSeek(plan, offset);
            return;
        }
        logger_.info("[YOUTUBE_SEEK_DIAG] Performing initial HTTP streaming time seek to " + offset +
                     "s for " + layout);
        if (seekToStartOffset(plan.flags)) {
            logger_.info("[YOUTUBE_SEEK_DIAG] Initial HTTP streaming seek successful");
            return;
        }
        stopRunning();
        cleanup();
        fail("Failed initial HTTP streaming seek");
        throw makeDecodePipelineError("Failed initial HTTP streaming seek to " + offset + "s");
    }

    // Seeks the video and the audio demuxer separately (each seek reaches its own range streamer),
    // then waits for the pipeline to settle.
    void splitSeek(const InitialHTTPStreamingSeek& plan, const std::string& offset) {
        const auto failSeek = [&](const std::string& stateText, const std::string& message) {
            stopRunning();
            cleanup();
            fail(stateText);
            throw makeDecodePipelineError(message);
        };
        if (!plan.audioFlags) {
            logger_.error("[YOUTUBE_SEEK_DIAG] Missing audio seek flags for split HTTP streaming seek");
            failSeek("Failed initial split HTTP streaming seek",
                     "Missing audio seek flags for initial split HTTP streaming seek");
        }
        const std::string videoPad = "video_" + std::to_string(settings_.videoTrackIndex);
        const std::string audioPad = "audio_" + std::to_string(settings_.audioTrackIndex);
        logger_.info("[YOUTUBE_SEEK_DIAG] Performing split adaptive HTTP streaming demux-pad time seek to " +
                     offset + "s videoPad=vdemux." + videoPad +
                     " videoFlags=" + std::to_string(plan.videoFlags) + " audioPad=ademux." + audioPad +
                     " audioFlags=" + std::to_string(*plan.audioFlags));
        const auto position = static_cast<gint64>(options_.startOffset * 1e9);
        const auto seekPad = [&](const char* demuxName, const std::string& padName, int flags) {
            GstElement* demux = gst_bin_get_by_name(GST_BIN(pipeline_), demuxName);
            if (!demux) return false;
            GstPad* pad = gst_element_get_static_pad(demux, padName.c_str());
            bool seeked = false;
            if (pad) {
                GstEvent* event = gst_event_new_seek(1.0, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags),
                                                     GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, -1);
                seeked = event && gst_pad_send_event(pad, event);
                gst_object_unref(pad);
            }
            gst_object_unref(demux);
            return seeked;
        };
        if (!seekPad("vdemux", videoPad, plan.videoFlags)) {
            logger_.error("[YOUTUBE_SEEK_DIAG] Initial split HTTP video demux-pad seek to " + offset +
                          "s failed for vdemux." + videoPad);
            failSeek("Failed initial split HTTP video seek",
                     "Failed initial split HTTP video seek to " + offset + "s");
        }
        if (!seekPad("ademux", audioPad, *plan.audioFlags)) {
            logger_.error("[YOUTUBE_SEEK_DIAG] Initial split HTTP audio demux-pad seek to " + offset +
                          "s failed for ademux." + audioPad);
            failSeek("Failed initial split HTTP audio seek",
                     "Failed initial split HTTP audio seek to " + offset + "s");
        }
        const auto waited = waitForSeekPreroll(pipeline_, 10'000'000'000ULL);
        logger_.info("[YOUTUBE_SEEK_DIAG] Split adaptive seek state wait result=" +
                     gstStateChangeReturnName(waited.result) + " current=" + gstStateName(waited.current) +
                     " pending=" + gstStateName(waited.pending));
        if (waited.result == GST_STATE_CHANGE_SUCCESS || waited.result == GST_STATE_CHANGE_NO_PREROLL) {
            logger_.info("[YOUTUBE_SEEK_DIAG] Split adaptive HTTP streaming seek successful");
            return;
        }
        logger_.error("[YOUTUBE_SEEK_DIAG] Split adaptive HTTP streaming seek to " + offset +
                      "s did not settle");
        failSeek("Split adaptive HTTP streaming seek did not settle",
                 "Split adaptive HTTP streaming seek to " + offset + "s did not settle");
    }

    void initialSeekOfPushedBytes() {
        if (!std::holds_alternative<AppSrcConfig>(settings_.dataSourceMode) || options_.startOffset <= 0)
            return;
        const std::string offset = formatOffset(options_.startOffset);
        logger_.info("Performing initial time-based seek to " + offset + "s for appsrc mode");
        bool drained;
        {
            std::unique_lock guard(lock_);
            appsrcSeekHoldActive_ = true;
            drained = wake_.wait_for(guard, std::chrono::milliseconds(250),
                                     [&] { return appsrcOperationsInFlight_ == 0; });
        }
        if (!drained)
            logger_.debug("Appsrc push still in flight after 250ms; treating as queue-blocked and seeking");
        const bool seeked = seekToStartOffset(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
        {
            std::lock_guard guard(lock_);
            appsrcSeekHoldActive_ = false;
        }
        wake_.notify_all();
        if (seeked)
            logger_.info("Initial appsrc seek successful");
        else
            logger_.warning("Initial appsrc seek to " + offset + "s failed, starting from beginning");
    }

    // ---- RTSP camera pad routing ----

    bool attachRTSPPadRouting() {
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline_), "camera_src");
        if (!source) return false;
        auto* context = new std::weak_ptr<Impl>(weak_from_this());
        rtspPadAddedSignalID_ = g_signal_connect_data(
            source, "pad-added", G_CALLBACK(&Impl::onRTSPPadAdded), context,
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(data); },
            GConnectFlags(0));
        rtspCameraSource_ = source;
        return rtspPadAddedSignalID_ != 0;
    }

    static void onRTSPPadAdded(GstElement*, GstPad* pad, gpointer data) {
        if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) self->routeRTSPPad(pad);
    }

    void routeRTSPPad(GstPad* pad) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        std::string media;
        if (caps && gst_caps_get_size(caps) > 0) {
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            const gchar* value = gst_structure_get_string(structure, "media");
            if (value && text::lowercase(gst_structure_get_name(structure)) == "application/x-rtp")
                media = value;
        }
        if (caps) gst_caps_unref(caps);
        const std::string route = text::lowercase(media);
        if (route != "video" && route != "audio") return;
        if (route == "video") rtspVideoPadArrived_ = true;
        const std::string session = " session=" + settings_.sessionID.substr(0, 8);
        GstElement* pipeline = nullptr;
        {
            std::lock_guard guard(lock_);
            if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
        }
        if (!pipeline) return;
        GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), (route + "_demux_queue").c_str());
        gst_object_unref(pipeline);
        if (!queue) return;  // a camera without audio has no audio branch
        GstPad* sinkPad = gst_element_get_static_pad(queue, "sink");
        gst_object_unref(queue);
        if (!sinkPad || gst_pad_is_linked(pad)) {
            if (sinkPad) gst_object_unref(sinkPad);
            return;
        }
        if (gst_pad_is_linked(sinkPad)) {
            logger_.debug("[camera.rtsp.pipeline] Ignoring duplicate " + route + " RTP pad" + session);
        } else if (const GstPadLinkReturn result = gst_pad_link(pad, sinkPad); GST_PAD_LINK_FAILED(result)) {
            logger_.error("[camera.rtsp.pipeline] Failed to route " + route + " RTP pad" + session +
                          " result=" + std::to_string(static_cast<int>(result)));
        } else {
            logger_.info("[camera.rtsp.pipeline] Routed " + route + " RTP pad" + session);
        }
        gst_object_unref(sinkPad);
    }

    // The camera's audio after its decoder gets a continuous timeline.
    struct AudioRestampContext {
        AppLogger logger;
        std::string session;
        CameraAudioTimelineRestamper restamper;
        GstCaps* cachedCaps = nullptr;
        std::optional<std::pair<int32_t, int32_t>> cachedFormat;  // rate, bytes per frame
        bool warnedUnparsableCaps = false;
        bool loggedFirstDivergence = false;
        Clock::time_point lastStatusLog{};
        ~AudioRestampContext() {
            if (cachedCaps) gst_caps_unref(cachedCaps);
        }
    };

    void attachRTSPCameraAudioRestampProbe() {
        const auto& camera = std::get<RTSPCameraSourceConfig>(settings_.dataSourceMode);
        if (!camera.hasAudio) return;
        GstElement* restamp = gst_bin_get_by_name(GST_BIN(pipeline_), "camera_audio_restamp");
        if (!restamp) {
            logger_.error(
                "[camera.rtsp.pipeline] Missing camera_audio_restamp element; audio timeline repair "
                "disabled");
            return;
        }
        GstPad* pad = gst_element_get_static_pad(restamp, "src");
        gst_object_unref(restamp);
        if (!pad) {
            logger_.error(
                "[camera.rtsp.pipeline] Missing camera_audio_restamp src pad; audio timeline repair "
                "disabled");
            return;
        }
        auto* context = new AudioRestampContext{
            logger_, settings_.sessionID.substr(0, 8), {}, nullptr, {}, false, false, {}};
        const gulong id =
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Impl::restampProbe, context,
                              [](gpointer data) { delete static_cast<AudioRestampContext*>(data); });
        if (id == 0) {
            logger_.error("[camera.rtsp.pipeline] Failed to attach audio restamp probe");
            gst_object_unref(pad);
            return;
        }
        std::lock_guard guard(lock_);
        restampPad_ = pad;
        restampProbeID_ = id;
        logger_.info("[camera.rtsp.pipeline] Audio restamp probe attached session=" +
                     settings_.sessionID.substr(0, 8) + " probe_id=" + std::to_string(id));
    }

    static std::optional<std::pair<int32_t, int32_t>> restampFormat(GstPad* pad,
                                                                    AudioRestampContext& context) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) return std::nullopt;
        if (caps == context.cachedCaps) {
            gst_caps_unref(caps);
            return context.cachedFormat;
        }
        if (context.cachedCaps) gst_caps_unref(context.cachedCaps);
        context.cachedCaps = caps;
        context.cachedFormat.reset();
        GstAudioInfo info;
        if (gst_audio_info_from_caps(&info, caps) && info.rate > 0 && info.channels > 0 && info.bpf > 0)
            context.cachedFormat = std::pair{info.rate, info.bpf};
        if (!context.cachedFormat && !context.warnedUnparsableCaps) {
            context.warnedUnparsableCaps = true;
            context.logger.warning(
                "[camera.rtsp.pipeline] audio_restamp cannot parse audio caps; timeline repair disabled "
                "session=" +
                context.session + " caps=\"" + capsText(caps).value_or("?") + "\"");
        }
        return context.cachedFormat;
    }

    static GstPadProbeReturn restampProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        auto& context = *static_cast<AudioRestampContext*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer) return GST_PAD_PROBE_OK;
        const auto format = restampFormat(pad, context);
        if (!format) return GST_PAD_PROBE_OK;
        const uint64_t frames = gst_buffer_get_size(buffer) / static_cast<uint64_t>(format->second);
        if (frames == 0) return GST_PAD_PROBE_OK;
        const bool missing = !GST_BUFFER_PTS_IS_VALID(buffer);
        const auto output = context.restamper.restamp(missing ? 0 : GST_BUFFER_PTS(buffer), missing, frames,
                                                      static_cast<uint64_t>(format->first));
        buffer = gst_buffer_make_writable(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        if (!buffer) {
            context.logger.warning(
                "[camera.rtsp.pipeline] audio_restamp could not obtain writable buffer session=" +
                context.session);
            return GST_PAD_PROBE_OK;
        }
        GST_BUFFER_PTS(buffer) = output.pts;
        GST_BUFFER_DURATION(buffer) = output.duration;
        if (output.discontinuity)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        else
            GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
        const auto& restamper = context.restamper;
        const std::string counts = "ms buffers=" + std::to_string(restamper.restampedBufferCount) +
                                   " reanchors=" + std::to_string(restamper.reanchorCount);
        const auto skew = std::to_string(restamper.currentSkewNanoseconds / 1'000'000);
        const auto now = Clock::now();
        if (!context.loggedFirstDivergence) {
            if (std::llabs(restamper.currentSkewNanoseconds) > 250'000'000) {
                context.loggedFirstDivergence = true;
                context.lastStatusLog = now;
                context.logger.info(
                    "[camera.rtsp.pipeline] audio_restamp camera timeline diverges from delivered "
                    "samples session=" +
                    context.session + " skew=" + skew + counts);
            }
        } else if (now - context.lastStatusLog >= std::chrono::seconds(60)) {
            context.lastStatusLog = now;
            context.logger.info(
                "[camera.rtsp.pipeline] audio_restamp status session=" + context.session + " skew=" + skew +
                "ms peak=" + std::to_string(restamper.peakSkewNanoseconds / 1'000'000) + counts);
        }
        return GST_PAD_PROBE_OK;
    }

    // ---- consumers ----

    void registerConsumer(std::shared_ptr<DecodePipelineConsumer> consumer, const std::string& id) {
        uint64_t generation;
        std::shared_ptr<LiveDecodeConsumerDelivery> replaced;
        {
            std::lock_guard guard(lock_);
            generation = ++nextRegistrationGeneration_;
            pendingGenerations_[id] = generation;
            consumers_.erase(id);
            if (auto found = deliveries_.find(id); found != deliveries_.end()) {
                replaced = found->second;
                deliveries_.erase(found);
            }
        }
        if (replaced) finishDelivery(*replaced, id, "replaced", true);
        bool eosLatched = false;
        {
            std::lock_guard guard(lock_);
            auto pending = pendingGenerations_.find(id);
            if (!acceptsRegistrations_ || pending == pendingGenerations_.end() ||
                pending->second != generation) {
                logger_.info("Ignored stale consumer registration for '" + id +
                             "' during teardown or replacement");
                return;
            }
            pendingGenerations_.erase(pending);
            consumers_[id] = consumer;
            if (settings_.isLive) deliveries_[id] = std::make_shared<LiveDecodeConsumerDelivery>(consumer);
            const std::string count = std::to_string(consumers_.size());
            logger_.info("[PIPELINE_LIFECYCLE] DECODE_CONSUMER_ADDED id=" + id + ", total=" + count);
            logger_.info("Registered consumer '" + id + "' (total: " + count + ")");
            eosLatched = eosNotifiedToConsumers_;
        }
        if (eosLatched) {
            logger_.info("Consumer '" + id +
                         "' registered after EOS latched — pushing receiveDecodeEOS() now");
            consumer->receiveDecodeEOS();
        }
    }

    int deregisterConsumer(const std::string& id) {
        std::shared_ptr<LiveDecodeConsumerDelivery> delivery;
        int remaining;
        {
            std::lock_guard guard(lock_);
            pendingGenerations_.erase(id);
            consumers_.erase(id);
            if (auto found = deliveries_.find(id); found != deliveries_.end()) {
                delivery = found->second;
                deliveries_.erase(found);
            }
            remaining = static_cast<int>(consumers_.size());
        }
        if (delivery) finishDelivery(*delivery, id, "deregistered", true);
        logger_.info("[PIPELINE_LIFECYCLE] DECODE_CONSUMER_REMOVED id=" + id +
                     ", remaining=" + std::to_string(remaining));
        logger_.info("Deregistered consumer '" + id + "' (remaining: " + std::to_string(remaining) + ")");
        return remaining;
    }

    void finishDelivery(LiveDecodeConsumerDelivery& delivery, const std::string& id,
                        const std::string& reason, bool waitForIdle) {
        const auto snapshot = delivery.close();
        if (waitForIdle) awaitConsumerDeliveryIdle(delivery);
        logLiveDeliverySummary(snapshot, id, reason);
    }

    void closeLiveConsumerDeliveries(const std::string& reason, bool waitForIdle) {
        std::map<std::string, std::shared_ptr<LiveDecodeConsumerDelivery>> taken;
        {
            std::lock_guard guard(lock_);
            taken.swap(deliveries_);
        }
        for (auto& [id, delivery] : taken) finishDelivery(*delivery, id, reason, waitForIdle);
        // Releasing a delivery waits for a push still under way; without waiting for idle that is
        // left to a background thread, so a stuck consumer cannot hold up a stop or a failure.
        if (!waitForIdle && !taken.empty())
            runTeardownInBackground([deliveries = std::move(taken)]() mutable { deliveries.clear(); });
    }

    void logLiveDeliverySummary(const LiveDecodeConsumerDeliverySnapshot& snapshot, const std::string& id,
                                const std::string& reason) {
        const auto side = [](const BoundedAsyncMailboxSnapshot& s) {
            return "delivered=" + std::to_string(s.deliveredCount) +
                   " dropped=" + std::to_string(s.droppedCount) +
                   " rejected=" + std::to_string(s.rejectedAfterCloseCount) +
                   " max_queued=" + std::to_string(s.maximumQueuedCount);
        };
        logger_.info("[PIPELINE_LIFECYCLE] LIVE_DELIVERY_SUMMARY consumer=" + id + " reason=" + reason +
                     " video[" + side(snapshot.video) + "] audio[" + side(snapshot.audio) + "]");
    }

    void logLiveMailboxPressureIfNeeded(const BoundedAsyncMailboxSnapshot& snapshot, const char* kind,
                                        const std::string& id) {
        const auto due = [](uint64_t count) { return count == 1 || (count != 0 && count % 300 == 0); };
        if (due(snapshot.droppedCount))
            logger_.warning(std::string("Live ") + kind + " consumer '" + id +
                            "' is lagging: dropped_oldest=" + std::to_string(snapshot.droppedCount) +
                            ", queued=" + std::to_string(snapshot.queuedCount) +
                            ", queue_capacity_high_water=" + std::to_string(snapshot.maximumQueuedCount));
        if (due(snapshot.rejectedAfterCloseCount))
            logger_.info(std::string("Live ") + kind + " delivery rejected after close for consumer '" + id +
                         "': rejected=" + std::to_string(snapshot.rejectedAfterCloseCount));
    }

    // ---- distribution ----

    void startDistributionTasks() {
        auto self = shared_from_this();
        std::lock_guard guard(lock_);
        distributionStarted_ = true;
        videoThread_ = LoopThread([self] { self->distributeRawVideoBuffers(); });
        audioThread_ = LoopThread([self] { self->distributeRawAudioBuffers(); });
        for (const auto& [index, sink] : subtitleAppSinks_) {
            const int32_t track = index;
            subtitleThreads_.emplace_back([self, track] { self->pullAndDistributeSubtitleEvents(track); });
        }
    }

    bool running() {
        std::lock_guard guard(lock_);
        return isRunning_ && !stopRequested_;
    }

    void deliver(GstBuffer* buffer, bool video) {
        std::vector<std::pair<std::string, std::shared_ptr<DecodePipelineConsumer>>> consumers;
        std::vector<std::pair<std::string, std::shared_ptr<LiveDecodeConsumerDelivery>>> deliveries;
        {
            std::lock_guard guard(lock_);
            if (settings_.isLive)
                deliveries.assign(deliveries_.begin(), deliveries_.end());
            else
                consumers.assign(consumers_.begin(), consumers_.end());
        }
        for (auto& [id, delivery] : deliveries) {
            auto& mailbox = video ? delivery->videoMailbox() : delivery->audioMailbox();
            logLiveMailboxPressureIfNeeded(mailbox.enqueue(boxGstBuffer(buffer)), video ? "video" : "audio",
                                           id);
        }
        for (auto& [id, consumer] : consumers) {
            gst_buffer_ref(buffer);
            if (video)
                consumer->pushRawVideoBuffer(buffer);
            else
                consumer->pushRawAudioBuffer(buffer);
        }
    }

    void distributeRawVideoBuffers() {
        GstAppSink* sink = GST_APP_SINK(rawVideoAppSink_);
        {
            std::lock_guard guard(lock_);
            videoDistributionStartTime_ = Clock::now();
        }
        logger_.info("Starting raw video buffer distribution loop");
        uint64_t nilStreak = 0, maxNilStreak = 0;
        while (running()) {
            GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullTimeout);
            if (!sample) {
                if (gst_app_sink_is_eos(sink)) {
                    appSinkEnded(true, std::to_string(producedVideoFrames()) + " frames");
                    break;
                }
                ++nilStreak;
                maxNilStreak = std::max(maxNilStreak, nilStreak);
                {
                    std::lock_guard guard(lock_);
                    starvationSeconds_ += 0.1;
                }
                logNilPulls("video", nilStreak, std::to_string(producedVideoFrames()) + " frames");
                continue;
            }
            nilStreak = 0;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (!buffer) {
                gst_sample_unref(sample);
                continue;
            }
            {
                std::lock_guard guard(lock_);
                ++producedVideoFrames_;
                lastVideoSampleAt_ = Clock::now();
            }
            if (options_.pacingMode == SessionPacingMode::unpacedDownload) {
                if (checkRealtimeDecodeFailure()) {
                    gst_sample_unref(sample);
                    break;
                }
            } else if (GST_BUFFER_PTS_IS_VALID(buffer) &&
                       !paceVideoFrame(static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND)) {
                gst_sample_unref(sample);
                continue;
            }
            const auto pushStart = Clock::now();
            {
                std::lock_guard guard(lock_);
                videoPushInProgress_ = true;
            }
            deliver(buffer, true);
            {
                std::lock_guard guard(lock_);
                videoPushInProgress_ = false;
                lastVideoSampleAt_ = Clock::now();
                backpressureSeconds_ += secondsSince(pushStart);
            }
            gst_sample_unref(sample);
        }
        logger_.info("Raw video distribution loop exited — distributed " +
                     std::to_string(producedVideoFrames()) +
                     " frames, maxNilStreak=" + std::to_string(maxNilStreak));
    }

    // Timestamp checks and pacing of one frame; false when the frame is dropped.
    bool paceVideoFrame(double pts) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> target;
        {
            std::lock_guard guard(lock_);
            if (lastPTS_ >= 0) {
                const double delta = pts - lastPTS_;
                if (delta < -0.25) {
                    ++backwardJumpCount_;
                    if (!backwardDropStartedAt_) backwardDropStartedAt_ = now;
                    const double dropElapsed =
                        std::chrono::duration<double>(now - *backwardDropStartedAt_).count();
                    const bool reset = dropElapsed >= 30 || delta <= -120;
                    const std::string action =
                        settings_.isLive ? (reset ? "reset_anchor" : "drop") : "observe";
                    logger_.warning(
                        "[IPTV_PLAYBACK_DIAG] raw_video_pts_rollback session=" + settings_.sessionID +
                        " frame=" + std::to_string(producedVideoFrames_) + " prev_pts=" + fixed(lastPTS_, 3) +
                        "s cur_pts=" + fixed(pts, 3) + "s delta=" + fixed(delta, 3) + "s action=" + action);
                    if (action == "drop") return false;
                    if (action == "reset_anchor") {
                        pacingFirstPTS_ = pts;
                        pacingStartTime_ = now;
                        pacingInitialized_ = boostCompleted_ = true;
                    }
                    backwardDropStartedAt_.reset();
                } else {
                    backwardDropStartedAt_.reset();
                    if (delta > 2.0) {
                        ++forwardGapCount_;
                        const double absorbed = delta - 1.0 / 24;
                        pacingFirstPTS_ += absorbed;
                        logger_.warning(
                            "[IPTV_PLAYBACK_DIAG] raw_video_pts_forward_gap session=" + settings_.sessionID +
                            " gap=" + fixed(delta, 3) + "s, absorbed=" + fixed(absorbed, 3) +
                            "s forward_gap_count=" + std::to_string(forwardGapCount_));
                    }
                }
            }
            lastPTS_ = pts;
            if (!pacingInitialized_) {
                pacingFirstPTS_ = pts;
                pacingStartTime_ = now;
                pacingInitialized_ = true;
                logger_.info("Distribution pacing initialized at PTS=" + fixed(pts, 3) + "s");
            }
            const double relative = pts - pacingFirstPTS_;
            if (boostCompleted_) {
                target = pacingStartTime_ +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(relative));
            } else if (relative >= 5.0) {
                boostCompleted_ = true;
                pacingStartTime_ = now - std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(relative));
                logger_.info("Distribution startup boost completed at relativePTS=" + fixed(relative, 3) +
                             "s after " + std::to_string(producedVideoFrames_) + " frames");
            }
        }
        if (target && *target - Clock::now() > std::chrono::milliseconds(1)) {
            std::unique_lock guard(lock_);
            wake_.wait_until(guard, *target, [&] { return stopRequested_; });
        }
        return true;
    }

    bool checkRealtimeDecodeFailure() {
        std::string message;
        {
            std::lock_guard guard(lock_);
            if (realtimeFailureTriggered_) return true;
            if (!videoDistributionStartTime_) return false;
            const double paused = backpressureSeconds_ + starvationSeconds_;
            const double effective = std::max(0.0, secondsSince(*videoDistributionStartTime_) - paused);
            const double progress = producedVideoFrames_ / 24.0;
            if (effective < 12.0 || producedVideoFrames_ < 100 || progress < 4.0) return false;
            const double ratio = progress / effective;
            if (ratio >= 0.7) return false;
            realtimeFailureTriggered_ = true;
            message = "Decode pipeline stopped because it could not maintain real-time decoding (estimated " +
                      fixed(progress, 1) + "s progress in " + fixed(effective, 1) + "s, " +
                      std::to_string(std::lround(ratio * 100)) +
                      "% realtime). The source codec may be too demanding for software decode.";
            failLocked(message);
        }
        logger_.error("Realtime decode failure detected: " + message);
        if (settings_.isLive) closeLiveConsumerDeliveries("realtime decode failure", false);
        for (auto& [id, consumer] : consumerSnapshot()) consumer->endStream(streamError(message));
        return true;
    }

    void distributeRawAudioBuffers() {
        GstAppSink* sink = GST_APP_SINK(rawAudioAppSink_);
        logger_.info("Starting raw audio buffer distribution loop");
        uint64_t samples = 0, nilStreak = 0, rollbacks = 0, gaps = 0;
        double lastPTS = -1.0;
        Clock::time_point dropStart{};
        bool dropping = false;
        while (running()) {
            GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullTimeout);
            if (!sample) {
                if (gst_app_sink_is_eos(sink)) {
                    appSinkEnded(false, std::to_string(samples) + " samples");
                    break;
                }
                logNilPulls("audio", ++nilStreak, std::to_string(samples) + " samples");
                continue;
            }
            nilStreak = 0;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (!buffer) {
                gst_sample_unref(sample);
                continue;
            }
            ++samples;
            const auto now = Clock::now();
            {
                std::lock_guard guard(lock_);
                lastAudioSampleAt_ = now;
            }
            if (GST_BUFFER_PTS_IS_VALID(buffer)) {
                const double pts = static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND;
                bool drop = false;
                if (lastPTS >= 0) {
                    const double delta = pts - lastPTS;
                    if (delta < -0.25) {
                        ++rollbacks;
                        if (!dropping) dropStart = now;
                        dropping = true;
                        const double dropElapsed = std::chrono::duration<double>(now - dropStart).count();
                        const bool reset = dropElapsed >= 30 || delta <= -120;
                        const std::string action =
                            settings_.isLive ? (reset ? "reset_anchor" : "drop") : "observe";
                        logger_.warning(
                            "[IPTV_PLAYBACK_DIAG] raw_audio_pts_rollback session=" + settings_.sessionID +
                            " sample=" + std::to_string(samples) + " prev_pts=" + fixed(lastPTS, 3) +
                            "s cur_pts=" + fixed(pts, 3) + "s delta=" + fixed(delta, 3) +
                            "s rollback_count=" + std::to_string(rollbacks) + " action=" + action);
                        drop = action == "drop";
                        if (!drop) dropping = false;
                    } else {
                        dropping = false;
                        if (delta > 2.0)
                            logger_.warning("[IPTV_PLAYBACK_DIAG] raw_audio_pts_forward_gap session=" +
                                            settings_.sessionID + " sample=" + std::to_string(samples) +
                                            " gap=" + fixed(delta, 3) +
                                            "s forward_gap_count=" + std::to_string(++gaps));
                    }
                }
                if (drop) {
                    gst_sample_unref(sample);
                    continue;
                }
                lastPTS = pts;
            }
            {
                std::lock_guard guard(lock_);
                audioPushInProgress_ = true;
            }
            deliver(buffer, false);
            {
                std::lock_guard guard(lock_);
                audioPushInProgress_ = false;
                lastAudioSampleAt_ = Clock::now();
            }
            gst_sample_unref(sample);
        }
        logger_.info("Raw audio distribution loop exited — distributed " + std::to_string(samples) +
                     " samples");
    }

    // One pull loop per subtitle track, so its cues reach the consumers in order.
    void pullAndDistributeSubtitleEvents(int32_t trackIndex) {
        GstElement* element = nullptr;
        {
            std::lock_guard guard(lock_);
            auto found = subtitleAppSinks_.find(trackIndex);
            if (found != subtitleAppSinks_.end()) element = GST_ELEMENT(gst_object_ref(found->second));
        }
        const std::string track = " track=" + std::to_string(trackIndex);
        if (!element) {
            logger_.error("subtitle_distribution_no_sink" + track);
            return;
        }
        logger_.info("subtitle_distribution_start" + track);
        GstAppSink* sink = GST_APP_SINK(element);
        while (running()) {
            GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullTimeout);
            if (!sample) {
                if (gst_app_sink_is_eos(sink)) {
                    logger_.info("subtitle_distribution_eos" + track);
                    break;
                }
                continue;
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buffer && GST_BUFFER_PTS_IS_VALID(buffer) && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const std::string_view bytes(reinterpret_cast<const char*>(map.data), map.size);
                const std::string text =
                    g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)
                        ? cleanSubtitleText(bytes)
                        : "";
                gst_buffer_unmap(buffer, &map);
                if (!text.empty()) {
                    pb::SubtitleData cue;
                    cue.set_track_index(trackIndex);
                    cue.set_text(text);
                    cue.set_presentation_timestamp(static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9);
                    cue.set_duration_seconds(GST_BUFFER_DURATION_IS_VALID(buffer)
                                                 ? static_cast<double>(GST_BUFFER_DURATION(buffer)) / 1e9
                                                 : 3.0);
                    for (auto& [id, consumer] : consumerSnapshot()) consumer->pushSubtitleData(cue);
                }
            }
            gst_sample_unref(sample);
        }
        gst_object_unref(element);
        logger_.info("subtitle_distribution_exit" + track);
    }

    // ---- HLS WebVTT renditions ----

    void attachHLSSubtitleRenditionHandler() {
        GstElement* demuxer = gst_bin_get_by_name(GST_BIN(pipeline_), "demux");
        if (!demuxer) {
            logger_.debug(
                "HLS subtitle handler: no element named 'demux' in the pipeline — skipping rendition-pad "
                "wiring");
            return;
        }
        auto* context = new std::weak_ptr<Impl>(weak_from_this());
        hlsSubtitleSignalID_ = g_signal_connect_data(
            demuxer, "pad-added", G_CALLBACK(&Impl::onHLSPadAdded), context,
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(data); },
            GConnectFlags(0));
        hlsDemuxer_ = demuxer;
        logger_.info("subtitle_hls_pad_handler_attached element=hlsdemux2 signal_id=" +
                     std::to_string(hlsSubtitleSignalID_));
    }

    static void onHLSPadAdded(GstElement* demuxer, GstPad* pad, gpointer data) {
        auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
        if (!self || !pad) return;
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        if (!caps) return;
        const auto text = capsText(caps);
        gst_caps_unref(caps);
        if (!text || text->rfind("application/x-subtitle-vtt", 0) != 0) return;
        self->logger_.info("subtitle_hls_pad_added caps=" + *text);
        GstObject* parent = gst_element_get_parent(demuxer);
        if (!parent) {
            self->logger_.warning("Failed to obtain pipeline parent for HLS subtitle pad wiring");
            return;
        }
        self->wireHLSRenditionPad(pad, GST_BIN(parent));
        gst_object_unref(parent);
    }

    void wireHLSRenditionPad(GstPad* pad, GstBin* parent) {
        const std::string sinkName = "hls_vtt_subtitlesink_" + std::to_string(g_random_int());
        GstElement* sink = gst_element_factory_make("appsink", sinkName.c_str());
        if (!sink) return logger_.warning("Failed to create appsink for HLS WebVTT rendition pad");
        g_object_set(sink, "sync", FALSE, "drop", TRUE, "max-buffers", 64u, "emit-signals", FALSE, nullptr);
        const std::string queueName = "hls_vtt_queue_" + std::to_string(g_random_int());
        GstElement* queue = gst_element_factory_make("queue", queueName.c_str());
        if (!queue) {
            gst_object_unref(gst_object_ref_sink(sink));
            return logger_.warning("Failed to create queue for HLS WebVTT rendition pad");
        }
        gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
        g_object_set(queue, "max-size-time", guint64(5'000'000'000), "max-size-buffers", 0u, "max-size-bytes",
                     0u, nullptr);
        gst_bin_add_many(parent, queue, sink, nullptr);
        GstPad* queuePad = gst_element_get_static_pad(queue, "sink");
        if (!queuePad) return logger_.warning("Failed to get queue sink pad for HLS WebVTT rendition");
        if (const GstPadLinkReturn result = gst_pad_link(pad, queuePad); result != GST_PAD_LINK_OK) {
            logger_.warning("Failed to link HLS WebVTT rendition pad to queue: " +
                            std::to_string(static_cast<int>(result)));
        } else if (!gst_element_link(queue, sink)) {
            logger_.warning("Failed to link HLS WebVTT queue to appsink");
        } else {
            gst_element_sync_state_with_parent(queue);
            gst_element_sync_state_with_parent(sink);
            registerHLSSubtitleAppSink(GST_ELEMENT(gst_object_ref(sink)));
        }
        gst_object_unref(queuePad);
    }

    // A rendition sink gets the next index from 1000 on and exactly one pull loop: its own when the
    // loops already run, else the one the start creates for every sink.
    void registerHLSSubtitleAppSink(GstElement* sink) {
        auto self = shared_from_this();
        std::lock_guard guard(lock_);
        if (stopRequested_) {
            gst_object_unref(sink);
            return;
        }
        int32_t index = 1000;
        for (int32_t chosen : settings_.textSubtitleTrackIndices) index = std::max(index, chosen + 1);
        for (const auto& [existing, element] : subtitleAppSinks_)
            if (existing >= 1000) index = std::max(index, existing + 1);
        subtitleAppSinks_[index] = sink;
        logger_.info("subtitle_hls_rendition_attached track=" + std::to_string(index) +
                     " total_sinks=" + std::to_string(subtitleAppSinks_.size()));
        if (distributionStarted_)
            subtitleThreads_.emplace_back([self, index] { self->pullAndDistributeSubtitleEvents(index); });
    }

    std::vector<std::pair<std::string, std::shared_ptr<DecodePipelineConsumer>>> consumerSnapshot() {
        std::lock_guard guard(lock_);
        return {consumers_.begin(), consumers_.end()};
    }

    // A line at the first empty pull of a run and every fiftieth after it.
    void logNilPulls(const char* kind, uint64_t streak, const std::string& distributed) {
        if (streak == 1 || streak % 50 == 0)
            logger_.info(std::string("Raw ") + kind + " appsink: " + std::to_string(streak) +
                         " nil pulls (~" + fixed(streak * 0.1, 1) + "s), " + distributed +
                         " distributed so far");
    }

    // One side's app sink reached its end: a failure for a live source, else that side is done.
    void appSinkEnded(bool video, const std::string& produced) {
        const char* kind = video ? "video" : "audio";
        if (settings_.isLive) {
            failLiveAppsinkEOS(kind, produced);
            return;
        }
        logger_.info(std::string("End of raw ") + kind + " stream reached after " + produced);
        markEOS(video);
        startEOSWatchdogIfDualContainer();
        notifyConsumersOfEOSIfBothDone();
    }

    // With split HTTP sources one side can end while the other falls silent without ending; the
    // watchdog then declares both ended so consumers are not left waiting.
    void startEOSWatchdogIfDualContainer() {
        {
            std::lock_guard guard(lock_);
            if (eosWatchdogStarted_ || eosNotifiedToConsumers_ || settings_.isLive) return;
        }
        if (options_.pacingMode == SessionPacingMode::unpacedDownload) {
            logger_.info("EOS idle watchdog disabled for unpaced download session");
            return;
        }
        const auto* http = std::get_if<HTTPStreamingSource>(&settings_.dataSourceMode);
        if (!http || (http->layout != HTTPStreamingConfig::dualContainer &&
                      http->layout != HTTPStreamingConfig::dualContainerSeekable))
            return;
        logger_.info("Starting dualContainer EOS idle watchdog (idleThreshold=" +
                     formatOffset(eosWatchdogIdleThresholdSeconds_) +
                     "s, poll=" + formatOffset(kEOSWatchdogPollIntervalSeconds) + "s)");
        std::lock_guard guard(lock_);
        eosWatchdogStarted_ = true;
        eosWatchdogThread_ = LoopThread([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->runEOSWatchdog();
        });
    }

    void runEOSWatchdog() {
        const auto poll = std::chrono::duration<double>(kEOSWatchdogPollIntervalSeconds);
        const double threshold = eosWatchdogIdleThresholdSeconds_;
        std::unique_lock guard(lock_);
        while (isRunning_ && !stopRequested_ && !eosNotifiedToConsumers_ && !consumers_.empty()) {
            const auto now = Clock::now();
            const auto idle = [&](Clock::time_point since) {
                return std::chrono::duration<double>(now - since).count() >= threshold;
            };
            const bool videoEndedAudioSilent =
                videoEOSAt_ && idle(*videoEOSAt_) && !audioPushInProgress_ && idle(lastAudioSampleAt_);
            const bool audioEndedVideoSilent =
                audioEOSAt_ && idle(*audioEOSAt_) && !videoPushInProgress_ && idle(lastVideoSampleAt_);
            if (videoEndedAudioSilent || audioEndedVideoSilent) {
                videoEOS_ = true;
                audioEOS_ = true;
                guard.unlock();
                logger_.warning(
                    "dualContainer EOS idle watchdog firing — one side EOS + other side idle >= " +
                    formatOffset(threshold) + "s");
                notifyConsumersOfEOSIfBothDone();
                return;
            }
            wake_.wait_for(guard, std::chrono::duration_cast<std::chrono::milliseconds>(poll));
        }
    }

    void markEOS(bool video) {
        std::lock_guard guard(lock_);
        (video ? videoEOS_ : audioEOS_) = true;
        auto& at = video ? videoEOSAt_ : audioEOSAt_;
        if (!at) at = Clock::now();
    }

    void notifyConsumersOfEOSIfBothDone() {
        {
            std::lock_guard guard(lock_);
            if (settings_.isLive || !videoEOS_ || !audioEOS_ || eosNotifiedToConsumers_) return;
            eosNotifiedToConsumers_ = true;
        }
        logger_.info("Both video and audio distribution loops reached EOS — notifying consumers");
        for (auto& [id, consumer] : consumerSnapshot()) {
            consumer->receiveDecodeEOS();
            logger_.debug("Sent decode EOS to consumer '" + id + "'");
        }
    }

    void failLiveAppsinkEOS(const std::string& kind, const std::string& produced) {
        const std::string message = "Live IPTV " + kind + " stream ended unexpectedly after " + produced +
                                    ". The upstream source stopped providing media.";
        {
            std::lock_guard guard(lock_);
            if (!settings_.isLive || (state_.kind != GStreamerTranscodingState::Kind::starting &&
                                      state_.kind != GStreamerTranscodingState::Kind::transcoding))
                return;
            failLocked(message);
        }
        logger_.error(message);
        closeLiveConsumerDeliveries("unexpected live EOS", false);
        for (auto& [id, consumer] : consumerSnapshot()) {
            consumer->endStream(streamError(message));
            consumer->receiveDecodeEOS();
            logger_.debug("Propagated live appsink EOS failure to consumer '" + id + "'");
        }
    }

    // ---- failures from outside and from the bus ----

    // A failure while starting or running: consumers learn why their output ends. A pipeline
    // error also ends their input (and a consumer registering later gets that end at once); an
    // external failure leaves that to the consumer's error stream.
    void failRunning(const std::string& message, const std::string& liveReason, bool endInput) {
        {
            std::lock_guard guard(lock_);
            if (state_.kind != GStreamerTranscodingState::Kind::starting &&
                state_.kind != GStreamerTranscodingState::Kind::transcoding)
                return;
            failLocked(message);
            if (endInput) eosNotifiedToConsumers_ = true;
        }
        if (!endInput) logger_.error("External feeding error: " + message);
        if (settings_.isLive) closeLiveConsumerDeliveries(liveReason, false);
        for (auto& [id, consumer] : consumerSnapshot()) {
            consumer->endStream(streamError(message));
            if (endInput) {
                consumer->receiveDecodeEOS();
                logger_.debug("Propagated decode error and EOS to consumer '" + id + "'");
            }
        }
        if (endInput) logger_.error(message);
    }

    static GstBusSyncReply busSyncHandler(GstBus*, GstMessage* message, gpointer data) {
        if (!message || !data) return GST_BUS_PASS;
        if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) self->busCallback(message);
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    void busCallback(GstMessage* message) {
        const std::string source = redactForLog(GST_MESSAGE_SRC(message) && GST_MESSAGE_SRC_NAME(message)
                                                    ? GST_MESSAGE_SRC_NAME(message)
                                                    : "Unknown");
        const bool stallSource = isVideoPathElementName(source);
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                logger_.info("End of stream from " + source);
                return;
            case GST_MESSAGE_WARNING: {
                GError* warning = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_warning(message, &warning, &debug);
                const std::string text =
                    redactForLog(warning && warning->message ? warning->message : "Unknown warning");
                logger_.warning("GST WARNING from " + source + ": " + text);
                logger_.debug("Debug info: " + redactForLog(debug ? debug : "No debug info"));
                if (stallSource)
                    logger_.info("[PLAYBACK_STALL_DIAG] bus_warning source=" + source + ", warning=" + text);
                if (warning) g_error_free(warning);
                g_free(debug);
                return;
            }
            case GST_MESSAGE_INFO: {
                GError* info = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_info(message, &info, &debug);
                logger_.info("GST INFO from " + source + ": " +
                             redactForLog(info && info->message ? info->message : "Unknown info"));
                if (info) g_error_free(info);
                g_free(debug);
                return;
            }
            case GST_MESSAGE_BUFFERING: {
                gint percent = 0;
                gst_message_parse_buffering(message, &percent);
                logger_.debug("Buffering: " + std::to_string(percent) + "%");
                return;
            }
            case GST_MESSAGE_STATE_CHANGED: {
                GstState oldState, newState, pending;
                gst_message_parse_state_changed(message, &oldState, &newState, &pending);
                if (source.find("pipeline") != std::string::npos ||
                    source.find("demux") != std::string::npos || source.find("dec") != std::string::npos)
                    logger_.debug(source + " state changed: " + gstStateName(oldState) + " -> " +
                                  gstStateName(newState));
                if (stallSource)
                    logger_.debug("[PLAYBACK_STALL_DIAG] bus_state_changed source=" + source +
                                  ", old=" + gstStateName(oldState) + ", new=" + gstStateName(newState) +
                                  ", pending=" + gstStateName(pending));
                return;
            }
            case GST_MESSAGE_QOS:
                logger_.debug("QOS message from " + source);
                if (stallSource) logger_.debug("[PLAYBACK_STALL_DIAG] bus_qos source=" + source);
                return;
            case GST_MESSAGE_ERROR:
                break;
            default:
                return;
        }
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const std::string text = redactForLog(error && error->message ? error->message : "Unknown error");
        const std::string debugText = redactForLog(debug ? debug : "No debug info");
        if (error) g_error_free(error);
        g_free(debug);
        logger_.error("GST ERROR from " + source + ": " + text);
        logger_.error("Debug info: " + debugText);
        if (stallSource)
            logger_.error("[PLAYBACK_STALL_DIAG] bus_error source=" + source + ", error=" + text);
        if (debugText != "No debug info")
            logger_.error("Decode pipeline error debug details (" + source + "): " + debugText);
        auto self = shared_from_this();
        reactOffThread(
            [self, text] { self->failRunning("Decode pipeline failed: " + text, "pipeline failure", true); });
    }

    // Reacting to a failure calls consumers and may close mailboxes: never on the streaming or
    // feeding thread that reported it. Only the first failure is reacted to.
    void reactOffThread(std::function<void()> reaction) {
        std::lock_guard guard(lock_);
        if (stopRequested_ || failureThread_.joinable()) return;
        failureThread_ = LoopThread(std::move(reaction));
    }

    // ---- pushed bytes ----

    // Pushes wait while the initial seek holds the source, and are counted while they run so that
    // the seek can wait for them.
    int pushData(const std::string& bytes, std::optional<uint64_t> byteOffset, std::optional<uint64_t> pts) {
        GstElement* source = acquireAppsrcForOperation();
        if (!source) return GST_FLOW_FLUSHING;
        GstFlowReturn flow = GST_FLOW_OK;
        if (!bytes.empty()) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
            if (!buffer) {
                logger_.error("Failed to allocate GstBuffer of size " + std::to_string(bytes.size()));
                flow = GST_FLOW_ERROR;
            } else {
                gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
                if (pts) GST_BUFFER_PTS(buffer) = *pts;
                if (byteOffset) {
                    GST_BUFFER_OFFSET(buffer) = *byteOffset;
                    GST_BUFFER_OFFSET_END(buffer) = *byteOffset + bytes.size();
                }
                flow = gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
            }
        }
        releaseAppsrcAfterOperation(source);
        return flow;
    }

    void signalEndOfStream() {
        GstElement* source = acquireAppsrcForOperation();
        if (!source) {
            logger_.debug("signalEndOfStream called but no appsrc available");
            return;
        }
        const GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(source));
        releaseAppsrcAfterOperation(source);
        if (flow != GST_FLOW_OK)
            logger_.warning("appsrc end-of-stream returned flow=" + std::string(gst_flow_get_name(flow)));
        else
            logger_.info("Signaled end-of-stream to appsrc");
    }

    GstElement* acquireAppsrcForOperation() {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return !appsrcSeekHoldActive_ || stopRequested_; });
        if (!dataSourceAppSrc_) return nullptr;
        ++appsrcOperationsInFlight_;
        return GST_ELEMENT(gst_object_ref(dataSourceAppSrc_));
    }

    void releaseAppsrcAfterOperation(GstElement* source) {
        gst_object_unref(source);
        {
            std::lock_guard guard(lock_);
            --appsrcOperationsInFlight_;
        }
        wake_.notify_all();
    }

    // ---- stop and clean-up ----

    void stop() {
        {
            std::lock_guard guard(lock_);
            stopRequested_ = true;
            isRunning_ = false;
        }
        wake_.notify_all();
        std::lock_guard lifecycle(lifecycleLock_);
        std::vector<LoopThread> loops;
        {
            std::lock_guard guard(lock_);
            if (state_.kind == GStreamerTranscodingState::Kind::stopped) {
                logger_.info("Decode session already stopped, skipping cleanup");
                return;
            }
            acceptsRegistrations_ = false;
            pendingGenerations_.clear();
            loops.push_back(std::move(videoThread_));
            loops.push_back(std::move(audioThread_));
            for (auto& thread : subtitleThreads_) loops.push_back(std::move(thread));
            subtitleThreads_.clear();
            loops.push_back(std::move(failureThread_));
            loops.push_back(std::move(probeThread_));
            loops.push_back(std::move(eosWatchdogThread_));
        }
        wake_.notify_all();
        logger_.info("[PIPELINE_LIFECYCLE] DECODE_STOPPING session=" + settings_.sessionID);
        closeLiveConsumerDeliveries("decode stopped", false);
        // The loops end within one pull time-out; one stuck in a consumer is left behind (it keeps
        // what it uses) so that stopping stays bounded.
        const auto deadline = Clock::now() + kLoopExitWait;
        for (auto& loop : loops) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!loop.finish(std::max(left, std::chrono::milliseconds(0))))
                logger_.warning(
                    "A decode distribution loop did not end in time; it is left to finish on its own");
        }
        cleanup();
        resolveProbe(HEVCProbeResult::notApplicable);
        std::lock_guard guard(lock_);
        state_ = {GStreamerTranscodingState::Kind::stopped, {}};
        logger_.info("[PIPELINE_LIFECYCLE] DECODE_STOPPED session=" + settings_.sessionID);
    }

    void stopRunning() {
        std::lock_guard guard(lock_);
        isRunning_ = false;
    }

    // Releases the pipeline and everything kept with it. The bus handler goes first, so no handler
    // outlives this object.
    void cleanup() {
        GstElement* pipeline;
        std::vector<OwnedGStreamerObjectReference> references;
        {
            std::lock_guard guard(lock_);
            pipeline = std::exchange(pipeline_, nullptr);
            if (bus_) {
                gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
                references.push_back({"bus", std::exchange(bus_, nullptr)});
            }
            if (restampPad_) {
                if (restampProbeID_) gst_pad_remove_probe(restampPad_, restampProbeID_);
                restampProbeID_ = 0;
                gst_object_unref(std::exchange(restampPad_, nullptr));
            }
            if (hlsDemuxer_) {
                if (hlsSubtitleSignalID_) g_signal_handler_disconnect(hlsDemuxer_, hlsSubtitleSignalID_);
                hlsSubtitleSignalID_ = 0;
                references.push_back({"demux", std::exchange(hlsDemuxer_, nullptr)});
            }
            if (rtspCameraSource_) {
                if (rtspPadAddedSignalID_)
                    g_signal_handler_disconnect(rtspCameraSource_, rtspPadAddedSignalID_);
                rtspPadAddedSignalID_ = 0;
                references.push_back({"camera_src", std::exchange(rtspCameraSource_, nullptr)});
            }
            if (liveHLSSourceSignalID_ && pipeline)
                g_signal_handler_disconnect(pipeline, liveHLSSourceSignalID_);
            liveHLSSourceSignalID_ = 0;
            if (rawVideoAppSink_)
                references.push_back({"raw_video_appsink", std::exchange(rawVideoAppSink_, nullptr)});
            if (rawAudioAppSink_)
                references.push_back({"raw_audio_appsink", std::exchange(rawAudioAppSink_, nullptr)});
            if (dataSourceAppSrc_)
                references.push_back({"data_source_appsrc", std::exchange(dataSourceAppSrc_, nullptr)});
            for (auto& [index, sink] : subtitleAppSinks_)
                references.push_back({"subtitle_appsink_" + std::to_string(index), sink});
            subtitleAppSinks_.clear();
        }
        std::shared_ptr<CameraRawFrameFeeder> feeder;
        {
            std::lock_guard guard(lock_);
            feeder = std::move(cameraRawFeeder_);
        }
        if (feeder) feeder->stop();
        stopRangeStreamers();
        if (liveHLSPreferenceActive_) {
            LiveHLSHTTPSourcePreference::release(logger_);
            liveHLSPreferenceActive_ = false;
        }
        if (!pipeline) {
            for (auto& reference : references) gst_object_unref(reference.pointer);
            return;
        }
        OwnedGStreamerPipelineReferences owned;
        owned.pipeline = pipeline;
        owned.additionalObjects = std::move(references);
        const auto orUnknown = [](const std::string& text) {
            return text.empty() ? std::string("unknown") : text;
        };
        owned.context = "decode session=" + settings_.sessionID +
                        ", container=" + orUnknown(metadata_.detectedContainer) +
                        ", videoCodec=" + orUnknown(metadata_.detectedVideoCodec);
        owned.logger = logger_;
        teardownOwnedPipelineReferencesWithTimeout(std::move(owned), kTeardownTimeout, kTeardownTimeout);
    }

    void releaseElements() {
        if (pipeline_ || bus_ || rawVideoAppSink_) cleanup();
    }

    void failLocked(const std::string& message) {
        state_ = {GStreamerTranscodingState::Kind::failed, message};
        acceptsRegistrations_ = false;
        pendingGenerations_.clear();
        isRunning_ = false;
    }

    void fail(const std::string& message) {
        std::lock_guard guard(lock_);
        state_ = {GStreamerTranscodingState::Kind::failed, message};
    }

    void failExternally(const std::string& message) { failRunning(message, "external failure", false); }

    void setAppsrcReadyHook(AppsrcReadyHook hook) {
        std::lock_guard guard(lock_);
        appsrcReadyHook_ = std::move(hook);
    }

    GStreamerTranscodingState state() {
        std::lock_guard guard(lock_);
        return state_;
    }
    bool isRunning() {
        std::lock_guard guard(lock_);
        return isRunning_;
    }
    uint64_t producedVideoFrames() {
        std::lock_guard guard(lock_);
        return producedVideoFrames_;
    }
    std::optional<DecodePipelineMetadata> storedMetadata() {
        std::lock_guard guard(lock_);
        return storedMetadata_;
    }
    std::optional<double> queryDurationSeconds() {
        GstElement* pipeline = nullptr;
        {
            std::lock_guard guard(lock_);
            if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
        }
        if (!pipeline) return std::nullopt;
        gint64 duration = 0;
        const bool answered = gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
        gst_object_unref(pipeline);
        if (!answered || duration < 0) return std::nullopt;
        return static_cast<double>(duration) / 1'000'000'000.0;
    }

  private:
    const DecodePipelineOptions options_;
    AppsrcReadyHook appsrcReadyHook_;
    std::shared_ptr<TrailerAudioRangeStreamer> trailerVideoStreamer_;
    std::shared_ptr<TrailerAudioRangeStreamer> trailerAudioStreamer_;
    const DecodePipelineSettings& settings_;
    AppLogger logger_;
    DetectedMediaFormat detected_;
    DecodePipelineMetadata metadata_;

    std::mutex lifecycleLock_;  // held by start() and stop()
    std::mutex lock_;
    std::condition_variable wake_;
    GStreamerTranscodingState state_;
    bool isRunning_ = false;
    bool stopRequested_ = false;
    std::optional<DecodePipelineMetadata> storedMetadata_;

    // Elements, set during start and released by cleanup().
    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    GstElement* rawVideoAppSink_ = nullptr;
    GstElement* rawAudioAppSink_ = nullptr;
    GstElement* dataSourceAppSrc_ = nullptr;
    GstElement* rtspCameraSource_ = nullptr;
    std::map<int32_t, GstElement*> subtitleAppSinks_;
    gulong rtspPadAddedSignalID_ = 0;
    gulong liveHLSSourceSignalID_ = 0;
    bool liveHLSPreferenceActive_ = false;
    std::atomic<bool> rtspVideoPadArrived_{false};

    // Consumers.
    std::map<std::string, std::shared_ptr<DecodePipelineConsumer>> consumers_;
    std::map<std::string, std::shared_ptr<LiveDecodeConsumerDelivery>> deliveries_;
    bool acceptsRegistrations_ = true;
    uint64_t nextRegistrationGeneration_ = 0;
    std::map<std::string, uint64_t> pendingGenerations_;

    // Distribution.
    LoopThread videoThread_;
    LoopThread audioThread_;
    std::vector<LoopThread> subtitleThreads_;
    LoopThread failureThread_;
    LoopThread probeThread_;
    bool distributionStarted_ = false;
    GstPad* restampPad_ = nullptr;
    gulong restampProbeID_ = 0;
    std::shared_ptr<CameraRawFrameFeeder> cameraRawFeeder_;
    bool appsrcSeekHoldActive_ = false;
    int appsrcOperationsInFlight_ = 0;
    GstElement* hlsDemuxer_ = nullptr;
    gulong hlsSubtitleSignalID_ = 0;
    std::optional<HEVCProbeResult> probeResult_;
    std::condition_variable probeResolved_;
    uint64_t producedVideoFrames_ = 0;
    std::optional<Clock::time_point> videoDistributionStartTime_;
    double backpressureSeconds_ = 0;
    double starvationSeconds_ = 0;
    bool realtimeFailureTriggered_ = false;
    bool videoEOS_ = false;
    bool audioEOS_ = false;
    bool eosNotifiedToConsumers_ = false;
    std::optional<Clock::time_point> videoEOSAt_;
    std::optional<Clock::time_point> audioEOSAt_;
    Clock::time_point lastVideoSampleAt_;
    bool videoPushInProgress_ = false;
    bool audioPushInProgress_ = false;
    bool eosWatchdogStarted_ = false;
    LoopThread eosWatchdogThread_;
    static constexpr double kEOSWatchdogPollIntervalSeconds = 0.5;
    const double eosWatchdogIdleThresholdSeconds_ = 5.0;
    Clock::time_point lastAudioSampleAt_;
    Clock::time_point pacingStartTime_;
    double pacingFirstPTS_ = 0;
    bool pacingInitialized_ = false;
    bool boostCompleted_ = false;
    double lastPTS_ = -1.0;
    uint64_t backwardJumpCount_ = 0;
    uint64_t forwardGapCount_ = 0;
    std::optional<Clock::time_point> backwardDropStartedAt_;
};

DecodePipeline::DecodePipeline(DecodePipelineOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

DecodePipeline::~DecodePipeline() {
    const auto state = impl_->state();
    if (state.kind != GStreamerTranscodingState::Kind::stopped) impl_->stop();
}

DecodePipelineMetadata DecodePipeline::start() {
    return impl_->start();
}
void DecodePipeline::stop() {
    impl_->stop();
}
void DecodePipeline::registerConsumer(std::shared_ptr<DecodePipelineConsumer> consumer,
                                      const std::string& id) {
    impl_->registerConsumer(std::move(consumer), id);
}
int DecodePipeline::deregisterConsumer(const std::string& id) {
    return impl_->deregisterConsumer(id);
}
int DecodePipeline::pushData(const std::string& bytes, std::optional<uint64_t> byteOffset,
                             std::optional<uint64_t> ptsNanoseconds) {
    return impl_->pushData(bytes, byteOffset, ptsNanoseconds);
}
void DecodePipeline::signalEndOfStream() {
    impl_->signalEndOfStream();
}
void DecodePipeline::failExternally(const std::string& message) {
    impl_->failExternally(message);
}
void DecodePipeline::setAppsrcReadyHook(AppsrcReadyHook hook) {
    impl_->setAppsrcReadyHook(std::move(hook));
}
GStreamerTranscodingState DecodePipeline::state() const {
    return impl_->state();
}
bool DecodePipeline::isRunning() const {
    return impl_->isRunning();
}
uint64_t DecodePipeline::producedVideoFrames() const {
    return impl_->producedVideoFrames();
}
std::optional<DecodePipelineMetadata> DecodePipeline::storedMetadata() const {
    return impl_->storedMetadata();
}
std::optional<double> DecodePipeline::queryDurationSeconds() const {
    return impl_->queryDurationSeconds();
}
HEVCProbeResult DecodePipeline::awaitProbeResult() {
    return impl_->awaitProbeResult();
}

}  // namespace quillmoor
