#include "media/TrailerAudioRangeStreamer.h"

#include "foundation/CancellationError.h"
#include "foundation/HttpClient.h"
#include "foundation/URLComponents.h"
#include "foundation/WhitespaceTrimming.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <charconv>
#include <chrono>
#include <limits>

namespace quillmoor {

namespace {

// Ends an HTTP exchange from inside its handlers.
struct AttemptAborted {};

std::optional<int64_t> parseSignedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string secondsText(int64_t nanoseconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(nanoseconds) / 1e9);
    return std::string(buffer, result.ptr);
}

std::string parseErrorText(const DASHSidxParseError& error) {
    switch (error.kind()) {
        case DASHSidxParseError::Kind::malformed:
            return std::string("malformed(") + error.what() + ")";
        case DASHSidxParseError::Kind::unsupported:
            return std::string("unsupported(") + error.what() + ")";
        case DASHSidxParseError::Kind::sidxNotFound:
            return "sidxNotFound";
        case DASHSidxParseError::Kind::needMoreData:
            break;
    }
    return "needMoreData(byteCount: " + std::to_string(error.byteCount()) + ")";
}

// An HTTP status failure of the head fetch.
class HeadFetchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace

std::string_view mediaKindName(TrailerAudioRangeStreamer::MediaKind kind) {
    return kind == TrailerAudioRangeStreamer::MediaKind::video ? "video" : "audio";
}

// One HTTP attempt; cancelling its stop source ends the exchange at once.
struct TrailerAudioRangeStreamer::Session {
    std::stop_source stop;
};

struct TrailerAudioRangeStreamer::State {
    int64_t totalBytesPushed = 0;
    int64_t bytesThisAttempt = 0;
    std::optional<int64_t> expectedTotalLength;
    std::optional<int64_t> pendingSeekOffset;
    std::optional<DASHSidxIndex> sidxIndex;
    std::optional<std::string> initSegmentData;
    bool needsInitSegmentPush = false;
    bool hasPushedSinceLastRestart = false;
    uint64_t pushEpoch = 0;
    std::shared_ptr<Session> currentSession;
    bool acceptingData = false;
    // The running attempt's session, which resuming the fetch loop cancels.
    std::shared_ptr<Session> currentAttemptContinuation;
    GstElement* appSrc = nullptr;
    gulong seekDataSignalID = 0;
    std::optional<std::thread> runnerTask;
    std::stop_source runnerStop;
};

namespace {

gboolean onSeekData(GstAppSrc*, guint64 offset, gpointer userData) {
    if (!userData) return FALSE;
    return static_cast<TrailerAudioRangeStreamer*>(userData)->handleSeekRequest(offset) ? TRUE : FALSE;
}

}  // namespace

std::shared_ptr<TrailerAudioRangeStreamer> TrailerAudioRangeStreamer::create(
    std::string sourceURL, MediaKind kind, std::map<std::string, std::string> headers,
    std::optional<int64_t> contentLength, Configuration configuration, std::shared_ptr<HttpClient> client) {
    return std::shared_ptr<TrailerAudioRangeStreamer>(new TrailerAudioRangeStreamer(
        std::move(sourceURL), kind, std::move(headers), contentLength, configuration, std::move(client)));
}

TrailerAudioRangeStreamer::TrailerAudioRangeStreamer(std::string sourceURL, MediaKind kind,
                                                     std::map<std::string, std::string> headers,
                                                     std::optional<int64_t> contentLength,
                                                     Configuration configuration,
                                                     std::shared_ptr<HttpClient> client)
    : sourceURL_(std::move(sourceURL)),
      mediaKind_(kind),
      headers_(std::move(headers)),
      seekableContentLength_(contentLength && *contentLength >= 1 ? contentLength : std::nullopt),
      client_(client ? std::move(client) : HttpClient::shared()),
      logger_(std::string(AppLogger::kSubsystem), "TrailerAudioRangeStreamer"),
      maxRetries_(configuration.maxRetries),
      tag_(kind == MediaKind::video ? "[TRAILER_VIDEO_STREAM]" : "[TRAILER_AUDIO_STREAM]"),
      state_(std::make_unique<State>()) {}

TrailerAudioRangeStreamer::~TrailerAudioRangeStreamer() {
    stop();
    // The runner holds the streamer while it runs, so by now it is ending (or is this thread).
    if (state_->runnerTask && state_->runnerTask->joinable()) {
        if (state_->runnerTask->get_id() == std::this_thread::get_id())
            state_->runnerTask->detach();
        else
            state_->runnerTask->join();
    }
}

std::optional<int64_t> TrailerAudioRangeStreamer::expectedTotalLength() const {
    std::lock_guard guard(lock_);
    return state_->expectedTotalLength;
}

void TrailerAudioRangeStreamer::attach(GstElement* appSrcElement) {
    gst_object_ref(appSrcElement);
    {
        std::unique_lock guard(lock_);
        if (state_->appSrc) {
            guard.unlock();
            gst_object_unref(appSrcElement);
            logger_.warning(tag_ + " attach called twice — ignoring second call");
            return;
        }
        state_->appSrc = appSrcElement;
    }
    if (!seekableContentLength_) return;
    const gulong id = g_signal_connect_data(appSrcElement, "seek-data", G_CALLBACK(onSeekData), this, nullptr,
                                            GConnectFlags(0));
    {
        std::lock_guard guard(lock_);
        state_->seekDataSignalID = id;
    }
    logger_.info(tag_ + " configured seekable " + std::string(mediaKindName(mediaKind_)) +
                 " appsrc expectedBytes=" + std::to_string(*seekableContentLength_) +
                 " seekSignalID=" + std::to_string(id));
}

void TrailerAudioRangeStreamer::start() {
    {
        std::unique_lock guard(lock_);
        const bool running = state_->runnerTask.has_value();
        const bool attached = state_->appSrc != nullptr;
        guard.unlock();
        if (running) {
            logger_.warning(tag_ + " start called twice — ignoring second call");
            return;
        }
        if (!attached) {
            logger_.error(tag_ + " start called before attach(appSrcElement:) — nothing to push into");
            return;
        }
    }
    const auto url = URLComponents::parse(sourceURL_);
    const std::string host = url ? url->host : std::string();
    logger_.info(tag_ + " starting range-resuming " + std::string(mediaKindName(mediaKind_)) +
                 " fetch for host=" + (host.empty() ? "?" : host) +
                 ", maxRetries=" + std::to_string(maxRetries_));
    std::lock_guard guard(lock_);
    const std::stop_token token = state_->runnerStop.get_token();
    state_->runnerTask.emplace([weak = weak_from_this(), token] {
        if (auto self = weak.lock()) self->runFetchLoop(token);
    });
}

void TrailerAudioRangeStreamer::stop() {
    std::shared_ptr<Session> session;
    std::shared_ptr<Session> continuation;
    GstElement* appSrc = nullptr;
    gulong signalID = 0;
    {
        std::lock_guard guard(lock_);
        state_->runnerStop.request_stop();
        session = std::exchange(state_->currentSession, nullptr);
        appSrc = std::exchange(state_->appSrc, nullptr);
        continuation = std::exchange(state_->currentAttemptContinuation, nullptr);
        signalID = std::exchange(state_->seekDataSignalID, 0);
        state_->acceptingData = false;
        ++state_->pushEpoch;
    }
    waitCondition_.notify_all();
    if (session) session->stop.request_stop();
    if (continuation) continuation->stop.request_stop();
    if (appSrc) {
        if (signalID) g_signal_handler_disconnect(appSrc, signalID);
        gst_app_src_end_of_stream(GST_APP_SRC(appSrc));
        gst_object_unref(appSrc);
    }
}

void TrailerAudioRangeStreamer::pause(std::stop_token token, int ms) {
    std::unique_lock guard(waitLock_);
    waitCondition_.wait_for(guard, token, std::chrono::milliseconds(ms), [] { return false; });
}

// ---- fetch loop ----

bool TrailerAudioRangeStreamer::waitForSeekRestart(std::stop_token token) {
    std::unique_lock guard(waitLock_);
    return waitCondition_.wait(guard, token, [this] {
        std::lock_guard state(lock_);
        return state_->pendingSeekOffset.has_value();
    });
}

void TrailerAudioRangeStreamer::runFetchLoop(std::stop_token token) {
    if (seekableContentLength_ && !bootstrapSeekableIndex(token)) {
        signalEndOfStreamToAppSrc("sidx_bootstrap_failed");
        return;
    }
    int retries = 0;
    while (true) {
        if (token.stop_requested()) return;
        int64_t startByte = 0;
        std::optional<std::string> initSegment;
        uint64_t epoch = 0;
        {
            std::lock_guard guard(lock_);
            if (state_->pendingSeekOffset) {
                startByte = *std::exchange(state_->pendingSeekOffset, std::nullopt);
                state_->totalBytesPushed = startByte;
            } else {
                startByte = state_->totalBytesPushed;
            }
            state_->bytesThisAttempt = 0;
            if (state_->needsInitSegmentPush) {
                state_->needsInitSegmentPush = false;
                initSegment = state_->initSegmentData;
            }
            epoch = state_->pushEpoch;
        }
        if (initSegment && !pushInitSegment(*initSegment, epoch)) {
            pause(token, 10);
            continue;
        }
        performHTTPAttempt(startByte, epoch);

        int64_t pushed = 0;
        int64_t thisAttempt = 0;
        std::optional<int64_t> expected;
        std::optional<int64_t> pendingSeek;
        {
            std::lock_guard guard(lock_);
            pushed = state_->totalBytesPushed;
            thisAttempt = state_->bytesThisAttempt;
            expected = state_->expectedTotalLength;
            pendingSeek = state_->pendingSeekOffset;
        }
        if (pendingSeek) {
            logger_.info(tag_ +
                         " restarting fetch loop after seek-data byteOffset=" + std::to_string(*pendingSeek));
            if (token.stop_requested()) return;
            retries = 0;
            continue;
        }
        if (expected && pushed >= *expected) {
            logger_.info(tag_ + " download complete: " + std::to_string(pushed) + " / " +
                         std::to_string(*expected) + " bytes, retries=" + std::to_string(retries));
            signalEndOfStreamToAppSrc("complete");
            // A seekable stream may be seeked after its download finished (a short resource fits
            // the appsrc queue at once): wait for a restart instead of leaving the seek unserved.
            if (!seekableContentLength_ || !waitForSeekRestart(token)) return;
            retries = 0;
            continue;
        }
        if (token.stop_requested()) return;
        if (thisAttempt < kProgressThresholdBytes && ++retries > maxRetries_) {
            logger_.warning(tag_ + " giving up after " + std::to_string(retries) +
                            " zero-progress retries at offset " + std::to_string(pushed) +
                            "; signaling EOS so pipeline drains");
            signalEndOfStreamToAppSrc("exhausted_retries");
            return;
        }
        logger_.info(tag_ + " connection ended short at offset " + std::to_string(pushed) +
                     " (progress=" + std::to_string(thisAttempt) +
                     " this attempt, expected=" + (expected ? std::to_string(*expected) : std::string("?")) +
                     "); reconnecting with Range header");
        pause(token, 250);
    }
}

void TrailerAudioRangeStreamer::performHTTPAttempt(int64_t startByte, uint64_t epoch) {
    HttpRequest request;
    request.url = sourceURL_;
    for (const auto& [name, value] : headers_) request.headers.set(name, value);
    const bool ranged = startByte > 0;
    if (ranged) request.headers.set("Range", "bytes=" + std::to_string(startByte) + "-");
    request.requestTimeout = std::chrono::seconds(60);
    request.resourceTimeout = std::chrono::seconds(3600);

    auto session = std::make_shared<Session>();
    {
        std::lock_guard guard(lock_);
        if (epoch != state_->pushEpoch) return;
        state_->currentSession = session;
        state_->acceptingData = true;
        state_->currentAttemptContinuation = session;
    }
    std::string failure;
    bool failed = false;
    try {
        client_->stream(
            request,
            [&](const HttpResponseHead& head) {
                if (!responseAllowed(session, head, ranged)) throw AttemptAborted{};
            },
            [&](std::string_view chunk) { pushChunk(session, chunk); }, session->stop.get_token());
    } catch (const AttemptAborted&) {
        failed = true;
        failure = "cancelled";
    } catch (const CancellationError&) {
        failed = true;
        failure = "cancelled";
    } catch (const std::exception& error) {
        failed = true;
        failure = error.what();
    }
    attemptEnded(session, failed ? &failure : nullptr);
    session->stop.request_stop();
    std::lock_guard guard(lock_);
    if (state_->currentSession == session) {
        state_->currentSession = nullptr;
        state_->acceptingData = false;
    }
}

bool TrailerAudioRangeStreamer::responseAllowed(const std::shared_ptr<Session>& session,
                                                const HttpResponseHead& head, bool ranged) {
    {
        std::lock_guard guard(lock_);
        if (state_->currentSession && state_->currentSession != session) return false;
    }
    const long status = head.status;
    if (ranged && status != 206) {
        logger_.warning(tag_ + " HTTP " + std::to_string(status) + " on resumed " +
                        std::string(mediaKindName(mediaKind_)) +
                        " range fetch; expected 206 Partial Content, aborting attempt");
        return false;
    }
    std::optional<int64_t> total;
    if (status == 206) {
        if (const auto range = head.headers.value("Content-Range")) {
            const auto slash = range->find('/');
            if (slash != std::string::npos)
                total = parseSignedDecimal(trimmingWhitespaceAndNewlines(range->substr(slash + 1)));
        }
    } else if (status == 200) {
        if (const auto length = head.headers.value("Content-Length")) total = parseSignedDecimal(*length);
    }
    if (total) {
        std::lock_guard guard(lock_);
        if (!state_->expectedTotalLength) state_->expectedTotalLength = total;
    }
    if (status < 200 || status > 299) {
        logger_.warning(tag_ + " HTTP " + std::to_string(status) + " on " +
                        std::string(mediaKindName(mediaKind_)) + " fetch; aborting attempt");
        return false;
    }
    return true;
}

void TrailerAudioRangeStreamer::pushChunk(const std::shared_ptr<Session>& session, std::string_view chunk) {
    std::lock_guard push(pushQueue_);
    GstElement* appSrc = nullptr;
    int64_t position = 0;
    uint64_t epoch = 0;
    {
        std::lock_guard guard(lock_);
        if (!state_->currentSession || state_->currentSession != session || !state_->acceptingData) return;
        if (!state_->appSrc) return;
        // Our own reference for the push: stop() may drop the streamer's meanwhile.
        appSrc = GST_ELEMENT(gst_object_ref(state_->appSrc));
        position = state_->totalBytesPushed;
        epoch = state_->pushEpoch;
    }
    const auto size = static_cast<int64_t>(chunk.size());
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, chunk.size(), nullptr);
    if (!buffer) {
        logger_.error(tag_ + " failed to allocate GstBuffer of size " + std::to_string(size));
        gst_object_unref(appSrc);
        return;
    }
    if (!seekableContentLength_) {
        GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(std::max<int64_t>(position, 0));
        GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(std::max<int64_t>(position + size, 0));
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        logger_.error(tag_ + " failed to map GstBuffer for write; dropping " + std::to_string(size) +
                      " bytes");
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(buffer));
        gst_object_unref(appSrc);
        return;
    }
    std::copy(chunk.begin(), chunk.end(), map.data);
    gst_buffer_unmap(buffer, &map);
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appSrc), buffer);
    gst_object_unref(appSrc);
    if (flow == GST_FLOW_OK) {
        std::lock_guard guard(lock_);
        if (state_->currentSession == session && state_->acceptingData && state_->pushEpoch == epoch) {
            state_->bytesThisAttempt += size;
            state_->totalBytesPushed += size;
            state_->hasPushedSinceLastRestart = true;
        }
    } else if (flow == GST_FLOW_FLUSHING) {
        logger_.debug(tag_ + " push returned FLUSHING; chunk dropped (seek restart or teardown)");
    } else {
        logger_.warning(tag_ + " push returned " + std::to_string(static_cast<int>(flow)) +
                        "; downstream dropped this chunk");
    }
}

