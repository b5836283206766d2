#pragma once

// The audio-only playback session: one GStreamer pipeline that reads a local file, an HTTP URL or
// a live radio station and yields ADTS AAC or 44.1 kHz stereo float PCM as numbered, paced sample
// messages. Live radio reconnects with back-off and announces its now-playing titles.
//
// State sits behind one mutex; the pipeline's elements behind a second one that is held across
// GStreamer state changes and never taken by the bus handler, which reaches the session only
// through the lock-protected terminal-signal store and through hand-off threads. The pull loop
// runs on a thread of its own. Safe from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "foundation/AppLogger.h"
#include "library/TrackedThreads.h"
#include "media/EncodeOutputStream.h"
#include "media/EncodePipeline.h"
#include "streamdata.pb.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace quillmoor {

struct GStreamerAudioSessionError : std::runtime_error {
    static constexpr const char* kDomain = "GStreamerAudioSession";
    GStreamerAudioSessionError(int code, const std::string& description)
        : std::runtime_error(description), code(code) {}
    int code;
};

struct GStreamerAudioState {
    enum class Kind { starting, playing, stopped, failed };
    Kind kind = Kind::starting;
    std::string message;  // for `failed`
    bool operator==(const GStreamerAudioState&) const = default;
};

struct AudioSourceMode {
    enum class Kind { localFile, httpURL, httpRadio };
    Kind kind = Kind::localFile;
    std::string url;
    std::string userAgent;
    bool isHLS = false;

    static AudioSourceMode localFile() { return {}; }
    static AudioSourceMode httpURL(std::string url, std::string userAgent) {
        return {Kind::httpURL, std::move(url), std::move(userAgent), false};
    }
    static AudioSourceMode httpRadio(std::string url, std::string userAgent, bool isHLS = false) {
        return {Kind::httpRadio, std::move(url), std::move(userAgent), isHLS};
    }
};

enum class AudioDeliveryPacing { realtime, burst };

struct AudioSessionSnapshot {
    std::string filePath;
    double currentPosition = 0;
    double duration = 0;
    pb::AudioCodec outputCodec = pb::AUDIO_CODEC_PCM;
    int sampleRate = 44100;
    int channelCount = 2;
    int64_t bitrate = 0;
};

// How many samples the realtime sample stream keeps waiting.
struct AudioStreamBufferSizing {
    double windowSeconds = 0;
    double safetySeconds = 0;
    double frameDurationSeconds = 0;
    int64_t minimumCapacity = 0;
    int64_t maximumCapacity = 0;
    int64_t headroom = 0;
    // (capacity, frames it was derived from)
    std::pair<int64_t, double> capacity() const;
};

// End of stream and failure of the current pipeline generation, recorded from GStreamer's threads.
class AudioPipelineTerminalSignalStore {
  public:
    struct TerminalState {
        bool sawEOS = false;
        std::optional<StreamEndOverride> failure;
    };
    void beginGeneration(uint64_t generation);
    void recordEndOfStream(uint64_t generation);
    // True when this was the first failure of the active generation.
    bool recordFailure(const std::string& message, uint64_t generation);
    std::optional<TerminalState> terminalState(uint64_t generation) const;
    std::optional<StreamEndOverride> takeFailure();

  private:
    mutable std::mutex lock_;
    uint64_t activeGeneration_ = 0;
    bool sawEOS_ = false;
    std::optional<StreamEndOverride> failure_;
};

// "Artist - Song" from a raw ICY stream title with its quoted attributes.
std::string cleanedICYTitle(std::string_view raw);
std::string strippingTrailingICYAttributes(std::string_view text);

class GStreamerAudioSession : public std::enable_shared_from_this<GStreamerAudioSession> {
  public:
    using InitializationStream = EncodeOutputStream<pb::StreamInitialization>;
    using SampleStream = EncodeOutputStream<pb::AudioSampleData>;
    using TitleStream = EncodeOutputStream<std::string>;

    static std::shared_ptr<GStreamerAudioSession> create(std::string sessionID, std::string filePath,
                                                         double startOffset, pb::AudioCodec outputAudioCodec,
                                                         AudioSourceMode sourceMode,
                                                         AudioDeliveryPacing deliveryPacing);
    ~GStreamerAudioSession();
    GStreamerAudioSession(const GStreamerAudioSession&) = delete;
    GStreamerAudioSession& operator=(const GStreamerAudioSession&) = delete;

    const std::string& sessionID() const { return sessionID_; }

    // The radio's now-playing titles (newest 4 kept); ask before start().
    std::shared_ptr<TitleStream> nowPlayingTitles();
    // Builds, prerolls and seeks the pipeline, sends the stream initialisation and starts the pull
    // loop. Throws GStreamerAudioSessionError, or CancellationError when stop() ran meanwhile.
    std::pair<std::shared_ptr<InitializationStream>, std::shared_ptr<SampleStream>> start();
    // Ends the pull loop, releases GStreamer and ends the streams. Never throws; once only.
    void stop();

