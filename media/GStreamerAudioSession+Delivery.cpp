#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cmath>
#include <cstring>

#include "foundation/CancellationError.h"
#include "media/GStreamerAudioSession.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

constexpr GstClockTime kPullTimeout = 100'000'000;
constexpr int kStallPulls = 300;

}  // namespace

struct GStreamerAudioSession::PullState {
    double startupBoostDurationSeconds = 0;
    bool startupBoostCompleted = false;
    uint64_t startupBoostSamplesEmitted = 0;
    bool payloadIsAAC = false;
    int bytesPerSample = 0;
    int channels = 2;
    int bytesPerFrame = 0;
    double sampleRateHz = 44100;
    uint64_t sampleCount = 0;
};

void GStreamerAudioSession::pullAudioSamplesLoop(std::stop_token stop) {
    GstElement* sink = nullptr;
    {
        std::lock_guard guard(pipelineMutex_);
        if (audioAppSink_) sink = GST_ELEMENT(gst_object_ref(audioAppSink_));
    }
    if (!sink) {
        logger_.error("No audio appsink available");
        return;
    }
    PullState state;
    uint64_t generation;
    const bool radio = sourceMode_.kind == AudioSourceMode::Kind::httpRadio;
    {
        std::lock_guard guard(mutex_);
        const double boost = startupBoostDurationSeconds_;
        state.startupBoostDurationSeconds = (std::isnan(boost) || boost < 0) ? 0 : boost;
        state.startupBoostCompleted = state.startupBoostDurationSeconds == 0;
        state.payloadIsAAC = effectiveOutputCodec_ == pb::AUDIO_CODEC_AAC;
        state.bytesPerSample = state.payloadIsAAC ? 0 : 4;
        state.channels = state.payloadIsAAC ? discoveredChannelCount_ : 2;
        state.bytesPerFrame = state.payloadIsAAC ? 0 : 8;
        state.sampleRateHz = state.payloadIsAAC ? discoveredSampleRate_ : 44100;
        generation = pipelineGeneration_;
        audioPacingStartTime_.reset();
        audioPacingFirstPTS_ = 0;
        audioPacingInitialized_ = false;
    }
    logger_.info(
        std::string("Starting audio sample pull loop with ") +
        (deliveryPacing_ == AudioDeliveryPacing::burst ? "unpaced burst delivery" : "software pacing") +
        " (mode=" + (state.payloadIsAAC ? "AAC-ADTS" : "PCM-F32") + ")");
    if (state.startupBoostDurationSeconds > 0)
        logger_.info("Audio startup boost phase enabled: duration=" +
                     formatOneDecimal(state.startupBoostDurationSeconds) + "s");

    auto stillRunning = [&] {
        std::lock_guard guard(mutex_);
        return isRunning_ && pipelineGeneration_ == generation && !stop.stop_requested();
    };
    auto failLoop = [&](const std::string& text) {
        logger_.error(text);
        std::lock_guard guard(mutex_);
        terminalSignals_.recordFailure(text, pipelineGeneration_);
        if (state_.kind != GStreamerAudioState::Kind::stopped)
            state_ = {GStreamerAudioState::Kind::failed, text};
    };
    auto handOffToReconnect = [&](const std::string& reason) {
        {
            std::lock_guard guard(mutex_);
            isRunning_ = false;
        }
        handOffs_.start([weak = weak_from_this(), reason] {
            if (auto session = weak.lock()) session->reconnectLive(reason);
        });
    };

    bool handedOff = false;
    int emptyPulls = 0;
    while (stillRunning()) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPullTimeout);
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                if (radio) {
                    handOffToReconnect("upstream end of stream");
                    handedOff = true;
                    break;
                }
                if (!state.startupBoostCompleted)
                    logger_.info("Audio stream ended during burst phase after " +
                                 std::to_string(state.startupBoostSamplesEmitted) + " samples");
                GStreamerAudioState::Kind kind;
                {
                    std::lock_guard guard(mutex_);
                    kind = state_.kind;
                }
                if (kind != GStreamerAudioState::Kind::playing)
                    failLoop("Audio pipeline reached end of stream during startup");
                else if (state.sampleCount == 0)
                    failLoop("Audio pipeline reached end of stream before producing audio");
                else
                    logger_.info("Natural end of audio stream reached after " +
                                 std::to_string(state.sampleCount) + " samples");
                std::lock_guard guard(mutex_);
                isRunning_ = false;
                break;
            }
            if (++emptyPulls >= kStallPulls && stillRunning()) {
                if (radio) {
                    handOffToReconnect("no samples for ~30s");
                    handedOff = true;
                    break;
                }
                failLoop("Audio pipeline stopped producing samples without reaching end of stream after " +
                         std::to_string(state.sampleCount) + " samples (" + std::to_string(emptyPulls) +
                         " consecutive empty pulls)");
                std::lock_guard guard(mutex_);
                isRunning_ = false;
                break;
            }
            sleepFor(0.0001, stop);
            continue;
        }

        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer) {
            logger_.warning("Audio sample has no buffer");
        } else if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            logger_.warning("Failed to map audio buffer for reading");
        } else {
            std::string data(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
            if (!state.payloadIsAAC) {
                // Float samples are clamped to [-1, 1] and NaN silenced before they reach a client.
                for (size_t offset = 0; offset + 4 <= data.size(); offset += 4) {
                    float value;
                    std::memcpy(&value, data.data() + offset, 4);
                    const float clean = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
                    if (clean != value || std::isnan(value)) std::memcpy(data.data() + offset, &clean, 4);
                }
            }
            const double pts = GST_BUFFER_PTS_IS_VALID(buffer)
                                   ? static_cast<double>(GST_BUFFER_PTS(buffer)) / 1'000'000'000.0
                                   : -1;
            int32_t frames;
            double expected;
            if (state.payloadIsAAC) {
                if (!GST_BUFFER_DURATION_IS_VALID(buffer)) {
                    frames = 1024;
                    expected = 1024 / state.sampleRateHz;
                } else {
                    expected = static_cast<double>(GST_BUFFER_DURATION(buffer)) / 1'000'000'000.0;
                    frames =
                        std::max<int32_t>(1, static_cast<int32_t>(std::round(expected * state.sampleRateHz)));
                }
            } else {
                frames = static_cast<int32_t>(data.size() / static_cast<size_t>(state.bytesPerFrame));
                expected = frames / state.sampleRateHz;
            }
            if (state.sampleCount < 5)
                logger_.debug("Audio buffer #" + std::to_string(state.sampleCount) +
                              ": PTS=" + formatFixedDecimals(pts, 6) + "s, frames=" + std::to_string(frames) +
                              ", expectedDuration=" + formatFixedDecimals(expected, 6) + "s");
            const double wait = computeAudioPacingWait(state, pts);
            if (wait > 0) sleepFor(wait, stop);
            processAudioSample(state, std::move(data), pts, frames);
        }
        gst_sample_unref(sample);
        emptyPulls = 0;
    }
    gst_object_unref(sink);
    if (!handedOff) finishStreams(false, true, false);
    logger_.info("Audio sample pull loop ended");
}

