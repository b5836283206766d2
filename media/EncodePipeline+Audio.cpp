#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "media/EncodePipeline.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

constexpr double kCoalescedWallTimeTarget = 0.2;
constexpr double kCoalescedContinuityTolerance = 0.003;
constexpr std::size_t kCoalescedMaxPayloadBytes = 2097152;
constexpr double kStartupAudioVideoLeadTolerance = 0.1;
constexpr double kFrontierStallSleepSeconds = 0.001;

}  // namespace

struct EncodePipeline::AudioLoopState {
    enum class PayloadMode { pcmFloat32, aacAdts };
    enum class TimelineMode { pts, frameCount };

    bool preferFrameCountTimeline = false;
    bool shouldGateAudioUntilVideoKeyframe = true;
    double startupBoostDurationSeconds = 0;
    bool startupBoostCompleted = false;
    uint64_t startupBoostSamplesEmitted = 0;
    uint64_t sampleCount = 0;

    PayloadMode payloadMode = PayloadMode::pcmFloat32;
    int bytesPerSample = 4;
    int channels = 2;
    int bytesPerFrame = 8;
    double sampleRateHz = 48000;
    std::string lastCapsString;
    bool audioChannelMaskInvalid = false;
    bool audioFormatQueried = false;

    TimelineMode audioTimelineMode = TimelineMode::pts;
    std::optional<double> audioLastTimelinePTS;
    std::optional<double> audioLastRawPTS;
    double audioLastFrameDuration = 0;

    bool startupAudioAlignmentResolved = false;
    std::optional<double> startupAudioAlignmentBaseTargetPTS;
    uint64_t startupAudioDroppedForAlignment = 0;
    uint64_t startupAudioDroppedForVideoKeyframe = 0;
    uint64_t startupAudioStalledForVideoFrontier = 0;
    GstSample* deferredStartupAudioSample = nullptr;

    std::string pendingAudioPayload;
    std::optional<double> pendingAudioStartPTS;
    std::optional<double> pendingAudioEndPTS;
    std::optional<std::chrono::steady_clock::time_point> pendingAudioBatchWallStart;
    int32_t pendingAudioFrameCount = 0;
    uint64_t coalescedAudioFlushCount = 0;
    uint64_t coalescedInputBufferCount = 0;
    uint64_t coalescedTotalBytesEmitted = 0;
    double coalescedTotalDurationEmitted = 0;

    uint64_t streamYieldEnqueuedCount = 0;
    uint64_t streamYieldDroppedCount = 0;
    uint64_t streamYieldTerminatedCount = 0;

    static const char* modeName(TimelineMode mode) {
        return mode == TimelineMode::pts ? "pts" : "frameCount";
    }
};

