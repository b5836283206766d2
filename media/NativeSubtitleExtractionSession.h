#pragma once

// Extracts the embedded text subtitle tracks of a local Matroska or MP4-family file as one
// stream of cues, from a start offset, for a client whose own player cannot show them. One
// small pipeline (file source, demuxer, one queue and app sink per track) runs as fast as the
// file can be read; one pull thread per track turns its buffers into cues, in the order the
// pipeline produces them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "media/EncodeOutputStream.h"
#include "native.pb.h"
#include "streamdata.pb.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstAppSink GstAppSink;

namespace quillmoor {

// A failure of start(): the session's error domain, a code and the description.
class NativeSubtitleExtractionError : public std::runtime_error {
  public:
    static constexpr const char* kDomain = "NativeSubtitleExtractionSession";
    NativeSubtitleExtractionError(int code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// The cues of a session. The stream ends when every track has ended or the session is stopped
// (a stop discards the cues not yet read); it never ends with an error.
using SubtitleCueStream = EncodeOutputStream<pb::SubtitleData>;

class NativeSubtitleExtractionSession : public std::enable_shared_from_this<NativeSubtitleExtractionSession> {
  public:
    // No session when the source has no text subtitle track or its container has no supported
    // demuxer. A start offset that is not finite or is negative counts as 0.
    static std::shared_ptr<NativeSubtitleExtractionSession> make(
        std::string sessionID, std::string filePath, const pb::NativeSourceMediaCharacteristics& source,
        double startOffsetSeconds);
    // Stops the session when it is still running.
    ~NativeSubtitleExtractionSession();
    NativeSubtitleExtractionSession(const NativeSubtitleExtractionSession&) = delete;
    NativeSubtitleExtractionSession& operator=(const NativeSubtitleExtractionSession&) = delete;

    // Builds and runs the pipeline; once per session. After stop() it returns a finished stream
    // and builds nothing. Throws NativeSubtitleExtractionError (codes 1 to 4).
    std::shared_ptr<SubtitleCueStream> start();
    // Ends extraction and the stream and releases the pipeline; safe more than once and before
    // start(). Returns once no pull thread touches the pipeline any more.
    void stop();

    const std::string& sessionID() const { return sessionID_; }
    const std::string& demuxerName() const { return demuxerName_; }
    const std::vector<int32_t>& trackIndices() const { return trackIndices_; }
    double startOffsetSeconds() const { return startOffsetSeconds_; }
    // The launch description start() parses.
    std::string pipelineDescription() const;

  private:
    NativeSubtitleExtractionSession(std::string sessionID, std::string filePath, std::string demuxerName,
                                    std::vector<int32_t> trackIndices, double startOffsetSeconds);

    // Tracks still pulling; the last one to end finishes the stream.
    struct RemainingTracks {
        std::mutex lock;
        std::size_t count = 0;
    };

    void teardownPipeline();
    void pullCues(int32_t trackIndex, GstAppSink* appSink, SubtitleCueStream& cues, std::stop_token stop);
    bool popBusError();
    void noteExtractionComplete();
    bool shouldKeepPulling(const std::stop_token& stop);
    bool isStopped();

    const std::string sessionID_;
    const std::string filePath_;
    const std::string demuxerName_;
    const std::vector<int32_t> trackIndices_;
    const double startOffsetSeconds_;
    AppLogger logger_;

    std::mutex lifecycle_;  // held by start() and stop() throughout
    std::mutex actor_;      // the session's own fields below
    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    std::map<int32_t, GstElement*> appSinks_;
    std::vector<std::jthread> pullTasks_;
    std::shared_ptr<SubtitleCueStream> cueContinuation_;
    bool stopped_ = false;

    std::mutex failureLock_;
    bool failureFlag_ = false;
};

}  // namespace quillmoor
