#include "media/GStreamerBlurayTranscodingSession.h"

#include <gst/gst.h>

#include <cmath>

#include "foundation/Text.h"
#include "media/BlurayDiscReader.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

std::string fixed3(double value) {
    return formatFixedDecimals(value, 3);
}

std::string codecName(pb::AudioCodec codec) {
    return codec == pb::AUDIO_CODEC_AAC   ? "aac"
           : codec == pb::AUDIO_CODEC_PCM ? "pcm"
                                          : pb::AudioCodec_Name(codec);
}

}  // namespace

AppSrcConfig blurayTitleAppSrcConfig(const BlurayTitleSessionOptions& options) {
    AppSrcConfig config;
    config.capsString = "video/mpegts,systemstream=(boolean)true,packetsize=(int)192";
    config.demuxerElement = "tsdemux";
    if (GstElementFactory* factory = gst_element_factory_find("tsparse")) {
        config.demuxerPrefix = "tsparse";
        gst_object_unref(factory);
    }
    DetectedMediaFormat& format = config.detectedMediaFormat;
    format.container = "mpeg-ts";
    format.videoCodec = options.videoCodecName.empty() ? "h264" : text::lowercase(options.videoCodecName);
    format.audioCodec =
        options.selectedAudioCodecName.empty() ? "ac3" : text::lowercase(options.selectedAudioCodecName);
    format.audioChannels = options.sourceAudioChannels;
    format.audioSampleRate = 48000;
    format.videoWidth = options.outputWidth;
    format.videoHeight = options.outputHeight;
    format.videoFrameRate = 24.0;
    format.hasAudio = true;
    config.streamType = 0;
    config.format = 2;
    config.isLive = false;
    config.block = true;
    config.maxBytes = 16 * 1024 * 1024;
    config.useDecodebinForVideo = true;
    config.videoCapsFilter = "video/x-h264;video/x-h265;video/mpeg;video/x-vc1;video/x-wmv";
    config.audioCapsFilter =
        "audio/x-ac3;audio/x-eac3;audio/x-dts;audio/x-true-hd;audio/x-private1-lpcm;audio/x-lpcm;audio/mpeg";
    return config;
}

std::shared_ptr<GStreamerBlurayTranscodingSession> GStreamerBlurayTranscodingSession::create(
    BlurayTitleSessionOptions options) {
    auto session = std::shared_ptr<GStreamerBlurayTranscodingSession>(
        new GStreamerBlurayTranscodingSession(std::move(options)));
    // The feed starts pushing only once the decode pipeline has made its appsrc, so that the
    // start of the title is not refused by a pipeline that is still being built.
    session->decodePipeline_->setAppsrcReadyHook(
        [weak = std::weak_ptr<GStreamerBlurayTranscodingSession>(session)](
            GstElement* appsrc) -> std::optional<std::string> {
            if (auto self = weak.lock()) {
                std::lock_guard guard(self->mutex_);
                if (self->appsrc_) gst_object_unref(self->appsrc_);
                self->appsrc_ = GST_ELEMENT(gst_object_ref(appsrc));
            }
            return std::nullopt;
        });
    return session;
}

namespace {

DecodePipelineOptions decodeOptions(const BlurayTitleSessionOptions& options) {
    DecodePipelineOptions decode;
    decode.settings.sessionID = options.sessionID + "-decode";
    decode.settings.dataSourceMode = blurayTitleAppSrcConfig(options);
    decode.settings.videoTrackIndex = options.videoTrackIndex;
    decode.settings.audioTrackIndex = options.audioTrackIndex;
    decode.startOffset = 0;  // the disc reader seeks, not the decoder
    decode.pacingMode = SessionPacingMode::realtimeInteractive;
    return decode;
}

}  // namespace

