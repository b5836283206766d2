#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cmath>

#include "media/EncodePipeline.h"
#include "media/MediaGLib.h"
#include "media/VideoBitstream.h"

namespace quillmoor {

namespace {

std::string preferenceText(pb::CodecPreference preference) {
    return preference == pb::CODEC_PREFERENCE_H264
               ? "h264"
               : (preference == pb::CODEC_PREFERENCE_HEVC ? "hevc" : "unspecified");
}

double secondsSince(std::optional<std::chrono::steady_clock::time_point> start) {
    if (!start) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *start).count();
}

// The stream time of the buffer's PTS in the sample's segment, when both are defined.
std::optional<double> segmentStreamTime(GstSample* sample, GstBuffer* buffer) {
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!segment || !GST_BUFFER_PTS_IS_VALID(buffer) || segment->format != GST_FORMAT_TIME)
        return std::nullopt;
    const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (streamTime == GST_CLOCK_TIME_NONE) return std::nullopt;
    return static_cast<double>(streamTime) / 1e9;
}

}  // namespace

struct EncodePipeline::VideoLoopState {
    bool streamInitializationSent = false;
    uint64_t parameterSetWaitFrames = 0;
    uint64_t sampleCount = 0;
    uint64_t startupVideoDroppedFrames = 0;
    uint64_t nilPullStreak = 0;
    uint64_t maxNilPullStreak = 0;
    uint64_t streamYieldEnqueuedCount = 0;
    uint64_t streamYieldDroppedCount = 0;
    uint64_t streamYieldTerminatedCount = 0;
    int64_t streamYieldMaxRemaining = 0;
    double startupBoostDurationSeconds = 0;
    bool startupBoostCompleted = false;
    uint64_t startupBoostFramesEmitted = 0;
    double lastRawPTS = -1;
};

