#include "media/GStreamerHLSSession.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "foundation/CancellationError.h"
#include "foundation/Text.h"
#include "media/EncodePipelineDescription.h"
#include "media/GStreamerAudioSession.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerPipelineTeardown.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaFormatDetection.h"
#include "media/MediaGLib.h"
#include "media/SilentAudio.h"

namespace quillmoor {

namespace {

constexpr double kTeardownTimeout = 5.0;
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr int kPlaylistChecks = 150;
constexpr const char* kStereoFloatCaps = "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved";
// The audio branch of a video pipeline queues without limit: hlssink2 holds a whole group of
// pictures of audio until the video's next key frame, and a bounded queue would stall the demuxer
// that feeds the video. The video queue, paced to real time, keeps the audio from running far ahead.
constexpr const char* kAudioBranchQueue = "queue max-size-time=0 max-size-buffers=0 max-size-bytes=0";
// Key frames every two seconds at 30 frames a second, so segments stay near their target length.
constexpr int kKeyframeInterval = 60;

const char* stateName(GstState state) {
    return gst_element_state_get_name(state);
}

std::string errorDescription(int code) {
    switch (code) {
        case 1:
            return "Session already started";
        case 2:
            return "GStreamer not initialized";
        case 4:
            return "Failed to set pipeline to PAUSED";
        case 5:
            return "Failed waiting for PAUSED state";
        case 6:
            return "Failed to set pipeline to PLAYING";
        default:
            return "";
    }
}

// The encoder that stands in for the hardware H.264 encoder: VA-API when the probe found it,
// otherwise x264 tuned for real time.
std::string h264EncoderStage(int32_t bitrate) {
    const std::string rate = std::to_string(bitrate);
    const std::string keys = std::to_string(kKeyframeInterval);
    const HardwareVideoEncoders& hardware = HardwareVideoEncoders::probe();
    if (!hardware.h264.empty()) return hardware.h264 + " bitrate=" + rate + " key-int-max=" + keys;
    return "x264enc bitrate=" + rate + " speed-preset=veryfast tune=zerolatency key-int-max=" + keys;
}

// The AAC encoder after the stereo float caps: avenc_aac takes them as they are, voaacenc wants
// integer samples.
std::string aacEncoderStage() {
    const auto choice = selectAACEncoder(0);
    if (!choice || choice->elementName == "avenc_aac") return "avenc_aac ! aacparse";
    return "audioconvert ! " + choice->elementName + " ! aacparse";
}

std::string sourceName(GstMessage* message) {
    if (!GST_MESSAGE_SRC(message)) return "Unknown";
    const gchar* name = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
    return name ? name : "-";
}

}  // namespace

std::string GStreamerHLSSession::outputDirectoryFor(const std::string& sessionID) {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    return (temporary / "quillmoor-hls" / sessionID).string() + "/";
}

GStreamerHLSSession::GStreamerHLSSession(std::string sessionID, std::string filePath, double startOffset,
                                         int32_t outputWidth, int32_t outputHeight, bool isAudioOnly,
                                         int32_t videoBitrate)
    : sessionID_(std::move(sessionID)),
      filePath_(std::move(filePath)),
      startOffset_(startOffset),
      outputWidth_(outputWidth),
      outputHeight_(outputHeight),
      isAudioOnly_(isAudioOnly),
      videoBitrate_(videoBitrate),
      hlsOutputDirectory_(outputDirectoryFor(sessionID_)),
      logger_(std::string(AppLogger::kSubsystem), "HLSSession[" + sessionID_.substr(0, 8) + "]") {
    logger_.debug("sessionID = " + sessionID_);
    logger_.debug("filePath = " + filePath_);
    logger_.debug("startOffset = " + formatThreeDecimals(startOffset_));
    logger_.debug("outputWidth = " + std::to_string(outputWidth_) +
                  ", outputHeight = " + std::to_string(outputHeight_));
    logger_.debug(std::string("isAudioOnly = ") + (isAudioOnly_ ? "true" : "false"));
    logger_.debug("hlsOutputDirectory = " + hlsOutputDirectory_);
}

GStreamerHLSSession::~GStreamerHLSSession() {
    std::lock_guard guard(mutex_);
    if (pipeline_ || bus_) cleanupLocked();
}

GStreamerHLSState GStreamerHLSSession::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

bool GStreamerHLSSession::isRunning() const {
    std::lock_guard guard(mutex_);
    return isRunning_;
}

void GStreamerHLSSession::failLocked(int code, const std::string& description) {
    cleanupLocked();
    state_ = {GStreamerHLSState::Kind::failed, description};
    throw GStreamerHLSSessionError(code, description);
}

HLSStartResult GStreamerHLSSession::start(std::stop_token cancel) {
    std::unique_lock lock(mutex_);
    // A second start is refused even while the first one is still waiting.
    if (state_.kind != GStreamerHLSState::Kind::starting || startCalled_)
        throw GStreamerHLSSessionError(1, errorDescription(1));
    if (!GStreamerInitializer::shared().isInitialized())
        throw GStreamerHLSSessionError(2, errorDescription(2));
    startCalled_ = true;
    logger_.info("Starting GStreamer HLS session");
    format_ = detectMediaFormat();

    std::filesystem::create_directories(hlsOutputDirectory_);
    logger_.debug("Created HLS output directory: " + hlsOutputDirectory_);

    const std::string description =
        buildPipelineString({sessionID_, filePath_, hlsOutputDirectory_, isAudioOnly_, outputWidth_,
                             outputHeight_, videoBitrate_, format_},
                            logger_);
    logger_.info("Pipeline: " + description);
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
    if (!pipeline || parseError) {
        const std::string text = std::string("Failed to create pipeline: ") +
                                 (parseError && parseError->message ? parseError->message : "Unknown error");
        if (parseError) g_error_free(parseError);
        if (pipeline) gst_object_unref(pipeline);
        state_ = {GStreamerHLSState::Kind::failed, text};
        throw GStreamerHLSSessionError(3, text);
    }
    pipeline_ = pipeline;
    bus_ = gst_element_get_bus(pipeline_);
    if (bus_) {
        logger_.debug("Setting up bus message monitoring");
        // The handler gets its own copy of the logger: it never touches the session.
        gst_bus_set_sync_handler(
            bus_, reinterpret_cast<GstBusSyncHandler>(&GStreamerHLSSession::busSyncHandler),
            new AppLogger(logger_), [](gpointer logger) { delete static_cast<AppLogger*>(logger); });
        logger_.debug("Bus sync handler installed");
    } else {
        logger_.warning("Failed to get pipeline bus for message monitoring");
    }

    const auto changeState = [&](GstState target, const char* line, int code) {
        logger_.info(line);
        const GstStateChangeReturn result = gst_element_set_state(pipeline_, target);
        logger_.debug("Set state result: " + gstStateChangeReturnName(result));
        if (result == GST_STATE_CHANGE_FAILURE) failLocked(code, errorDescription(code));
    };
    const auto waitForState = [&](const char* line) {
        logger_.debug(line);
        GstState current = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn waited =
            gst_element_get_state(pipeline_, &current, &pending, 10 * GST_SECOND);
        logger_.debug("Wait result: " + gstStateChangeReturnName(waited) +
                      ", current: " + gstStateName(current) + ", pending: " + gstStateName(pending));
        return waited;
    };
    changeState(GST_STATE_PAUSED, "Setting pipeline to PAUSED state", 4);
    if (waitForState("Waiting for PAUSED state (timeout: 10s)") == GST_STATE_CHANGE_FAILURE)
        failLocked(5, errorDescription(5));
    changeState(GST_STATE_PLAYING, "Setting pipeline to PLAYING state", 6);
    waitForState("Waiting for PLAYING state (timeout: 10s)");

    if (startOffset_ > 0) {
        const std::string offset = formatThreeDecimals(startOffset_);
        logger_.info("Performing initial seek to " + offset + "s");
        // Offsets beyond the range of a signed nanosecond count are clamped to it.
        const double nanoseconds = std::min(startOffset_ * static_cast<double>(kNanosecondsPerSecond),
                                            static_cast<double>(G_MAXINT64 / 2));
        const bool sought =
            gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                    static_cast<gint64>(nanoseconds));
        if (sought)
            logger_.info("Initial seek successful");
        else
            logger_.warning("Initial seek to " + offset + "s failed, starting from beginning");
    }
    lock.unlock();