GStreamerBlurayTranscodingSession::GStreamerBlurayTranscodingSession(BlurayTitleSessionOptions options)
    : options_(std::move(options)),
      logger_(std::string(AppLogger::kSubsystem), "BDMVSession[" + options_.sessionID.substr(0, 8) + "]"),
      decodePipeline_(std::make_shared<DecodePipeline>(decodeOptions(options_))) {
    const pb::AudioCodec negotiated =
        options_.selectedOutputAudioCodec == pb::AUDIO_CODEC_AAC && isAACEncoderAvailable()
            ? pb::AUDIO_CODEC_AAC
            : pb::AUDIO_CODEC_PCM;
    EncodePipelineOptions encode;
    encode.sessionID = options_.sessionID;
    encode.codecPreference = options_.codecPreference;
    encode.targetBitrate = options_.targetBitrate;
    encode.outputWidth = options_.outputWidth;
    encode.outputHeight = options_.outputHeight;
    encode.quality = options_.quality;
    encode.pacingMode = options_.pacingMode;
    encode.requestedAudioCodecPreference = pb::AUDIO_CODEC_PREFERENCE_UNSPECIFIED;
    encode.selectedOutputAudioCodec = negotiated;
    encode.startOffset = options_.startOffset;
    encode.usesExternalAppSrcTimeline = true;
    encode.losslessDeliveryRequired = options_.losslessDeliveryRequired;
    encodePipeline_ = std::make_shared<EncodePipeline>(encode);

    logger_.debug("sessionID = " + options_.sessionID);
    logger_.debug("discPath = " + options_.discPath +
                  ", titleIndex = " + std::to_string(options_.titleIndex));
    logger_.debug("videoTrackIndex = " + std::to_string(options_.videoTrackIndex) +
                  ", audioTrackIndex = " + std::to_string(options_.audioTrackIndex));
    if (!options_.selectedAudioCodecName.empty())
        logger_.debug("selectedAudioCodec = " + options_.selectedAudioCodecName);
    logger_.debug("selectedOutputAudioCodec = " + codecName(options_.selectedOutputAudioCodec) +
                  " → negotiated=" + codecName(negotiated));
    logger_.debug("codecPreference = " + pb::CodecPreference_Name(options_.codecPreference) +
                  ", targetBitrate = " + std::to_string(options_.targetBitrate) +
                  ", startOffset = " + formatOffset(options_.startOffset));
    logger_.debug("outputWidth = " + std::to_string(options_.outputWidth) + ", outputHeight = " +
                  std::to_string(options_.outputHeight) + ", quality = " + formatOffset(options_.quality));
}

GStreamerBlurayTranscodingSession::~GStreamerBlurayTranscodingSession() {
    if (feedingThread_.joinable()) {
        feedingThread_.request_stop();
        if (feedingThread_.get_id() == std::this_thread::get_id())
            feedingThread_.detach();
        else
            feedingThread_.join();
    }
    if (appsrc_) gst_object_unref(appsrc_);
}

EncodeOutputStreams GStreamerBlurayTranscodingSession::start() {
    logger_.info("Starting BDMV transcoding session for disc: " + options_.discPath +
                 ", title: " + std::to_string(options_.titleIndex));
    if (options_.videoTrackIndex > 0 || options_.audioTrackIndex > 0)
        logger_.warning(
            "BDMV stream selection uses tsdemux auto-linking by media type (requested videoTrackIndex=" +
            std::to_string(options_.videoTrackIndex) +
            ", audioTrackIndex=" + std::to_string(options_.audioTrackIndex) +
            "); track matching is best-effort when multiple streams share the same codec.");
    auto facade = std::make_shared<TranscodingSessionFacade>(options_.sessionID, decodePipeline_,
                                                             encodePipeline_, options_.discPath);
    {
        std::lock_guard guard(mutex_);
        facade_ = facade;
    }
    startFeedingLoop();
    return facade->start();
}

void GStreamerBlurayTranscodingSession::startFeedingLoop() {
    std::lock_guard guard(mutex_);
    feedingDone_ = false;
    // The thread holds the session while it feeds; stop() ends it.
    feedingThread_ = std::jthread([self = shared_from_this()](std::stop_token stop) {
        self->feed(stop);
        std::lock_guard done(self->mutex_);
        self->feedingDone_ = true;
        self->changed_.notify_all();
    });
}