    double duration();
    // The pipeline's playback position in seconds; 0 without a pipeline or when it cannot tell.
    double pipelinePosition();
    // Where the audio actually starts: the requested offset after the initial seek, or 0.
    double effectiveStartOffset() const;
    const std::string& filePath() const { return filePath_; }
    AudioSessionSnapshot sessionSnapshot();
    std::optional<StreamEndOverride> takeTerminalSignal();
    GStreamerAudioState state() const;
    // Stream delivery raises the normalised time it has sent; never lowered.
    void markDeliveredThrough(double normalizedPTS);

    // Description pieces, exposed for their tests.
    static std::string buildAudioDecodeStage(const AudioSourceMode& mode, const std::string& filePath,
                                             const std::string& detectedContainer,
                                             const std::string& detectedAudioCodec, const AppLogger& logger);
    static std::pair<std::string, pb::AudioCodec> buildAACPipelineString(const std::string& decodeStage,
                                                                         const AppLogger& logger);
    static const char* const kPCMTail;
    static std::string parseAudioCodecFromCaps(const std::string& caps, const AppLogger& logger);
    // The gain that keeps a downmix from `sourceChannels` to `outputChannels` as loud; none when
    // nothing is mixed down.
    static std::optional<double> downmixGain(int sourceChannels, int outputChannels);

    // The radio reconnect procedure and the title hand-off (called by the pull loop and the bus).
    void reconnectLive(const std::string& reason, std::stop_token stop = {});
    void handleNowPlayingTitle(const std::string& raw, uint64_t generation);

    // The back-off before each reconnect attempt, in seconds; the table's length is the limit.
    static constexpr double kReconnectBackoff[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};

  private:
    struct PullState;
    // Handed to the bus handler of one pipeline: the session and that pipeline's generation.
    struct BusContext {
        std::weak_ptr<GStreamerAudioSession> session;
        uint64_t generation;
    };

    GStreamerAudioSession(std::string sessionID, std::string filePath, double startOffset,
                          pb::AudioCodec outputAudioCodec, AudioSourceMode sourceMode,
                          AudioDeliveryPacing deliveryPacing);

    // Pipeline steps; each throws GStreamerAudioSessionError and leaves `state` failed.
    void setupPipelineAndPreroll(const std::string& pipelineString);
    void throwIfStartupTerminated();
    void transitionToPlaying();
    void cleanupLocked();
    void fail(const std::string& message);
    void throwIfStopped();
    std::pair<std::string, std::string> detectMediaFormat();
    void discoverNegotiatedAudioFormat();
    void discoverLiveNegotiatedAudioFormat();
    void applyVolumeGainLocked(double gain);
    void performInitialSeek(const std::string& pipelineString);
    std::optional<double> queryPipelineTime(bool duration);
    void finishStreams(bool samples, bool titles, bool initialization);
    void startPullLoop();

    static int busSyncHandler(GstBus* bus, GstMessage* message, void* userData);
    void busCallback(GstMessage* message, uint64_t generation);

    void pullAudioSamplesLoop(std::stop_token stop);
    double computeAudioPacingWait(PullState& state, double pts);
    uint64_t processAudioSample(PullState& state, std::string data, double pts, int32_t frameCount);
    bool sleepFor(double seconds, std::stop_token stop);

    const std::string sessionID_;
    const std::string filePath_;
    const double requestedStartOffset_;
    const AudioSourceMode sourceMode_;
    const AudioDeliveryPacing deliveryPacing_;
    const pb::AudioCodec outputAudioCodec_;
    const AppLogger logger_;
    AudioPipelineTerminalSignalStore terminalSignals_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    GStreamerAudioState state_;
    double effectiveStartOffset_ = 0;
    double deliveredThroughNormalizedPTS_ = 0;
    pb::AudioCodec effectiveOutputCodec_ = pb::AUDIO_CODEC_PCM;
    uint64_t pipelineGeneration_ = 0;
    int discoveredSampleRate_ = 44100;
    int discoveredChannelCount_ = 2;
    std::string detectedContainer_ = "auto";
    std::string detectedAudioCodec_;
    uint64_t audioSequenceNumber_ = 0;
    std::shared_ptr<SampleStream> audioSamples_;
    std::shared_ptr<InitializationStream> initializations_;
    std::shared_ptr<TitleStream> nowPlaying_;
    bool isRunning_ = false;
    std::jthread audioPullThread_;
    std::optional<std::chrono::steady_clock::time_point> audioPacingStartTime_;
    double audioPacingFirstPTS_ = 0;
    bool audioPacingInitialized_ = false;
    double startupBoostDurationSeconds_ = 5.0;
    std::optional<double> cachedDuration_;
    std::string builtPipelineString_;
    double liveTimelineOffset_ = 0;
    double lastNormalizedPTS_ = 0;
    int64_t liveReconnectAttempts_ = 0;
    bool isReconnectingLive_ = false;
    std::optional<std::string> lastNowPlayingTitle_;

    // The pipeline's elements; held across GStreamer state changes, never by the bus handler.
    std::mutex pipelineMutex_;
    GstElement* pipeline_ = nullptr;
    GstElement* audioAppSink_ = nullptr;
    GstBus* bus_ = nullptr;

    TrackedThreads handOffs_;
};

}  // namespace quillmoor