    double duration = mediaDuration();
    if (duration <= 0) {
        logger_.debug("Duration not available yet, retrying after 200ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        duration = mediaDuration();
    }
    logger_.info("Media duration: " + formatFixedDecimals(duration, 2) + "s");

    lock.lock();
    // A stop while the lock was free wins: the session is not brought back to life.
    if (state_.kind != GStreamerHLSState::Kind::starting || !pipeline_) throw CancellationError();
    if (!format_.hasAudio) {
        try {
            SilentAudio::bound(pipeline_, startOffset_, duration);
        } catch (const std::exception& error) {
            cleanupLocked();
            state_ = {GStreamerHLSState::Kind::failed, error.what()};
            throw;
        }
    }
    isRunning_ = true;
    state_ = {GStreamerHLSState::Kind::playing, ""};
    logger_.info("GStreamer HLS pipeline started, waiting for first segment");
    lock.unlock();

    if (!waitForPlaylist(cancel)) throw CancellationError();
    return {hlsOutputDirectory_, duration};
}

bool GStreamerHLSSession::waitForPlaylist(const std::stop_token& cancel) {
    const std::filesystem::path playlist = hlsOutputDirectory_ + kPlaylistName;
    const auto stopped = [&] {
        std::lock_guard guard(mutex_);
        return state_.kind == GStreamerHLSState::Kind::stopped;
    };
    for (int check = 0; check < kPlaylistChecks; ++check) {
        std::error_code error;
        if (std::filesystem::exists(playlist, error)) {
            logger_.info("Playlist ready after ~" + formatOneDecimal(check * 0.1) + "s");
            return true;
        }
        if (check == kPlaylistChecks - 1) {
            logger_.warning("Playlist not ready after 15s, returning URL anyway");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (cancel.stop_requested() || stopped()) return false;
    }
    return true;
}

void GStreamerHLSSession::stop() {
    std::lock_guard guard(mutex_);
    if (state_.kind == GStreamerHLSState::Kind::stopped) {
        logger_.debug("Session already stopped, skipping cleanup");
        return;
    }
    logger_.info("Stopping HLS session and cleaning up resources");
    isRunning_ = false;
    cleanupLocked();
    std::error_code error;
    std::filesystem::remove_all(hlsOutputDirectory_, error);
    if (!error)
        logger_.debug("Deleted HLS output directory: " + hlsOutputDirectory_);
    else
        logger_.warning("Failed to delete HLS output directory: " + error.message());
    state_ = {GStreamerHLSState::Kind::stopped, ""};
    logger_.info("HLS session stopped and resources released");
}

void GStreamerHLSSession::cleanupLocked() {
    if (bus_) {
        // Removing the handler frees its logger copy: no callback of this pipeline runs afterwards.
        gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
        gst_object_unref(bus_);
        bus_ = nullptr;
    }
    busWatchID_ = 0;
    if (pipeline_) {
        logger_.debug("Setting pipeline to NULL state");
        // Bounded: a stuck element is quarantined instead of holding the session's lock.
        OwnedGStreamerPipelineReferences owned;
        owned.pipeline = std::exchange(pipeline_, nullptr);
        owned.context = "HLS session " + sessionID_.substr(0, 8);
        owned.logger = logger_;
        teardownOwnedPipelineReferencesWithTimeout(std::move(owned), kTeardownTimeout, kTeardownTimeout);
    }
    logger_.debug("Cleanup complete");
}

std::optional<double> GStreamerHLSSession::queryPipelineTime(bool duration) {
    GstElement* pipeline = nullptr;
    {
        std::lock_guard guard(mutex_);
        if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    }
    if (!pipeline) return std::nullopt;
    const std::optional<double> seconds = queryTimeSeconds(pipeline, duration);
    gst_object_unref(pipeline);
    return seconds;
}

double GStreamerHLSSession::mediaDuration() {
    {
        std::lock_guard guard(mutex_);
        if (cachedDuration_) return *cachedDuration_;
    }
    const double duration = queryPipelineTime(true).value_or(0);
    if (duration > 0) {
        std::lock_guard guard(mutex_);
        cachedDuration_ = duration;
    }
    return duration;
}

HLSSessionSnapshot GStreamerHLSSession::sessionSnapshot() {
    const double position = queryPipelineTime(false).value_or(0);
    return {filePath_, position, mediaDuration()};
}

HLSSourceFormat GStreamerHLSSession::detectMediaFormat() const {
    HLSSourceFormat format;
    GError* error = nullptr;
    std::unique_ptr<GstDiscoverer, GObjectUnref> discoverer(gst_discoverer_new(10 * GST_SECOND, &error));
    if (error) g_error_free(error);
    if (!discoverer) {
        logger_.warning("Failed to create discoverer, defaulting to auto/aac/2ch");
        return format;
    }
    error = nullptr;
    std::unique_ptr<GstDiscovererInfo, GObjectUnref> info(gst_discoverer_discover_uri(
        discoverer.get(), fileURI(std::filesystem::absolute(filePath_)).c_str(), &error));
    if (error) g_error_free(error);
    if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK) {
        logger_.warning("Failed to discover URI, defaulting to auto/aac/2ch");
        return format;
    }
    if (GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info.get())) {
        if (auto caps = streamCapsText(top)) logger_.info("Container caps: " + *caps);
        gst_discoverer_stream_info_unref(top);
    }
    // Only the containers with a demuxer of their own matter here; every other one is "auto".
    const std::string container = detectedContainerName(info.get(), filePath_);
    if (container == "matroska" || container == "mp4" || container == "mpeg-ts") format.container = container;
    logger_.info("Detected container: " + format.container);