void GStreamerBlurayTranscodingSession::stop() {
    std::jthread feeder;
    std::shared_ptr<TranscodingSessionFacade> facade;
    {
        std::lock_guard guard(mutex_);
        feeder = std::move(feedingThread_);
        facade = facade_;
    }
    if (feeder.joinable()) {
        feeder.request_stop();
        // A push blocked in a full appsrc returns once the decode pipeline stops: give the feeder
        // a moment to end on its own, then stop the pipelines, which releases such a push.
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(2), [&] { return feedingDone_; });
        const bool ended = feedingDone_;
        guard.unlock();
        if (!ended && facade) facade->stop();
        if (feeder.get_id() == std::this_thread::get_id())
            feeder.detach();
        else
            feeder.join();
        logger_.debug("BDMV feeding task cancelled and awaited");
        if (!ended) return;
    }
    if (facade) facade->stop();
}

double GStreamerBlurayTranscodingSession::playbackPositionSeconds() {
    std::shared_ptr<TranscodingSessionFacade> facade;
    {
        std::lock_guard guard(mutex_);
        facade = facade_;
    }
    if (!facade) return 0;
    return facade->currentPlaybackPosition().currentPosition;
}

double GStreamerBlurayTranscodingSession::currentPositionSeconds() {
    {
        std::lock_guard guard(mutex_);
        if (!facade_) return 0;
    }
    return encodePipeline_->endPosition().queriedPositionSeconds;
}

GStreamerTranscodingState GStreamerBlurayTranscodingSession::pipelineState() {
    bool started = false;
    {
        std::lock_guard guard(mutex_);
        started = facade_ != nullptr;
    }
    return started ? encodePipeline_->state() : decodePipeline_->state();
}