void EncodePipeline::pullAudioSamplesLoop(std::stop_token stop) {
    Lock lock(mutex_);
    if (!audioAppSink_) {
        logger_.error("No audio appsink available");
        return;
    }
    GstElement* appSink = audioAppSink_;
    AudioLoopState state;
    state.preferFrameCountTimeline =
        mediaCompatibilityProfile_ == MediaCompatibilityProfile::legacyAviMpeg4LayerAudio;
    state.shouldGateAudioUntilVideoKeyframe = videoAppSink_ != nullptr;
    state.startupBoostDurationSeconds =
        std::isfinite(startupTransportBoostDurationSeconds_) && startupTransportBoostDurationSeconds_ >= 0
            ? startupTransportBoostDurationSeconds_
            : 0;
    state.startupBoostCompleted = state.startupBoostDurationSeconds <= 0;
    state.payloadMode = selectedOutputAudioCodec_ == pb::AUDIO_CODEC_AAC
                            ? AudioLoopState::PayloadMode::aacAdts
                            : AudioLoopState::PayloadMode::pcmFloat32;
    state.audioTimelineMode = state.preferFrameCountTimeline ? AudioLoopState::TimelineMode::frameCount
                                                             : AudioLoopState::TimelineMode::pts;
    audioPacingStartTime_.reset();
    audioPacingFirstPTS_ = 0;
    audioPacingInitialized_ = false;
    logger_.info("[AVSYNCDIAG] Starting audio sample pull loop with software pacing");
    logger_.info(
        "Audio packet coalescing enabled: wallTimeTarget=0.200s, maxPayload=2048KB, "
        "continuityTolerance=0.003s");

    while (isRunning_ && !stop.stop_requested()) {
        resetAudioTimelineIfNeeded(state);
        GstSample* sample = state.deferredStartupAudioSample;
        state.deferredStartupAudioSample = nullptr;
        if (!sample) {
            lock.unlock();
            sample = pullSample(appSink);
            lock.lock();
        }
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(appSink))) {
                logger_.info("End of audio stream reached after " + std::to_string(state.sampleCount) +
                             " samples");
                flushPendingAudioSample(state, "eos");
                break;
            }
            continue;
        }
        const AudioGateDecision decision = evaluateAudioGate(state, sample);
        if (decision == AudioGateDecision::drop) {
            gst_sample_unref(sample);
            continue;
        }
        if (decision == AudioGateDecision::hold) {
            state.deferredStartupAudioSample = sample;
            sleepUnlocked(lock, kFrontierStallSleepSeconds, stop);
            continue;
        }
        std::unique_ptr<GstSample, decltype(&gst_sample_unref)> owned(sample, &gst_sample_unref);
        detectAudioCapsChanges(state, sample);
        queryAudioFormatIfNeeded(state, sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (!buffer) {
            logger_.warning("Audio sample has no buffer");
            continue;
        }
        std::optional<std::string> payload = mapAndSanitizeAudioBuffer(state, buffer);
        if (!payload) continue;

        int32_t frames = 0;
        double expected = 0;
        if (state.payloadMode == AudioLoopState::PayloadMode::pcmFloat32) {
            const int divisor = state.bytesPerFrame < 2 ? 1 : state.bytesPerFrame;
            frames = std::max<int32_t>(
                static_cast<int32_t>(payload->size() / static_cast<std::size_t>(divisor)), 1);
            expected = frames / state.sampleRateHz;
        } else if (!GST_BUFFER_DURATION_IS_VALID(buffer)) {
            frames = 1024;
            expected = 1024 / state.sampleRateHz;
        } else {
            expected = static_cast<double>(GST_BUFFER_DURATION(buffer)) / 1e9;
            frames = std::max<int32_t>(static_cast<int32_t>(std::round(expected * state.sampleRateHz)), 1);
        }
        const double pts = resolveAudioTimelinePTS(state, buffer, expected);
        if (resolveStartupAudioAlignment(state, pts, expected, sample)) continue;

        const double wait = computeAudioPacingWait(state, pts);
        sleepUnlocked(lock, wait, stop);
        const double normalized = pts >= 0 ? pts - audioPacingFirstPTS_ : pts;
        if (state.sampleCount < 5 || state.sampleCount % 500 == 0) {
            logger_.debug("[AVSYNCDIAG] Audio timing #" + std::to_string(state.sampleCount) +
                          ": normalizedPTS=" + formatThreeDecimals(normalized) +
                          "s, actualPTS = " + formatThreeDecimals(pts) +
                          ", normalizationAnchor=" + formatThreeDecimals(audioPacingFirstPTS_) + "s");
        }
        ++state.sampleCount;
        awaitAudioFlowCredit(lock, stop);
        mergeAudioBuffer(state, std::move(*payload), normalized, frames, expected);
    }
    if (state.deferredStartupAudioSample) gst_sample_unref(state.deferredStartupAudioSample);
    flushPendingAudioSample(state, "loop_end");
    if (streams_.audioSamples) streams_.audioSamples->finish();
    logger_.info("Audio sample pull loop ended");
}

void EncodePipeline::resetAudioTimelineIfNeeded(AudioLoopState& state) {
    if (audioPacingInitialized_ || !state.startupAudioAlignmentResolved || !state.audioLastTimelinePTS)
        return;
    flushPendingAudioSample(state, "pacing_reset");
    state.audioTimelineMode = state.preferFrameCountTimeline ? AudioLoopState::TimelineMode::frameCount
                                                             : AudioLoopState::TimelineMode::pts;
    state.audioLastTimelinePTS.reset();
    state.audioLastRawPTS.reset();
    state.audioLastFrameDuration = 0;
    logger_.debug(std::string("Audio timeline reset after seek/flush (mode=") +
                  AudioLoopState::modeName(state.audioTimelineMode) + ")");
}

