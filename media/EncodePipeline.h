#pragma once

// One GStreamer encode pipeline of a playback session. The decode side pushes raw video and audio
// into it (it is a DecodePipelineConsumer); two pull loops, each on a thread of its own, drain its
// appsinks and yield encoded frames, audio packets and the stream initialisation into five output
// streams. All state sits behind one mutex; blocking pulls, pushes, pacing sleeps and flow-credit
// waits never hold it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codecs.pb.h"
#include "foundation/AppLogger.h"
#include "media/DecodeMetadata.h"
#include "media/DecodePipelineConsumer.h"
#include "media/EncodeOutputStream.h"
#include "media/EncodePipelineDescription.h"
#include "media/MediaSessionTypes.h"
#include "playback.pb.h"
#include "streamdata.pb.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstSample GstSample;
typedef struct _GstBuffer GstBuffer;

namespace quillmoor {

struct EncodePipelineError : std::runtime_error {
    EncodePipelineError(int code, const std::string& description)
        : std::runtime_error(description), code(code) {}
    static constexpr const char* kDomain = "EncodePipeline";
    int code;
};

// Reason and message that the end of the session's stream must carry.
struct StreamEndOverride {
    pb::StreamEndReason reason = pb::STREAM_END_REASON_UNSPECIFIED;
    std::string message;
};

struct TranscodingSessionSnapshot {
    std::string filePath;  // left for the caller
    pb::CodecPreference codecPreference = pb::CODEC_PREFERENCE_UNSPECIFIED;
    int64_t targetBitrate = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    GStreamerTranscodingState state;
    std::optional<uint32_t> currentEncoderBitrateKbps;
    double currentPosition = 0;
    double duration = 0;
};

struct EncodeOutputStreams {
    std::shared_ptr<EncodeOutputStream<pb::StreamInitialization>> initializations;
    std::shared_ptr<EncodeOutputStream<pb::VideoFrameData>> videoFrames;
    std::shared_ptr<EncodeOutputStream<pb::AudioSampleData>> audioSamples;
    std::shared_ptr<EncodeOutputStream<pb::SubtitleData>> subtitles;
    std::shared_ptr<EncodeOutputStream<pb::StreamError>> errors;
};

struct EncodePipelineOptions {
    std::string sessionID;
    pb::CodecPreference codecPreference = pb::CODEC_PREFERENCE_UNSPECIFIED;
    int64_t targetBitrate = 0;  // bit/s
    int outputWidth = 1920;
    int outputHeight = 1080;
    double quality = 0.5;
    SessionPacingMode pacingMode = SessionPacingMode::realtimeInteractive;
    pb::AudioCodecPreference requestedAudioCodecPreference = pb::AUDIO_CODEC_PREFERENCE_UNSPECIFIED;
    pb::AudioCodec selectedOutputAudioCodec = pb::AUDIO_CODEC_AAC;
    double startOffset = 0;  // seconds
    bool usesExternalAppSrcTimeline = false;
    bool losslessDeliveryRequired = false;  // downloads: nothing may be dropped
};

class EncodePipeline : public DecodePipelineConsumer, public std::enable_shared_from_this<EncodePipeline> {
  public:
    explicit EncodePipeline(EncodePipelineOptions options);
    ~EncodePipeline() override;
    EncodePipeline(const EncodePipeline&) = delete;
    EncodePipeline& operator=(const EncodePipeline&) = delete;

    // Builds, parses and plays the pipeline and starts both pull loops. Once per pipeline; throws
    // EncodePipelineError (1: already started, 3: parse, 4: element missing, 8: not playing).
    EncodeOutputStreams start(const DecodePipelineMetadata& decodeMetadata);
    // Ends the loops, tears the pipeline down (at most 5 s) and finishes every stream. Any state,
    // any number of times.
    void stop();

    TranscodingSessionSnapshot sessionSnapshot();
    double cachedDurationSeconds();
    std::string describeEncodeElementStates();
    std::string describeAVPositionDiagnostics();
    std::optional<StreamEndOverride> streamEndOverride();
    // The override, cleared (the session facade takes it when it closes the stream).
    std::optional<StreamEndOverride> takeStreamEndOverride();

    // Decoded input.
    void pushRawVideoBuffer(GstBuffer* buffer) override;
    void pushRawAudioBuffer(GstBuffer* buffer) override;
    void receiveDecodeEOS() override;
    void endStream(const pb::StreamError& override) override;
    void pushSubtitleData(const pb::SubtitleData& cue) override;

    // Clamps raw float samples to -1...1 (NaN to 0) in a writable copy; none when no writable
    // buffer could be had. Takes the caller's reference.
    static GstBuffer* sanitizeRawAudioIngressBuffer(GstBuffer* buffer, const AppLogger& logger);

    void setEncoderBitrate(uint32_t kbps);

