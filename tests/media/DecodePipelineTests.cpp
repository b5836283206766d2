#include <gst/app/gstappsrc.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "BoxBytes.h"
#include "DecodePipelineTestSupport.h"
#include "MediaTestSupport.h"
#include "media/DecodePipeline.h"
#include "media/DecodePipelineStartup.h"
#include "support/LoopbackSwitch.h"
#include "support/TestHttpServer.h"

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;
using Kind = GStreamerTranscodingState::Kind;

uint32_t readBig32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

std::string big32(uint32_t value) {
    return big(value, 4);
}

// Puts a segment index after the movie header of a fragmented file whose fragments each last one
// second (fragment data offsets are relative to their moof, so moving them is safe).
std::string withSegmentIndex(const std::string& file);
std::string readAll(const std::filesystem::path& path);

// Media made once: 4 s of 320x180 H.264 at 10 frames per second (a key frame every second) with
// AAC audio and a text subtitle track in Matroska, and an HLS rendition of the same picture.
class DecodeFixtures {
  public:
    static DecodeFixtures& shared() {
        static DecodeFixtures fixtures;
        return fixtures;
    }
    std::filesystem::path movie() const { return folder_.path() / "movie.mkv"; }
    std::filesystem::path hlsFolder() const { return folder_.path() / "hls"; }
    // The same picture and sound as separate resources, as a split HTTP source serves them.
    std::filesystem::path videoOnly() const { return folder_.path() / "video.mp4"; }
    std::filesystem::path audioOnly() const { return folder_.path() / "audio.m4a"; }
    // Fragmented (one-second fragments) with a segment index, as adaptive streams are.
    std::filesystem::path indexedVideo() const { return folder_.path() / "indexed-video.mp4"; }
    std::filesystem::path indexedAudio() const { return folder_.path() / "indexed-audio.m4a"; }

  private:
    DecodeFixtures() {
        GStreamerInitializer::shared().initialize();
        const std::string dir = folder_.path().string();
        writeFile(folder_.path() / "subs.srt",
                  "1\n00:00:00,500 --> 00:00:01,000\nHello\n\n"
                  "2\n00:00:02,000 --> 00:00:02,500\nWorld\n");
        const std::string video =
            "videotestsrc num-buffers=40 ! video/x-raw,width=320,height=180,framerate=10/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! ";
        const std::string audio =
            "audiotestsrc num-buffers=188 ! audio/x-raw,rate=48000 ! audioconvert ! "
            "avenc_aac ! aacparse ! ";
        EXPECT_TRUE(runPipeline(video + "matroskamux name=m ! filesink location=" + movie().string() + " " +
                                audio + "m. filesrc location=" + dir + "/subs.srt ! subparse ! m."));
        EXPECT_TRUE(runPipeline(video + "mp4mux ! filesink location=" + videoOnly().string()));
        EXPECT_TRUE(runPipeline(audio + "mp4mux ! filesink location=" + audioOnly().string()));
        const auto indexed = [&](const std::string& branch, const std::filesystem::path& path) {
            const auto fragmented = folder_.path() / "fragmented.tmp";
            EXPECT_TRUE(runPipeline(
                branch + "mp4mux fragment-duration=1000 ! filesink location=" + fragmented.string()));
            writeFile(path, withSegmentIndex(readAll(fragmented)));
        };
        indexed(video, indexedVideo());
        indexed(audio, indexedAudio());
        std::filesystem::create_directories(hlsFolder());
        EXPECT_TRUE(runPipeline(video +
                                "hlssink2 name=h target-duration=1 max-files=0 playlist-length=0 "
                                "playlist-location=" +
                                (hlsFolder() / "playlist.m3u8").string() + " location=" +
                                (hlsFolder() / "segment%05d.ts").string() + " " + audio + "h.audio"));
    }
    test::TemporaryFolder folder_;
};

