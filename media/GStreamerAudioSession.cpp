#include "media/GStreamerAudioSession.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cmath>

#include "foundation/CancellationError.h"
#include "media/DecodeLogRedaction.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerPipelineTeardown.h"
#include "media/GStreamerUtilities.h"
#include "media/LiveHLSHTTPSourcePreference.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

constexpr double kTeardownTimeout = 5.0;
constexpr int64_t kAACBitrate = 192000;
constexpr int64_t kPCMBitrate = 44100LL * 2 * 32;

std::string codecWord(pb::AudioCodec codec) {
    return codec == pb::AUDIO_CODEC_AAC ? "AAC" : "PCM";
}

}  // namespace

std::shared_ptr<GStreamerAudioSession> GStreamerAudioSession::create(std::string sessionID,
                                                                     std::string filePath, double startOffset,
                                                                     pb::AudioCodec outputAudioCodec,
                                                                     AudioSourceMode sourceMode,
                                                                     AudioDeliveryPacing deliveryPacing) {
    return std::shared_ptr<GStreamerAudioSession>(
        new GStreamerAudioSession(std::move(sessionID), std::move(filePath), startOffset, outputAudioCodec,
                                  std::move(sourceMode), deliveryPacing));
}

GStreamerAudioSession::GStreamerAudioSession(std::string sessionID, std::string filePath, double startOffset,
                                             pb::AudioCodec outputAudioCodec, AudioSourceMode sourceMode,
                                             AudioDeliveryPacing deliveryPacing)
    : sessionID_(std::move(sessionID)),
      filePath_(std::move(filePath)),
      requestedStartOffset_(startOffset),
      sourceMode_(std::move(sourceMode)),
      deliveryPacing_(deliveryPacing),
      outputAudioCodec_(outputAudioCodec),
      logger_(std::string(AppLogger::kSubsystem), "AudioSession[" + sessionID_.substr(0, 8) + "]") {
    logger_.debug("sessionId = " + sessionID_);
    logger_.debug("filePath = " + redactForLog(filePath_));
    logger_.debug("startOffset = " + formatOffset(startOffset));
    logger_.debug("outputAudioCodec = " + codecWord(outputAudioCodec));
    logger_.debug(std::string("deliveryPacing = ") +
                  (deliveryPacing == AudioDeliveryPacing::burst ? "burst" : "realtime"));
}

GStreamerAudioSession::~GStreamerAudioSession() {
    // The last reference can go on the pull thread itself, which cannot join itself.
    if (audioPullThread_.joinable()) {
        audioPullThread_.request_stop();
        if (audioPullThread_.get_id() == std::this_thread::get_id())
            audioPullThread_.detach();
        else
            audioPullThread_.join();
    }
    std::lock_guard guard(pipelineMutex_);
    cleanupLocked();
}

std::pair<int64_t, double> AudioStreamBufferSizing::capacity() const {
    const double frames = std::ceil((windowSeconds + safetySeconds) / std::max(frameDurationSeconds, 0.001));
    const int64_t capacity = std::max<int64_t>(
        minimumCapacity, std::min<int64_t>(maximumCapacity, static_cast<int64_t>(frames) + headroom));
    return {capacity, frames};
}

std::shared_ptr<GStreamerAudioSession::TitleStream> GStreamerAudioSession::nowPlayingTitles() {
    std::lock_guard guard(mutex_);
    if (!nowPlaying_) nowPlaying_ = std::make_shared<TitleStream>(4);
    return nowPlaying_;
}

GStreamerAudioState GStreamerAudioSession::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

void GStreamerAudioSession::markDeliveredThrough(double normalizedPTS) {
    std::lock_guard guard(mutex_);
    deliveredThroughNormalizedPTS_ = std::max(deliveredThroughNormalizedPTS_, normalizedPTS);
}

void GStreamerAudioSession::fail(const std::string& message) {
    std::lock_guard guard(mutex_);
    if (state_.kind != GStreamerAudioState::Kind::stopped)
        state_ = {GStreamerAudioState::Kind::failed, message};
}

void GStreamerAudioSession::throwIfStopped() {
    std::lock_guard guard(mutex_);
    if (state_.kind == GStreamerAudioState::Kind::stopped) throw CancellationError();
}

