#include "media/NativeRemuxV2SegmentRun.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

#include "foundation/CancellationError.h"
#include "library/FileAccessProvider.h"
#include "media/FragmentedMp4HlsSink.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"
#include "media/ProviderPullSource.h"

namespace quillmoor {

namespace {

constexpr const char* kQueue = "queue max-size-time=0 max-size-buffers=0 max-size-bytes=0";
constexpr int64_t kConversionBitrate = 384000;
// Cue times are whole milliseconds; a unit within half of one of a bound counts as on it.
constexpr uint64_t kBoundSlackNs = 500'000;
// The reader reads a little past the stop, so every stream shows a unit at or after it.
constexpr uint64_t kReaderOverrunNs = GST_SECOND;

uint64_t nanoseconds(double seconds) {
    return seconds <= 0 ? 0 : static_cast<uint64_t>(std::llround(seconds * 1e9));
}

std::string textOf(GstMessage* message) {
    return std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " + errorMessageText(message);
}

}  // namespace

NativeRemuxV2SegmentRun::NativeRemuxV2SegmentRun(std::string runID, NativeRemuxSourceInput sourceInput,
                                                 pb::NativeSourceMediaCharacteristics source,
                                                 pb::VideoTrackInfo videoTrack, pb::AudioTrackInfo audioTrack,
                                                 NativeRemuxHLSAudioOutput audioOutput,
                                                 NativeRemuxHLSSessionConfiguration configuration)
    : runID_(std::move(runID)),
      sourceInput_(std::move(sourceInput)),
      source_(std::move(source)),
      videoTrack_(std::move(videoTrack)),
      audioTrack_(std::move(audioTrack)),
      audioOutput_(std::move(audioOutput)),
      configuration_(std::move(configuration)),
      hasAudio_(audioTrack_.index() >= 0 && !audioTrack_.codec().empty() && audioTrack_.codec() != "silence"),
      silentAudio_(audioTrack_.codec() == "silence"),
      logger_(std::string(AppLogger::kSubsystem), "NativeRemuxV2Run[" + runID_.substr(0, 8) + "]") {
    outputDirectory_ =
        configuration_.outputDirectory
            ? *configuration_.outputDirectory
            : (std::filesystem::temp_directory_path() / "quillmoor-native-remux-v2" / runID_ / "").string();
    // Building the descriptions checks the codecs once, before anything runs.
    (void)readerDescription();
    (void)writerDescription();
}

NativeRemuxV2SegmentRun::~NativeRemuxV2SegmentRun() {
    cleanup(false);
}

void NativeRemuxV2SegmentRun::fail(int code, const std::string& message) {
    throw NativeRemuxHLSError(code, message);
}

// MARK: - Descriptions

std::string NativeRemuxV2SegmentRun::readerDescription() const {
    const auto parser = NativeRemuxHLSSupport::videoParserElementName(videoTrack_.codec());
    if (!parser)
        throw NativeRemuxHLSError(10, "Unsupported native remux-HLS video codec: " + videoTrack_.codec());
    std::string video;
    if (*parser == "h264parse") {
        video = "h264parse ! video/x-h264,stream-format=(string)avc,alignment=(string)au";
    } else if (*parser == "h265parse") {
        const auto format =
            NativeRemuxHLSSupport::cleanedName(videoTrack_.hevc_sample_entry()) == "hev1" ? "hev1" : "hvc1";
        video =
            std::string("h265parse ! video/x-h265,stream-format=(string)") + format + ",alignment=(string)au";
    } else {
        video = "av1parse ! video/x-av1,stream-format=(string)obu-stream,alignment=(string)tu";
    }
    const std::string sourcePart =
        sourceInput_.isProvider() ? "appsrc name=remux_source stream-type=2 format=2 is-live=false"
                                  : "filesrc location=" + quotedLaunchValue(sourceInput_.localPath.string());
    std::string description = sourcePart + " ! matroskademux name=demux demux.video_" +
                              std::to_string(videoTrack_.index()) + " ! " + kQueue + " ! " + video +
                              " ! appsink name=video_sink sync=false max-buffers=0";
    if (!hasAudio_) return description;
    std::string audio;
    if (audioOutput_.isPassthrough()) {
        if (audioOutput_.codec == "aac") {
            audio = "aacparse ! audio/mpeg,mpegversion=(int)4,stream-format=(string)raw";
        } else if (audioOutput_.codec == "ac3" || audioOutput_.codec == "eac3") {
            audio = "ac3parse";
        } else {
            throw NativeRemuxHLSError(
                11, "Unsupported native remux-HLS passthrough audio codec: " + audioTrack_.codec());
        }
    } else {
        const auto encoder = selectAACEncoder(kConversionBitrate);
        if (!encoder)
            throw NativeRemuxHLSError(18, "Native remux-HLS audio conversion requires an AAC encoder");
        const int rate =
            nearestStandardSampleRate(audioTrack_.sample_rate() > 0 ? audioTrack_.sample_rate() : 48000);
        const int channels = audioTrack_.channel_count() < 1 ? 2 : std::min(audioTrack_.channel_count(), 2);
        audio = "decodebin ! audioconvert ! audioresample ! audioconvert ! audio/x-raw,format=" +
                encoder->inputFormat + ",rate=" + std::to_string(rate) +
                ",channels=" + std::to_string(channels) + ",layout=interleaved ! " +
                encoder->pipelineSegment +
                " ! aacparse ! audio/mpeg,mpegversion=(int)4,stream-format=(string)raw";
    }
    return description + " demux.audio_" + std::to_string(audioTrack_.index()) + " ! " + kQueue + " ! " +
           audio + " ! appsink name=audio_sink sync=false max-buffers=0";
}

std::string NativeRemuxV2SegmentRun::writerDescription() const {
    auto sink = [&](const std::string& stream, const char* playlist) {
        const auto path = [&](const std::string& name) {
            return quotedLaunchValue((std::filesystem::path(outputDirectory_) / name).string());
        };
        return "mp4mux fragment-duration=1000 streamable=true ! " + std::string(kFragmentedMp4HlsSinkName) +
               " name=" + stream + "hls location=" + path(stream + "_%05d.m4s") +
               " init-location=" + path(stream + "_init_%05d.mp4") + " playlist-location=" + path(playlist) +
               " target-duration=" + std::to_string(configuration_.targetDurationSeconds) + " sync=false";
    };
    const auto parser = NativeRemuxHLSSupport::videoParserElementName(videoTrack_.codec());
    const std::string timestamper = parser == "h264parse"   ? " ! h264timestamper"
                                    : parser == "h265parse" ? " ! h265timestamper"
                                                            : "";
    std::string description = "appsrc name=video_src format=time is-live=false max-bytes=0" + timestamper +
                              " ! " + sink("video", videoPlaylistName);
    if (hasAudio_ && configuration_.emitsAudioRendition) {
        description += " appsrc name=audio_src format=time is-live=false max-bytes=0 ! " +
                       sink("audio", audioPlaylistName);
    } else if (silentAudio_) {
        const auto encoder = selectAACEncoder(kConversionBitrate);
        if (!encoder)
            throw NativeRemuxHLSError(18, "Native remux-HLS audio conversion requires an AAC encoder");
        // 1024-sample buffers at 48 kHz, enough to cover the segment.
        const auto buffers =
            std::max<int64_t>(1, static_cast<int64_t>(std::ceil(silentSeconds_ * 48000 / 1024)));
        description +=
            " audiotestsrc wave=silence samplesperbuffer=1024 num-buffers=" + std::to_string(buffers) +
            " ! audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved ! audioconvert ! "
            "audio/x-raw,format=" +
            encoder->inputFormat + " ! " + encoder->pipelineSegment +
            " ! aacparse ! audio/mpeg,mpegversion=(int)4,stream-format=(string)raw ! " +
            sink("audio", audioPlaylistName);
    }
    return description;
}

// MARK: - Start

void NativeRemuxV2SegmentRun::start(double startOffsetSeconds, double stopOffsetSeconds,
                                    std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (started_) fail(3, "Native remux-HLS session already started");
    started_ = true;
    if (!GStreamerInitializer::shared().isInitialized()) fail(4, "GStreamer is not initialized");
    if (!registerFragmentedMp4HlsSink())
        fail(5, "Failed to create native remux-HLS pipeline: HLS segmenter missing");
    std::filesystem::create_directories(outputDirectory_);

    auto build = [&](const std::string& description) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (!pipeline || error) {
            if (pipeline) gst_object_unref(pipeline);
            fail(5, "Failed to create native remux-HLS pipeline: " + takeErrorMessage(error));
        }
        return pipeline;
    };
    silentSeconds_ = std::max(0.0, stopOffsetSeconds - startOffsetSeconds);
    if (silentAudio_) {
        // The silent track starts with the segment and needs no transfer.
        progress_.firstAudioNs = nanoseconds(startOffsetSeconds);
        progress_.audioEnded = true;
    }
    reader_ = build(readerDescription());
    writer_ = build(writerDescription());
    videoSink_ = gst_bin_get_by_name(GST_BIN(reader_), "video_sink");
    audioSink_ = gst_bin_get_by_name(GST_BIN(reader_), "audio_sink");
    videoSource_ = gst_bin_get_by_name(GST_BIN(writer_), "video_src");
    audioSource_ = gst_bin_get_by_name(GST_BIN(writer_), "audio_src");