DetectedMediaFormat h264AAC(std::string container) {
    DetectedMediaFormat format;
    format.container = std::move(container);
    format.videoCodec = "h264";
    format.audioCodec = "aac";
    format.videoWidth = 320;
    format.videoHeight = 180;
    format.videoFrameRate = 10;
    return format;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Serves the files of a folder, honouring single byte ranges.
void serveFolder(test::TestHttpServer& server, const std::filesystem::path& folder,
                 const std::vector<std::string>& names) {
    for (const auto& name : names) {
        server.route("/" + name, [path = folder / name](const test::TestHttpServer::Request& request,
                                                        test::TestHttpServer::Connection& connection) {
            const std::string body = readAll(path);
            size_t first = 0, last = body.size() - 1;
            bool partial = false;
            if (auto range = request.headers.find("range"); range != request.headers.end()) {
                if (std::sscanf(range->second.c_str(), "bytes=%zu-%zu", &first, &last) >= 1) partial = true;
                last = std::min(last, body.size() - 1);
            }
            if (first >= body.size()) {
                connection.write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
            if (partial)
                head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(body.size()) + "\r\n";
            head += "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(last - first + 1) +
                    "\r\nConnection: close\r\n\r\n";
            connection.write(head + body.substr(first, last - first + 1));
        });
    }
}

std::string withSegmentIndex(const std::string& file) {
    std::string head;
    std::vector<uint32_t> fragmentSizes;
    for (size_t at = 0; at + 8 <= file.size();) {
        const uint32_t size = readBig32(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (type == "moof")
            fragmentSizes.push_back(size);
        else if (type == "mdat" && !fragmentSizes.empty())
            fragmentSizes.back() += size;
        else if (fragmentSizes.empty())
            head += file.substr(at, size);
        at += size;
    }
    std::string payload = std::string(4, '\0') + big32(1) + big32(1000) + big32(0) + big32(0) +
                          std::string(2, '\0') + static_cast<char>(fragmentSizes.size() >> 8) +
                          static_cast<char>(fragmentSizes.size() & 0xFF);
    for (uint32_t size : fragmentSizes) payload += big32(size) + big32(1000) + big32(0x9000'0000u);
    std::string out = head + big32(static_cast<uint32_t>(8 + payload.size())) + "sidx" + payload;
    size_t at = head.size();
    for (uint32_t size : fragmentSizes) {
        out += file.substr(at, size);
        at += size;
    }
    return out;
}

DecodePipelineOptions optionsFor(DataSourceMode mode, bool isLive = false) {
    DecodePipelineOptions options;
    options.settings.sessionID = "decode-test-session";
    options.settings.dataSourceMode = std::move(mode);
    options.settings.isLive = isLive;
    options.pacingMode = SessionPacingMode::unpacedDownload;
    return options;
}

bool bothEnded(RecordingConsumer& consumer) {
    return consumer.endOfStreams_ > 0;
}

// Decodes to its end with two consumers registered before the start.
std::pair<std::shared_ptr<RecordingConsumer>, std::shared_ptr<RecordingConsumer>> decodeToTwoConsumers(
    const DecodePipelineOptions& options) {
    DecodePipeline pipeline(options);
    auto first = std::make_shared<RecordingConsumer>();
    auto second = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(first, "first");
    pipeline.registerConsumer(second, "second");
    pipeline.start();
    EXPECT_TRUE(first->waitFor(bothEnded));
    EXPECT_TRUE(second->waitFor(bothEnded));
    return {first, second};
}

// The HLS fixture served over loopback, as a playlist source.
HTTPStreamingSource servedHLSPlaylist(test::TestHttpServer& server) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DecodeFixtures::shared().hlsFolder()))
        names.push_back(entry.path().filename().string());
    serveFolder(server, DecodeFixtures::shared().hlsFolder(), names);
    HTTPStreamingSource http;
    http.layout = HTTPStreamingConfig::hlsManifest;
    http.url = server.url("/playlist.m3u8");
    http.detectedMediaFormat = h264AAC("mpeg-ts");
    return http;
}

class DecodePipelineTest : public ::testing::Test {
  protected:
    void SetUp() override { DecodeFixtures::shared(); }
};

TEST_F(DecodePipelineTest, FileDecodesToTwoConsumersWithOneEndOfStreamEach) {
    auto options = optionsFor(FileSource{DecodeFixtures::shared().movie().string(), std::nullopt});
    options.settings.textSubtitleTrackIndices = {0};
    DecodePipeline pipeline(options);
    auto first = std::make_shared<RecordingConsumer>();
    auto second = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(first, "first");
    const auto metadata = pipeline.start();
    pipeline.registerConsumer(second, "second");
    EXPECT_EQ(metadata.detectedContainer, "matroska");
    EXPECT_EQ(metadata.detectedVideoCodec, "h264");
    EXPECT_EQ(metadata.detectedAudioCodec, "aac");
    EXPECT_TRUE(isCompleteRawVideoCaps(metadata.decodedRawVideoCaps)) << metadata.decodedRawVideoCaps;
    EXPECT_EQ(pipeline.state().kind, Kind::transcoding);

    ASSERT_TRUE(first->waitFor(bothEnded));
    ASSERT_TRUE(second->waitFor(bothEnded));
    EXPECT_EQ(first->read([](auto& c) { return c.videoBuffers_; }), 40);
    EXPECT_GT(first->read([](auto& c) { return c.audioBuffers_; }), 0);
    EXPECT_EQ(first->read([](auto& c) { return c.subtitles_; }),
              (std::vector<std::string>{"Hello", "World"}));
    EXPECT_EQ(pipeline.producedVideoFrames(), 40u);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(first->read([](auto& c) { return c.endOfStreams_; }), 1);
    EXPECT_EQ(second->read([](auto& c) { return c.endOfStreams_; }), 1);

    // A consumer that arrives after the end still learns of it, once.
    auto late = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(late, "late");
    EXPECT_EQ(late->read([](auto& c) { return c.endOfStreams_; }), 1);
    pipeline.stop();
    EXPECT_EQ(pipeline.state().kind, Kind::stopped);
    EXPECT_EQ(pipeline.deregisterConsumer("first"), 2);
}

TEST_F(DecodePipelineTest, FileStartsAtItsOffset) {
    auto options = optionsFor(FileSource{DecodeFixtures::shared().movie().string(), h264AAC("matroska")});
    options.startOffset = 2.0;
    DecodePipeline pipeline(options);
    auto consumer = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(consumer, "only");
    pipeline.start();
    ASSERT_TRUE(consumer->waitFor(bothEnded));
    EXPECT_GE(consumer->read([](auto& c) { return c.firstVideoPTS_; }), 1.9);
    EXPECT_LE(consumer->read([](auto& c) { return c.videoBuffers_; }), 21);
}

TEST_F(DecodePipelineTest, VideoOnlyFileGetsASilentTrackThatEndsWithTheVideo) {
    auto options = optionsFor(FileSource{MediaFixtures::shared().longVideo().string(), std::nullopt});
    DecodePipeline pipeline(options);
    auto consumer = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(consumer, "only");
    const auto metadata = pipeline.start();
    EXPECT_EQ(metadata.detectedAudioCodec, "silence");
    EXPECT_EQ(pipeline.awaitProbeResult(), HEVCProbeResult::notApplicable);
    ASSERT_TRUE(consumer->waitFor(bothEnded));
    EXPECT_EQ(consumer->read([](auto& c) { return c.videoBuffers_; }), 40);
    // 4 s of 48 kHz silence in buffers of 1024 frames.
    EXPECT_NEAR(consumer->read([](auto& c) { return c.audioBuffers_; }), 188, 2);
}

// A camera RAW stand-in: pushes ten grey 64x36 frames at 10 frames per second, then the end.
class TestCameraRawSource : public CameraRawPlaybackSource {
  public:
    int rawVideoFrameCount() const override { return 10; }
    double rawVideoFrameRate() const override { return 10; }
    std::string rawVideoCaps() const override {
        return "video/x-raw,format=I420,width=64,height=36,framerate=10/1";
    }
    std::string audioSourceDescription(int32_t, const std::string& queue) const override {
        return "audiotestsrc num-buffers=20 ! " + queue;
    }
    DetectedMediaFormat detectedMediaFormat() const override {
        DetectedMediaFormat format;
        format.container = "braw";
        format.videoCodec = "raw";
        format.audioCodec = "silence";
        format.hasAudio = false;
        return format;
    }
    class Feeder : public CameraRawFrameFeeder {
      public:
        explicit Feeder(GstElement* source) : source_(GST_ELEMENT(gst_object_ref(source))) {
            thread_ = std::thread([this] {
                for (int frame = 0; frame < 10; ++frame) {
                    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64 * 36 * 3 / 2, nullptr);
                    gst_buffer_memset(buffer, 0, 128, 64 * 36 * 3 / 2);
                    GST_BUFFER_PTS(buffer) = frame * GST_SECOND / 10;
                    GST_BUFFER_DURATION(buffer) = GST_SECOND / 10;
                    if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) return;
                }
                gst_app_src_end_of_stream(GST_APP_SRC(source_));
            });
        }
        ~Feeder() override { stop(); }
        void stop() override {
            if (thread_.joinable()) thread_.join();
            if (source_) gst_object_unref(std::exchange(source_, nullptr));
        }

      private:
        GstElement* source_;
        std::thread thread_;
    };
    std::shared_ptr<CameraRawFrameFeeder> makeFrameFeeder(GstElement* video, GstElement*, double,
                                                          std::function<void(const std::string&)>) override {
        return std::make_shared<Feeder>(video);
    }
};