void EncodePipeline::pullVideoSamplesLoop(std::stop_token stop) {
    Lock lock(mutex_);
    if (!videoAppSink_) {
        logger_.error("No video appsink available — aborting video pull loop");
        return;
    }
    GstElement* appSink = videoAppSink_;
    VideoLoopState state;
    state.streamInitializationSent = hasSentInitialStreamInitialization_;
    state.startupBoostDurationSeconds = std::max(startupTransportBoostDurationSeconds_, 0.0);
    state.startupBoostCompleted = state.startupBoostDurationSeconds <= 0;
    videoPacingStartTime_.reset();
    videoPacingFirstPTS_ = 0;
    videoPacingInitialized_ = false;
    logger_.info("Starting video sample pull loop with software pacing");
    if (state.startupBoostDurationSeconds > 0) {
        logger_.info("Video startup boost phase enabled: duration=" +
                     formatThreeDecimals(state.startupBoostDurationSeconds) + "s");
    }

    while (isRunning_ && !stop.stop_requested()) {
        lock.unlock();
        GstSample* sample = pullSample(appSink);
        lock.lock();
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(appSink))) {
                logger_.info("End of video stream reached after " + std::to_string(state.sampleCount) +
                             " samples");
                break;
            }
            ++state.nilPullStreak;
            state.maxNilPullStreak = std::max(state.maxNilPullStreak, state.nilPullStreak);
            if (state.nilPullStreak == 1 || state.nilPullStreak % 50 == 0) {
                const std::string streak = std::to_string(state.nilPullStreak);
                const std::string seconds = formatOneDecimal(static_cast<double>(state.nilPullStreak) * 0.1);
                const std::string samples = std::to_string(state.sampleCount);
                logger_.info("Video appsink: " + streak + " nil pulls (~" + seconds + "s), " + samples +
                             " samples received so far, " + describeEncodeElementStatesLocked());
                logger_.info("[PLAYBACK_STALL_DIAG] video_nil_pull streak=" + streak +
                             ", streakDurationApprox=" + seconds + "s, samples=" + samples +
                             ", maxStreak=" + std::to_string(state.maxNilPullStreak) + ", " +
                             describeAVPositionDiagnosticsLocked());
            }
            continue;
        }
        if (state.nilPullStreak > 0) {
            logger_.info(
                "[PLAYBACK_STALL_DIAG] video_pull_recovered streak=" + std::to_string(state.nilPullStreak) +
                ", samples=" + std::to_string(state.sampleCount) +
                ", maxStreak=" + std::to_string(state.maxNilPullStreak));
            state.nilPullStreak = 0;
        }
        std::unique_ptr<GstSample, decltype(&gst_sample_unref)> owned(sample, &gst_sample_unref);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (!buffer) {
            logger_.warning("Video sample has no buffer");
            continue;
        }
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            logger_.warning("Failed to map video buffer for reading");
            continue;
        }
        // An empty buffer carries no access unit: it is skipped like one without parameter sets.
        std::string bytes =
            map.data ? std::string(reinterpret_cast<const char*>(map.data), map.size) : std::string();
        gst_buffer_unmap(buffer, &map);
        if (bytes.empty()) continue;
        if (!ensureStreamInitializationExtracted(state, sample)) continue;
        const std::optional<double> pts = resolveVideoPTS(buffer);
        if (!pts) continue;

        const pb::VideoCodec codec = streamInit_ ? streamInit_->selected_video_codec() : pb::VIDEO_CODEC_HEVC;
        std::string converted = annexBToLengthPrefixed(bytes, codec, true);
        const pb::FrameType frameType = frameTypeOfLengthPrefixedAccessUnit(converted, codec);
        if (evaluateVideoStartupGates(state, *pts, frameType)) continue;
        updateStartupVideoFrontier(*pts);
        if (!startupVideoRelativeOffset_) establishVideoStartupAnchor(state, *pts, sample, buffer);
        sendStreamInitializationIfNeeded(state);
        repairVideoPTSDiscontinuity(state, *pts);
        state.lastRawPTS = *pts;

        const double wait = computeVideoPacingWait(state, *pts, sample, buffer);
        sleepUnlocked(lock, wait, stop);

        ++state.sampleCount;
        const double normalized = *pts >= 0 ? *pts - videoPacingFirstPTS_ : *pts;
        const double elapsed = secondsSince(videoPacingStartTime_);
        if (shouldStopForRealtimeTranscodeFailureLocked(normalized, elapsed, state.sampleCount)) {
            if (streams_.videoFrames) streams_.videoFrames->finish();
            if (streams_.audioSamples) streams_.audioSamples->finish();
            if (streams_.errors) streams_.errors->finish();
            break;
        }
        awaitVideoFlowCredit(lock, stop);
        if (!isRunning_ || stop.stop_requested()) break;
        emitVideoFrame(state, std::move(converted), frameType, normalized);
    }
    if (streams_.videoFrames) streams_.videoFrames->finish();
    logger_.info("Video sample pull loop ended");
}

std::optional<double> EncodePipeline::resolveVideoPTS(GstBuffer* buffer) {
    if (!GST_BUFFER_PTS_IS_VALID(buffer)) {
        if (videoExpectedFrameDuration_ && videoLastValidPTS_ > 0)
            return videoLastValidPTS_ + *videoExpectedFrameDuration_;
        return std::nullopt;
    }
    const double pts = static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9;
    if (videoLastValidPTS_ > 0 && !videoExpectedFrameDuration_) {
        const double difference = pts - videoLastValidPTS_;
        if (difference > 0 && difference < 0.5) {
            videoExpectedFrameDuration_ = difference;
            char line[128];
            std::snprintf(line, sizeof line, "Calculated video frame duration: %.4fs (%.2f fps)", difference,
                          1.0 / difference);
            logger_.info(line);
        }
    }
    videoLastValidPTS_ = pts;
    return pts;
}

bool EncodePipeline::ensureStreamInitializationExtracted(VideoLoopState& state, GstSample* sample) {
    if (state.streamInitializationSent || streamInit_) return true;
    if (extractInitializationParameters(sample)) return true;
    ++state.parameterSetWaitFrames;
    if (state.parameterSetWaitFrames == 1 || state.parameterSetWaitFrames % 30 == 0) {
        logger_.warning("Waiting for video parameter sets before stream initialization (codec=" +
                        preferenceText(codecPreference_) + ", skipped " +
                        std::to_string(state.parameterSetWaitFrames) + " frame(s))");
    }
    return false;
}