EncodePipeline::AudioGateDecision EncodePipeline::evaluateAudioGate(AudioLoopState& state,
                                                                    GstSample* sample) {
    if (!state.shouldGateAudioUntilVideoKeyframe || startupVideoRelativeOffset_)
        return AudioGateDecision::pass;
    std::optional<double> pts;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample); buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
        pts = static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9;
        if (!state.startupAudioAlignmentResolved &&
            (!startupAudioObservedOriginPTS_ || *pts < *startupAudioObservedOriginPTS_)) {
            startupAudioObservedOriginPTS_ = pts;
        }
    }
    if (!startupVideoFrontierAbsolutePTS_ ||
        (pts && *pts > *startupVideoFrontierAbsolutePTS_ + kStartupAudioVideoLeadTolerance)) {
        const uint64_t n = ++state.startupAudioStalledForVideoFrontier;
        if (n == 1 || n % 100 == 0) {
            logger_.warning("[AVSYNCDIAG] Holding startup audio waiting for video frontier (stall count=" +
                            std::to_string(n) + ", audioPTS=" + (pts ? formatThreeDecimals(*pts) : "n/a") +
                            "s)");
        }
        return AudioGateDecision::hold;
    }
    const uint64_t n = ++state.startupAudioDroppedForVideoKeyframe;
    if (n == 1 || n % 100 == 0) {
        logger_.warning("[AVSYNCDIAG] Dropping startup audio while waiting for video keyframe (dropped " +
                        std::to_string(n) + " sample(s))");
    }
    return AudioGateDecision::drop;
}

void EncodePipeline::detectAudioCapsChanges(AudioLoopState& state, GstSample* sample) {
    const std::optional<std::string> text = capsText(gst_sample_get_caps(sample));
    if (!text || *text == state.lastCapsString) return;
    if (!state.lastCapsString.empty()) {
        logger_.warning("CAPS CHANGED at sample #" + std::to_string(state.sampleCount) +
                        "! Old: " + state.lastCapsString + ", New: " + *text);
    }
    state.lastCapsString = *text;
    const bool adts = text->find("audio/mpeg") != std::string::npos &&
                      text->find("mpegversion=(int)4") != std::string::npos &&
                      (text->find("stream-format=(string)adts") != std::string::npos ||
                       text->find("stream-format=adts") != std::string::npos);
    const auto mode = adts ? AudioLoopState::PayloadMode::aacAdts : AudioLoopState::PayloadMode::pcmFloat32;
    if (mode != state.payloadMode) {
        state.payloadMode = mode;
        logger_.info(std::string("Audio payload mode switched to ") + (adts ? "aacAdts" : "pcmFloat32"));
    }
    const bool invalidMask =
        !adts && text->find("channel-mask=(bitmask)0x0000000000000000") != std::string::npos;
    if (invalidMask != state.audioChannelMaskInvalid) {
        state.audioChannelMaskInvalid = invalidMask;
        if (!adts)
            logger_.info(invalidMask ? "Audio channel mask INVALID (muting)"
                                     : "Audio channel mask VALID (unmuting)");
    }
}

void EncodePipeline::queryAudioFormatIfNeeded(AudioLoopState& state, GstSample* sample) {
    if (state.audioFormatQueried) return;
    state.audioFormatQueried = true;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps) return;
    logger_.info("Audio caps (full): " + capsText(caps).value_or(""));
    logger_.info("  Codec in use: " + audioCodec_);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (!structure) return;
    if (const gchar* format = gst_structure_get_string(structure, "format")) {
        const std::string name = format;
        logger_.info("Audio format from caps: " + name);
        if (name.starts_with("F32")) {
            state.bytesPerSample = 4;
        } else if (name.starts_with("S16")) {
            state.bytesPerSample = 2;
        } else if (state.payloadMode == AudioLoopState::PayloadMode::pcmFloat32) {
            logger_.warning("Unknown PCM audio format: " + name + ", assuming F32LE (4 bytes)");
        }
    }
    int value = 0;
    if (gst_structure_get_int(structure, "channels", &value)) {
        state.channels = value;
        logger_.info("Audio channels from caps: " + std::to_string(value));
    }
    if (gst_structure_get_int(structure, "rate", &value)) {
        state.sampleRateHz = std::max(1.0, static_cast<double>(value));
        logger_.info("Audio sample rate from caps: " + std::to_string(value));
    }
    state.bytesPerFrame = state.bytesPerSample * (state.channels < 2 ? 1 : state.channels);
}