void TrailerAudioRangeStreamer::attemptEnded(const std::shared_ptr<Session>& session,
                                             const std::string* error) {
    std::shared_ptr<Session> continuation;
    {
        std::lock_guard guard(lock_);
        if (state_->currentSession && state_->currentSession == session)
            continuation = std::exchange(state_->currentAttemptContinuation, nullptr);
    }
    if (!continuation) {
        logger_.debug(tag_ + " stale URLSession attempt ended (" +
                      (error ? *error : std::string("no error")) + "); already superseded, ignoring");
        return;
    }
    if (error) logger_.info(tag_ + " URLSession attempt ended with error: " + *error);
}

bool TrailerAudioRangeStreamer::pushInitSegment(const std::string& segment, uint64_t epoch) {
    std::lock_guard push(pushQueue_);
    GstElement* appSrc = nullptr;
    {
        std::lock_guard guard(lock_);
        if (epoch != state_->pushEpoch || !state_->appSrc) return false;
        appSrc = GST_ELEMENT(gst_object_ref(state_->appSrc));
    }
    const std::string size = std::to_string(segment.size());
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, segment.size(), nullptr);
    if (!buffer) {
        logger_.error(tag_ + " failed to allocate init-segment GstBuffer of size " + size);
        gst_object_unref(appSrc);
        return false;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        logger_.error(tag_ + " failed to map init-segment GstBuffer for write");
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(buffer));
        gst_object_unref(appSrc);
        return false;
    }
    std::copy(segment.begin(), segment.end(), map.data);
    gst_buffer_unmap(buffer, &map);
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appSrc), buffer);
    gst_object_unref(appSrc);
    if (flow == GST_FLOW_OK) {
        logger_.info(tag_ + " pushed init segment bytes=" + size);
        std::lock_guard guard(lock_);
        if (epoch == state_->pushEpoch) state_->hasPushedSinceLastRestart = true;
        return true;
    }
    logger_.debug(tag_ + " init-segment push returned " + std::to_string(static_cast<int>(flow)) +
                  "; will re-push after restart");
    std::lock_guard guard(lock_);
    if (epoch == state_->pushEpoch) state_->needsInitSegmentPush = true;
    return false;
}

