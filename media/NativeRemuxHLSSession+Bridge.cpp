// The seek bridge of a remux session: a start anywhere but the very beginning of the source, or a
// bounded range. A reader pipeline seeks in the source and ends in two appsinks; a writer pipeline
// starts with two appsrcs and writes the HLS files; a thread of the session moves encoded access
// units between them with their times re-based so the written media starts at zero.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "foundation/DecimalText.h"
#include "media/FragmentedMp4HlsSink.h"
#include "media/NativeRemuxHLSBridgeTiming.h"
#include "media/NativeRemuxHLSSession.h"
#include "media/SilentAudio.h"

namespace quillmoor {

namespace {

using namespace NativeRemuxHLSBridgeTiming;

struct SampleRelease {
    void operator()(GstSample* sample) const {
        if (sample) gst_sample_unref(sample);
    }
};
using SampleRef = std::unique_ptr<GstSample, SampleRelease>;

// A reference held on an element for as long as a step uses it; the session's cleanup may drop
// its own meanwhile.
class ElementRef {
  public:
    explicit ElementRef(GstElement* element)
        : element_(element ? GST_ELEMENT(gst_object_ref(element)) : nullptr) {}
    ~ElementRef() {
        if (element_) gst_object_unref(element_);
    }
    ElementRef(const ElementRef&) = delete;
    ElementRef& operator=(const ElementRef&) = delete;
    GstElement* get() const { return element_; }

  private:
    GstElement* element_;
};

[[noreturn]] void fail(int code, const std::string& message) {
    throw NativeRemuxHLSError(code, message);
}

std::string fixed3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// (PTS, DTS) of a sample's buffer; none for both without a buffer.
std::pair<uint64_t, uint64_t> sampleTimes(GstSample* sample) {
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    if (!buffer) return {kNone, kNone};
    return {GST_BUFFER_PTS(buffer), GST_BUFFER_DTS(buffer)};
}

uint64_t sampleLandingTime(GstSample* sample) {
    const auto [pts, dts] = sampleTimes(sample);
    return landingTime(pts, dts);
}

// The "channels" value of a sample's caps when positive.
std::optional<int> sampleChannelCount(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
    int channels = 0;
    if (!gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &channels) || channels < 1)
        return std::nullopt;
    return channels;
}

constexpr uint64_t kInitialPullTimeoutNs = 100000000;
constexpr auto kInitialSampleDeadline = std::chrono::seconds(20);
constexpr int64_t kHarvestLimitBytes = 67108864;
constexpr double kProgressLogIntervalSeconds = 15;

}  // namespace

struct NativeRemuxHLSSession::InitialBridgeSamples {
    SampleRef video;
    SampleRef audio;
    uint64_t timelineBase = 0;
};

// MARK: - Start