std::pair<std::shared_ptr<GStreamerAudioSession::InitializationStream>,
          std::shared_ptr<GStreamerAudioSession::SampleStream>>
GStreamerAudioSession::start() {
    {
        std::lock_guard guard(mutex_);
        if (state_.kind != GStreamerAudioState::Kind::starting)
            throw GStreamerAudioSessionError(1, "Session already started");
    }
    if (!GStreamerInitializer::shared().isInitialized())
        throw GStreamerAudioSessionError(2, "GStreamer not initialized");

    const AudioStreamBufferSizing sizing{5.0, 2.0, 0.024, 200, 2000, 32};
    const int64_t capacity = sizing.capacity().first;
    logger_.info("Audio stream buffer sizing: capacity=" + std::to_string(capacity) +
                 " (boostWindow=" + formatOneDecimal(sizing.windowSeconds) +
                 "s, safety=" + formatOneDecimal(sizing.safetySeconds) +
                 "s, packetDuration=" + formatThreeDecimals(sizing.frameDurationSeconds) + "s)");

    std::string container = "auto";
    std::string codecName;
    if (sourceMode_.kind == AudioSourceMode::Kind::localFile) {
        std::tie(container, codecName) = detectMediaFormat();
    } else {
        primeHTTPStreamingPlugins();
    }
    const std::string decodeStage =
        buildAudioDecodeStage(sourceMode_, filePath_, container, codecName, logger_);
    std::string description;
    pb::AudioCodec codec = pb::AUDIO_CODEC_PCM;
    if (outputAudioCodec_ == pb::AUDIO_CODEC_AAC)
        std::tie(description, codec) = buildAACPipelineString(decodeStage, logger_);
    else
        description = decodeStage + kPCMTail;

    auto initializations = std::make_shared<InitializationStream>(2);
    auto samples = std::make_shared<SampleStream>(
        deliveryPacing_ == AudioDeliveryPacing::burst ? SampleStream::kUnbounded : capacity);
    {
        std::lock_guard guard(mutex_);
        detectedContainer_ = container;
        detectedAudioCodec_ = codecName;
        effectiveOutputCodec_ = codec;
        builtPipelineString_ = description;
        initializations_ = initializations;
        audioSamples_ = samples;
    }
    logger_.info("Starting GStreamer audio session for " + codecWord(codec) + " output");
    // Radio, podcast and online addresses carry tokens: the logged text is redacted.
    logger_.info("Pipeline: " + redactForLog(description));

    try {
        setupPipelineAndPreroll(description);
        throwIfStartupTerminated();
        if (codec == pb::AUDIO_CODEC_AAC) {
            if (sourceMode_.kind == AudioSourceMode::Kind::httpRadio) {
                transitionToPlaying();
                discoverLiveNegotiatedAudioFormat();
            } else {
                discoverNegotiatedAudioFormat();
            }
        }
        performInitialSeek(description);

        double durationSeconds = 0;
        if (sourceMode_.kind != AudioSourceMode::Kind::httpRadio) {
            durationSeconds = duration();
            if (durationSeconds <= 0) {
                logger_.debug("Duration not available yet, retrying after 200ms");
                sleepFor(0.2, {});
                durationSeconds = duration();
            }
        }
        throwIfStopped();
        throwIfStartupTerminated();

        pb::StreamInitialization initialization;
        initialization.set_selected_video_codec(pb::VIDEO_CODEC_UNSPECIFIED);
        initialization.set_selected_audio_codec(codec);
        initialization.set_duration_seconds(durationSeconds);
        initialization.set_actual_start_offset_seconds(0);
        if (codec == pb::AUDIO_CODEC_AAC) {
            int rate, channels;
            {
                std::lock_guard guard(mutex_);
                rate = discoveredSampleRate_;
                channels = discoveredChannelCount_;
            }
            initialization.set_sample_rate(rate);
            initialization.set_channel_count(channels);
            initialization.set_bits_per_sample(0);
            logger_.info("Stream initialization sent: audio-only AAC " + std::to_string(rate) + "Hz " +
                         std::to_string(channels) +
                         "ch, duration=" + formatFixedDecimals(durationSeconds, 2) + "s");
        } else {
            initialization.set_sample_rate(44100);
            initialization.set_channel_count(2);
            initialization.set_bits_per_sample(32);
            logger_.info("Stream initialization sent: audio-only PCM F32LE 44100Hz stereo, duration=" +
                         formatFixedDecimals(durationSeconds, 2) + "s");
        }
        initializations->yield(std::move(initialization));

        transitionToPlaying();
        {
            std::lock_guard guard(mutex_);
            // A stop() that ran meanwhile has the last word: the session is not brought back.
            if (state_.kind == GStreamerAudioState::Kind::stopped) throw CancellationError();
            isRunning_ = true;
            state_ = {GStreamerAudioState::Kind::playing, {}};
        }
        logger_.info("GStreamer audio pipeline started successfully");
        startPullLoop();
    } catch (...) {
        initializations->finish();
        samples->finish();
        std::lock_guard guard(mutex_);
        if (initializations_ == initializations) initializations_.reset();
        if (audioSamples_ == samples) audioSamples_.reset();
        throw;
    }
    return {initializations, samples};
}