void TrailerAudioRangeStreamer::signalEndOfStreamToAppSrc(const std::string& reason) {
    GstElement* appSrc = nullptr;
    {
        std::lock_guard guard(lock_);
        if (!state_->appSrc) return;
        appSrc = GST_ELEMENT(gst_object_ref(state_->appSrc));
    }
    const GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(appSrc));
    gst_object_unref(appSrc);
    logger_.info(tag_ + " end-of-stream signaled to appsrc (reason=" + reason +
                 ", flow=" + std::to_string(static_cast<int>(flow)) + ")");
}

// ---- index bootstrap and seek restarts ----

std::string TrailerAudioRangeStreamer::fetchStreamHead(int64_t byteCount, std::stop_token token) {
    HttpRequest request;
    request.url = sourceURL_;
    for (const auto& [name, value] : headers_) request.headers.set(name, value);
    request.headers.set("Range", "bytes=0-" + std::to_string(byteCount - 1));
    request.requestTimeout = std::chrono::seconds(30);
    // Never hold more of a server that ignores the range than the head cap allows.
    std::string body;
    long status = 0;
    try {
        client_->stream(
            request, [&](const HttpResponseHead& head) { status = head.status; },
            [&](std::string_view chunk) {
                const auto room = static_cast<size_t>(std::max<int64_t>(byteCount, 0)) - body.size();
                body.append(chunk.substr(0, std::min(room, chunk.size())));
                if (body.size() >= static_cast<size_t>(byteCount)) throw AttemptAborted{};
            },
            token);
    } catch (const AttemptAborted&) {
        // The head is complete; the rest of a whole-resource answer is not needed.
    }
    if (status != 200 && status != 206)
        throw HeadFetchError("HTTP " + std::to_string(status) + " fetching stream head");
    return body;
}