void NativeRemuxHLSSession::startBridge(double startOffsetSeconds, std::optional<double> stopOffsetSeconds,
                                        uint64_t generation, std::unique_lock<std::mutex>& lock) {
    const std::string seekRefusal =
        "Native remux-HLS bridge could not seek source to " + fixed3(startOffsetSeconds) + "s";
    if (subtitleTrack_) {
        const std::string message =
            "Native remux-HLS seek restart with selected subtitles is not supported yet.";
        recordFailure(message);
        fail(19, message);
    }
    // Offsets that do not fit GStreamer's signed nanosecond positions cannot be sought to.
    if (!isSeekableOffset(startOffsetSeconds) ||
        (stopOffsetSeconds && !isSeekableOffset(*stopOffsetSeconds))) {
        recordFailure(seekRefusal);
        fail(24, seekRefusal);
    }
    registerFragmentedMp4HlsSink();
    const auto readerDescription = bridgeReaderPipelineDescription();
    const auto writerDescription = bridgeWriterPipelineDescription();
    logger_.info("Native remux-HLS bridge starting: requestedOffset=" + fixed3(startOffsetSeconds) +
                 "s reader=" + readerDescription + " writer=" + writerDescription);

    auto parse = [&](const std::string& description, int code, const char* what) -> GstElement* {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (pipeline && !error) return pipeline;
        const std::string message = error && error->message ? error->message : "Unknown error";
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        recordFailure(message);
        fail(code, what + message);
    };
    GstElement* reader = parse(readerDescription, 20, "Failed to create native remux-HLS bridge reader: ");
    GstElement* writer = nullptr;
    try {
        writer = parse(writerDescription, 21, "Failed to create native remux-HLS bridge writer: ");
    } catch (...) {
        gst_object_unref(reader);
        throw;
    }
    readerPipeline_ = reader;
    writerPipeline_ = writer;
    setupBus(readerPipeline_, false);
    setupBus(writerPipeline_, true);
    bindBridgeElements(readerPipeline_, writerPipeline_);
    attachProviderSourceIfNeeded(readerPipeline_, generation, lock);
    ensureNotTornDown(generation);

    if (gst_element_set_state(readerPipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        fail(22, "Failed to set native remux-HLS bridge reader to PAUSED");
    {
        // The session stays usable (a stop may come) while the reader prerolls.
        ElementRef held(readerPipeline_);
        lock.unlock();
        const auto result = gst_element_get_state(held.get(), nullptr, nullptr, 10 * GST_SECOND);
        lock.lock();
        ensureNotTornDown(generation);
        if (result == GST_STATE_CHANGE_FAILURE) {
            // The bin fails its state change before the error that caused it reaches the bus
            // handler on the streaming thread: give that error a moment to be recorded.
            auto failure = currentFailureLocked();
            for (int attempt = 0; !failure && attempt < 50; ++attempt) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                lock.lock();
                failure = currentFailureLocked();
            }
            fail(23, failure.value_or("Failed waiting for native remux-HLS bridge reader PAUSED state"));
        }
    }

    // No accurate seek: the reader lands on a key frame, and the first video sample tells where.
    const auto plan = seekPlan(startOffsetSeconds, stopOffsetSeconds);
    bool sought = false;
    if (plan.bounded) {
        bridgeReaderRequestedStartSeconds_ = plan.targetSeconds;
        bridgeStartGateNs_ = plan.window.startGateNs;
        bridgeBoundedStopNs_ = plan.window.boundedStopNs;
        auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
        if (plan.snapAfter) flags = GstSeekFlags(flags | GST_SEEK_FLAG_SNAP_AFTER);
        sought = gst_element_seek(readerPipeline_, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                                  static_cast<gint64>(plan.targetNs), GST_SEEK_TYPE_SET,
                                  static_cast<gint64>(plan.seekStopNs));
    } else {
        sought = gst_element_seek_simple(readerPipeline_, GST_FORMAT_TIME,
                                         GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                         static_cast<gint64>(plan.targetNs));
    }
    if (!sought) {
        recordFailure(seekRefusal);
        fail(24, seekRefusal);
    }
    if (audioTrack_.codec() == "silence") {
        try {
            SilentAudio::bound(readerPipeline_, startOffsetSeconds,
                               stopOffsetSeconds ? *stopOffsetSeconds + 1.0 : source_.duration_seconds());
        } catch (const SilentAudio::BoundError& error) {
            recordFailure(error.what());
            throw;
        }
    }
    if (gst_element_set_state(readerPipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail(25, currentFailureLocked().value_or("Failed to set native remux-HLS bridge reader to PLAYING"));

    auto initial = collectInitialBridgeSamples(generation, lock);
    ensureNotTornDown(generation);
    configureBridgeCaps(initial.video.get(), initial.audio.get());
    effectiveStartOffsetSeconds_ = double(initial.timelineBase) / 1e9;
    playlistStartOffsetSeconds_ = 0;
    if (gst_element_set_state(writerPipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail(26, currentFailureLocked().value_or("Failed to set native remux-HLS bridge writer to PLAYING"));
    bridgeFirstPushedVideoNs_ = sampleLandingTime(initial.video.get());
    if (initial.audio) bridgeFirstPushedAudioNs_ = sampleLandingTime(initial.audio.get());

    pushBridgeSample(initial.video.get(), requireBridgeElement(videoAppSrc_, "video_src"),
                     initial.timelineBase, lock);
    if (initial.audio && audioAppSrc_)
        pushBridgeSample(initial.audio.get(), audioAppSrc_, initial.timelineBase, lock);
    ensureNotTornDown(generation);

    if (bridgeTask_.joinable()) {
        bridgeTask_.request_stop();
        retiredBridgeTasks_.push_back(std::move(bridgeTask_));
    }
    bridgeTask_ =
        std::jthread([weakSession = weak_from_this(), base = initial.timelineBase](
                         std::stop_token stopToken) { runBridgeLoop(weakSession, base, stopToken); });

    waitForStartupResources(configuration_.bridgeStartupSegmentCount,
                            configuration_.bridgeStartupDurationSeconds, configuration_.bridgeStartupTimeout,
                            generation, lock);
    finishStart(configuration_.emitsAudioRendition);
    std::string ready = "Native remux-HLS bridge ready: requestedOffset=" + fixed3(startOffsetSeconds) +
                        "s effectiveStartOffset=" + fixed3(effectiveStartOffsetSeconds_) + "s";
    if (bridgeReaderLandingNs_)
        ready += " readerLanded=" + fixed3(double(*bridgeReaderLandingNs_) / 1e9) + "s";
    logger_.info(ready);
}

NativeRemuxHLSSession::InitialBridgeSamples NativeRemuxHLSSession::collectInitialBridgeSamples(
    uint64_t generation, std::unique_lock<std::mutex>& lock) {
    const ElementRef videoSink(requireBridgeElement(videoAppSink_, "videosink"));
    const ElementRef audioSink(requireBridgeElement(audioAppSink_, "audiosink"));
    const bool audioNeeded = configuration_.emitsAudioRendition;
    const auto deadline = std::chrono::steady_clock::now() + kInitialSampleDeadline;
    InitialBridgeSamples samples;
    auto endedBefore = [](const char* kind) {
        fail(32, std::string("Native remux-HLS bridge reached end of stream before producing an initial ") +
                     kind + " sample");
    };
    while (true) {
        const bool complete = samples.video && (!audioNeeded || samples.audio);
        if (std::chrono::steady_clock::now() >= deadline && !complete)
            fail(32, "Native remux-HLS bridge did not produce initial encoded audio/video samples");
        if (complete) break;
        ensureNotTornDown(generation);
        if (auto failure = currentFailureLocked()) fail(13, *failure);
        const Window window{bridgeStartGateNs_, bridgeBoundedStopNs_};
        if (!samples.video) {
            SampleRef sample(pullBridgeSample(videoSink.get(), kInitialPullTimeoutNs, lock));
            if (sample) {
                const auto [pts, dts] = sampleTimes(sample.get());
                // The landing is where the reader arrived, whether or not the gate lets the sample in.
                if (!bridgeReaderLandingNs_ && isValid(landingTime(pts, dts)))
                    bridgeReaderLandingNs_ = landingTime(pts, dts);
                if (admitsInitialSample(window, true, pts, dts)) samples.video = std::move(sample);
            }
        }
        if (audioNeeded && !samples.audio) {
            SampleRef sample(pullBridgeSample(audioSink.get(), kInitialPullTimeoutNs, lock));
            if (sample) {
                const auto [pts, dts] = sampleTimes(sample.get());
                if (admitsInitialSample(window, false, pts, dts)) samples.audio = std::move(sample);
            }
        }
        if (!samples.video && gst_app_sink_is_eos(GST_APP_SINK(videoSink.get()))) endedBefore("video");
        if (audioNeeded && !samples.audio && gst_app_sink_is_eos(GST_APP_SINK(audioSink.get())))
            endedBefore("audio");
    }
    const auto [videoPts, videoDts] = sampleTimes(samples.video.get());
    const auto [audioPts, audioDts] = sampleTimes(samples.audio.get());
    const auto base = timelineBase(videoPts, videoDts, audioNeeded, audioPts, audioDts);
    if (!base) fail(33, "Native remux-HLS bridge initial samples did not have valid timestamps");
    samples.timelineBase = *base;
    return samples;
}

void NativeRemuxHLSSession::configureBridgeCaps(GstSample* videoSample, GstSample* audioSample) {
    configureBridgeAppSrcCaps(videoSample, videoAppSrc_, "video");
    if (!audioAppSrc_) return;
    if (!audioSample)
        fail(37, "Native remux-HLS bridge first audio sample is unavailable for caps configuration");
    configureBridgeAppSrcCaps(audioSample, audioAppSrc_, "audio");
}

void NativeRemuxHLSSession::configureBridgeAppSrcCaps(GstSample* sample, GstElement* appSrc,
                                                      const std::string& label) {
    if (!appSrc)
        fail(36, "Native remux-HLS bridge " + label + " appsrc is unavailable before caps configuration");
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps) fail(37, "Native remux-HLS bridge first " + label + " sample did not include caps");
    gst_app_src_set_caps(GST_APP_SRC(appSrc), caps);
    if (gchar* text = gst_caps_to_string(caps)) {
        logger_.info("Native remux-HLS bridge " + label + " caps: " + text);
        g_free(text);
    }
}

void NativeRemuxHLSSession::bindBridgeElements(GstElement* reader, GstElement* writer) {
    GstElement* found[4] = {};
    auto release = [&] {
        for (auto* element : found) {
            if (element) gst_object_unref(element);
        }
    };
    struct Lookup {
        GstElement* pipeline;
        const char* name;
        int code;
        const char* message;
    } lookups[] = {
        {reader, "videosink", 27, "Native remux-HLS bridge reader missing videosink"},
        {reader, "audiosink", 28, "Native remux-HLS bridge reader missing audiosink"},
        {writer, "video_src", 29, "Native remux-HLS bridge writer missing video_src"},
        {writer, "audio_src", 30, "Native remux-HLS bridge writer missing audio_src"},
    };
    for (size_t i = 0; i < 4; ++i) {
        found[i] = gst_bin_get_by_name(GST_BIN(lookups[i].pipeline), lookups[i].name);
        // Only the audio source may be missing, and only without an audio rendition.
        if (!found[i] && (i < 3 || configuration_.emitsAudioRendition)) {
            release();
            fail(lookups[i].code, lookups[i].message);
        }
    }
    videoAppSink_ = found[0];
    audioAppSink_ = found[1];
    videoAppSrc_ = found[2];
    audioAppSrc_ = found[3];
}

GstElement* NativeRemuxHLSSession::requireBridgeElement(GstElement* element, const char* name) {
    if (!element) fail(31, std::string("Native remux-HLS bridge element unavailable: ") + name);
    return element;
}

// MARK: - Loop

// Runs on the bridge thread. The session is held only for one pass at a time, so a session its
// owners let go ends the loop instead of being kept alive by it.
void NativeRemuxHLSSession::runBridgeLoop(std::weak_ptr<NativeRemuxHLSSession> weakSession,
                                          uint64_t timelineBase, std::stop_token stopToken) {
    NativeRemuxHLSBridgeProgress progress{1, 1, std::chrono::system_clock::now()};
    while (!stopToken.stop_requested()) {
        BridgePassOutcome outcome;
        {
            const auto session = weakSession.lock();
            if (!session) return;
            outcome = session->runBridgePass(timelineBase, progress, stopToken);
        }
        if (outcome == BridgePassOutcome::ended) return;
        if (outcome == BridgePassOutcome::idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

NativeRemuxHLSSession::BridgePassOutcome NativeRemuxHLSSession::runBridgePass(
    uint64_t timelineBase, NativeRemuxHLSBridgeProgress& progress, const std::stop_token& stopToken) {
    std::unique_lock lock(actor_);
    if (auto failure = currentFailureLocked()) {
        handleBridgeFailure(*failure);
        return BridgePassOutcome::ended;
    }
    bool moved = false;
    if (videoAppSink_ && videoAppSrc_)
        moved |= runBridgeStep(videoAppSink_, videoAppSrc_, true, timelineBase, progress, stopToken, lock);
    if (configuration_.emitsAudioRendition) {
        if (audioAppSink_ && audioAppSrc_)
            moved |=
                runBridgeStep(audioAppSink_, audioAppSrc_, false, timelineBase, progress, stopToken, lock);
    } else if (audioAppSink_) {
        const ElementRef sink(audioAppSink_);
        SampleRef sample(pullBridgeSample(sink.get(), 0, lock));
        if (sample) {
            harvestBridgeAudioSample(sample.get());
            ++progress.audioSamples;
            moved = true;
        }
    }
    if (!bridgeVideoEOSSignaled_ && videoAppSink_ && gst_app_sink_is_eos(GST_APP_SINK(videoAppSink_))) {
        signalBridgeEOS(videoAppSrc_, "video", lock);
        bridgeVideoEOSSignaled_ = true;
    }
    if (!bridgeAudioEOSSignaled_ && audioAppSink_ && gst_app_sink_is_eos(GST_APP_SINK(audioAppSink_))) {
        signalBridgeEOS(audioAppSrc_, "audio", lock);
        bridgeAudioEOSSignaled_ = true;
    }
    if (bridgeVideoEOSSignaled_ && bridgeAudioEOSSignaled_) {
        logger_.info("Native remux-HLS bridge reached source EOS: videoSamples=" +
                     std::to_string(progress.videoSamples) +
                     " audioSamples=" + std::to_string(progress.audioSamples));
        return BridgePassOutcome::ended;
    }
    logBridgeProgressIfNeeded(progress);
    return moved ? BridgePassOutcome::moved : BridgePassOutcome::idle;
}

// One video or audio sample from the reader to the writer. Returns whether a sample was moved
// (pushed, or dropped outside the bounded range).
bool NativeRemuxHLSSession::runBridgeStep(GstElement* appSink, GstElement* appSrc, bool video,
                                          uint64_t timelineBase, NativeRemuxHLSBridgeProgress& progress,
                                          const std::stop_token& stopToken,
                                          std::unique_lock<std::mutex>& lock) {
    const ElementRef sink(appSink);
    const ElementRef source(appSrc);
    SampleRef sample(pullBridgeSample(sink.get(), 0, lock));
    if (!sample || stopToken.stop_requested()) return false;
    const auto [pts, dts] = sampleTimes(sample.get());
    if (!admitsSample({bridgeStartGateNs_, bridgeBoundedStopNs_}, video, pts, dts)) return true;
    try {
        pushBridgeSample(sample.get(), source.get(), timelineBase, lock);
    } catch (const NativeRemuxHLSError& error) {
        handleBridgeFailure(std::string("Native remux-HLS bridge ") + (video ? "video" : "audio") +
                            " push failed: " + error.what());
        return false;
    }
    ++(video ? progress.videoSamples : progress.audioSamples);
    return true;
}

// MARK: - Sample transfer

// The blocking GStreamer calls run with the session's lock let go, each holding its own
// reference on its element, so a stop or a resource request is served meanwhile.
GstSample* NativeRemuxHLSSession::pullBridgeSample(GstElement* appSink, uint64_t timeoutNs,
                                                   std::unique_lock<std::mutex>& lock) {
    const ElementRef sink(appSink);
    lock.unlock();
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), timeoutNs);
    lock.lock();
    return sample;
}

void NativeRemuxHLSSession::pushBridgeSample(GstSample* sample, GstElement* appSrc, uint64_t timelineBase,
                                             std::unique_lock<std::mutex>& lock) {
    // A deep copy, so the reader's buffer keeps its own times.
    GstBuffer* original = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstBuffer* copy = original ? gst_buffer_copy_deep(original) : nullptr;
    if (!copy) fail(34, "Native remux-HLS bridge could not copy encoded sample");
    GST_BUFFER_PTS(copy) = rebased(GST_BUFFER_PTS(copy), timelineBase);
    GST_BUFFER_DTS(copy) = rebased(GST_BUFFER_DTS(copy), timelineBase);
    GST_BUFFER_OFFSET(copy) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END(copy) = GST_BUFFER_OFFSET_NONE;
    const ElementRef source(appSrc);
    lock.unlock();
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(source.get()), copy);
    lock.lock();
    if (flow != GST_FLOW_OK) fail(35, "appsrc push returned flow=" + std::to_string(static_cast<int>(flow)));
}

void NativeRemuxHLSSession::harvestBridgeAudioSample(GstSample* sample) {
    if (harvestedAudioByteCount_ >= kHarvestLimitBytes) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return;
    NativeRemuxV2PackedAudioSample entry;
    const uint64_t time = landingTime(GST_BUFFER_PTS(buffer), GST_BUFFER_DTS(buffer));
    if (isValid(time)) entry.pts = time;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    if (map.size == 0) {
        gst_buffer_unmap(buffer, &map);
        return;
    }
    entry.data.assign(reinterpret_cast<const char*>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
    harvestedAudioByteCount_ += static_cast<int64_t>(entry.data.size());
    entry.channelCount = sampleChannelCount(sample);
    harvestedAudioSamples_.push_back(std::move(entry));
}

void NativeRemuxHLSSession::signalBridgeEOS(GstElement* appSrc, const std::string& label,
                                            std::unique_lock<std::mutex>& lock) {
    if (!appSrc) return;
    const ElementRef source(appSrc);
    lock.unlock();
    const GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
    lock.lock();
    if (flow != GST_FLOW_OK) {
        logger_.warning("Native remux-HLS bridge " + label +
                        " appsrc EOS returned flow=" + std::to_string(static_cast<int>(flow)));
    }
}

void NativeRemuxHLSSession::logBridgeProgressIfNeeded(NativeRemuxHLSBridgeProgress& progress) {
    const auto now = std::chrono::system_clock::now();
    if (std::chrono::duration<double>(now - progress.lastLogAt).count() < kProgressLogIntervalSeconds) return;
    progress.lastLogAt = now;
    logger_.debug("Native remux-HLS bridge progress: videoSamples=" + std::to_string(progress.videoSamples) +
                  " audioSamples=" + std::to_string(progress.audioSamples));
}

void NativeRemuxHLSSession::handleBridgeFailure(const std::string& message) {
    if (state_.kind == NativeRemuxHLSState::Kind::stopped) return;
    pipelineFailureMessage_ = message;
    state_ = {NativeRemuxHLSState::Kind::failed, message};
    logger_.error("Native remux-HLS bridge failed: " + message);
}

// MARK: - Bounded ranges

std::optional<NativeRemuxHLSBridgeSeekLanding> NativeRemuxHLSSession::bridgeSeekLanding() {
    std::lock_guard lock(actor_);
    if (!bridgeReaderRequestedStartSeconds_ || !bridgeReaderLandingNs_ || !bridgeFirstPushedVideoNs_)
        return std::nullopt;
    NativeRemuxHLSBridgeSeekLanding landing;
    landing.requestedStartSeconds = *bridgeReaderRequestedStartSeconds_;
    landing.landedStartSeconds = double(*bridgeReaderLandingNs_) / 1e9;
    landing.endOfStreamSignaled = bridgeVideoEOSSignaled_ && bridgeAudioEOSSignaled_;
    landing.firstPushedVideoSeconds = double(*bridgeFirstPushedVideoNs_) / 1e9;
    if (bridgeFirstPushedAudioNs_) landing.firstPushedAudioSeconds = double(*bridgeFirstPushedAudioNs_) / 1e9;
    return landing;
}

void NativeRemuxHLSSession::waitForBridgeAudioDrain() {
    std::unique_lock lock(actor_);
    if (!bridgeTask_.joinable()) return;
    const double timeout = configuration_.bridgeStartupTimeout;
    const auto began = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    while (elapsed() < timeout) {
        if (bridgeVideoEOSSignaled_ && bridgeAudioEOSSignaled_) return;
        if (auto failure = currentFailureLocked()) {
            fail(36, "Native remux-HLS bridge failed before its audio drained (" +
                         std::to_string(harvestedAudioSamples_.size()) +
                         " access unit(s) collected): " + *failure);
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.lock();
    }
    fail(37, "Native remux-HLS bridge audio did not drain within " + formatOffset(timeout) +
                 "s (video EOS=" + (bridgeVideoEOSSignaled_ ? "true" : "false") +
                 " audio EOS=" + (bridgeAudioEOSSignaled_ ? "true" : "false") + ", " +
                 std::to_string(harvestedAudioSamples_.size()) + " access unit(s) collected)");
}

std::vector<NativeRemuxV2PackedAudioSample> NativeRemuxHLSSession::harvestedAudioSamples() {
    std::lock_guard lock(actor_);
    return harvestedAudioSamples_;
}

void NativeRemuxHLSSession::joinRetiredBridgeTasks(std::unique_lock<std::mutex>& lock) {
    if (retiredBridgeTasks_.empty()) return;
    auto tasks = std::move(retiredBridgeTasks_);
    retiredBridgeTasks_.clear();
    lock.unlock();
    for (auto& task : tasks) {
        // The last owner may let the session go on the bridge thread itself.
        if (task.get_id() == std::this_thread::get_id())
            task.detach();
        else if (task.joinable())
            task.join();
    }
    lock.lock();
}

}  // namespace quillmoor