double GStreamerAudioSession::computeAudioPacingWait(PullState& state, double pts) {
    if (std::isnan(pts) || pts < 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(mutex_);
    if (sourceMode_.kind == AudioSourceMode::Kind::httpRadio) {
        if (!audioPacingStartTime_) {
            audioPacingFirstPTS_ = pts;
            audioPacingStartTime_ = now;
            audioPacingInitialized_ = true;
            logger_.info("Live radio pacing anchored at PTS=" + formatThreeDecimals(pts) +
                         "s (no software pacing)");
        }
        return 0;
    }
    if (!audioPacingStartTime_) {
        audioPacingFirstPTS_ = pts;
        audioPacingStartTime_ = now;
        audioPacingInitialized_ = true;
        logger_.info("Audio pacing initialized at PTS=" + formatThreeDecimals(pts) + "s");
    }
    if (deliveryPacing_ == AudioDeliveryPacing::burst) return 0;
    const double relative = pts - audioPacingFirstPTS_;
    if (!state.startupBoostCompleted) {
        if (relative < state.startupBoostDurationSeconds) {
            ++state.startupBoostSamplesEmitted;
            return 0;
        }
        state.startupBoostCompleted = true;
        audioPacingStartTime_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(relative));
        logger_.info("Audio startup boost phase completed at relativePTS=" + formatThreeDecimals(relative) +
                     "s after emitting " + std::to_string(state.startupBoostSamplesEmitted) +
                     " sample(s) without pacing waits");
    }
    const auto due = *audioPacingStartTime_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(relative));
    const double difference = std::chrono::duration<double>(due - now).count();
    return difference > 0.001 ? difference : 0;
}

uint64_t GStreamerAudioSession::processAudioSample(PullState& state, std::string data, double pts,
                                                   int32_t frameCount) {
    std::shared_ptr<SampleStream> stream;
    pb::AudioSampleData sample;
    uint64_t next;
    {
        std::lock_guard guard(mutex_);
        double normalized = pts >= 0 ? pts - audioPacingFirstPTS_ : pts;
        if (sourceMode_.kind == AudioSourceMode::Kind::httpRadio) {
            if (normalized >= 0) {
                normalized += liveTimelineOffset_;
                lastNormalizedPTS_ = normalized;
            }
            liveReconnectAttempts_ = 0;
        }
        if (state.sampleCount < 5 || state.sampleCount % 500 == 0) {
            const double elapsed =
                audioPacingStartTime_
                    ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *audioPacingStartTime_)
                          .count()
                    : 0;
            logger_.info("Audio timing #" + std::to_string(state.sampleCount) +
                         ": normalizedPTS=" + formatThreeDecimals(normalized) +
                         "s, elapsed=" + formatThreeDecimals(elapsed) + "s");
        }
        ++state.sampleCount;
        sample.set_audio_data(std::move(data));
        sample.set_presentation_timestamp(normalized);
        sample.set_sequence_number(audioSequenceNumber_);
        sample.set_sample_count(frameCount);
        stream = audioSamples_;
        next = ++audioSequenceNumber_;
    }
    if (stream) stream->yield(std::move(sample));
    return next;
}