    GList* audio = gst_discoverer_info_get_audio_streams(info.get());
    format.hasAudio = audio != nullptr;
    if (audio) {
        GstDiscovererStreamInfo* first = GST_DISCOVERER_STREAM_INFO(audio->data);
        if (GstCaps* caps = gst_discoverer_stream_info_get_caps(first)) {
            const std::string text = capsText(caps).value_or("");
            logger_.info("Source audio caps: " + text);
            format.audioCodec = parseAudioCodecFromCaps(text, logger_);
            int channels = 0;
            if (gst_caps_get_size(caps) > 0 &&
                gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &channels))
                format.audioChannels = channels;
            gst_caps_unref(caps);
        }
    }
    gst_discoverer_stream_info_list_free(audio);
    logger_.info("Detected audio codec: " +
                 (format.hasAudio ? format.audioCodec : std::string("none (silent track injected)")) +
                 ", channels: " + std::to_string(format.audioChannels));
    return format;
}

std::string GStreamerHLSSession::parseAudioCodecFromCaps(const std::string& caps, const AppLogger& logger) {
    // The codecs that have a decoder chain of their own; anything else is taken for AAC.
    static const std::set<std::string, std::less<>> kDecodable = {"aac",  "ac3",    "eac3", "dts", "truehd",
                                                                  "flac", "vorbis", "opus", "mp3", "mp2",
                                                                  "mp1",  "alac",   "pcm",  "wav"};
    const std::string codec = audioCodecName(caps);
    if (kDecodable.contains(codec)) return codec;
    if (text::lowercase(caps).find("dts") != std::string::npos) return "dts";
    logger.warning("Unknown audio codec in caps: " + caps + ", defaulting to aac");
    return "aac";
}