bool TrailerAudioRangeStreamer::bootstrapSeekableIndex(std::stop_token token) {
    if (token.stop_requested()) return false;
    int64_t headSize = 65536;
    int failedAttempts = 0;
    int shortAnswers = 0;
    while (true) {
        std::string head;
        std::string failure;
        try {
            head = fetchStreamHead(headSize, token);
        } catch (const CancellationError&) {
            return false;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure.empty()) {
            try {
                DASHSidxIndex index = DASHSidxIndex::parse(head);
                if (static_cast<int64_t>(head.size()) < index.initSegmentEnd)
                    throw DASHSidxParseError(DASHSidxParseError::Kind::needMoreData, "more data needed",
                                             index.initSegmentEnd);
                if (*seekableContentLength_ != index.totalEndByte)
                    logger_.warning(tag_ + " sidx totalEndByte=" + std::to_string(index.totalEndByte) +
                                    " differs from resolver contentLength=" +
                                    std::to_string(*seekableContentLength_) + "; trusting sidx layout");
                head.resize(static_cast<size_t>(index.initSegmentEnd));
                const std::string summary =
                    " sidx bootstrap complete: fragments=" + std::to_string(index.fragments.size()) +
                    " duration=" + secondsText(index.durationNs) +
                    "s initSegmentEnd=" + std::to_string(index.initSegmentEnd) +
                    " totalBytes=" + std::to_string(index.totalEndByte);
                const int64_t duration = index.durationNs;
                GstElement* appSrc = nullptr;
                {
                    std::lock_guard guard(lock_);
                    if (!state_->pendingSeekOffset) state_->totalBytesPushed = index.initSegmentEnd;
                    if (!state_->expectedTotalLength) state_->expectedTotalLength = index.totalEndByte;
                    state_->sidxIndex = std::move(index);
                    state_->initSegmentData = std::move(head);
                    state_->needsInitSegmentPush = true;
                    if (state_->appSrc) appSrc = GST_ELEMENT(gst_object_ref(state_->appSrc));
                }
                if (appSrc) {
                    gst_app_src_set_duration(GST_APP_SRC(appSrc), static_cast<GstClockTime>(duration));
                    gst_object_unref(appSrc);
                }
                logger_.info(tag_ + summary);
                return true;
            } catch (const DASHSidxParseError& error) {
                if (error.kind() != DASHSidxParseError::Kind::needMoreData) {
                    logger_.error(tag_ + " sidx bootstrap failed permanently: " + parseErrorText(error) +
                                  " — stream is not seekable-adaptive capable");
                    return false;
                }
                const int64_t needed = error.byteCount();
                if (needed > kMaxHeadBytes) {
                    logger_.error(tag_ + " sidx bootstrap failed: index requires " + std::to_string(needed) +
                                  " head bytes (cap " + std::to_string(kMaxHeadBytes) + ")");
                    return false;
                }
                if (token.stop_requested()) return false;
                // The server answered with fewer bytes than asked: a bigger request may not help.
                if (static_cast<int64_t>(head.size()) < headSize && ++shortAnswers >= kMaxShortHeadAnswers) {
                    logger_.error(tag_ + " sidx bootstrap failed: head answers stayed short (" +
                                  std::to_string(head.size()) + " of " + std::to_string(needed) +
                                  " needed bytes) after " + std::to_string(shortAnswers) + " fetches");
                    return false;
                }
                headSize = headSize <= kMaxHeadBytes / 2 ? std::max(needed, headSize * 2) : kMaxHeadBytes;
                continue;
            }
        }
        ++failedAttempts;
        if (failedAttempts < 3) {
            logger_.warning(tag_ + " sidx bootstrap fetch attempt " + std::to_string(failedAttempts) +
                            " failed: " + failure + "; retrying");
            pause(token, 500);
            if (token.stop_requested()) return false;
            continue;
        }
        logger_.error(tag_ + " sidx bootstrap failed after " + std::to_string(failedAttempts) +
                      " fetch attempts: " + failure);
        return false;
    }
}