void GStreamerAudioSession::handleNowPlayingTitle(const std::string& raw, uint64_t generation) {
    std::shared_ptr<TitleStream> stream;
    std::string title;
    {
        std::lock_guard guard(mutex_);
        if (generation != pipelineGeneration_ || state_.kind == GStreamerAudioState::Kind::stopped) return;
        title = cleanedICYTitle(raw);
        if (title.empty() || title == lastNowPlayingTitle_) return;
        lastNowPlayingTitle_ = title;
        stream = nowPlaying_;
    }
    logger_.info("Now playing: " + title);
    if (stream) stream->yield(title);
}

void GStreamerAudioSession::reconnectLive(const std::string& reason, std::stop_token stop) {
    if (sourceMode_.kind != AudioSourceMode::Kind::httpRadio) return;
    std::string pipelineString;
    {
        std::lock_guard guard(mutex_);
        if (isReconnectingLive_ || state_.kind == GStreamerAudioState::Kind::stopped) return;
        isReconnectingLive_ = true;
        liveTimelineOffset_ = lastNormalizedPTS_;
        pipelineString = builtPipelineString_;
    }
    auto finishReconnect = [&] {
        std::lock_guard guard(mutex_);
        isReconnectingLive_ = false;
    };
    constexpr int64_t kLimit = std::size(kReconnectBackoff);
    while (true) {
        int64_t attempts;
        uint64_t generation;
        {
            std::lock_guard guard(mutex_);
            attempts = liveReconnectAttempts_;
            generation = pipelineGeneration_;
            if (attempts < kLimit) liveReconnectAttempts_ = attempts + 1;
        }
        if (attempts >= kLimit) {
            logger_.error("Lost connection to the radio station after " + std::to_string(attempts) +
                          " reconnect attempts");
            terminalSignals_.recordFailure("Lost connection to the radio station", generation);
            {
                std::lock_guard guard(mutex_);
                if (state_.kind != GStreamerAudioState::Kind::stopped)
                    state_ = {GStreamerAudioState::Kind::failed, "Lost connection to the radio station"};
                isRunning_ = false;
            }
            finishStreams(false, true, false);
            finishStreams(false, false, true);
            finishReconnect();
            return;
        }
        const double delay = kReconnectBackoff[attempts];
        logger_.warning("Live radio interrupted (" + reason + "); reconnect attempt " +
                        std::to_string(attempts + 1) + "/" + std::to_string(kLimit) + " in " +
                        formatOffset(delay) + "s");
        sleepFor(delay, stop);
        {
            std::lock_guard guard(mutex_);
            if (stop.stop_requested() || state_.kind == GStreamerAudioState::Kind::stopped) {
                isReconnectingLive_ = false;
                return;
            }
        }
        try {
            setupPipelineAndPreroll(pipelineString);
            transitionToPlaying();
            bool aacWithSink;
            {
                std::lock_guard pipelineGuard(pipelineMutex_);
                aacWithSink = audioAppSink_ != nullptr;
            }
            {
                std::lock_guard guard(mutex_);
                aacWithSink = aacWithSink && effectiveOutputCodec_ == pb::AUDIO_CODEC_AAC;
            }
            if (aacWithSink) discoverLiveNegotiatedAudioFormat();
        } catch (const CancellationError&) {
            // stop() ran during the rebuild: the session stays stopped.
            finishReconnect();
            return;
        } catch (const std::exception& error) {
            logger_.warning(std::string("Live radio reconnect attempt failed: ") + error.what());
            continue;
        }
        int64_t made;
        {
            std::lock_guard guard(mutex_);
            if (state_.kind == GStreamerAudioState::Kind::stopped) {
                isReconnectingLive_ = false;
                return;
            }
            isRunning_ = true;
            state_ = {GStreamerAudioState::Kind::playing, {}};
            audioPacingStartTime_.reset();
            audioPacingFirstPTS_ = 0;
            audioPacingInitialized_ = false;
            made = liveReconnectAttempts_;
        }
        startPullLoop();
        logger_.info("Live radio reconnected after " + std::to_string(made) + " attempt(s)");
        finishReconnect();
        return;
    }
}

}  // namespace quillmoor