void GStreamerAudioSession::performInitialSeek(const std::string& pipelineString) {
    const double requested = requestedStartOffset_;
    const double sourceDuration = duration();
    const bool usable = requested > 0 && std::isfinite(requested);
    double target = usable ? requested : 0;
    if (usable && sourceDuration > 0 && std::isfinite(sourceDuration))
        target = std::min(requested, std::max(sourceDuration - 0.5, 0.0));
    if (target != requested)
        logger_.info("Adjusted requested initial offset from " + formatOffset(requested) + "s to " +
                     formatOffset(target) + "s using duration reported by the opened pipeline");
    if (target <= 0) return;

    bool accepted;
    {
        std::lock_guard guard(pipelineMutex_);
        if (!pipeline_) return;
        logger_.info("Performing initial seek to " + formatOffset(target) + "s");
        accepted =
            gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                    static_cast<gint64>(target * 1'000'000'000.0));
    }
    if (accepted) {
        std::lock_guard guard(mutex_);
        effectiveStartOffset_ = target;
        logger_.info("Initial seek successful");
        return;
    }
    logger_.warning("Initial seek to " + formatOffset(target) +
                    "s failed; rebuilding pipeline to start from the beginning");
    {
        std::lock_guard guard(mutex_);
        effectiveStartOffset_ = 0;
    }
    setupPipelineAndPreroll(pipelineString);
    throwIfStartupTerminated();
    if (outputAudioCodec_ == pb::AUDIO_CODEC_AAC) discoverNegotiatedAudioFormat();
}

void GStreamerAudioSession::setupPipelineAndPreroll(const std::string& pipelineString) {
    std::lock_guard pipelineGuard(pipelineMutex_);
    // Checked under the pipeline lock: once stop() has run, no pipeline is built any more.
    throwIfStopped();
    cleanupLocked();
    uint64_t generation;
    {
        std::lock_guard guard(mutex_);
        generation = ++pipelineGeneration_;
    }
    terminalSignals_.beginGeneration(generation);

    auto failWith = [&](int code, const std::string& message) {
        cleanupLocked();
        fail(message);
        return GStreamerAudioSessionError(code, message);
    };

    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(pipelineString.c_str(), &error);
    if (error) {
        const std::string message = redactForLog(takeErrorMessage(error));
        pipeline_ = parsed;
        throw failWith(3, "Failed to create pipeline: " + message);
    }
    if (!parsed) throw failWith(3, "Failed to create pipeline: Unknown error");
    pipeline_ = parsed;

    bus_ = gst_element_get_bus(pipeline_);
    if (!bus_) throw failWith(4, "Failed to get pipeline bus");
    logger_.debug("Setting up bus message monitoring");
    gst_bus_set_sync_handler(bus_,
                             reinterpret_cast<GstBusSyncHandler>(&GStreamerAudioSession::busSyncHandler),
                             new BusContext{weak_from_this(), generation},
                             [](gpointer context) { delete static_cast<BusContext*>(context); });
    logger_.debug("Bus sync handler installed");

    audioAppSink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "audiosink");
    if (!audioAppSink_) throw failWith(4, "Failed to get audio appsink");
    logger_.debug("Got audio appsink element");

    logger_.info("Setting pipeline to PAUSED state");
    const GstStateChangeReturn set = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    logger_.debug("Set state result: " + gstStateChangeReturnName(set));
    if (set == GST_STATE_CHANGE_FAILURE) throw failWith(5, "Failed to set pipeline to PAUSED");

    logger_.debug("Waiting for PAUSED state (timeout: 10s)");
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn waited = gst_element_get_state(pipeline_, &current, &pending, 10 * GST_SECOND);
    logger_.debug("Wait result: " + gstStateChangeReturnName(waited) + ", current: " + gstStateName(current) +
                  ", pending: " + gstStateName(pending));
    if (waited == GST_STATE_CHANGE_FAILURE) throw failWith(6, "Failed waiting for PAUSED state");
    const bool reached = current == GST_STATE_PAUSED || current == GST_STATE_PLAYING;
    if ((waited == GST_STATE_CHANGE_SUCCESS || waited == GST_STATE_CHANGE_NO_PREROLL) && reached) return;
    const std::string text = waited == GST_STATE_CHANGE_ASYNC
                                 ? "Audio pipeline did not reach PAUSED state within 10 seconds (current="
                                 : "Audio pipeline preroll completed without reaching PAUSED state (current=";
    throw failWith(6, text + gstStateName(current) + ", pending=" + gstStateName(pending) + ")");
}