TEST_F(DecodePipelineTest, CameraRawFramesPassUndecoded) {
    DecodePipeline pipeline(
        optionsFor(std::shared_ptr<CameraRawPlaybackSource>(std::make_shared<TestCameraRawSource>())));
    auto consumer = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(consumer, "only");
    pipeline.start();
    ASSERT_TRUE(consumer->waitFor(bothEnded));
    EXPECT_EQ(consumer->read([](auto& c) { return c.videoBuffers_; }), 10);
    EXPECT_GT(consumer->read([](auto& c) { return c.audioBuffers_; }), 0);
    pipeline.stop();
}

TEST_F(DecodePipelineTest, FailuresOfTheStart) {
    // A file that is not media cannot reach PAUSED.
    const auto junk = DecodeFixtures::shared().hlsFolder() / "junk.mkv";
    writeFile(junk, std::string(4096, 'x'));
    DecodePipeline broken(optionsFor(FileSource{junk.string(), h264AAC("matroska")}));
    try {
        broken.start();
        ADD_FAILURE() << "a file without media started";
    } catch (const DecodePipelineError& error) {
        EXPECT_EQ(error.code(), 7);
    }
    EXPECT_EQ(broken.state().kind, Kind::failed);

    HTTPStreamingSource dash;
    dash.layout = HTTPStreamingConfig::dashManifest;
    DecodePipeline manifest(optionsFor(dash));
    try {
        manifest.start();
        ADD_FAILURE() << "a DASH manifest started";
    } catch (const DecodePipelineError& error) {
        EXPECT_EQ(error.code(), 9);
    }
    EXPECT_EQ(manifest.state().kind, Kind::starting);
}