bool GStreamerBlurayTranscodingSession::pause(std::chrono::milliseconds duration, std::stop_token stop) {
    std::unique_lock guard(mutex_);
    changed_.wait_for(guard, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

bool GStreamerBlurayTranscodingSession::waitForAppsrc(std::stop_token stop) {
    // Bytes pushed before the appsrc has started are discarded when it starts: the feed waits
    // until the pipeline has made its appsrc and brought it to PAUSED.
    while (true) {
        GstElement* appsrc = nullptr;
        {
            std::lock_guard guard(mutex_);
            if (appsrc_) appsrc = GST_ELEMENT(gst_object_ref(appsrc_));
        }
        if (appsrc) {
            GstState current = GST_STATE_VOID_PENDING;
            gst_element_get_state(appsrc, &current, nullptr, 0);
            gst_object_unref(appsrc);
            if (current >= GST_STATE_PAUSED) return true;
        }
        const auto kind = decodePipeline_->state().kind;
        if (kind == GStreamerTranscodingState::Kind::stopped ||
            kind == GStreamerTranscodingState::Kind::failed)
            return false;
        if (!pause(std::chrono::milliseconds(5), stop)) return false;
    }
}

void GStreamerBlurayTranscodingSession::feed(std::stop_token stop) {
    const std::string& disc = options_.discPath;
    const std::string title = std::to_string(options_.titleIndex);
    auto reader = BlurayDiscReader::open(disc);
    if (!reader) {
        decodePipeline_->failExternally("Failed to open BlurayDiscReader at: " + disc);
        return;
    }
    reader->titles(120);
    if (!reader->selectTitle(options_.titleIndex)) {
        decodePipeline_->failExternally("Failed to select title " + title);
        return;
    }
    if (options_.startOffset > 0 && !positionAndPrescan(*reader, stop)) return;

    if (!waitForAppsrc(stop)) return;
    uint64_t pushed = 0;
    int flushing = 0;
    while (!stop.stop_requested()) {
        const std::string bytes = reader->read(static_cast<int64_t>(kChunkBytes));
        if (stop.stop_requested()) return;
        if (bytes.empty()) {
            if (pushed > 0) {
                decodePipeline_->signalEndOfStream();
                logger_.info("End of BDMV stream signaled to appsrc");
            } else {
                decodePipeline_->failExternally(
                    "Blu-ray read returned no data before any transport stream payload was produced (disc=" +
                    disc + ", title=" + title + ")");
            }
            return;
        }
        const auto pts =
            static_cast<uint64_t>(static_cast<double>(reader->currentTimeTicks()) / 90000.0 * 1e9);
        // A chunk refused while the pipeline flushes is pushed again: dropping it would lose the
        // start of the title or a stretch after a flush.
        while (true) {
            const auto began = std::chrono::steady_clock::now();
            const int flow = decodePipeline_->pushData(bytes, std::nullopt, pts);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (took > 1.0)
                logger_.warning("BDMV appsrc push blocked for " + fixed3(took) + "s (chunk=" +
                                std::to_string(pushed + 1) + ", bytes=" + std::to_string(bytes.size()) + ")");
            if (flow == GST_FLOW_OK) {
                ++pushed;
                flushing = 0;
                if (pushed <= 3 || pushed % 500 == 0)
                    logger_.info("BDMV feed chunk #" + std::to_string(pushed) + ": pushed " +
                                 std::to_string(bytes.size()) + " bytes to appsrc (readerTime=" +
                                 fixed3(static_cast<double>(reader->currentTimeTicks()) / 90000.0) + "s)");
                break;
            }
            if (flow == GST_FLOW_EOS) {
                logger_.info("BDMV appsrc push reported EOS after " + std::to_string(pushed) + " chunks");
                return;
            }
            if (flow != GST_FLOW_FLUSHING) {
                decodePipeline_->failExternally("appsrc push failed for BDMV session " + options_.sessionID +
                                                ": flow=" + std::to_string(flow) +
                                                " chunk=" + std::to_string(pushed + 1) +
                                                " bytes=" + std::to_string(bytes.size()));
                return;
            }
            const int consecutive = flushing + 1;
            if (flushing < 3 || consecutive % 100 == 0)
                logger_.warning("BDMV appsrc push returned flushing flow=" + std::to_string(flow) +
                                " (consecutive=" + std::to_string(consecutive) + "); retrying");
            if (consecutive >= kFlushingLimit) {
                const auto kind = decodePipeline_->state().kind;
                if (kind == GStreamerTranscodingState::Kind::starting ||
                    kind == GStreamerTranscodingState::Kind::transcoding)
                    decodePipeline_->failExternally(
                        "BDMV appsrc remained in flushing state for too long (consecutive=" +
                        std::to_string(consecutive) + ", chunk=" + std::to_string(pushed + 1) + ")");
                return;
            }
            flushing = consecutive;
            if (!pause(std::chrono::milliseconds(10), stop)) return;
        }
    }
}

bool GStreamerBlurayTranscodingSession::positionAndPrescan(BlurayDiscReader& reader, std::stop_token stop) {
    const std::string title = std::to_string(options_.titleIndex);
    const double offset = options_.startOffset;
    const int64_t position = reader.seek(offset);
    if (position < 0) {
        decodePipeline_->failExternally("Failed to seek Blu-ray title " + title + " to " + fixed3(offset) +
                                        "s");
        return false;
    }
    const double readerTimeAtSeek = static_cast<double>(reader.currentTimeTicks()) / 90000.0;
    logger_.info("BDMV seek applied: requested=" + fixed3(offset) +
                 "s, tellTime=" + fixed3(readerTimeAtSeek) + "s, bytePosition=" + std::to_string(position));

    M2TSPTSDiagnostics diagnostics;
    diagnostics.videoCodecName = options_.videoCodecName;
    diagnostics.videoPID = options_.videoPID;
    diagnostics.audioPID = options_.audioPID;
    while (!stop.stop_requested() && diagnostics.chunksScanned < diagnostics.maxChunksToScan &&
           !(diagnostics.firstPTSByPID.count(options_.audioPID) && diagnostics.firstVideoIDRPTSTicks)) {
        const std::string bytes = reader.read(static_cast<int64_t>(kChunkBytes));
        if (bytes.empty()) break;
        scanM2TSForPESPTS(bytes, diagnostics, logger_);
    }
    logM2TSDiagnosticsSummary(diagnostics, readerTimeAtSeek, offset, logger_);
    applyAlignment(diagnostics);
    if (reader.seek(offset) < 0) {
        decodePipeline_->failExternally("Failed to re-seek Blu-ray title " + title + " to " + fixed3(offset) +
                                        "s after pre-scan");
        return false;
    }
    return !stop.stop_requested();
}

void GStreamerBlurayTranscodingSession::applyAlignment(const M2TSPTSDiagnostics& d) {
    auto seconds = [](std::optional<uint64_t> ticks) -> std::optional<double> {
        if (!ticks) return std::nullopt;
        return static_cast<double>(*ticks) / 90000.0;
    };
    auto find = [&](uint16_t pid) -> std::optional<uint64_t> {
        auto found = d.firstPTSByPID.find(pid);
        return found == d.firstPTSByPID.end() ? std::nullopt : std::optional(found->second);
    };
    const auto audioTicks = find(options_.audioPID);
    if (!audioTicks) return;
    const auto videoTicks = find(options_.videoPID);
    const double a = *seconds(audioTicks);
    const auto v = seconds(videoTicks);
    const auto i = seconds(d.firstVideoIDRPTSTicks);
    auto shown = [](std::optional<double> value, const char* placeholder) {
        return value ? fixed3(*value) + "s" : std::string(placeholder);
    };
    logger_.info("BDMV A/V alignment: firstVideo=" + shown(v, "n/a") + ", IDR=" + shown(i, "not found") +
                 ", audio=" + fixed3(a) +
                 "s, streamGap(IDR-audio)=" + shown(i ? std::optional(*i - a) : std::nullopt, "n/a") +
                 ", streamGap(video-audio)=" + shown(v ? std::optional(*v - a) : std::nullopt, "n/a"));
    auto ticksText = [](std::optional<uint64_t> ticks, std::optional<double> value) {
        return ticks ? std::to_string(*ticks) + " (" + formatFixedDecimals(*value, 6) + "s)"
                     : std::string("nil (nil)");
    };
    logger_.debug("BDMV pre-scan PTS: audioTicks=" + ticksText(audioTicks, a) + ", videoTicks=" +
                  ticksText(videoTicks, v) + ", idrTicks=" + ticksText(d.firstVideoIDRPTSTicks, i) +
                  ", video-audio=" + (v ? formatFixedDecimals(*v - a, 6) + "s" : std::string("nil")) +
                  ", IDR-audio=" + (i ? formatFixedDecimals(*i - a, 6) + "s" : std::string("nil")));
    std::optional<double> streamDomainOffset;
    std::optional<double> preIDRGap;
    if (v) {
        streamDomainOffset = *v - a;
        logger_.info("BDMV stream domain offset: " + formatFixedDecimals(*streamDomainOffset, 6) +
                     "s (firstVideo=" + formatFixedDecimals(*v, 6) +
                     "s - audio=" + formatFixedDecimals(a, 6) + "s)");
        if (i && *i - *v > 0) {
            preIDRGap = *i - *v;
            logger_.info("BDMV pre-IDR video gap: " + fixed3(*preIDRGap) + "s (" +
                         std::to_string(static_cast<long>(std::round(*preIDRGap / 0.042))) +
                         " frames at 23.976fps)");
        }
    }
    if (streamDomainOffset) encodePipeline_->setDiscTitleTimeline(preIDRGap, streamDomainOffset);
    if (i && *i - a > 0.05)
        logger_.info("BDMV audio alignment offset (diagnostic): " + fixed3(*i - a) + "s (IDR=" + fixed3(*i) +
                     "s, audio=" + fixed3(a) + "s)");
    if (!i)
        logger_.warning(
            "BDMV pre-scan did NOT find IDR keyframe after " + std::to_string(d.chunksScanned) +
            " chunks (~" + std::to_string(d.chunksScanned * kChunkBytes / 1048576) +
            "MB). Video gate inactive — pre-IDR corrupt frames will not be dropped, and A/V alignment "
            "will be incorrect (videoRelativeOffset ≈ 0).");
}

}  // namespace quillmoor
