#pragma once

// One browser playback of a library file: a GStreamer pipeline decodes the local file, links the
// chosen video track (fitted into 1920x1080, never enlarged) to H.264 and the chosen audio track
// (or silence, for a source without audio) to stereo AAC, and writes MPEG-TS segments and an
// EVENT playlist into "<temp>/quillmoor-web-hls/<session>/". start() returns once the playlist
// and its first segments are on disk; at end of stream the playlist gets "#EXT-X-ENDLIST"; stop()
// removes the pipeline and the directory.
//
// The decoder's output streams are linked by track, in stream order, once the decoder has
// exposed them all: the chosen video and audio streams go to the encoders, the others are
// discarded.
//
// Safe from any thread. Bus messages are recorded on GStreamer's streaming threads without
// waiting for the session's other operations.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "media/WebHLSPlaybackPlan.h"
#include "native.pb.h"
#include "tracks.pb.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace quillmoor {

class WebTranscodeHLSSession : public std::enable_shared_from_this<WebTranscodeHLSSession> {
  public:
    static constexpr const char* kErrorDomain = "WebTranscodeHLSSession";
    static constexpr const char* kPlaylistName = "playlist.m3u8";
    static constexpr double kReadinessDeadlineSeconds = 20;
    static constexpr double kReadinessPollSeconds = 0.1;
    static constexpr double kPausedWaitSeconds = 10;

    enum class State { failed, starting, playing, stopped };

    struct StartResult {
        std::string outputDirectory;
        double durationSeconds = 0;
        double effectiveStartOffsetSeconds = 0;
    };

    struct PipelineInput {
        std::string sessionID;
        std::string filePath;
        std::string outputDirectory;
        pb::NativeSourceMediaCharacteristics source;
        pb::VideoTrackInfo videoTrack;
        pb::AudioTrackInfo audioTrack;
        WebHLSVideoEncoderSelection videoEncoder;
        WebHLSAACEncoderSelection audioEncoder;
    };

    // Chooses the tracks and the encoders; throws WebHLSError codes 1 to 4. Nothing is created on
    // disk yet.
    static std::shared_ptr<WebTranscodeHLSSession> create(const std::string& sessionID,
                                                          const std::string& filePath,
                                                          const pb::NativeSourceMediaCharacteristics& source,
                                                          int32_t videoTrackIndex, int32_t audioTrackIndex,
                                                          const std::filesystem::path& temporaryDirectory,
                                                          WebHLSElementProbe probe = nullptr);
    ~WebTranscodeHLSSession();
    WebTranscodeHLSSession(const WebTranscodeHLSSession&) = delete;
    WebTranscodeHLSSession& operator=(const WebTranscodeHLSSession&) = delete;

    // Builds and plays the pipeline from the (clamped) offset and waits for the startup media.
    // Throws WebHLSError codes 5 to 12, file-system errors and SilentAudio::BoundError; every
    // failure after the directory exists removes the pipeline and the directory.
    StartResult start(double startOffsetSeconds, std::stop_token cancel = {});
    // The pipeline's position in seconds, else the effective start offset.
    double currentPositionSeconds();
    // Once: removes the pipeline and the output directory.
    void stop();
    void cleanup(bool removeOutputDirectory);

    State state() const;
    std::optional<std::string> stateMessage() const;
    bool pipelineReachedEndOfStream() const;
    const std::string& outputDirectory() const { return outputDirectory_; }
    const std::string& sessionID() const { return sessionID_; }
    // Only tests shorten it.
    void setReadinessDeadlineForTesting(double seconds) { readinessDeadlineSeconds_ = seconds; }

    static std::string makePipelineDescription(const PipelineInput& input);

    // Called by the bus's synchronous handler on a streaming thread.
    void busCallback(GstMessage* message);

  private:
    struct Links;

    WebTranscodeHLSSession() = default;
    [[noreturn]] void failStart(int code, const std::string& description, bool removeDirectory = true);
    std::optional<std::string> pipelineFailure();
    std::optional<std::string> popBusErrorMessage();
    void waitForStartupResources(const std::stop_token& cancel);
    std::set<std::string> missingStartupResources() const;
    bool isSegmentMissing(const std::string& uri) const;
    void finalizePlaylist() const;
    void setFailed(const std::string& message);

    std::string sessionID_;
    std::string outputDirectory_;
    std::string filePath_;
    pb::NativeSourceMediaCharacteristics source_;
    pb::VideoTrackInfo videoTrack_;
    pb::AudioTrackInfo audioTrack_;
    int videoPosition_ = 0;
    std::optional<int> audioPosition_;
    WebHLSVideoEncoderSelection videoEncoder_;
    WebHLSAACEncoderSelection audioEncoder_;
    double readinessDeadlineSeconds_ = kReadinessDeadlineSeconds;

    // Held apart from the state lock: written on streaming threads.
    mutable std::mutex busLock_;
    std::optional<std::string> busFailureMessage_;
    bool busReachedEndOfStream_ = false;

    mutable std::mutex lock_;
    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    std::unique_ptr<Links> links_;
    State state_ = State::starting;
    std::optional<std::string> stateMessage_;
    double effectiveStartOffsetSeconds_ = 0;
    std::optional<std::string> pipelineFailureMessage_;
    bool pipelineReachedEndOfStream_ = false;
};

}  // namespace quillmoor