TEST_F(DecodePipelineTest, HTTPSourceWithByteRanges) {
    test::TestHttpServer server;
    serveFolder(server, DecodeFixtures::shared().movie().parent_path(), {"movie.mkv"});
    HTTPStreamingSource http;
    http.layout = HTTPStreamingConfig::singleContainer;
    http.url = server.url("/movie.mkv");
    http.headers = {{"User-Agent", "QuillmoorTest"}, {"X-Token", "secret,value"}, {"Bad Name", "dropped"}};
    http.container = ContainerFormat::matroska;
    http.detectedMediaFormat = h264AAC("matroska");
    auto options = optionsFor(http);
    options.startOffset = 2.0;
    // Seeked to a key frame at 2 s: the second half of the 40 frames.
    const auto [first, second] = decodeToTwoConsumers(options);
    EXPECT_GE(first->read([](auto& c) { return c.firstVideoPTS_; }), 1.9);
    EXPECT_EQ(first->read([](auto& c) { return c.videoBuffers_; }), 20);
    EXPECT_EQ(second->read([](auto& c) { return c.videoBuffers_; }), 20);
}

TEST_F(DecodePipelineTest, SplitHTTPSourceWithTheAudioFromARangeStreamer) {
    test::ScopedLoopbackSwitch loopback(true);
    test::TestHttpServer server;
    serveFolder(server, DecodeFixtures::shared().videoOnly().parent_path(), {"video.mp4", "audio.m4a"});
    HTTPStreamingSource http;
    http.layout = HTTPStreamingConfig::dualContainer;
    http.videoURL = server.url("/video.mp4");
    http.audioURL = server.url("/audio.m4a");
    http.detectedMediaFormat = h264AAC("mp4");
    const auto [first, second] = decodeToTwoConsumers(optionsFor(http));
    EXPECT_EQ(first->read([](auto& c) { return c.videoBuffers_; }), 40);
    EXPECT_GT(first->read([](auto& c) { return c.audioBuffers_; }), 0);
    EXPECT_EQ(server.requestCount("/audio.m4a"), 1);
}

