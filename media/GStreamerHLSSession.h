#pragma once

// The legacy HLS session: one GStreamer pipeline transcodes a local file into MPEG-TS segments and
// a media playlist ("playlist.m3u8") written by hlssink2 into a folder of its own under
// <temporary folder>/quillmoor-hls/<session>/, which the HLS file server serves (as an EVENT
// playlist). Video is scaled into the requested frame with borders, encoded to H.264 and paced to
// the pipeline clock; audio is mixed down to stereo AAC. This type only writes the folder.
//
// State sits behind one mutex, held across the start's pipeline steps (so a stop waits for them)
// but not across its waits for the duration and the first playlist. The bus handler only logs: it
// holds a copy of the logger and never reaches the session. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "foundation/AppLogger.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace quillmoor {

struct GStreamerHLSSessionError : std::runtime_error {
    static constexpr const char* kDomain = "GStreamerHLSSession";
    GStreamerHLSSessionError(int code, const std::string& description)
        : std::runtime_error(description), code(code) {}
    int code;
};

struct GStreamerHLSState {
    enum class Kind { failed, starting, playing, stopped };
    Kind kind = Kind::starting;
    std::string message;  // for `failed`
    bool operator==(const GStreamerHLSState&) const = default;
};

// What the session learns of its source before it builds the pipeline.
struct HLSSourceFormat {
    std::string container = "auto";  // "matroska", "mp4", "mpeg-ts" or "auto"
    std::string audioCodec = "aac";
    int audioChannels = 2;
    bool hasAudio = true;
    bool operator==(const HLSSourceFormat&) const = default;
};

// Everything the launch description depends on.
struct HLSPipelineInputs {
    std::string sessionID;
    std::string filePath;
    std::string outputDirectory;  // ends with "/"
    bool isAudioOnly = false;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    int32_t videoBitrate = 0;  // kbit/s
    HLSSourceFormat format;
};

struct HLSSessionSnapshot {
    std::string filePath;
    double positionSeconds = 0;
    double durationSeconds = 0;
};

struct HLSStartResult {
    std::string outputDirectory;
    double durationSeconds = 0;
};

class GStreamerHLSSession {
  public:
    static constexpr const char* kPlaylistName = "playlist.m3u8";

    GStreamerHLSSession(std::string sessionID, std::string filePath, double startOffset, int32_t outputWidth,
                        int32_t outputHeight, bool isAudioOnly, int32_t videoBitrate);
    // A session released without stop() still releases its pipeline (its folder stays).
    ~GStreamerHLSSession();
    GStreamerHLSSession(const GStreamerHLSSession&) = delete;
    GStreamerHLSSession& operator=(const GStreamerHLSSession&) = delete;

    const std::string& sessionID() const { return sessionID_; }
    const std::string& filePath() const { return filePath_; }
    double startOffset() const { return startOffset_; }
    const std::string& outputDirectory() const { return hlsOutputDirectory_; }

    // Builds and plays the pipeline and waits (up to about 15 s) for the first playlist. Throws
    // GStreamerHLSSessionError (codes 1–6), the file system's error when the folder cannot be made,
    // SilentAudio::BoundError for a video-only source of unknown length, and CancellationError when
    // `cancel` fires or stop() runs while it waits (the pipeline is then left to stop()).
    HLSStartResult start(std::stop_token cancel = {});
    // Releases the pipeline through the bounded teardown and deletes the output folder. Once only.
    void stop();

    double mediaDuration();
    HLSSessionSnapshot sessionSnapshot();
    GStreamerHLSState state() const;
    bool isRunning() const;

    // Pieces of the start, exposed for their tests.
    HLSSourceFormat detectMediaFormat() const;
    static std::string parseAudioCodecFromCaps(const std::string& caps, const AppLogger& logger);
    static std::string buildPipelineString(const HLSPipelineInputs& inputs, const AppLogger& logger);
    // <temporary folder>/quillmoor-hls/<session>/
    static std::string outputDirectoryFor(const std::string& sessionID);

  private:
    [[noreturn]] void failLocked(int code, const std::string& description);
    void cleanupLocked();
    std::optional<double> queryPipelineTime(bool duration);
    bool waitForPlaylist(const std::stop_token& cancel);
    static int busSyncHandler(GstBus* bus, GstMessage* message, void* userData);
    static void busCallback(GstMessage* message, const AppLogger& logger);

    const std::string sessionID_;
    const std::string filePath_;
    const double startOffset_;
    const int32_t outputWidth_;
    const int32_t outputHeight_;
    const bool isAudioOnly_;
    const int32_t videoBitrate_;
    const std::string hlsOutputDirectory_;
    const AppLogger logger_;

    mutable std::mutex mutex_;
    GStreamerHLSState state_;
    bool startCalled_ = false;
    bool isRunning_ = false;
    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    uint32_t busWatchID_ = 0;
    HLSSourceFormat format_;
    std::optional<double> cachedDuration_;
};

}  // namespace quillmoor