std::optional<std::string> EncodePipeline::mapAndSanitizeAudioBuffer(AudioLoopState& state,
                                                                     GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        logger_.warning("Failed to map audio buffer for reading");
        return std::nullopt;
    }
    std::string copy =
        map.data ? std::string(reinterpret_cast<const char*>(map.data), map.size) : std::string();
    gst_buffer_unmap(buffer, &map);
    if (state.payloadMode == AudioLoopState::PayloadMode::pcmFloat32) {
        if (state.audioChannelMaskInvalid) {
            std::fill(copy.begin(), copy.end(), '\0');
        } else {
            for (std::size_t offset = 0; offset + sizeof(float) <= copy.size(); offset += sizeof(float)) {
                float value;
                std::memcpy(&value, copy.data() + offset, sizeof value);
                const float repaired = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
                if (repaired != value || std::isnan(value))
                    std::memcpy(copy.data() + offset, &repaired, sizeof repaired);
            }
        }
    }
    return copy;
}

double EncodePipeline::resolveAudioTimelinePTS(AudioLoopState& state, GstBuffer* buffer,
                                               double expectedDuration) {
    const bool hasPTS = GST_BUFFER_PTS_IS_VALID(buffer);
    const double raw = hasPTS ? static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9 : -1;
    const double candidate = state.audioLastTimelinePTS
                                 ? *state.audioLastTimelinePTS + state.audioLastFrameDuration
                                 : std::max(raw, 0.0);
    if (!hasPTS) {
        if (state.audioTimelineMode != AudioLoopState::TimelineMode::frameCount) {
            state.audioTimelineMode = AudioLoopState::TimelineMode::frameCount;
            logger_.warning("Audio buffer #" + std::to_string(state.sampleCount) +
                            ": missing PTS, switching to frame-count timeline");
        }
        state.audioLastTimelinePTS = candidate;
        state.audioLastFrameDuration = expectedDuration;
        return candidate;
    }
    double used = raw;
    if (state.audioTimelineMode == AudioLoopState::TimelineMode::frameCount) {
        used = candidate;
    } else if (state.audioLastRawPTS) {
        const double delta = raw - *state.audioLastRawPTS;
        const double expectedDelta =
            state.audioLastFrameDuration > 0 ? state.audioLastFrameDuration : expectedDuration;
        const double tolerance = std::max(0.5 * expectedDelta, 0.01);
        if (delta < -0.001 || std::abs(delta - expectedDelta) > tolerance) {
            state.audioTimelineMode = AudioLoopState::TimelineMode::frameCount;
            char line[256];
            std::snprintf(line, sizeof line,
                          "Audio timestamp instability at buffer #%llu: rawDelta=%.6fs, expectedDelta=%.6fs, "
                          "tolerance=%.6fs; switching to frame-count timeline",
                          static_cast<unsigned long long>(state.sampleCount), delta, expectedDelta,
                          tolerance);
            logger_.warning(line);
            used = candidate;
        }
    }
    state.audioLastRawPTS = raw;
    state.audioLastTimelinePTS = used;
    state.audioLastFrameDuration = expectedDuration;
    if (!state.startupAudioAlignmentResolved &&
        (!startupAudioObservedOriginPTS_ || raw < *startupAudioObservedOriginPTS_)) {
        startupAudioObservedOriginPTS_ = raw;
    }
    return used;
}