TEST_F(DecodePipelineTest, SplitSourceWhoseAudioFallsSilentEndsThroughTheIdleWatchdog) {
    test::ScopedLoopbackSwitch loopback(true);
    test::TestHttpServer server;
    const auto& fixtures = DecodeFixtures::shared();
    serveFolder(server, fixtures.videoOnly().parent_path(), {"video.mp4"});
    // The audio stops half way and its connection stays open without another byte.
    const std::string audio = readAll(fixtures.indexedAudio());
    server.route("/audio.m4a",
                 [&](const test::TestHttpServer::Request&, test::TestHttpServer::Connection& connection) {
                     connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(audio.size()) +
                                      "\r\n\r\n" + audio.substr(0, audio.size() / 2));
                     connection.sleepFor(60s);
                 });
    HTTPStreamingSource http;
    http.layout = HTTPStreamingConfig::dualContainer;
    http.videoURL = server.url("/video.mp4");
    http.audioURL = server.url("/audio.m4a");
    http.detectedMediaFormat = h264AAC("mp4");
    auto options = optionsFor(http);
    options.pacingMode = SessionPacingMode::realtimeInteractive;
    DecodePipeline pipeline(options);
    auto consumer = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(consumer, "consumer");
    pipeline.start();
    ASSERT_TRUE(consumer->waitFor(bothEnded));
    EXPECT_EQ(consumer->read([](auto& c) { return c.videoBuffers_; }), 40);
    pipeline.stop();
}

TEST_F(DecodePipelineTest, SeekableSplitHTTPSourceStartsAtItsOffset) {
    test::ScopedLoopbackSwitch loopback(true);
    test::TestHttpServer server;
    const auto& fixtures = DecodeFixtures::shared();
    serveFolder(server, fixtures.indexedVideo().parent_path(), {"indexed-video.mp4", "indexed-audio.m4a"});
    HTTPStreamingSource http;
    http.layout = HTTPStreamingConfig::dualContainerSeekable;
    http.videoURL = server.url("/indexed-video.mp4");
    http.audioURL = server.url("/indexed-audio.m4a");
    http.videoContentLength = static_cast<int64_t>(std::filesystem::file_size(fixtures.indexedVideo()));
    http.audioContentLength = static_cast<int64_t>(std::filesystem::file_size(fixtures.indexedAudio()));
    http.detectedMediaFormat = h264AAC("mp4");
    auto options = optionsFor(http);
    options.startOffset = 2.0;
    const auto [first, second] = decodeToTwoConsumers(options);
    // Restarted at the fragment of 2 s: the second half of the 40 frames.
    EXPECT_GE(first->read([](auto& c) { return c.firstVideoPTS_; }), 1.9);
    EXPECT_EQ(first->read([](auto& c) { return c.videoBuffers_; }), 20);
    EXPECT_GT(first->read([](auto& c) { return c.audioBuffers_; }), 0);
}