bool EncodePipeline::extractInitializationParameters(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps) {
        logger_.warning("Could not get caps from video sample");
        return false;
    }
    const bool hevc =
        codecPreference_ == pb::CODEC_PREFERENCE_UNSPECIFIED || codecPreference_ == pb::CODEC_PREFERENCE_HEVC;
    const pb::VideoCodec codec = hevc ? pb::VIDEO_CODEC_HEVC : pb::VIDEO_CODEC_H264;
    int width = 0;
    int height = 0;
    if (const GstStructure* structure = gst_caps_get_structure(caps, 0)) {
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
    }
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (map.data) {
                const VideoParameterSets sets = extractParameterSets(
                    std::string_view(reinterpret_cast<const char*>(map.data), map.size), codec);
                if (sets.vps) vpsNal_ = sets.vps;
                if (sets.sps) spsNal_ = sets.sps;
                if (sets.pps) ppsNal_ = sets.pps;
            }
            gst_buffer_unmap(buffer, &map);
        }
    }
    if (!spsNal_ || !ppsNal_ || (hevc && !vpsNal_)) return false;
    if (hevc) {
        logger_.info("Extracted VPS (" + std::to_string(vpsNal_->size()) + " bytes), SPS (" +
                     std::to_string(spsNal_->size()) + " bytes) and PPS (" + std::to_string(ppsNal_->size()) +
                     " bytes)");
    } else {
        logger_.info("Extracted SPS (" + std::to_string(spsNal_->size()) + " bytes) and PPS (" +
                     std::to_string(ppsNal_->size()) + " bytes)");
    }
    pb::StreamInitialization init;
    init.set_selected_video_codec(codec);
    init.set_sps_nal(*spsNal_);
    init.set_pps_nal(*ppsNal_);
    if (hevc) init.set_vps_nal(*vpsNal_);
    init.set_width(width);
    init.set_height(height);
    init.set_selected_audio_codec(selectedOutputAudioCodec_);
    init.set_sample_rate(outputAudioSampleRate_);
    init.set_channel_count(outputAudioChannelCount_);
    init.set_bits_per_sample(outputAudioBitsPerSample_);
    init.set_duration_seconds(cachedDurationSecondsLocked());
    streamInit_ = init;
    logger_.info(std::string("Stream initialization prepared: ") + (hevc ? "hevc" : "h264") + ", " +
                 std::to_string(width) + "x" + std::to_string(height) +
                 ", audio=" + std::to_string(selectedOutputAudioCodec_) + " " +
                 std::to_string(outputAudioChannelCount_) + "ch @ " + std::to_string(outputAudioSampleRate_) +
                 "Hz, bitsPerSample=" + std::to_string(outputAudioBitsPerSample_));
    return true;
}

void EncodePipeline::sendStreamInitializationIfNeeded(VideoLoopState& state) {
    if (state.streamInitializationSent || !streamInit_) return;
    if (startupVideoAbsoluteAnchorPTS_)
        streamInit_->set_actual_start_offset_seconds(*startupVideoAbsoluteAnchorPTS_);
    logger_.info("Sending stream initialization parameters (actualStart=" +
                 formatThreeDecimals(streamInit_->actual_start_offset_seconds()) + "s)");
    if (streams_.initializations) streams_.initializations->yield(*streamInit_);
    hasSentInitialStreamInitialization_ = true;
    state.streamInitializationSent = true;
}

double EncodePipeline::relativeTimeOfRawPTS(double pts) const {
    const double origin = timelineOriginPositionSeconds_;
    if (origin > 1 && pts - origin >= -1 && pts - origin < 600) return std::max(pts - origin, 0.0);
    if (pts > 100000) return pts - std::floor(pts / 3600000) * 3600000;
    return pts;
}

