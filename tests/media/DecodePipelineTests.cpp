#include <gst/rtsp-server/rtsp-server.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "DecodePipelineTestSupport.h"
#include "MediaTestSupport.h"
#include "media/DecodePipeline.h"
#include "media/DecodePipelineStartup.h"
#include "support/TestHttpServer.h"

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;
using Kind = GStreamerTranscodingState::Kind;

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

TEST_F(DecodePipelineTest, HLSPlaylist) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DecodeFixtures::shared().hlsFolder()))
        names.push_back(entry.path().filename().string());
    test::TestHttpServer server;
    serveFolder(server, DecodeFixtures::shared().hlsFolder(), names);
    HTTPStreamingSource http;
    http.layout = HTTPStreamingConfig::hlsManifest;
    http.url = server.url("/playlist.m3u8");
    http.detectedMediaFormat = h264AAC("mpeg-ts");
    const auto [first, second] = decodeToTwoConsumers(optionsFor(http));
    EXPECT_EQ(first->read([](auto& c) { return c.videoBuffers_; }), 40);
    EXPECT_EQ(second->read([](auto& c) { return c.videoBuffers_; }), 40);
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
            if (pipeline.pushData(chunk, offset)) {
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

// An RTSP server on loopback serving a live H.264 test picture; with `silent` it accepts sessions
// but never sends a video packet.
class TestRTSPServer {
  public:
    explicit TestRTSPServer(bool silent) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        server_ = gst_rtsp_server_new();
        gst_rtsp_server_set_address(server_, "127.0.0.1");
        gst_rtsp_server_set_service(server_, "0");
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(
            factory,
            "( videotestsrc is-live=true ! video/x-raw,width=320,height=180,framerate=15/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay name=pay0 pt=96 "
            "config-interval=1 )");
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        if (silent)
            g_signal_connect(factory, "media-configure", G_CALLBACK(&TestRTSPServer::silence), nullptr);
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_);
        gst_rtsp_mount_points_add_factory(mounts, "/camera", factory);
        g_object_unref(mounts);
        sourceID_ = gst_rtsp_server_attach(server_, context_);
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    ~TestRTSPServer() {
        g_main_loop_quit(loop_);
        thread_.join();
        GSource* source = g_main_context_find_source_by_id(context_, sourceID_);
        if (source) g_source_destroy(source);
        g_object_unref(server_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    std::string url() const {
        return "rtsp://127.0.0.1:" + std::to_string(gst_rtsp_server_get_bound_port(server_)) + "/camera";
    }

  private:
    static GstPadProbeReturn drop(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }
    static void silence(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
        GstElement* element = gst_rtsp_media_get_element(media);
        GstElement* payloader = gst_bin_get_by_name(GST_BIN(element), "pay0");
        GstPad* pad = gst_element_get_static_pad(payloader, "src");
        gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &TestRTSPServer::drop, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(payloader);
        gst_object_unref(element);
    }

    GMainContext* context_;
    GMainLoop* loop_;
    GstRTSPServer* server_;
    guint sourceID_ = 0;
    std::thread thread_;
};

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
    TestRTSPServer server(false);
    auto options = optionsFor(cameraAt(server.url()), true);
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
