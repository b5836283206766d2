#pragma once

// A remux session: one Matroska or WebM source copied (video, and audio where the client plays
// it, else converted to AAC) into fragmented-MP4 HLS files in a private output directory, with a
// master playlist and an optional WebVTT subtitle rendition. Operations are serialised on the
// session; GStreamer threads touch only the lock-protected bus event state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "codecs.pb.h"
#include "foundation/AppLogger.h"
#include "media/NativeRemuxHLSSupport.h"
#include "media/NativeRemuxV2PackedDolby.h"
#include "native.pb.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstSample GstSample;

namespace quillmoor {

struct NativeRemuxHLSSessionConfiguration {
    std::optional<std::string> outputDirectory;
    bool emitsAudioRendition = true;
    int targetDurationSeconds = 4;
    double directStartupDurationSeconds = 0;
    int directStartupSegmentCount = 1;
    double bridgeStartupDurationSeconds = 20;
    int bridgeStartupSegmentCount = 4;
    double directStartupTimeout = 20;
    double bridgeStartupTimeout = 30;
    double bridgeTargetLeadSeconds = 60;
    bool operator==(const NativeRemuxHLSSessionConfiguration&) const = default;
};

class FileAccessProvider;
class ProviderPullSource;

// Where the source bytes come from: a file on this machine, or a file of a storage provider
// (read through an application source fed by a provider pull source).
struct NativeRemuxSourceInput {
    std::filesystem::path localPath;
    std::shared_ptr<FileAccessProvider> provider;
    std::string providerPath;
    int64_t fileSizeBytes = 0;

    static NativeRemuxSourceInput localFile(std::filesystem::path path) {
        return {std::move(path), nullptr, {}, 0};
    }
    static NativeRemuxSourceInput fromProvider(std::shared_ptr<FileAccessProvider> provider, std::string path,
                                               int64_t fileSizeBytes) {
        return {{}, std::move(provider), std::move(path), fileSizeBytes};
    }
    bool isProvider() const { return provider != nullptr; }
};

struct NativePlaybackTrackSelection {
    int32_t videoTrackIndex = 0;
    int32_t audioTrackIndex = 0;
    int32_t subtitleTrackIndex = -1;
};

// A failure the session raises itself: a code of its own and the user-facing message.
class NativeRemuxHLSError : public std::runtime_error {
  public:
    NativeRemuxHLSError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// A resource name that may not be served (or a missing file).
class NativeRemuxResourceError : public std::runtime_error {
  public:
    NativeRemuxResourceError() : std::runtime_error("Native playback resource is not available.") {}
};

struct NativeRemuxHLSState {
    enum class Kind { starting, playing, failed, stopped };
    Kind kind = Kind::starting;
    std::string failure;
    bool operator==(const NativeRemuxHLSState&) const = default;
};

struct NativeRemuxResourceInfo {
    std::string name;
    int64_t size = 0;
    std::string mimeType;
    bool isPlaylist = false;
};

// Follows a resource's size over successive samples; a segment is ready after three samples in a
// row see the same non-zero size, a playlist as soon as it is not empty.
class NativeRemuxHLSResourceReadinessTracker {
  public:
    bool recordSample(const std::string& name, std::optional<int64_t> size, bool isPlaylist);
    void forget(const std::string& name) { observations_.erase(name); }

  private:
    struct Observation {
        int64_t size = 0;
        int consecutiveStableSamples = 0;
    };
    std::map<std::string, Observation> observations_;
};

// Where a bounded seek bridge asked its reader to start and where the reader landed (seconds of
// the source), and whether both writer streams have ended.
struct NativeRemuxHLSBridgeSeekLanding {
    double requestedStartSeconds = 0;
    double landedStartSeconds = 0;
    bool endOfStreamSignaled = false;
    double firstPushedVideoSeconds = 0;
    std::optional<double> firstPushedAudioSeconds;
    bool operator==(const NativeRemuxHLSBridgeSeekLanding&) const = default;
};

// Counts of one bridge loop run, for its progress line.
struct NativeRemuxHLSBridgeProgress {
    int64_t videoSamples = 1;
    int64_t audioSamples = 1;
    std::chrono::system_clock::time_point lastLogAt;
};

class NativeRemuxHLSSession : public std::enable_shared_from_this<NativeRemuxHLSSession> {
  public:
    static constexpr const char* videoPlaylistName = "video.m3u8";
    static constexpr const char* audioPlaylistName = "audio.m3u8";
    static constexpr const char* subtitlePlaylistName = "subtitles.m3u8";
    static constexpr const char* subtitleSegmentName = "subtitles.vtt";
    static constexpr const char* masterPlaylistName = "playlist.m3u8";