    // Set by a disc-title session before start: how long after the first video PTS the first clean
    // picture starts (earlier key frames are dropped), and the offset of the disc's stream time
    // domain used when audio cannot be aligned through the segment.
    void setDiscTitleTimeline(std::optional<double> preIDRVideoGapSeconds,
                              std::optional<double> streamDomainOffsetSeconds);

    // Lossless delivery: the consumer's side of the flow credits.
    void releaseVideoFlowCredit(int64_t count);
    void releaseAudioFlowCredit(int64_t count);
    void invalidateVideoFlowControl(const std::string& reason);
    void invalidateAudioFlowControl(const std::string& reason);

    // Delivery failure checks used by the pull loops.
    void reportLosslessDeliveryDrop(const std::string& stream, double normalizedPTS);
    bool shouldStopForRealtimeTranscodeFailure(double normalizedPTS, double elapsed, uint64_t sampleCount);

    GStreamerTranscodingState state();
    pb::CodecPreference codecPreference();
    SessionPacingMode pacingMode() const { return options_.pacingMode; }

    // Where the output stands when its stream ends: the timeline origin, the last video time
    // stamp sent, the pipeline's own position (0 without a pipeline) and the start offset.
    struct EndPosition {
        double timelineOriginPositionSeconds = 0;
        double lastEmittedVideoPTS = 0;
        double queriedPositionSeconds = 0;
        double startOffset = 0;
    };
    EndPosition endPosition();

  private:
    using Lock = std::unique_lock<std::mutex>;
    using Clock = std::chrono::steady_clock;
    struct VideoLoopState;
    struct AudioLoopState;

    static int busSyncHandler(GstBus* bus, GstMessage* message, void* userData);
    void busCallback(GstMessage* message);
    void handlePipelineBusError(const std::string& source, const std::string& error,
                                const std::string& debug);
    void busErrorWorker(std::stop_token stop);
    void cleanup(Lock& lock);
    void finishStreams();
    void invalidateVideoFlowControlLocked(const std::string& reason);
    void invalidateAudioFlowControlLocked(const std::string& reason);
    void reportLosslessDeliveryDropLocked(const std::string& stream, double normalizedPTS);
    bool shouldStopForRealtimeTranscodeFailureLocked(double normalizedPTS, double elapsed,
                                                     uint64_t sampleCount);
    double cachedDurationSecondsLocked();
    std::string describeEncodeElementStatesLocked();
    std::string describeAVPositionDiagnosticsLocked();
    void awaitVideoFlowCredit(Lock& lock, std::stop_token stop);
    void awaitAudioFlowCredit(Lock& lock, std::stop_token stop);
    void pushBuffer(GstElement* appSrc, GstBuffer* buffer, const char* kind);
    // Sleeps without holding the state; a stop request cuts it short.
    void sleepUnlocked(Lock& lock, double seconds, std::stop_token stop);
    GstSample* pullSample(GstElement* appSink);
    // The start-up boost and real-time pacing shared by both loops: while the boost lasts nothing
    // waits; it ends after its duration or when the stream is filled to the watermark, and then
    // `pacingStart` moves so that this element is due now. Returns the seconds until `relative`
    // is due.
    struct PacingClock {
        const char* kind;  // "Video" or "Audio"
        const char* unit;  // "frame(s)" or "sample(s)"
        std::optional<Clock::time_point>& start;
        bool& boostCompleted;
        uint64_t& boostEmitted;
        double boostDuration;
        int64_t streamCapacity;
        std::optional<int64_t> streamRemaining;
    };
    double pacingWait(PacingClock clock, double relative);

    // Video pull loop and its steps.
    void pullVideoSamplesLoop(std::stop_token stop);
    bool ensureStreamInitializationExtracted(VideoLoopState& state, GstSample* sample);
    bool extractInitializationParameters(GstSample* sample);
    void sendStreamInitializationIfNeeded(VideoLoopState& state);
    std::optional<double> resolveVideoPTS(GstBuffer* buffer);
    bool evaluateVideoStartupGates(VideoLoopState& state, double pts, pb::FrameType frameType);
    void updateStartupVideoFrontier(double pts);
    void establishVideoStartupAnchor(VideoLoopState& state, double pts, GstSample* sample, GstBuffer* buffer);
    void repairVideoPTSDiscontinuity(VideoLoopState& state, double pts);
    double computeVideoPacingWait(VideoLoopState& state, double pts, GstSample* sample, GstBuffer* buffer);
    void emitVideoFrame(VideoLoopState& state, std::string data, pb::FrameType frameType,
                        double normalizedPTS);
    double relativeTimeOfRawPTS(double pts) const;