bool EncodePipeline::evaluateVideoStartupGates(VideoLoopState& state, double pts, pb::FrameType frameType) {
    if (startupVideoRelativeOffset_) return false;
    if (frameType != pb::FRAME_TYPE_KEYFRAME) {
        ++state.startupVideoDroppedFrames;
        if (state.startupVideoDroppedFrames == 1 || state.startupVideoDroppedFrames % 30 == 0) {
            logger_.warning("Dropping startup video while waiting for keyframe (" +
                            std::to_string(state.startupVideoDroppedFrames) +
                            " frame(s), rawPTS=" + formatThreeDecimals(pts) + "s)");
        }
        return true;
    }
    if (!bdmvPreIDRVideoGapSeconds_) return false;
    if (!bdmvFirstVideoRawPTS_) bdmvFirstVideoRawPTS_ = pts;
    const double target = *bdmvFirstVideoRawPTS_ + *bdmvPreIDRVideoGapSeconds_;
    if (pts < target) {
        ++state.startupVideoDroppedFrames;
        if (state.startupVideoDroppedFrames == 1 || state.startupVideoDroppedFrames % 30 == 0) {
            logger_.info(
                "Dropping pre-IDR video frame (dropped " + std::to_string(state.startupVideoDroppedFrames) +
                ", PTS=" + formatThreeDecimals(pts) + "s, target=" + formatThreeDecimals(target) + "s)");
        }
        return true;
    }
    if (state.startupVideoDroppedFrames > 0) {
        logger_.info("Pre-IDR video gate passed: dropped " + std::to_string(state.startupVideoDroppedFrames) +
                     " corrupt frame(s), first clean PTS=" + formatThreeDecimals(pts) + "s");
    }
    return false;
}

void EncodePipeline::updateStartupVideoFrontier(double pts) {
    if (pts < 0) return;
    const double absolute = timelineOriginPositionSeconds_ + relativeTimeOfRawPTS(pts);
    if (!startupVideoFrontierAbsolutePTS_ || *startupVideoFrontierAbsolutePTS_ < absolute) {
        startupVideoFrontierAbsolutePTS_ = absolute;
    }
}

void EncodePipeline::establishVideoStartupAnchor(VideoLoopState& state, double pts, GstSample* sample,
                                                 GstBuffer* buffer) {
    const double origin = timelineOriginPositionSeconds_;
    double relative = 0;
    double absolute = 0;
    std::string method;
    if (auto streamTime = segmentStreamTime(sample, buffer)) {
        relative = options_.usesExternalAppSrcTimeline ? *streamTime : std::max(*streamTime - origin, 0.0);
        absolute = options_.usesExternalAppSrcTimeline ? origin + relative : *streamTime;
        method = "segment";
    } else {
        relative = relativeTimeOfRawPTS(pts);
        absolute = origin + relative;
        method = "epoch";
    }
    startupVideoRelativeOffset_ = relative;
    startupVideoAbsoluteAnchorPTS_ = absolute;
    logger_.info("Startup video anchor: rawPTS=" + formatThreeDecimals(pts) +
                 "s, relativePTS=" + formatThreeDecimals(relative) +
                 "s, absolutePTS=" + formatThreeDecimals(absolute) + "s, method=" + method +
                 ", appsrc=" + (options_.usesExternalAppSrcTimeline ? "true" : "false"));
    if (state.startupVideoDroppedFrames > 0) {
        logger_.info("Startup keyframe acquired after dropping " +
                     std::to_string(state.startupVideoDroppedFrames) + " leading delta frame(s)");
    }
}

void EncodePipeline::repairVideoPTSDiscontinuity(VideoLoopState& state, double pts) {
    if (state.lastRawPTS < 0 || !state.startupBoostCompleted) return;
    const double delta = pts - state.lastRawPTS;
    const double oldFirst = videoPacingFirstPTS_;
    if (delta > 2.0) {
        const double absorbed = delta - 1.0 / 24;
        videoPacingFirstPTS_ += absorbed;
        logger_.warning("[PTS_DISC_DIAG] [IPTV_PLAYBACK_DIAG] encoded_video_pts_forward_gap session=" +
                        options_.sessionID + " prevPTS=" + formatThreeDecimals(state.lastRawPTS) +
                        "s, curPTS=" + formatThreeDecimals(pts) + "s, gap=" + formatThreeDecimals(delta) +
                        "s, absorbed=" + formatThreeDecimals(absorbed) +
                        "s, newRelativePTS=" + formatThreeDecimals(pts - videoPacingFirstPTS_) +
                        "s, pacingFirstPTS=" + formatThreeDecimals(oldFirst) + "->" +
                        formatThreeDecimals(videoPacingFirstPTS_) +
                        "s, frame=" + std::to_string(state.sampleCount));
    } else if (delta < -0.25) {
        const double step = videoExpectedFrameDuration_.value_or(1.0 / 24);
        const double kept = std::max(state.lastRawPTS - oldFirst + step, 0.0);
        videoPacingFirstPTS_ = pts - kept;
        logger_.warning(
            "[PTS_DISC_DIAG] [IPTV_PLAYBACK_DIAG] encoded_video_pts_rollback session=" + options_.sessionID +
            " prevPTS=" + formatThreeDecimals(state.lastRawPTS) + "s, curPTS=" + formatThreeDecimals(pts) +
            "s, delta=" + formatThreeDecimals(delta) +
            "s, action=renormalize, newRelativePTS=" + formatThreeDecimals(pts - videoPacingFirstPTS_) +
            "s, pacingFirstPTS=" + formatThreeDecimals(oldFirst) + "->" +
            formatThreeDecimals(videoPacingFirstPTS_) + "s, frame=" + std::to_string(state.sampleCount));
    }
}