bool TrailerAudioRangeStreamer::handleSeekRequest(uint64_t offset) {
    const auto target = static_cast<int64_t>(
        std::min<uint64_t>(offset, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    enum class Decision { noop, restart, noopBeforeIndex, reject };
    Decision decision;
    int64_t targetByte = 0;
    int64_t fragmentTime = 0;
    std::shared_ptr<Session> session;
    std::shared_ptr<Session> continuation;
    {
        std::lock_guard guard(lock_);
        auto& state = *state_;
        if (!state.sidxIndex) {
            decision = state.hasPushedSinceLastRestart ? Decision::reject : Decision::noopBeforeIndex;
        } else {
            const auto& fragment = state.sidxIndex->fragment(target);
            targetByte = fragment.byteStart;
            fragmentTime = fragment.timeStartNs;
            const int64_t current = state.pendingSeekOffset.value_or(state.totalBytesPushed);
            if (!state.hasPushedSinceLastRestart && targetByte == current) {
                decision = Decision::noop;
            } else {
                decision = Decision::restart;
                state.pendingSeekOffset = targetByte;
                state.totalBytesPushed = targetByte;
                state.bytesThisAttempt = 0;
                state.needsInitSegmentPush = true;
                state.hasPushedSinceLastRestart = false;
                state.acceptingData = false;
                ++state.pushEpoch;
                session = std::exchange(state.currentSession, nullptr);
                continuation = std::exchange(state.currentAttemptContinuation, nullptr);
            }
        }
    }
    const std::string seconds = secondsText(target);
    switch (decision) {
        case Decision::noop:
            logger_.info(tag_ + " seek-data time=" + seconds + "s (no-op; fetch already targets byte " +
                         std::to_string(targetByte) + " with nothing pushed)");
            return true;
        case Decision::restart:
            logger_.info(tag_ + " seek-data time=" + seconds +
                         "s -> fragment time=" + secondsText(fragmentTime) +
                         "s byte=" + std::to_string(targetByte) + "; restarting fetch");
            if (session) session->stop.request_stop();
            { std::lock_guard wake(waitLock_); }
            waitCondition_.notify_all();
            fencePushQueue(100);
            if (continuation) continuation->stop.request_stop();
            return true;
        case Decision::noopBeforeIndex:
            logger_.info(tag_ + " seek-data time=" + seconds +
                         "s before sidx bootstrap (no-op; nothing pushed yet)");
            return true;
        case Decision::reject:
            break;
    }
    logger_.error(tag_ + " seek-data time=" + seconds +
                  "s rejected: sidx index unavailable after data already flowed");
    return false;
}

void TrailerAudioRangeStreamer::fencePushQueue(int timeoutMs) {
    if (pushQueue_.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
        pushQueue_.unlock();
        return;
    }
    logger_.warning(tag_ + " push-queue fence timed out; a stale chunk may race the seek restart");
}

}  // namespace quillmoor
