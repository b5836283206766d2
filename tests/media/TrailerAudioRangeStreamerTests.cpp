#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "BoxBytes.h"
#include "media/GStreamerInitializer.h"
#include "media/TrailerAudioRangeStreamer.h"
#include "support/LoopbackSwitch.h"
#include "support/TestHttpServer.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using Server = test::TestHttpServer;
using Kind = TrailerAudioRangeStreamer::MediaKind;

using testing::big;
using testing::box;

// Bytes that differ at every position, so a gap or a repeat shows.
std::string patterned(size_t size, uint32_t seed = 1) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

// A fragmented file: header boxes padded to `headPadding`, an index of `fragments` one-second
// fragments of `fragmentSize` bytes each, then the fragments.
struct FragmentedFile {
    std::string bytes;
    int64_t initSegmentEnd = 0;
    std::vector<int64_t> fragmentStarts;
};

FragmentedFile fragmentedFile(int fragments, uint32_t fragmentSize, size_t headPadding = 64) {
    FragmentedFile file;
    const std::string head = box("ftyp", std::string(16, 'a')) + box("moov", std::string(headPadding, 'b'));
    std::string payload = std::string(1, '\0') + big(0, 3) + big(1, 4) + big(1000, 4) + big(0, 4) +
                          big(0, 4) + big(0, 2) + big(fragments, 2);
    for (int i = 0; i < fragments; ++i) payload += big(fragmentSize, 4) + big(1000, 4) + big(0x9000'0000u, 4);
    file.bytes = head + box("sidx", payload);
    file.initSegmentEnd = static_cast<int64_t>(file.bytes.size());
    for (int i = 0; i < fragments; ++i) {
        file.fragmentStarts.push_back(static_cast<int64_t>(file.bytes.size()));
        file.bytes += patterned(fragmentSize, static_cast<uint32_t>(i + 7));
    }
    return file;
}

// How the test server answers a request for the resource.
struct Behaviour {
    size_t firstAnswerCutAt = std::string::npos;  // the first answer closes after this many body bytes
    bool ignoreRanges = false;                    // answers every request with 200 and the whole body
    int status = 0;                               // answers every request with this status and no body
    size_t headAnswerLimit = std::string::npos;   // answers head requests ("bytes=0-N") with at most this
    std::chrono::milliseconds pacePer4KiB{0};     // pauses between 4 KiB pieces of the body
};

void serveResource(Server& server, const std::string& path, std::string body, Behaviour behaviour) {
    auto answered = std::make_shared<std::atomic<int>>(0);
    server.route(path, [=](const Server::Request& request, Server::Connection& connection) {
        const int index = (*answered)++;
        if (behaviour.status) {
            connection.write(Server::response(behaviour.status, ""));
            return;
        }
        size_t first = 0, last = body.size() - 1;
        bool partial = false;
        if (auto range = request.headers.find("range");
            range != request.headers.end() && !behaviour.ignoreRanges) {
            const int fields = std::sscanf(range->second.c_str(), "bytes=%zu-%zu", &first, &last);
            partial = fields >= 1;
            if (fields == 2 && first == 0) last = std::min(last, behaviour.headAnswerLimit - 1);
            last = std::min(last, body.size() - 1);
        }
        std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        if (partial)
            head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/ " +
                    std::to_string(body.size()) + " \r\n";
        head += "Content-Length: " + std::to_string(last - first + 1) + "\r\nConnection: close\r\n\r\n";
        size_t end = last + 1;
        if (index == 0 && behaviour.firstAnswerCutAt != std::string::npos)
            end = std::min(end, first + behaviour.firstAnswerCutAt);
        if (!connection.write(head)) return;
        for (size_t at = first; at < end; at += 4096) {
            if (!connection.write(std::string_view(body).substr(at, std::min<size_t>(4096, end - at))))
                return;
            if (behaviour.pacePer4KiB.count() && !connection.sleepFor(behaviour.pacePer4KiB)) return;
        }
    });
}

// appsrc -> appsink, recording every buffer the streamer pushes.
class Sink {
  public:
    explicit Sink(bool seekable) {
        GStreamerInitializer::shared().initialize();
        const std::string source =
            seekable
                ? "appsrc name=src block=true emit-signals=true is-live=false stream-type=1 format=time "
                  "max-bytes=65536"
                : "appsrc name=src block=true emit-signals=false is-live=false format=bytes max-bytes=65536";
        pipeline_ = gst_parse_launch((source + " ! appsink name=sink sync=false").c_str(), nullptr);
        appSrc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.eos = [](GstAppSink*, gpointer self) {
            auto* sink = static_cast<Sink*>(self);
            std::lock_guard guard(sink->lock_);
            sink->ended_ = true;
            sink->changed_.notify_all();
        };
        callbacks.new_sample = [](GstAppSink* appSink, gpointer self) {
            auto* sink = static_cast<Sink*>(self);
            GstSample* sample = gst_app_sink_pull_sample(appSink);
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            std::lock_guard guard(sink->lock_);
            sink->buffers_.emplace_back(reinterpret_cast<const char*>(map.data), map.size);
            sink->offsets_.push_back(GST_BUFFER_OFFSET(buffer));
            gst_buffer_unmap(buffer, &map);
            gst_sample_unref(sample);
            sink->changed_.notify_all();
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
    }
    // A seekable appsrc asks its seek handler for the start when it starts, so play after attaching.
    void play() { gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
    // A flushing seek of the pipeline, which the appsrc hands to its seek handler.
    bool seek(gint64 positionNs) {
        return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, positionNs);
    }
    ~Sink() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(appSrc_);
        gst_object_unref(pipeline_);
    }
    GstElement* appSrc() const { return appSrc_; }

    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::seconds limit = 20s) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return predicate(*this); });
    }
    bool waitForEnd() {
        return waitFor([](const Sink& sink) { return sink.ended_; });
    }
    std::string bytes() {
        std::lock_guard guard(lock_);
        std::string out;
        for (const auto& buffer : buffers_) out += buffer;
        return out;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> buffers_;
    std::vector<guint64> offsets_;
    bool ended_ = false;

  private:
    GstElement* pipeline_ = nullptr;
    GstElement* appSrc_ = nullptr;
};

