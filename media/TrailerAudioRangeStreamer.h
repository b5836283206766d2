#pragma once

#include "foundation/AppLogger.h"
#include "media/DASHSidxIndex.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

typedef struct _GstElement GstElement;

namespace quillmoor {

class HttpClient;
struct HttpResponseHead;

// Downloads one media stream over HTTP and pushes its bytes, in order, into a decode pipeline's
// appsrc. A connection that ends early is resumed with a "Range" request at the first byte not yet
// pushed; after a bounded number of attempts without progress, or once the stream is complete, the
// appsrc gets end-of-stream so the pipeline drains.
//
// Plain mode (no content length): byte-format appsrc, buffers carry their byte offsets.
// Seekable mode (content length given): time-format seekable appsrc; the head of the fragmented MP4
// resource is read first for its segment index, and "seek-data" requests restart the download at
// the fragment holding the requested time, after the init segment is pushed again.
class TrailerAudioRangeStreamer : public std::enable_shared_from_this<TrailerAudioRangeStreamer> {
  public:
    enum class MediaKind { audio, video };

    struct Configuration {
        int maxRetries = 3;
        bool operator==(const Configuration&) const = default;
    };

    // Chunks below this many bytes in one attempt count as no progress.
    static constexpr int64_t kProgressThresholdBytes = 4096;
    // The head bootstrap never reads more than this.
    static constexpr int64_t kMaxHeadBytes = 4 * 1024 * 1024;
    // Short answers at the head cap tolerated before the bootstrap gives up.
    static constexpr int kMaxShortHeadAnswers = 3;

    static std::shared_ptr<TrailerAudioRangeStreamer> create(std::string sourceURL, MediaKind kind,
                                                             std::map<std::string, std::string> headers,
                                                             std::optional<int64_t> contentLength,
                                                             Configuration configuration,
                                                             std::shared_ptr<HttpClient> client = nullptr);
    ~TrailerAudioRangeStreamer();
    TrailerAudioRangeStreamer(const TrailerAudioRangeStreamer&) = delete;
    TrailerAudioRangeStreamer& operator=(const TrailerAudioRangeStreamer&) = delete;

    void attach(GstElement* appSrcElement);
    void start();
    // May be called at any time and more than once; does not wait for the download to end.
    void stop();

    // The "seek-data" answer (offset in nanoseconds).
    bool handleSeekRequest(uint64_t offset);

    MediaKind mediaKind() const { return mediaKind_; }
    bool isSeekable() const { return seekableContentLength_.has_value(); }
    // The resource length once a response or the segment index stated it.
    std::optional<int64_t> expectedTotalLength() const;

  private:
    struct Session;
    struct State;

    TrailerAudioRangeStreamer(std::string sourceURL, MediaKind kind,
                              std::map<std::string, std::string> headers,
                              std::optional<int64_t> contentLength, Configuration configuration,
                              std::shared_ptr<HttpClient> client);

    void runFetchLoop(std::stop_token token);
    void performHTTPAttempt(int64_t startByte, uint64_t epoch);
    bool responseAllowed(const std::shared_ptr<Session>& session, const HttpResponseHead& head, bool ranged);
    void pushChunk(const std::shared_ptr<Session>& session, std::string_view chunk);
    void attemptEnded(const std::shared_ptr<Session>& session, const std::string* error);
    bool pushInitSegment(const std::string& segment, uint64_t epoch);
    void signalEndOfStreamToAppSrc(const std::string& reason);
    bool bootstrapSeekableIndex(std::stop_token token);
    std::string fetchStreamHead(int64_t byteCount, std::stop_token token);
    void fencePushQueue(int timeoutMs);
    // Waits up to `ms`; a cancelled wait counts as elapsed.
    void pause(std::stop_token token, int ms);
    // After a complete seekable download: true once a seek restart is pending, false when stopped.
    bool waitForSeekRestart(std::stop_token token);

    const std::string sourceURL_;
    const MediaKind mediaKind_;
    const std::map<std::string, std::string> headers_;
    const std::optional<int64_t> seekableContentLength_;
    const std::shared_ptr<HttpClient> client_;
    const AppLogger logger_;
    const int maxRetries_;
    const std::string tag_;

    // Every push into the appsrc holds it, so pushes never overlap and a fence can wait for the
    // push under way.
    std::timed_mutex pushQueue_;
    std::mutex waitLock_;
    std::condition_variable_any waitCondition_;

    mutable std::mutex lock_;
    std::unique_ptr<State> state_;
};

std::string_view mediaKindName(TrailerAudioRangeStreamer::MediaKind kind);

}  // namespace quillmoor