    // Throws NativeRemuxHLSError with codes 1, 2, 12 and 17 for a selection it cannot serve.
    static std::shared_ptr<NativeRemuxHLSSession> make(
        std::string sessionID, NativeRemuxSourceInput sourceInput,
        pb::NativeSourceMediaCharacteristics source, NativePlaybackTrackSelection selection,
        const pb::ClientCapabilities& clientCapabilities, NativeRemuxHLSSessionConfiguration configuration,
        std::optional<NativeRemuxHLSAudioOutput> audioOutput = {});
    ~NativeRemuxHLSSession();
    NativeRemuxHLSSession(const NativeRemuxHLSSession&) = delete;
    NativeRemuxHLSSession& operator=(const NativeRemuxHLSSession&) = delete;

    // Remuxes the source and returns its duration once the start-up files exist. From the
    // beginning one pipeline reads and writes; at an offset, or with a stop offset (a bounded range),
    // the seek bridge reads from the offset and writes media whose time starts at zero.
    double start(double startOffsetSeconds = 0, std::optional<double> stopOffsetSeconds = {});
    void stop();

    NativeRemuxHLSState state();
    double effectiveStartOffsetSeconds();
    double playlistStartOffsetSeconds();
    const std::string& outputDirectory() const { return outputDirectory_; }
    const NativeRemuxHLSAudioOutput& audioOutput() const { return audioOutput_; }
    const NativeRemuxHLSSupport::DemuxPadIndexes& demuxPadIndexes() const { return demuxPadIndexes_; }
    const pb::AudioTrackInfo& audioTrack() const { return audioTrack_; }
    std::optional<std::string> currentFailure();

    // A bounded bridge's seek landing; none for a plain bridge, before a start and after a stop.
    std::optional<NativeRemuxHLSBridgeSeekLanding> bridgeSeekLanding();
    // Waits until the bridge has ended both writer streams (codes 36 and 37).
    void waitForBridgeAudioDrain();
    // Audio access units a bridge without an audio rendition collected, in pull order.
    std::vector<NativeRemuxV2PackedAudioSample> harvestedAudioSamples();

    // Pipeline text (codes 9, 10, 11, 12, 18).
    std::string directPipelineDescription() const;
    std::string bridgeReaderPipelineDescription() const;
    std::string bridgeWriterPipelineDescription() const;
    int64_t bridgeVideoAppSrcMaxBytes() const;
    std::pair<int64_t, int64_t> masterPlaylistBandwidths() const;

    // Serving the produced files.
    bool waitForResource(const std::string& name, double timeoutSeconds);
    NativeRemuxResourceInfo resourceInfo(const std::string& name);
    std::string readResource(const std::string& name, int64_t offset, int64_t length);
    std::optional<int64_t> resourceFileSize(const std::string& name);
    bool isPlaylistComplete(const std::string& name);

  private:
    NativeRemuxHLSSession(std::string sessionID, NativeRemuxSourceInput sourceInput,
                          pb::NativeSourceMediaCharacteristics source,
                          NativeRemuxHLSSessionConfiguration configuration);

    struct BusEventState {
        std::optional<std::string> failureMessage;
        bool reachedEndOfStream = false;
        std::set<uintptr_t> eosCompletingBusKeys;
    };

    void startDirect(uint64_t generation, std::unique_lock<std::mutex>& lock);
    void waitForStartupResources(int minimumSegmentCount, double minimumDurationSeconds, double timeout,
                                 uint64_t generation, std::unique_lock<std::mutex>& lock);
    std::set<std::string> missingStartupResources(const std::string& playlist, int minimumSegmentCount,
                                                  double minimumDurationSeconds,
                                                  NativeRemuxHLSResourceReadinessTracker& tracker);
    void repairVideoInitSegmentMastering();
    void logStartupDiagnostics();
    void finishStart(bool writePlaylists);
    void writeMasterAndSubtitlePlaylists();
    void ensureNotTornDown(uint64_t generation) const;
    std::optional<std::string> currentFailureLocked();
    std::optional<std::string> pendingBusErrorMessage();
    void absorbBusEvents();
    void recordFailure(const std::string& text);
    void cleanup(bool removeOutputDirectory);
    void setupBus(GstElement* element, bool completesPlaylists);
    static int busSyncHandler(GstBus* bus, GstMessage* message, void* data);
    void busCallback(GstBus* bus, GstMessage* message);

    std::string sourceElementDescription() const;
    void attachProviderSourceIfNeeded(GstElement* pipeline, uint64_t generation,
                                      std::unique_lock<std::mutex>& lock);
    std::string directVideoChain() const;
    std::string bridgeReaderVideoChain() const;
    std::optional<std::string> bridgeWriterVideoTimestamper() const;
    std::string audioBranchDescription(const std::string& sink, const std::string& silentSource) const;
    std::string directAudioBranchDescription() const;
    std::string subtitleBranchDescription() const;
    std::string fragmentedMp4SinkDescription(const std::string& stream, const char* playlistName) const;
    std::string videoSinkDescription() const;
    std::string audioSinkDescription() const;
    std::string outputPath(const std::string& name) const;
    std::optional<int64_t> fileSizeLocked(const std::string& name) const;