    if (sourceInput_.isProvider()) {
        GstElement* element = gst_bin_get_by_name(GST_BIN(reader_), "remux_source");
        if (sourceInput_.fileSizeBytes <= 0) {
            gst_object_unref(element);
            throw ProviderPullSourceError();
        }
        try {
            auto reader = sourceInput_.provider->makeFileReader(sourceInput_.providerPath);
            providerPullSource_ = std::make_unique<ProviderPullSource>(
                std::move(reader), sourceInput_.fileSizeBytes, element, logger_);
            providerPullSource_->attach();
        } catch (...) {
            gst_object_unref(element);
            throw;
        }
        gst_object_unref(element);
    }

    requestedStartSeconds_ = std::max(0.0, startOffsetSeconds - 1);
    const uint64_t startNs = nanoseconds(startOffsetSeconds);
    const uint64_t stopNs = nanoseconds(stopOffsetSeconds);
    lock.unlock();

    if (gst_element_set_state(reader_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(reader_, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
        checkBuses();
        std::lock_guard failed(mutex_);
        fail(7, progress_.failure.value_or("Failed waiting for native remux-HLS pipeline PAUSED state"));
    }
    const auto flags =
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE);
    if (!gst_element_seek(reader_, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                          static_cast<gint64>(nanoseconds(requestedStartSeconds_)), GST_SEEK_TYPE_SET,
                          static_cast<gint64>(stopNs + kReaderOverrunNs))) {
        fail(20, "Native remux-HLS bridge reader seek failed");
    }
    gst_element_get_state(reader_, nullptr, nullptr, 10 * GST_SECOND);
    if (gst_element_set_state(writer_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_set_state(reader_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail(8, "Failed to set native remux-HLS pipeline to PLAYING");
    }
    lock.lock();
    transferThread_ =
        std::jthread([this, startNs, stopNs](std::stop_token token) { transfer(token, startNs, stopNs); });
    lock.unlock();
    waitUntil([](const Progress& progress) { return progress.writerEnded; },
              configuration_.bridgeStartupTimeout, stop, "startup");
}

// MARK: - Transfer

void NativeRemuxV2SegmentRun::transfer(std::stop_token stop, uint64_t startNs, uint64_t stopNs) {
    while (!stop.stop_requested()) {
        bool videoEnded = false;
        bool audioEnded = false;
        {
            std::lock_guard lock(mutex_);
            if (progress_.failure) return;
            videoEnded = progress_.videoEnded;
            audioEnded = progress_.audioEnded;
        }
        if (videoEnded && audioEnded) return;
        bool moved = false;
        if (!videoEnded) moved |= moveVideo(startNs, stopNs);
        if (!audioEnded) moved |= moveAudio(startNs, stopNs);
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool NativeRemuxV2SegmentRun::moveVideo(uint64_t startNs, uint64_t stopNs) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(videoSink_), 0);
    if (!sample) {
        if (gst_app_sink_is_eos(GST_APP_SINK(videoSink_))) endStream(videoSource_, false);
        return false;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        {
            std::lock_guard lock(mutex_);
            if (!progress_.landingNs) progress_.landingNs = pts;
        }
        if (pts + kBoundSlackNs >= stopNs) {
            endStream(videoSource_, false);
        } else if (pts + kBoundSlackNs >= startNs) {
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                if (!progress_.firstVideoNs) {
                    progress_.firstVideoNs = pts;
                    first = true;
                }
            }
            if (first) gst_app_src_set_caps(GST_APP_SRC(videoSource_), gst_sample_get_caps(sample));
            GstBuffer* copy = gst_buffer_copy(buffer);
            GST_BUFFER_PTS(copy) = pts > startNs ? pts - startNs : 0;
            // The writer's timestamper derives decode times from the re-based presentation times.
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            gst_app_src_push_buffer(GST_APP_SRC(videoSource_), copy);
        }
    }
    gst_sample_unref(sample);
    return true;
}

bool NativeRemuxV2SegmentRun::moveAudio(uint64_t startNs, uint64_t stopNs) {
    if (!audioSink_) {
        endStream(nullptr, true);
        return false;
    }
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(audioSink_), 0);
    if (!sample) {
        if (gst_app_sink_is_eos(GST_APP_SINK(audioSink_))) endStream(audioSource_, true);
        return false;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
    if (!configuration_.emitsAudioRendition) {
        // Packed audio: the raw access units are kept; ownership is decided by their packer.
        NativeRemuxV2PackedAudioSample harvested;
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            harvested.data.assign(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
        if (GST_CLOCK_TIME_IS_VALID(pts)) harvested.pts = pts;
        harvested.channelCount = NativeRemuxV2PackedDolby::channelCount(sample);
        {
            std::lock_guard lock(mutex_);
            if (progress_.harvestedBytes + static_cast<int64_t>(harvested.data.size()) <= kHarvestByteLimit) {
                progress_.harvestedBytes += static_cast<int64_t>(harvested.data.size());
                if (GST_CLOCK_TIME_IS_VALID(pts) && pts + kBoundSlackNs >= startNs && !progress_.firstAudioNs)
                    progress_.firstAudioNs = pts;
                progress_.harvested.push_back(std::move(harvested));
            }
        }
        if (GST_CLOCK_TIME_IS_VALID(pts) && pts + kBoundSlackNs >= stopNs) endStream(nullptr, true);
    } else if (GST_CLOCK_TIME_IS_VALID(pts)) {
        if (pts + kBoundSlackNs >= stopNs) {
            endStream(audioSource_, true);
        } else if (pts + kBoundSlackNs >= startNs) {
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                if (!progress_.firstAudioNs) {
                    progress_.firstAudioNs = pts;
                    first = true;
                }
            }
            if (first) gst_app_src_set_caps(GST_APP_SRC(audioSource_), gst_sample_get_caps(sample));
            GstBuffer* copy = gst_buffer_copy(buffer);
            GST_BUFFER_PTS(copy) = pts > startNs ? pts - startNs : 0;
            GST_BUFFER_DTS(copy) = GST_BUFFER_PTS(copy);
            gst_app_src_push_buffer(GST_APP_SRC(audioSource_), copy);
        }
    }
    gst_sample_unref(sample);
    return true;
}

void NativeRemuxV2SegmentRun::endStream(GstElement* appsrc, bool audio) {
    {
        std::lock_guard lock(mutex_);
        bool& ended = audio ? progress_.audioEnded : progress_.videoEnded;
        if (ended) return;
        ended = true;
    }
    if (appsrc) gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
}

// MARK: - Waiting

void NativeRemuxV2SegmentRun::checkBuses() {
    for (GstElement* pipeline : {reader_, writer_}) {
        if (!pipeline) continue;
        GstBus* bus = gst_element_get_bus(pipeline);
        while (GstMessage* message = gst_bus_pop_filtered(
                   bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
            std::lock_guard lock(mutex_);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                if (!progress_.failure) progress_.failure = textOf(message);
            } else if (pipeline == writer_) {
                progress_.writerEnded = true;
            }
            gst_message_unref(message);
        }
        gst_object_unref(bus);
    }
}

void NativeRemuxV2SegmentRun::waitUntil(const std::function<bool(const Progress&)>& done, double timeout,
                                        std::stop_token stop, const char* what) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, timeout)));
    while (true) {
        if (stop.stop_requested()) throw CancellationError();
        checkBuses();
        {
            std::lock_guard lock(mutex_);
            if (progress_.failure) {
                if (std::string(what) == "drain") {
                    fail(36, "Native remux-HLS bridge failed before its audio drained after " +
                                 std::to_string(progress_.harvested.size()) +
                                 " harvested audio sample(s): " + *progress_.failure);
                }
                fail(13, *progress_.failure);
            }
            if (done(progress_)) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                if (std::string(what) == "drain") {
                    fail(37, "Native remux-HLS bridge audio did not drain within " +
                                 formatThreeDecimals(timeout) +
                                 "s: videoEOS=" + (progress_.videoEnded ? "true" : "false") +
                                 " audioEOS=" + (progress_.audioEnded ? "true" : "false") +
                                 " harvested=" + std::to_string(progress_.harvested.size()));
                }
                fail(14, "Native remux-HLS did not produce startup media resource(s): video.m3u8");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void NativeRemuxV2SegmentRun::waitForBridgeAudioDrain(std::stop_token stop) {
    waitUntil([](const Progress& progress) { return progress.videoEnded && progress.audioEnded; },
              configuration_.bridgeStartupTimeout, stop, "drain");
}

// MARK: - State

double NativeRemuxV2SegmentRun::effectiveStartOffsetSeconds() {
    std::lock_guard lock(mutex_);
    return progress_.firstVideoNs ? double(*progress_.firstVideoNs) / 1e9 : NAN;
}

std::optional<NativeRemuxV2SeekLanding> NativeRemuxV2SegmentRun::bridgeSeekLanding() {
    std::lock_guard lock(mutex_);
    if (!started_ || !progress_.landingNs || !progress_.firstVideoNs) return std::nullopt;
    NativeRemuxV2SeekLanding landing;
    landing.requestedStartSeconds = requestedStartSeconds_;
    landing.landingSeconds = double(*progress_.landingNs) / 1e9;
    landing.drained = progress_.videoEnded && progress_.audioEnded;
    landing.firstPushedVideoSeconds = double(*progress_.firstVideoNs) / 1e9;
    if (progress_.firstAudioNs) landing.firstPushedAudioSeconds = double(*progress_.firstAudioNs) / 1e9;
    return landing;
}

std::vector<NativeRemuxV2PackedAudioSample> NativeRemuxV2SegmentRun::harvestedAudioSamples() {
    std::lock_guard lock(mutex_);
    return progress_.harvested;
}

bool NativeRemuxV2SegmentRun::isPlaylistComplete(const std::string& name) {
    checkBuses();
    std::lock_guard lock(mutex_);
    return progress_.writerEnded && (name == videoPlaylistName || name == audioPlaylistName);
}

void NativeRemuxV2SegmentRun::cleanup(bool removeOutputDirectory) {
    if (transferThread_.joinable()) {
        transferThread_.request_stop();
        transferThread_.join();
    }
    std::lock_guard lock(mutex_);
    for (GstElement* pipeline : {reader_, writer_}) {
        if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    if (providerPullSource_) {
        providerPullSource_->detach();
        providerPullSource_.reset();
    }
    for (GstElement** element :
         {&videoSink_, &audioSink_, &videoSource_, &audioSource_, &reader_, &writer_}) {
        if (*element) gst_object_unref(*element);
        *element = nullptr;
    }
    progress_.harvested.clear();
    progress_.harvestedBytes = 0;
    if (removeOutputDirectory) {
        std::error_code ignored;
        std::filesystem::remove_all(outputDirectory_, ignored);
    }
}

}  // namespace quillmoor