    // Audio pull loop and its steps.
    void pullAudioSamplesLoop(std::stop_token stop);
    enum class AudioGateDecision { pass, drop, hold };
    void resetAudioTimelineIfNeeded(AudioLoopState& state);
    AudioGateDecision evaluateAudioGate(AudioLoopState& state, GstSample* sample);
    void detectAudioCapsChanges(AudioLoopState& state, GstSample* sample);
    void queryAudioFormatIfNeeded(AudioLoopState& state, GstSample* sample);
    std::optional<std::string> mapAndSanitizeAudioBuffer(AudioLoopState& state, GstBuffer* buffer);
    double resolveAudioTimelinePTS(AudioLoopState& state, GstBuffer* buffer, double expectedDuration);
    void establishAlignmentTarget(AudioLoopState& state, GstSample* sample);
    bool resolveStartupAudioAlignment(AudioLoopState& state, double pts, double expectedDuration,
                                      GstSample* sample);
    double computeAudioPacingWait(AudioLoopState& state, double pts);
    void mergeAudioBuffer(AudioLoopState& state, std::string payload, double pts, int32_t frames,
                          double expected);
    void flushPendingAudioSample(AudioLoopState& state, const std::string& reason);
    void emitAudioSample(AudioLoopState& state, std::string data, double normalizedPTS, int32_t frameCount);

    const EncodePipelineOptions options_;
    const AppLogger logger_;

    std::mutex mutex_;
    std::condition_variable_any changed_;  // flow credits, invalidation, running state

    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    GstElement* videoAppSrc_ = nullptr;
    GstElement* audioAppSrc_ = nullptr;
    GstElement* videoAppSink_ = nullptr;
    GstElement* audioAppSink_ = nullptr;
    GstElement* videoEncoderElement_ = nullptr;

    pb::CodecPreference codecPreference_;
    pb::AudioCodec selectedOutputAudioCodec_;
    int32_t outputAudioSampleRate_ = 48000;
    int32_t outputAudioChannelCount_ = 2;
    int32_t outputAudioBitsPerSample_ = 32;

    std::optional<Clock::time_point> videoPacingStartTime_;
    double videoPacingFirstPTS_ = 0;
    bool videoPacingInitialized_ = false;
    double videoLastValidPTS_ = 0;
    std::optional<double> videoExpectedFrameDuration_;
    std::optional<Clock::time_point> audioPacingStartTime_;
    double audioPacingFirstPTS_ = 0;
    bool audioPacingInitialized_ = false;
    uint64_t videoSequenceNumber_ = 0;
    uint64_t audioSequenceNumber_ = 0;
    std::optional<std::string> vpsNal_, spsNal_, ppsNal_;
    std::optional<pb::StreamInitialization> streamInit_;
    std::optional<double> cachedDuration_;
    std::string audioCodec_;
    bool hasSentInitialStreamInitialization_ = false;

    std::optional<double> startupVideoRelativeOffset_;
    std::optional<double> startupVideoFrontierAbsolutePTS_;
    std::optional<double> startupVideoAbsoluteAnchorPTS_;
    std::optional<Clock::time_point> startupVideoWallClockAnchor_;
    std::optional<double> startupAudioObservedOriginPTS_;
    double timelineOriginPositionSeconds_ = 0;
    std::optional<double> startupVideoSegmentStreamTimeSecs_;
    std::optional<double> bdmvPreIDRVideoGapSeconds_;
    std::optional<double> bdmvStreamDomainOffsetSeconds_;
    std::optional<double> bdmvFirstVideoRawPTS_;
    double startupTransportBoostDurationSeconds_ = 0;
    double startupTransportBoostQueueFillHighWatermark_ = 0.85;
    int64_t startupVideoStreamBufferCapacity_ = 0;
    int64_t startupAudioStreamBufferCapacity_ = 0;
    std::optional<int64_t> startupVideoStreamRemainingCapacity_;
    std::optional<int64_t> startupAudioStreamRemainingCapacity_;

    int64_t videoFramesInFlight_ = 0;
    int64_t audioSamplesInFlight_ = 0;
    int64_t videoFlowHighWatermark_ = 0;
    int64_t audioFlowHighWatermark_ = 0;
    bool videoFlowControlInvalidated_ = false;
    bool audioFlowControlInvalidated_ = false;
    double videoFlowParkedSeconds_ = 0;
    uint64_t videoFlowParkEvents_ = 0;
    std::optional<StreamEndOverride> streamEndOverride_;
    bool realtimeFailureTriggered_ = false;
    bool eosReceived_ = false;
    double lastEmittedVideoPTS_ = 0;
    double lastEmittedAudioPTS_ = 0;

    EncodeOutputStreams streams_;
    bool isRunning_ = false;
    GStreamerTranscodingState state_;
    std::string sourceContainerFormat_;
    std::string sourceVideoCodec_;
    bool sourceUsesPackedBFrames_ = false;
    MediaCompatibilityProfile mediaCompatibilityProfile_ = MediaCompatibilityProfile::standard;

    std::jthread videoPullThread_;
    std::jthread audioPullThread_;

    // Errors posted on the bus, handled one at a time on a thread of their own.
    std::mutex busErrorLock_;
    std::condition_variable_any busErrorPosted_;
    struct BusError {
        std::string source, error, debug;
    };
    std::vector<BusError> pendingBusErrors_;
    std::jthread busErrorThread_;  // declared last: joined first
};

}  // namespace quillmoor