// A started streamer attached to the sink's appsrc.
std::shared_ptr<TrailerAudioRangeStreamer> streamInto(
    Sink& sink, const std::string& url, Kind kind, std::map<std::string, std::string> headers,
    std::optional<int64_t> contentLength, TrailerAudioRangeStreamer::Configuration configuration) {
    auto streamer =
        TrailerAudioRangeStreamer::create(url, kind, std::move(headers), contentLength, configuration);
    streamer->attach(sink.appSrc());
    sink.play();
    streamer->start();
    return streamer;
}

std::vector<std::string> rangesAsked(const Server& server) {
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) {
        auto range = request.headers.find("range");
        ranges.push_back(range == request.headers.end() ? "" : range->second);
    }
    return ranges;
}

class TrailerAudioRangeStreamerTest : public ::testing::Test {
  protected:
    test::ScopedLoopbackSwitch loopback_{true};
    Server server_;
};

TEST_F(TrailerAudioRangeStreamerTest, ResumesAShortConnectionWithARangeRequest) {
    const std::string body = patterned(1'000'000);
    serveResource(server_, "/audio.m4a", body, {.firstAnswerCutAt = 300'000});
    Sink sink(false);
    auto streamer = streamInto(sink, server_.url("/audio.m4a"), Kind::audio,
                               {{"User-Agent", "QuillmoorTest"}}, std::nullopt, {3});
    ASSERT_TRUE(sink.waitForEnd());
    EXPECT_TRUE(sink.bytes() == body);
    EXPECT_EQ(rangesAsked(server_), (std::vector<std::string>{"", "bytes=300000-"}));
    EXPECT_EQ(server_.requests().back().headers.at("user-agent"), "QuillmoorTest");
    // Buffers carry their byte offsets, continuous across the reconnect.
    guint64 expected = 0;
    std::lock_guard guard(sink.lock_);
    for (size_t i = 0; i < sink.buffers_.size(); ++i) {
        ASSERT_EQ(sink.offsets_[i], expected);
        expected += sink.buffers_[i].size();
    }
    EXPECT_EQ(streamer->expectedTotalLength(), 1'000'000);
}

TEST_F(TrailerAudioRangeStreamerTest, GivesUpAfterTheRetryBudgetOfAttemptsWithoutProgress) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        int maxRetries;
        int expectedRequests;
    };
    const Case cases[] = {
        // Every attempt fails: the first failure ends a budget of 0.
        {"not found, no retries", {.status = 404}, 0, 1},
        {"not found", {.status = 404}, 2, 3},
        // Progress first (not counted), then resumed requests answered 200 instead of 206.
        {"ranges ignored after progress", {.firstAnswerCutAt = 10'000, .ignoreRanges = true}, 2, 4},
        // Exactly 4,096 bytes is progress; 4,095 is not.
        {"cut at threshold", {.firstAnswerCutAt = 4096, .ignoreRanges = true}, 0, 2},
        {"cut below threshold", {.firstAnswerCutAt = 4095, .ignoreRanges = true}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        serveResource(server, "/a", patterned(50'000), c.behaviour);
        Sink sink(false);
        auto streamer = streamInto(sink, server.url("/a"), Kind::audio, {}, std::nullopt, {c.maxRetries});
        ASSERT_TRUE(sink.waitForEnd());
        EXPECT_EQ(server.requests().size(), static_cast<size_t>(c.expectedRequests));
        streamer->stop();
    }
}

TEST_F(TrailerAudioRangeStreamerTest, StartNeedsAnAttachedAppsrcAndStopEndsTheStreamOnce) {
    serveResource(server_, "/slow", patterned(400'000), {.pacePer4KiB = 20ms});
    Sink sink(false);
    auto streamer =
        TrailerAudioRangeStreamer::create(server_.url("/slow"), Kind::audio, {}, std::nullopt, {3});
    streamer->start();  // nothing to push into: no request
    streamer->attach(sink.appSrc());
    sink.play();
    Sink other(false);
    streamer->attach(other.appSrc());  // ignored
    other.play();
    streamer->start();
    streamer->start();  // ignored
    ASSERT_TRUE(sink.waitFor([](const Sink& s) { return s.buffers_.size() >= 2; }));
    streamer->stop();
    ASSERT_TRUE(sink.waitForEnd());
    streamer->stop();
    const size_t received = sink.bytes().size();
    EXPECT_LT(received, 400'000u);
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_TRUE(other.bytes().empty());
    // Nothing more is pushed once stopped.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink.bytes().size(), received);
}

TEST_F(TrailerAudioRangeStreamerTest, SeekableStreamPushesTheInitSegmentThenTheFragments) {
    const auto file = fragmentedFile(4, 20'000);
    serveResource(server_, "/video.mp4", file.bytes, {});
    Sink sink(true);
    // The resolver's length is off by one: the index wins.
    auto streamer = TrailerAudioRangeStreamer::create(server_.url("/video.mp4"), Kind::video, {},
                                                      static_cast<int64_t>(file.bytes.size()) + 1, {3});
    EXPECT_TRUE(streamer->handleSeekRequest(2'000'000'000));  // before the index: nothing to do
    streamer->attach(sink.appSrc());
    sink.play();
    streamer->start();
    ASSERT_TRUE(sink.waitForEnd());
    EXPECT_TRUE(sink.bytes() == file.bytes);
    EXPECT_TRUE(sink.buffers_.front() == file.bytes.substr(0, file.initSegmentEnd));
    EXPECT_EQ(
        rangesAsked(server_),
        (std::vector<std::string>{"bytes=0-65535", "bytes=" + std::to_string(file.initSegmentEnd) + "-"}));
    EXPECT_EQ(streamer->expectedTotalLength(), static_cast<int64_t>(file.bytes.size()));
    streamer->stop();
}

TEST_F(TrailerAudioRangeStreamerTest, SeekRestartsAtTheFragmentOfTheTime) {
    const auto file = fragmentedFile(5, 40'000);
    serveResource(server_, "/video.mp4", file.bytes, {.pacePer4KiB = 10ms});
    Sink sink(true);
    auto streamer = streamInto(sink, server_.url("/video.mp4"), Kind::video, {},
                               static_cast<int64_t>(file.bytes.size()), {3});
    ASSERT_TRUE(sink.waitFor([](const Sink& s) { return s.buffers_.size() >= 3; }));
    // 3.5 s lies in the fourth fragment; a second seek there with nothing pushed since is a no-op
    // (the fetch may already have resumed and pushed, which makes it a restart again: both answer true).
    EXPECT_TRUE(streamer->handleSeekRequest(3'500'000'000));
    EXPECT_TRUE(streamer->handleSeekRequest(3'500'000'000));
    ASSERT_TRUE(sink.waitForEnd());
    const std::string init = file.bytes.substr(0, file.initSegmentEnd);
    std::lock_guard guard(sink.lock_);
    // After the last init segment: the fourth fragment from its first byte to the end.
    auto last = std::find(sink.buffers_.rbegin(), sink.buffers_.rend(), init);
    ASSERT_NE(last, sink.buffers_.rend());
    ASSERT_NE(last.base() - 1, sink.buffers_.begin());
    std::string after;
    for (auto it = last.base(); it != sink.buffers_.end(); ++it) after += *it;
    EXPECT_TRUE(after == file.bytes.substr(file.fragmentStarts[3]));
    const auto ranges = rangesAsked(server_);
    EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(file.fragmentStarts[3]) + "-");
    streamer->stop();
}

TEST_F(TrailerAudioRangeStreamerTest, SeekAfterTheDownloadFinishedIsServed) {
    const auto file = fragmentedFile(3, 10'000);
    serveResource(server_, "/video.mp4", file.bytes, {});
    Sink sink(true);
    auto streamer = streamInto(sink, server_.url("/video.mp4"), Kind::video, {},
                               static_cast<int64_t>(file.bytes.size()), {3});
    ASSERT_TRUE(sink.waitForEnd());
    const size_t before = sink.bytes().size();
    EXPECT_TRUE(sink.seek(1'500'000'000));
    // The init segment again, then the second fragment onwards.
    const size_t expected = before + static_cast<size_t>(file.initSegmentEnd) + file.bytes.size() -
                            static_cast<size_t>(file.fragmentStarts[1]);
    EXPECT_TRUE(sink.waitFor([&](const Sink& s) {
        size_t total = 0;
        for (const auto& buffer : s.buffers_) total += buffer.size();
        return total == expected;
    }));
    EXPECT_EQ(rangesAsked(server_).back(), "bytes=" + std::to_string(file.fragmentStarts[1]) + "-");
    streamer->stop();
}

TEST_F(TrailerAudioRangeStreamerTest, IndexBootstrap) {
    struct Case {
        const char* name;
        FragmentedFile file;
        Behaviour behaviour;
        std::vector<std::string> expectedRanges;
        bool plays;
    };
    // An index that begins inside the first 64 KiB and ends past it: one larger head request.
    const auto longHead = fragmentedFile(1000, 100, 60'000);
    const auto ordinary = fragmentedFile(2, 10'000);
    auto noIndex = ordinary;
    noIndex.bytes = box("ftyp", std::string(16, 'a')) + box("mdat", std::string(1000, 'm')) + ordinary.bytes;
    const std::string resume = "bytes=" + std::to_string(longHead.initSegmentEnd) + "-";
    const Case cases[] = {
        {"index past the first head", longHead, {}, {"bytes=0-65535", "bytes=0-131071", resume}, true},
        {"media before any index", noIndex, {}, {"bytes=0-65535"}, false},
        {"head not found",
         ordinary,
         {.status = 404},
         {"bytes=0-65535", "bytes=0-65535", "bytes=0-65535"},
         false},
        // A server that keeps answering short gets a bounded number of tries.
        {"short answers",
         longHead,
         {.headAnswerLimit = 65'000},
         {"bytes=0-65535", "bytes=0-131071", "bytes=0-262143"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        serveResource(server, "/v", c.file.bytes, c.behaviour);
        Sink sink(true);
        auto streamer = streamInto(sink, server.url("/v"), Kind::video, {},
                                   static_cast<int64_t>(c.file.bytes.size()), {3});
        ASSERT_TRUE(sink.waitForEnd());
        EXPECT_EQ(rangesAsked(server), c.expectedRanges);
        EXPECT_TRUE(sink.bytes() == (c.plays ? c.file.bytes : ""));
        streamer->stop();
    }
}

TEST_F(TrailerAudioRangeStreamerTest, AnIndexLargerThanTheHeadCapFailsAtOnce) {
    // An index box announcing 5,000,000 bytes.
    const std::string head =
        box("ftyp", std::string(16, 'a')) + big(5'000'000, 4) + "sidx" + std::string(100, '\0');
    serveResource(server_, "/v", head, {});
    Sink sink(true);
    auto streamer = streamInto(sink, server_.url("/v"), Kind::video, {}, 5'000'100, {3});
    ASSERT_TRUE(sink.waitForEnd());
    EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace quillmoor