double EncodePipeline::computeVideoPacingWait(VideoLoopState& state, double pts, GstSample* sample,
                                              GstBuffer* buffer) {
    auto anchor = [&](bool log) {
        videoPacingFirstPTS_ = pts;
        const auto now = Clock::now();
        videoPacingStartTime_ = now;
        startupVideoWallClockAnchor_ = now;
        videoPacingInitialized_ = true;
        if (log) logger_.info("Video pacing initialized at PTS=" + formatThreeDecimals(pts) + "s");
        if (auto streamTime = segmentStreamTime(sample, buffer))
            startupVideoSegmentStreamTimeSecs_ = streamTime;
    };
    if (options_.pacingMode == SessionPacingMode::unpacedDownload) {
        if (!videoPacingStartTime_) anchor(false);
        state.startupBoostCompleted = true;
        return 0;
    }
    if (pts < 0) return 0;
    if (!videoPacingStartTime_) anchor(true);
    return pacingWait({"Video", "frame(s)", videoPacingStartTime_, state.startupBoostCompleted,
                       state.startupBoostFramesEmitted, state.startupBoostDurationSeconds,
                       startupVideoStreamBufferCapacity_, startupVideoStreamRemainingCapacity_},
                      pts - videoPacingFirstPTS_);
}

void EncodePipeline::emitVideoFrame(VideoLoopState& state, std::string data, pb::FrameType frameType,
                                    double normalizedPTS) {
    pb::VideoFrameData frame;
    frame.set_nal_unit_data(std::move(data));
    frame.set_frame_type(frameType);
    frame.set_presentation_timestamp(normalizedPTS);
    frame.set_sequence_number(videoSequenceNumber_);
    if (streams_.videoFrames) {
        const StreamYieldOutcome outcome = streams_.videoFrames->yield(std::move(frame));
        switch (outcome.result) {
            case StreamYieldOutcome::Result::enqueued:
                startupVideoStreamRemainingCapacity_ = outcome.remaining;
                if (options_.losslessDeliveryRequired) ++videoFramesInFlight_;
                ++state.streamYieldEnqueuedCount;
                state.streamYieldMaxRemaining = std::max(state.streamYieldMaxRemaining, outcome.remaining);
                break;
            case StreamYieldOutcome::Result::dropped:
                startupVideoStreamRemainingCapacity_ = 0;
                ++state.streamYieldDroppedCount;
                if (state.streamYieldDroppedCount == 1 || state.streamYieldDroppedCount % 25 == 0) {
                    logger_.warning("Video stream continuation dropped frame(s): dropped=" +
                                    std::to_string(state.streamYieldDroppedCount) +
                                    ", enqueued=" + std::to_string(state.streamYieldEnqueuedCount) +
                                    ", normalizedPTS=" + formatThreeDecimals(normalizedPTS) + "s");
                }
                reportLosslessDeliveryDropLocked("video", normalizedPTS);
                break;
            case StreamYieldOutcome::Result::terminated:
                ++state.streamYieldTerminatedCount;
                if (state.streamYieldTerminatedCount == 1 || state.streamYieldTerminatedCount % 10 == 0) {
                    logger_.warning("Video stream continuation terminated while yielding: terminated=" +
                                    std::to_string(state.streamYieldTerminatedCount));
                }
                break;
        }
    }
    lastEmittedVideoPTS_ = normalizedPTS;
    ++videoSequenceNumber_;
}

}  // namespace quillmoor