void GStreamerAudioSession::throwIfStartupTerminated() {
    uint64_t generation;
    {
        std::lock_guard guard(mutex_);
        generation = pipelineGeneration_;
    }
    const auto terminal = terminalSignals_.terminalState(generation);
    if (!terminal) return;
    std::string message;
    if (terminal->failure)
        message = terminal->failure->message;
    else if (terminal->sawEOS)
        message = "Audio pipeline reached end of stream during startup";
    else
        return;
    {
        std::lock_guard guard(pipelineMutex_);
        cleanupLocked();
    }
    fail(message);
    throw GStreamerAudioSessionError(6, message);
}

void GStreamerAudioSession::transitionToPlaying() {
    std::lock_guard pipelineGuard(pipelineMutex_);
    throwIfStopped();
    if (!pipeline_) {
        fail("Pipeline missing before PLAYING");
        throw GStreamerAudioSessionError(7, "Pipeline missing before PLAYING");
    }
    logger_.info("Setting pipeline to PLAYING state");
    const GstStateChangeReturn set = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    logger_.debug("Set state result: " + gstStateChangeReturnName(set));
    if (set == GST_STATE_CHANGE_FAILURE) {
        cleanupLocked();
        fail("Failed to set pipeline to PLAYING");
        throw GStreamerAudioSessionError(7, "Failed to set pipeline to PLAYING");
    }
}

void GStreamerAudioSession::cleanupLocked() {
    if (bus_) {
        // Removing the handler releases its context: no callback of this pipeline starts afterwards.
        gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
        gst_object_unref(bus_);
        bus_ = nullptr;
    }
    if (pipeline_) {
        logger_.debug("Setting pipeline to NULL state");
        OwnedGStreamerPipelineReferences owned;
        owned.pipeline = std::exchange(pipeline_, nullptr);
        if (audioAppSink_)
            owned.additionalObjects.push_back({"audiosink", std::exchange(audioAppSink_, nullptr)});
        owned.context = "audio session " + sessionID_.substr(0, 8);
        owned.logger = logger_;
        teardownOwnedPipelineReferencesWithTimeout(std::move(owned), kTeardownTimeout, kTeardownTimeout);
    }
    if (audioAppSink_) {
        gst_object_unref(audioAppSink_);
        audioAppSink_ = nullptr;
    }
    logger_.debug("Cleanup complete");
}

std::optional<double> GStreamerAudioSession::queryPipelineTime(bool durationQuery) {
    GstElement* pipeline = nullptr;
    {
        std::lock_guard guard(pipelineMutex_);
        if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    }
    if (!pipeline) return std::nullopt;
    const std::optional<double> seconds = queryTimeSeconds(pipeline, durationQuery);
    gst_object_unref(pipeline);
    return seconds;
}

double GStreamerAudioSession::duration() {
    {
        std::lock_guard guard(mutex_);
        if (cachedDuration_) return *cachedDuration_;
    }
    const auto seconds = queryPipelineTime(true);
    if (!seconds) return 0;
    if (*seconds > 0) {
        std::lock_guard guard(mutex_);
        cachedDuration_ = *seconds;
    }
    return *seconds;
}