std::string GStreamerHLSSession::buildPipelineString(const HLSPipelineInputs& inputs,
                                                     const AppLogger& logger) {
    const HLSSourceFormat& format = inputs.format;
    const std::string sinkProperties =
        "location=" + quotedLaunchValue(inputs.outputDirectory + inputs.sessionID + "_%05d.ts") +
        " playlist-location=" + quotedLaunchValue(inputs.outputDirectory + kPlaylistName) +
        " max-files=0 playlist-length=10000 target-duration=2";

    const double gain = GStreamerAudioSession::downmixGain(format.audioChannels, 2).value_or(1.0);
    logger.info("Audio downmix gain: " + std::to_string(format.audioChannels) + "ch → 2ch, amplification=" +
                formatOneDecimal(gain) + " (+" + formatOneDecimal(20 * std::log10(gain)) + " dB)");
    const std::string volume = gain > 1.0 ? "volume volume=" + formatOneDecimal(gain) + " ! " : "";
    // Resampled as well as converted: the fixed 48 kHz caps cannot be met from other rates otherwise.
    const std::string stereo = std::string("audioconvert ! audioresample ! ") + kStereoFloatCaps + " ! " +
                               volume + aacEncoderStage();

    const std::string chain = audioDecoderChain(format.audioCodec, false, false).chain;
    logger.info("Audio decoder chain for codec '" + format.audioCodec + "': " + chain);
    const std::string decodedAudio = chain + " ! " + stereo;

    std::string demuxer = "decodebin";
    if (format.container == "matroska") demuxer = "matroskademux";
    if (format.container == "mp4") demuxer = "qtdemux";
    logger.info("Using demuxer: " + demuxer + " (container: " + format.container + ")");
    const bool realDemuxer = demuxer != "decodebin";

    const std::string source = "filesrc location=" + quotedLaunchValue(inputs.filePath);
    const std::string sink = "hlssink2 name=hlssink " + sinkProperties;
    if (inputs.isAudioOnly) {
        if (!realDemuxer) return source + " ! decodebin ! queue ! " + stereo + " ! " + sink;
        return source + " ! " + demuxer + " ! queue ! " + decodedAudio + " ! " + sink;
    }

    // A real demuxer's branches take its first video and first audio pad by name, so a file whose
    // audio track comes first still feeds each branch the right stream.
    std::string audioTail;
    if (!format.hasAudio)
        audioTail = SilentAudio::pipelineFragment() + " ! " + stereo;
    else if (!realDemuxer)
        audioTail = std::string("demux. ! ") + kAudioBranchQueue + " ! " + stereo;
    else
        audioTail = std::string("demux.audio_0 ! ") + kAudioBranchQueue + " ! " + decodedAudio;
    const std::string videoHead =
        realDemuxer ? source + " ! " + demuxer + " name=demux demux.video_0 ! queue ! decodebin"
                    : source + " ! decodebin name=demux demux. ! queue";
    return videoHead + " ! videoconvert ! videoscale add-borders=true ! video/x-raw,width=" +
           std::to_string(inputs.outputWidth) + ",height=" + std::to_string(inputs.outputHeight) +
           ",pixel-aspect-ratio=1/1 ! " + h264EncoderStage(inputs.videoBitrate) +
           " ! h264parse ! clocksync sync-to-first=true ! " + sink + " " + audioTail + " ! hlssink.audio";
}