TEST_F(DecodePipelineTest, HLSPlaylist) {
    test::TestHttpServer server;
    const auto http = servedHLSPlaylist(server);
    const auto [first, second] = decodeToTwoConsumers(optionsFor(http));
    EXPECT_EQ(first->read([](auto& c) { return c.videoBuffers_; }), 40);
    EXPECT_EQ(second->read([](auto& c) { return c.videoBuffers_; }), 40);
}

TEST_F(DecodePipelineTest, LiveHLSThatEndsFailsItsConsumers) {
    test::TestHttpServer server;
    const auto http = servedHLSPlaylist(server);
    DecodePipeline pipeline(optionsFor(http, true));
    auto consumer = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(consumer, "viewer");
    pipeline.start();
    ASSERT_TRUE(consumer->waitFor([](auto& c) { return !c.errors_.empty() && c.endOfStreams_ > 0; }));
    EXPECT_GT(consumer->read([](auto& c) { return c.videoBuffers_; }), 0);
    EXPECT_TRUE(consumer->read([](auto& c) { return c.errors_.front(); }).starts_with("Live IPTV "));
    EXPECT_EQ(pipeline.state().kind, Kind::failed);
}

TEST_F(DecodePipelineTest, PushedBytesAreDecodedWhileTheStartWaits) {
    AppSrcConfig pushed;
    pushed.capsString = "video/x-matroska";
    pushed.demuxerElement = "matroskademux";
    pushed.detectedMediaFormat = h264AAC("matroska");
    pushed.streamType = 0;
    pushed.format = 2;
    DecodePipeline pipeline(optionsFor(pushed));
    auto consumer = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(consumer, "only");
    const std::string bytes = readAll(DecodeFixtures::shared().movie());
    std::thread feeder([&] {
        size_t offset = 0;
        while (offset < bytes.size()) {
            const std::string chunk = bytes.substr(offset, 16 * 1024);
            if (pipeline.pushData(chunk, offset) == 0) {
                offset += chunk.size();
            } else {
                if (pipeline.state().kind == Kind::failed) return;
                std::this_thread::sleep_for(5ms);
            }
        }
        pipeline.signalEndOfStream();
    });
    pipeline.start();
    feeder.join();
    ASSERT_TRUE(consumer->waitFor(bothEnded));
    EXPECT_EQ(consumer->read([](auto& c) { return c.videoBuffers_; }), 40);
}

TEST_F(DecodePipelineTest, ExternalFailureEndsConsumersThroughTheirErrorOnly) {
    DecodePipeline pipeline(
        optionsFor(FileSource{DecodeFixtures::shared().movie().string(), h264AAC("matroska")}));
    auto consumer = std::make_shared<RecordingConsumer>();
    consumer->holdVideo(true);
    pipeline.registerConsumer(consumer, "only");
    pipeline.start();
    ASSERT_TRUE(consumer->waitFor([](auto& c) { return c.videoBuffers_ > 0; }));
    pipeline.failExternally("feeder lost its source");
    pipeline.failExternally("a second failure changes nothing");
    EXPECT_EQ(pipeline.state(), (GStreamerTranscodingState{Kind::failed, "feeder lost its source"}));
    EXPECT_EQ(consumer->read([](auto& c) { return c.errors_; }),
              (std::vector<std::string>{"feeder lost its source"}));
    EXPECT_EQ(consumer->read([](auto& c) { return c.endOfStreams_; }), 0);
    // Registrations are closed once the pipeline failed.
    auto late = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(late, "late");
    consumer->holdVideo(false);
    pipeline.stop();
    EXPECT_EQ(late->read([](auto& c) { return c.videoBuffers_ + c.endOfStreams_; }), 0);
}