double GStreamerAudioSession::pipelinePosition() {
    return queryPipelineTime(false).value_or(0);
}

double GStreamerAudioSession::effectiveStartOffset() const {
    std::lock_guard guard(mutex_);
    return effectiveStartOffset_;
}

AudioSessionSnapshot GStreamerAudioSession::sessionSnapshot() {
    AudioSessionSnapshot snapshot;
    snapshot.filePath = filePath_;
    snapshot.duration = duration();
    std::lock_guard guard(mutex_);
    snapshot.outputCodec = effectiveOutputCodec_;
    const bool aac = effectiveOutputCodec_ == pb::AUDIO_CODEC_AAC;
    snapshot.sampleRate = aac ? discoveredSampleRate_ : 44100;
    snapshot.channelCount = aac ? discoveredChannelCount_ : 2;
    snapshot.bitrate = aac ? kAACBitrate : kPCMBitrate;
    if (deliveryPacing_ == AudioDeliveryPacing::burst) {
        snapshot.currentPosition = effectiveStartOffset_ + deliveredThroughNormalizedPTS_;
    } else {
        mutex_.unlock();
        snapshot.currentPosition = queryPipelineTime(false).value_or(0);
        mutex_.lock();
    }
    return snapshot;
}

std::optional<StreamEndOverride> GStreamerAudioSession::takeTerminalSignal() {
    return terminalSignals_.takeFailure();
}

void GStreamerAudioSession::finishStreams(bool initialization, bool samples, bool titles) {
    std::shared_ptr<InitializationStream> init;
    std::shared_ptr<SampleStream> sampleStream;
    std::shared_ptr<TitleStream> titleStream;
    {
        std::lock_guard guard(mutex_);
        if (initialization) init = std::exchange(initializations_, nullptr);
        if (samples) sampleStream = std::exchange(audioSamples_, nullptr);
        if (titles) titleStream = std::exchange(nowPlaying_, nullptr);
    }
    if (init) init->finish();
    if (sampleStream) sampleStream->finish();
    if (titleStream) titleStream->finish();
}

void GStreamerAudioSession::stop() {
    std::jthread pullThread;
    {
        std::lock_guard guard(mutex_);
        if (state_.kind == GStreamerAudioState::Kind::stopped) {
            logger_.debug("Session already stopped, skipping cleanup");
            return;
        }
        logger_.info("Stopping audio session and cleaning up GStreamer resources");
        isRunning_ = false;
        // Set first, so that a start or reconnect in progress sees it and builds nothing more.
        state_ = {GStreamerAudioState::Kind::stopped, {}};
        pullThread = std::move(audioPullThread_);
    }
    wake_.notify_all();
    if (pullThread.joinable()) {
        pullThread.request_stop();
        logger_.debug("Waiting for audio pull task to stop before cleanup");
        if (pullThread.get_id() == std::this_thread::get_id())
            pullThread.detach();
        else
            pullThread.join();
    }
    {
        std::lock_guard guard(pipelineMutex_);
        cleanupLocked();
    }
    finishStreams(true, true, true);
    logger_.info("Audio session stopped and resources released");
}

void GStreamerAudioSession::startPullLoop() {
    std::jthread previous;
    {
        std::lock_guard guard(mutex_);
        if (state_.kind == GStreamerAudioState::Kind::stopped) return;
        previous = std::move(audioPullThread_);
        // The loop holds the session while it runs; stop() ends it.
        audioPullThread_ = std::jthread(
            [self = shared_from_this()](std::stop_token stop) { self->pullAudioSamplesLoop(stop); });
    }
    // A loop that handed over to a reconnect has ended or is about to: joined outside the lock.
    if (previous.joinable() && previous.get_id() == std::this_thread::get_id()) previous.detach();
}

bool GStreamerAudioSession::sleepFor(double seconds, std::stop_token stop) {
    std::unique_lock guard(mutex_);
    return !wake_.wait_for(guard, stop, std::chrono::duration<double>(seconds),
                           [&] { return state_.kind == GStreamerAudioState::Kind::stopped; });
}

}  // namespace quillmoor