void EncodePipeline::establishAlignmentTarget(AudioLoopState& state, GstSample* sample) {
    const auto& relative = startupVideoRelativeOffset_;
    const auto& anchor = startupVideoAbsoluteAnchorPTS_;
    const auto& observed = startupAudioObservedOriginPTS_;
    const double origin = timelineOriginPositionSeconds_;
    if (!relative && !anchor) {
        state.startupAudioAlignmentResolved = true;
        logger_.warning("[AVSYNCDIAG] Audio startup alignment disabled: video startup anchor unavailable");
        return;
    }
    std::optional<double> target;
    std::string kind;
    if (!relative) {
        target = anchor;
        kind = "absolute anchor";
    } else if (observed && std::abs(*observed - origin) <= 0.25) {
        target = *observed + *relative;
        kind = "observed origin";
    } else if (anchor) {
        target = anchor;
        kind = "absolute anchor";
    } else {
        target = origin + *relative;
        kind = "requested offset";
    }
    if (startupVideoSegmentStreamTimeSecs_) {
        const GstSegment* segment = gst_sample_get_segment(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (segment && buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const double direct = *startupVideoSegmentStreamTimeSecs_ +
                                  static_cast<double>(segment->start) / 1e9 -
                                  static_cast<double>(segment->time) / 1e9;
            if (std::abs(direct - static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9) <= 10) {
                target = direct;
                kind = "segment direct";
            }
        }
        if (kind != "segment direct" && options_.usesExternalAppSrcTimeline && observed && relative) {
            target = *relative + *observed + bdmvStreamDomainOffsetSeconds_.value_or(0);
            kind = "disc stream domain";
            logger_.warning("BDMV segment-direct alignment unavailable, using fallback: target=" +
                            formatThreeDecimals(*target) + "s");
        }
    }
    state.startupAudioAlignmentBaseTargetPTS = target;
    logger_.info("[AVSYNCDIAG] Audio startup alignment base target established at media PTS=" +
                 formatThreeDecimals(*target) + "s (" + kind + ")");
}

bool EncodePipeline::resolveStartupAudioAlignment(AudioLoopState& state, double pts, double expectedDuration,
                                                  GstSample* sample) {
    if (state.startupAudioAlignmentResolved) return false;
    if (!state.startupAudioAlignmentBaseTargetPTS) {
        establishAlignmentTarget(state, sample);
        if (!state.startupAudioAlignmentBaseTargetPTS) return false;
    }
    const double target = *state.startupAudioAlignmentBaseTargetPTS;
    if (target <= pts + expectedDuration) {
        const double residual = pts - target;
        logger_.info(
            "[AVSYNCDIAG] Startup A/V alignment locked with residual delta=" + formatThreeDecimals(residual) +
            "s (audioPTS=" + formatThreeDecimals(pts) + "s, target=" + formatThreeDecimals(target) + "s)");
        logger_.info("[AVSYNCDIAG] Startup drop diagnostics: droppedForVideoKeyframe=" +
                     std::to_string(state.startupAudioDroppedForVideoKeyframe) +
                     ", droppedForAlignment=" + std::to_string(state.startupAudioDroppedForAlignment) +
                     ", stalledForFrontier=" + std::to_string(state.startupAudioStalledForVideoFrontier));
        state.startupAudioAlignmentResolved = true;
        return false;
    }
    const uint64_t n = ++state.startupAudioDroppedForAlignment;
    if (n == 1 || n % 50 == 0) {
        logger_.warning("[AVSYNCDIAG] Dropping startup audio for A/V alignment (dropped " +
                        std::to_string(n) + " sample(s), sampleRange=" + formatThreeDecimals(pts) + "-" +
                        formatThreeDecimals(pts + expectedDuration) +
                        "s, target=" + formatThreeDecimals(target) + "s)");
    }
    return true;
}

double EncodePipeline::computeAudioPacingWait(AudioLoopState& state, double pts) {
    auto anchorAt = [&] {
        return state.startupAudioAlignmentBaseTargetPTS
                   ? std::min(pts, *state.startupAudioAlignmentBaseTargetPTS)
                   : pts;
    };
    if (options_.pacingMode == SessionPacingMode::unpacedDownload) {
        if (!audioPacingStartTime_) {
            audioPacingFirstPTS_ = anchorAt();
            audioPacingStartTime_ = Clock::now();
            audioPacingInitialized_ = true;
        }
        state.startupBoostCompleted = true;
        return 0;
    }
    if (pts < 0) return 0;
    if (!audioPacingStartTime_) {
        audioPacingFirstPTS_ = anchorAt();
        audioPacingStartTime_ = Clock::now();
        audioPacingInitialized_ = true;
        logger_.info("[AVSYNCDIAG] Audio pacing initialized at PTS=" + formatThreeDecimals(pts) +
                     "s (codec: " + audioCodec_ +
                     ", normalizationAnchor=" + formatThreeDecimals(audioPacingFirstPTS_) +
                     "s, preservedLead=" + formatThreeDecimals(std::max(pts - audioPacingFirstPTS_, 0.0)) +
                     "s)");
    }
    return pacingWait({"Audio", "sample(s)", audioPacingStartTime_, state.startupBoostCompleted,
                       state.startupBoostSamplesEmitted, state.startupBoostDurationSeconds,
                       startupAudioStreamBufferCapacity_, startupAudioStreamRemainingCapacity_},
                      pts - audioPacingFirstPTS_);
}

void EncodePipeline::mergeAudioBuffer(AudioLoopState& state, std::string payload, double pts, int32_t frames,
                                      double expected) {
    if (state.pendingAudioEndPTS &&
        std::abs(pts - *state.pendingAudioEndPTS) > kCoalescedContinuityTolerance) {
        flushPendingAudioSample(state, "pts_discontinuity");
    }
    if (!state.pendingAudioStartPTS) {
        state.pendingAudioStartPTS = pts;
        state.pendingAudioBatchWallStart = Clock::now();
    }
    state.pendingAudioPayload += payload;
    state.pendingAudioFrameCount += frames;
    state.pendingAudioEndPTS = pts + std::max(expected, 0.0);
    ++state.coalescedInputBufferCount;
    const bool payloadLimit = state.pendingAudioPayload.size() >= kCoalescedMaxPayloadBytes;
    const bool wallTime =
        state.pendingAudioBatchWallStart &&
        std::chrono::duration<double>(Clock::now() - *state.pendingAudioBatchWallStart).count() >=
            kCoalescedWallTimeTarget;
    if (wallTime || payloadLimit)
        flushPendingAudioSample(state, payloadLimit ? "payload_limit" : "wall_time_target");
}

void EncodePipeline::flushPendingAudioSample(AudioLoopState& state, const std::string& reason) {
    if (state.pendingAudioStartPTS && !state.pendingAudioPayload.empty()) {
        const uint64_t n = ++state.coalescedAudioFlushCount;
        const double start = *state.pendingAudioStartPTS;
        const double duration = std::max(state.pendingAudioEndPTS.value_or(start) - start, 0.0);
        if (reason != "wall_time_target" || n <= 5 || n % 100 == 0) {
            logger_.debug("Flushing coalesced audio chunk #" + std::to_string(n) + ": reason=" + reason +
                          ", duration=" + formatThreeDecimals(duration) +
                          "s, bytes=" + std::to_string(state.pendingAudioPayload.size()) +
                          ", frames=" + std::to_string(state.pendingAudioFrameCount));
        }
        state.coalescedTotalBytesEmitted += state.pendingAudioPayload.size();
        state.coalescedTotalDurationEmitted += duration;
        emitAudioSample(state, std::move(state.pendingAudioPayload), start, state.pendingAudioFrameCount);
    }
    state.pendingAudioPayload.clear();
    state.pendingAudioStartPTS.reset();
    state.pendingAudioEndPTS.reset();
    state.pendingAudioBatchWallStart.reset();
    state.pendingAudioFrameCount = 0;
}

void EncodePipeline::emitAudioSample(AudioLoopState& state, std::string data, double normalizedPTS,
                                     int32_t frameCount) {
    if (streams_.audioSamples) {
        pb::AudioSampleData sample;
        sample.set_audio_data(std::move(data));
        sample.set_presentation_timestamp(normalizedPTS);
        sample.set_sequence_number(audioSequenceNumber_);
        sample.set_sample_count(frameCount);
        const StreamYieldOutcome outcome = streams_.audioSamples->yield(std::move(sample));
        switch (outcome.result) {
            case StreamYieldOutcome::Result::enqueued:
                startupAudioStreamRemainingCapacity_ = outcome.remaining;
                if (options_.losslessDeliveryRequired) ++audioSamplesInFlight_;
                ++state.streamYieldEnqueuedCount;
                break;
            case StreamYieldOutcome::Result::dropped:
                startupAudioStreamRemainingCapacity_ = 0;
                ++state.streamYieldDroppedCount;
                if (state.streamYieldDroppedCount == 1 || state.streamYieldDroppedCount % 25 == 0) {
                    logger_.warning("Audio stream continuation dropped sample(s): dropped=" +
                                    std::to_string(state.streamYieldDroppedCount) +
                                    ", enqueued=" + std::to_string(state.streamYieldEnqueuedCount) +
                                    ", normalizedPTS=" + formatThreeDecimals(normalizedPTS) + "s");
                }
                reportLosslessDeliveryDropLocked("audio", normalizedPTS);
                break;
            case StreamYieldOutcome::Result::terminated:
                ++state.streamYieldTerminatedCount;
                if (state.streamYieldTerminatedCount == 1 || state.streamYieldTerminatedCount % 10 == 0) {
                    logger_.warning("Audio stream continuation terminated while yielding: terminated=" +
                                    std::to_string(state.streamYieldTerminatedCount));
                }
                break;
        }
    }
    lastEmittedAudioPTS_ = normalizedPTS;
    ++audioSequenceNumber_;
}

}  // namespace quillmoor