int GStreamerHLSSession::busSyncHandler(GstBus*, GstMessage* message, void* userData) {
    if (!message || !userData) return GST_BUS_PASS;
    busCallback(message, *static_cast<const AppLogger*>(userData));
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void GStreamerHLSSession::busCallback(GstMessage* message, const AppLogger& logger) {
    const std::string name = sourceName(message);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            logger.info("End of stream from " + name);
            break;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            logger.error("GST ERROR from " + name + ": " +
                         (error && error->message ? error->message : "Unknown error"));
            logger.error(std::string("Debug info: ") + (debug ? debug : "No debug info"));
            if (error) g_error_free(error);
            g_free(debug);
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError* warning = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_warning(message, &warning, &debug);
            const std::string text = warning && warning->message ? warning->message : "Unknown warning";
            logger.warning("GST WARNING from " + name + ": " + text);
            if (text.find("Failed to encode") != std::string::npos || text.find("NaN") != std::string::npos ||
                text.find("Inf") != std::string::npos)
                logger.error(std::string("Audio encoding failure detected — debug: ") + (debug ? debug : ""));
            if (warning) g_error_free(warning);
            g_free(debug);
            break;
        }
        case GST_MESSAGE_STATE_CHANGED: {
            if (name.find("pipeline") == std::string::npos) break;
            GstState oldState = GST_STATE_VOID_PENDING;
            GstState newState = GST_STATE_VOID_PENDING;
            gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
            logger.debug(name + " state changed: " + stateName(oldState) + " -> " + stateName(newState));
            break;
        }
        default:
            break;
    }
}

}  // namespace quillmoor