TEST_F(DecodePipelineTest, StopIsBoundedWhileAConsumerIsStuck) {
    DecodePipeline pipeline(
        optionsFor(FileSource{DecodeFixtures::shared().movie().string(), h264AAC("matroska")}));
    auto stuck = std::make_shared<RecordingConsumer>();
    stuck->holdVideo(true);
    pipeline.registerConsumer(stuck, "stuck");
    pipeline.start();
    ASSERT_TRUE(stuck->waitFor([](auto& c) { return c.videoBuffers_ > 0; }));
    const auto started = std::chrono::steady_clock::now();
    pipeline.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(pipeline.state().kind, Kind::stopped);
    stuck->holdVideo(false);
}

RTSPCameraSourceConfig cameraAt(const std::string& url) {
    RTSPCameraSourceConfig camera;
    camera.connection.url = url;
    camera.connection.username = "viewer";
    camera.connection.password = "";
    camera.latencyMilliseconds = 100;
    camera.hasAudio = false;
    camera.detectedMediaFormat = h264AAC("rtsp");
    return camera;
}

TEST_F(DecodePipelineTest, RTSPCameraFeedsLiveConsumers) {
    TestRTSPServer server(false, true);
    auto camera = cameraAt(server.url());
    camera.hasAudio = true;
    auto options = optionsFor(camera, true);
    options.pacingMode = SessionPacingMode::realtimeInteractive;
    DecodePipeline pipeline(options);
    auto first = std::make_shared<RecordingConsumer>();
    auto second = std::make_shared<RecordingConsumer>();
    pipeline.registerConsumer(first, "first");
    pipeline.registerConsumer(second, "second");
    const auto metadata = pipeline.start();
    EXPECT_TRUE(isCompleteRawVideoCaps(metadata.decodedRawVideoCaps));
    ASSERT_TRUE(first->waitFor([](auto& c) { return c.videoBuffers_ >= 5 && c.audioBuffers_ > 0; }));
    ASSERT_TRUE(second->waitFor([](auto& c) { return c.videoBuffers_ >= 5; }));
    pipeline.stop();
    EXPECT_EQ(first->read([](auto& c) { return c.endOfStreams_; }), 0);
}

TEST_F(DecodePipelineTest, StopIsBoundedWhileALiveConsumerIsStuck) {
    TestRTSPServer server(false);
    DecodePipeline pipeline(optionsFor(cameraAt(server.url()), true));
    auto stuck = std::make_shared<RecordingConsumer>();
    stuck->holdVideo(true);
    pipeline.registerConsumer(stuck, "stuck");
    pipeline.start();
    ASSERT_TRUE(stuck->waitFor([](auto& c) { return c.videoBuffers_ > 0; }));
    const auto started = std::chrono::steady_clock::now();
    pipeline.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    stuck->holdVideo(false);
}

TEST_F(DecodePipelineTest, SilentCameraFailsWithinItsBound) {
    TestRTSPServer server(true);
    DecodePipeline pipeline(optionsFor(cameraAt(server.url()), true));
    const auto started = std::chrono::steady_clock::now();
    try {
        pipeline.start();
        ADD_FAILURE() << "a silent camera started";
    } catch (const DecodePipelineError& error) {
        EXPECT_EQ(error.code(), 19);
        EXPECT_STREQ(error.what(), "The camera accepted the connection but sent no video data");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(pipeline.state(), (GStreamerTranscodingState{Kind::failed, "Camera sent no video data"}));
}

}  // namespace
}  // namespace quillmoor::testing

namespace quillmoor::testing {
namespace {

TEST_F(DecodePipelineTest, StopCancelsAStartWaitingForACamera) {
    TestRTSPServer server(true);
    DecodePipeline pipeline(optionsFor(cameraAt(server.url()), true));
    std::optional<int> code;
    std::thread starter([&] {
        try {
            pipeline.start();
        } catch (const DecodePipelineError& error) {
            code = error.code();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    while (pipeline.state().kind == Kind::starting && !pipeline.isRunning() &&
           std::chrono::steady_clock::now() - started < 30s)
        std::this_thread::sleep_for(10ms);
    pipeline.stop();
    starter.join();
    EXPECT_EQ(code, DecodePipeline::kStartCancelledCode);
    EXPECT_EQ(pipeline.state().kind, Kind::stopped);
}

}  // namespace
}  // namespace quillmoor::testing