    // The seek bridge: a reader pipeline ending in appsinks, a writer pipeline starting with
    // appsrcs, and a thread that moves encoded samples between them.
    struct InitialBridgeSamples;
    void startBridge(double startOffsetSeconds, std::optional<double> stopOffsetSeconds, uint64_t generation,
                     std::unique_lock<std::mutex>& lock);
    InitialBridgeSamples collectInitialBridgeSamples(uint64_t generation, std::unique_lock<std::mutex>& lock);
    void configureBridgeCaps(GstSample* videoSample, GstSample* audioSample);
    void configureBridgeAppSrcCaps(GstSample* sample, GstElement* appSrc, const std::string& label);
    void bindBridgeElements(GstElement* reader, GstElement* writer);
    static GstElement* requireBridgeElement(GstElement* element, const char* name);
    static void runBridgeLoop(std::weak_ptr<NativeRemuxHLSSession> weakSession, uint64_t timelineBase,
                              std::stop_token stopToken);
    enum class BridgePassOutcome { moved, idle, ended };
    BridgePassOutcome runBridgePass(uint64_t timelineBase, NativeRemuxHLSBridgeProgress& progress,
                                    const std::stop_token& stopToken);
    bool runBridgeStep(GstElement* appSink, GstElement* appSrc, bool video, uint64_t timelineBase,
                       NativeRemuxHLSBridgeProgress& progress, const std::stop_token& stopToken,
                       std::unique_lock<std::mutex>& lock);
    GstSample* pullBridgeSample(GstElement* appSink, uint64_t timeoutNs, std::unique_lock<std::mutex>& lock);
    void pushBridgeSample(GstSample* sample, GstElement* appSrc, uint64_t timelineBase,
                          std::unique_lock<std::mutex>& lock);
    void harvestBridgeAudioSample(GstSample* sample);
    void signalBridgeEOS(GstElement* appSrc, const std::string& label, std::unique_lock<std::mutex>& lock);
    void logBridgeProgressIfNeeded(NativeRemuxHLSBridgeProgress& progress);
    void handleBridgeFailure(const std::string& message);
    void joinRetiredBridgeTasks(std::unique_lock<std::mutex>& lock);

    const std::string sessionID_;
    std::string outputDirectory_;
    const NativeRemuxSourceInput sourceInput_;
    const pb::NativeSourceMediaCharacteristics source_;
    pb::VideoTrackInfo videoTrack_;
    pb::AudioTrackInfo audioTrack_;
    NativeRemuxHLSAudioOutput audioOutput_;
    std::optional<pb::SubtitleTrackInfo> subtitleTrack_;
    NativeRemuxHLSSupport::DemuxPadIndexes demuxPadIndexes_;
    const NativeRemuxHLSSessionConfiguration configuration_;
    AppLogger logger_;

    std::mutex actor_;  // serialises the session's own fields
    GstElement* pipeline_ = nullptr;
    std::unique_ptr<ProviderPullSource> providerPullSource_;
    GstElement* providerSourceElement_ = nullptr;
    std::vector<GstBus*> buses_;
    std::mutex busEventLock_;
    BusEventState busEventState_;
    uint64_t teardownGeneration_ = 0;
    NativeRemuxHLSState state_;
    double effectiveStartOffsetSeconds_ = 0;
    double playlistStartOffsetSeconds_ = 0;
    std::optional<std::string> pipelineFailureMessage_;
    bool pipelineReachedEndOfStream_ = false;

    GstElement* readerPipeline_ = nullptr;
    GstElement* writerPipeline_ = nullptr;
    GstElement* videoAppSink_ = nullptr;
    GstElement* audioAppSink_ = nullptr;
    GstElement* videoAppSrc_ = nullptr;
    GstElement* audioAppSrc_ = nullptr;
    std::jthread bridgeTask_;
    std::vector<std::jthread> retiredBridgeTasks_;  // cancelled, joined once the lock is let go
    bool bridgeVideoEOSSignaled_ = false;
    bool bridgeAudioEOSSignaled_ = false;
    std::optional<uint64_t> bridgeBoundedStopNs_;
    std::optional<uint64_t> bridgeStartGateNs_;
    std::optional<double> bridgeReaderRequestedStartSeconds_;
    std::optional<uint64_t> bridgeReaderLandingNs_;
    std::optional<uint64_t> bridgeFirstPushedVideoNs_;
    std::optional<uint64_t> bridgeFirstPushedAudioNs_;
    std::vector<NativeRemuxV2PackedAudioSample> harvestedAudioSamples_;
    int64_t harvestedAudioByteCount_ = 0;
};

}  // namespace quillmoor
