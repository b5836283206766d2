#include "media/NativeRemuxHLSSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

#include "MediaTestSupport.h"
#include "media/Mp4Boxes.h"
#include "media/NativeRemuxMP4InitDiagnostics.h"
#include "media/NativeRemuxPlaylists.h"

namespace quillmoor {
namespace {

using testing::runPipeline;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Test-made Matroska sources: H.264 + AAC with a text track, HEVC + AC-3.
class RemuxSources {
  public:
    static RemuxSources& shared() {
        static RemuxSources sources;
        return sources;
    }
    std::filesystem::path h264() const { return folder_.path() / "h264-aac.mkv"; }
    std::filesystem::path hevc() const { return folder_.path() / "hevc-ac3.mkv"; }

  private:
    RemuxSources() {
        GStreamerInitializer::shared().initialize();
        const auto dir = folder_.path().string();
        testing::writeFile(
            folder_.path() / "subs.srt",
            "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n");
        EXPECT_TRUE(runPipeline(
            "videotestsrc num-buffers=150 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! matroskamux name=m ! filesink "
            "location=" +
            h264().string() +
            " audiotestsrc num-buffers=280 ! audioconvert ! avenc_aac ! aacparse ! m. filesrc location=" +
            dir + "/subs.srt ! subparse ! m."));
        EXPECT_TRUE(runPipeline(
            "videotestsrc num-buffers=150 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
            "x265enc speed-preset=ultrafast key-int-max=25 ! h265parse ! matroskamux name=m ! filesink "
            "location=" +
            hevc().string() + " audiotestsrc num-buffers=280 ! audioconvert ! avenc_ac3 ! ac3parse ! m."));
    }
    test::TemporaryFolder folder_;
};

pb::NativeSourceMediaCharacteristics describe(const std::filesystem::path& path, const char* video,
                                              const char* audio, bool subtitle) {
    pb::NativeSourceMediaCharacteristics source;
    source.set_path(path.string());
    source.set_container("matroska");
    source.set_duration_seconds(6);
    source.set_file_size_bytes(static_cast<int64_t>(std::filesystem::file_size(path)));
    auto* v = source.add_video_tracks();
    v->set_index(0);
    v->set_codec(video);
    v->set_width(320);
    v->set_height(180);
    v->set_frame_rate(25);
    auto* a = source.add_audio_tracks();
    a->set_index(0);
    a->set_codec(audio);
    a->set_channel_count(2);
    a->set_sample_rate(44100);
    if (subtitle) {
        auto* s = source.add_subtitle_tracks();
        s->set_index(0);
        s->set_format("subrip");
        s->set_language("en");
    }
    return source;
}

pb::ClientCapabilities clientWith(std::initializer_list<const char*> audioCodecs) {
    pb::ClientCapabilities capabilities;
    auto* native = capabilities.mutable_avplayer_native_capabilities();
    native->set_capability_schema_version(1);
    for (const char* codec : audioCodecs) native->add_supported_audio_codecs(codec);
    return capabilities;
}

// Checks every media playlist lists an init segment with a moov and segments that start with a
// movie fragment, and returns the summed EXTINF duration.
double checkMediaPlaylist(const std::filesystem::path& folder, const std::string& name,
                          bool expectFragmentedMP4) {
    const auto text = readText(folder / name);
    EXPECT_NE(text.find("#EXT-X-ENDLIST"), std::string::npos) << text;
    double total = 0;
    int segments = 0;
    for (const auto& line : remuxplaylist::splitLines(text)) {
        if (auto duration = remuxplaylist::extinfDurationSeconds(line)) total += *duration;
        if (line.starts_with("#EXT-X-MAP:")) {
            const auto init = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
            const auto bytes = readText(folder / init);
            std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            EXPECT_TRUE(mp4::findChild(data, "moov")) << init;
        } else if (!line.empty() && line[0] != '#') {
            ++segments;
            const auto bytes = readText(folder / line);
            std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            auto first = mp4::readBox(data);
            if (expectFragmentedMP4) {
                EXPECT_TRUE(first && first->type == "moof") << line;
            } else {
                EXPECT_EQ(static_cast<unsigned char>(bytes.at(0)), 0x47) << line;  // MPEG-TS sync byte
            }
        }
    }
    EXPECT_GE(segments, 1) << text;
    return total;
}

template <typename Condition>
bool waitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(NativeRemuxHLSSessionTests, RemuxesH264AACWithSubtitlesIntoParsablePlaylistsAndSegments) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = (out.path() / "session").string();
    configuration.targetDurationSeconds = 2;
    auto session = NativeRemuxHLSSession::make(
        "abcdef0123456789", NativeRemuxSourceInput::localFile(sources.h264()),
        describe(sources.h264(), "H.264", "aac", true), {0, 0, 0}, clientWith({"aac"}), configuration);
    EXPECT_EQ(session->audioOutput(), NativeRemuxHLSAudioOutput::passthrough("aac"));
    EXPECT_DOUBLE_EQ(session->start(0), 6);
    EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::playing);
    ASSERT_TRUE(waitFor([&] { return session->isPlaylistComplete("video.m3u8"); }));
    EXPECT_FALSE(session->isPlaylistComplete("playlist.m3u8"));

    const std::filesystem::path folder = *configuration.outputDirectory;
    EXPECT_NEAR(checkMediaPlaylist(folder, "video.m3u8", true), 6, 0.1);
    EXPECT_NEAR(checkMediaPlaylist(folder, "audio.m3u8", true), 6.5, 0.6);
    const auto master = readText(folder / "playlist.m3u8");
    EXPECT_NE(master.find("CODECS=\"avc1.640028,mp4a.40.2\""), std::string::npos) << master;
    EXPECT_NE(master.find("LANGUAGE=\"en\",URI=\"subtitles.m3u8\""), std::string::npos) << master;
    EXPECT_NE(readText(folder / "subtitles.vtt").find("Hello"), std::string::npos);

    // Served through the resource operations: size, type, ranges; names outside the folder refused.
    EXPECT_TRUE(session->waitForResource("video_00000.m4s", 5));
    const auto info = session->resourceInfo("video_00000.m4s");
    EXPECT_EQ(info.mimeType, "video/iso.segment");
    EXPECT_EQ(session->readResource("video_00000.m4s", 4, 4), "moof");
    EXPECT_EQ(session->readResource("video_00000.m4s", info.size, 10), "");
    EXPECT_THROW(session->resourceInfo("../session/video.m3u8"), NativeRemuxResourceError);
    EXPECT_THROW(session->readResource(".video.m3u8.partial", 0, 10), NativeRemuxResourceError);
    EXPECT_FALSE(session->waitForResource("missing.m4s", 0.1));

    session->stop();
    session->stop();
    EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::stopped);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The HEVC source is read through a remote storage provider, as an SMB share would serve it.
TEST(NativeRemuxHLSSessionTests, RemuxesHEVCFromAProviderWithCopiedAC3IntoTransportStreamAudio) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = (out.path() / "session").string();
    configuration.targetDurationSeconds = 2;
    auto provider = std::make_shared<testing::LocalFolderProvider>(true);
    auto session = NativeRemuxHLSSession::make(
        "hevc-session",
        NativeRemuxSourceInput::fromProvider(
            provider, sources.hevc().string(),
            static_cast<int64_t>(std::filesystem::file_size(sources.hevc()))),
        describe(sources.hevc(), "hevc", "ac3", false), {0, 0, -1}, clientWith({"aac", "ac3"}), configuration,
        NativeRemuxHLSAudioOutput::passthrough("ac3"));
    EXPECT_NE(session->directPipelineDescription().find("appsrc name=remux_source"), std::string::npos);
    session->start(0);
    ASSERT_TRUE(waitFor([&] { return session->isPlaylistComplete("audio.m3u8"); }));
    EXPECT_EQ(provider->readersOpened, 1);
    const std::filesystem::path folder = *configuration.outputDirectory;
    EXPECT_NEAR(checkMediaPlaylist(folder, "video.m3u8", true), 6, 0.1);
    checkMediaPlaylist(folder, "audio.m3u8", false);
    const auto init = readText(folder / "video_init_00000.mp4");
    const auto signature = NativeRemuxMP4InitDiagnostics::initSegmentSignature(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(init.data()), init.size()));
    ASSERT_TRUE(signature);
    const std::string signatureText(signature->begin(), signature->end());
    EXPECT_NE(signatureText.find("stsdhvc1"), std::string::npos);
    EXPECT_NE(signatureText.find("hvcC"), std::string::npos);
    const auto summary = NativeRemuxMP4InitDiagnostics::initSegmentSummary(
        "video_init_00000.mp4",
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(init.data()), init.size()));
    EXPECT_NE(summary.find("sampleEntries=hvc1[hvcC"), std::string::npos) << summary;
    EXPECT_NE(summary.find("{hvcCProfile="), std::string::npos) << summary;
    const auto master = readText(folder / "playlist.m3u8");
    EXPECT_NE(master.find("CODECS=\"hvc1.1.6.L90.B0,ac-3\""), std::string::npos) << master;
    session->stop();
}

TEST(NativeRemuxHLSSessionTests, ConvertsAudioTheClientCannotPlayToAAC) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = (out.path() / "session").string();
    auto session = NativeRemuxHLSSession::make("convert", NativeRemuxSourceInput::localFile(sources.hevc()),
                                               describe(sources.hevc(), "hevc", "ac3", false), {0, 0, -1},
                                               clientWith({"aac"}), configuration);
    EXPECT_EQ(session->audioOutput(), NativeRemuxHLSAudioOutput::transcodeToAAC());
    const auto description = session->directPipelineDescription();
    EXPECT_NE(description.find("switchbin"), std::string::npos) << description;
    EXPECT_NE(description.find("audiobuffersplit output-buffer-duration=1024/44100"), std::string::npos);
    session->start(0);
    ASSERT_TRUE(waitFor([&] { return session->isPlaylistComplete("audio.m3u8"); }));
    checkMediaPlaylist(*configuration.outputDirectory, "audio.m3u8", true);
    session->stop();
}

TEST(NativeRemuxHLSSessionTests, ConstructionRefusesSelectionsItCannotServe) {
    auto& sources = RemuxSources::shared();
    auto source = describe(sources.h264(), "h264", "aac", true);
    struct Case {
        NativePlaybackTrackSelection selection;
        int code;
    } cases[] = {{{-1, 0, -1}, 1}, {{3, 0, -1}, 1}, {{0, -1, -1}, 2}, {{0, 0, 4}, 12}};
    for (const auto& c : cases) {
        try {
            NativeRemuxHLSSession::make("x", NativeRemuxSourceInput::localFile(sources.h264()), source,
                                        c.selection, clientWith({"aac"}), {});
            ADD_FAILURE() << "expected code " << c.code;
        } catch (const NativeRemuxHLSError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }
    // DTS for a client without AAC: neither copied nor converted.
    source.mutable_audio_tracks(0)->set_codec("dts");
    try {
        NativeRemuxHLSSession::make("x", NativeRemuxSourceInput::localFile(sources.h264()), source,
                                    {0, 0, -1}, clientWith({"ac3"}), {});
        ADD_FAILURE();
    } catch (const NativeRemuxHLSError& error) {
        EXPECT_EQ(error.code(), 17);
    }
    // Without audio tracks the silent track is used whatever the index, converted to AAC.
    source.clear_audio_tracks();
    auto silent = NativeRemuxHLSSession::make("x", NativeRemuxSourceInput::localFile(sources.h264()), source,
                                              {0, 3, -1}, clientWith({"aac"}), {});
    EXPECT_EQ(silent->demuxPadIndexes().audioTrackIndex, -1);
    EXPECT_NE(silent->directPipelineDescription().find("audiotestsrc name=silent_audio_src"),
              std::string::npos);
}

TEST(NativeRemuxHLSSessionTests, StartupTimeoutNamesMissingPlaylistsAndCleansUp) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = (out.path() / "session \"quoted\"").string();
    configuration.directStartupTimeout = 0;
    auto session = NativeRemuxHLSSession::make("timeout", NativeRemuxSourceInput::localFile(sources.h264()),
                                               describe(sources.h264(), "h264", "aac", false), {0, 0, -1},
                                               clientWith({"aac"}), configuration);
    EXPECT_NE(session->directPipelineDescription().find("\\\"quoted\\\""), std::string::npos);
    try {
        session->start(0);
        ADD_FAILURE();
    } catch (const NativeRemuxHLSError& error) {
        EXPECT_EQ(error.code(), 14);
        EXPECT_STREQ(error.what(),
                     "Native remux-HLS did not produce startup media resource(s): audio.m3u8, video.m3u8");
    }
    EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::failed);
    EXPECT_FALSE(std::filesystem::exists(*configuration.outputDirectory));
    EXPECT_THROW(session->start(0), NativeRemuxHLSError);  // only one start
}

// A provider whose file takes as long to open as the test wants.
class SlowOpeningProvider : public testing::LocalFolderProvider {
  public:
    SlowOpeningProvider() : LocalFolderProvider(true) {}
    std::unique_ptr<ProviderFileReader> makeFileReader(std::string_view path) override {
        entered.set_value();
        release.get_future().wait();
        return LocalFolderProvider::makeFileReader(path);
    }
    std::promise<void> entered, release;
};

TEST(NativeRemuxHLSSessionTests, StopDuringStartEndsTheStartAndKeepsTheSessionStopped) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = (out.path() / "session").string();
    auto provider = std::make_shared<SlowOpeningProvider>();
    auto opened = provider->entered.get_future();
    auto session = NativeRemuxHLSSession::make(
        "stopping",
        NativeRemuxSourceInput::fromProvider(
            provider, sources.h264().string(),
            static_cast<int64_t>(std::filesystem::file_size(sources.h264()))),
        describe(sources.h264(), "h264", "aac", false), {0, 0, -1}, clientWith({"aac"}), configuration);
    auto start = std::async(std::launch::async, [&] { session->start(0); });
    opened.wait();
    session->stop();
    provider->release.set_value();
    try {
        start.get();
        ADD_FAILURE() << "the start went on";
    } catch (const NativeRemuxHLSError& error) {
        EXPECT_EQ(error.code(), 38);
    }
    EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::stopped);
    EXPECT_FALSE(std::filesystem::exists(*configuration.outputDirectory));
    // The pull source lets its reader go (closed in the background).
    EXPECT_TRUE(waitFor([&] { return provider->readersClosed() == provider->readersOpened; }));
}

// Seconds of the first media segment's decode time, from the stream's init segment and playlist.
double firstSegmentStartSeconds(const std::filesystem::path& folder, const std::string& playlist) {
    std::string init, first;
    for (const auto& line : remuxplaylist::splitLines(readText(folder / playlist))) {
        if (line.starts_with("#EXT-X-MAP:"))
            init = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
        else if (first.empty() && !line.empty() && line[0] != '#')
            first = line;
    }
    const auto initBytes = readText(folder / init);
    const auto segmentBytes = readText(folder / first);
    auto bytes = [](const std::string& text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    const auto moov = mp4::findChild(bytes(initBytes), "moov");
    const auto moof = mp4::readBox(bytes(segmentBytes));
    if (!moov || !moof || moof->type != "moof") return -1;
    const auto defaults = mp4::readTrackDefaults(moov->body);
    const auto timing = defaults ? mp4::readFragmentTiming(moof->body, *defaults) : std::nullopt;
    if (!timing || defaults->timescale == 0) return -1;
    return double(timing->baseDecodeTime) / defaults->timescale;
}

NativeRemuxHLSSessionConfiguration bridgeConfiguration(const test::TemporaryFolder& out) {
    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = (out.path() / "session").string();
    configuration.targetDurationSeconds = 2;
    return configuration;
}

// A start at an offset: the reader lands on the key frame before it (one each second in the
// fixtures), the written media starts at zero and covers the rest of the source, and the
// playlists complete at the source's end.
TEST(NativeRemuxHLSSessionTests, SeekBridgeStartsH264AACAtAnOffsetAndRunsToTheEnd) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    const auto configuration = bridgeConfiguration(out);
    auto session = NativeRemuxHLSSession::make(
        "bridge-h264", NativeRemuxSourceInput::localFile(sources.h264()),
        describe(sources.h264(), "h264", "aac", false), {0, 0, -1}, clientWith({"aac"}), configuration);
    const auto reader = session->bridgeReaderPipelineDescription();
    EXPECT_NE(reader.find("alignment=(string)au ! appsink name=videosink emit-signals=false sync=false "
                          "max-buffers=64 wait-on-eos=false"),
              std::string::npos)
        << reader;
    EXPECT_EQ(reader.find("timestamper"), std::string::npos) << reader;
    const auto writer = session->bridgeWriterPipelineDescription();
    EXPECT_TRUE(
        writer.starts_with("appsrc name=video_src is-live=false format=time do-timestamp=false "
                           "block=true emit-signals=false max-bytes=67108864 ! queue"))
        << writer;
    EXPECT_NE(writer.find("appsrc name=audio_src"), std::string::npos) << writer;

    EXPECT_DOUBLE_EQ(session->start(3.5), 6);
    EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::playing);
    const double landed = session->effectiveStartOffsetSeconds();
    EXPECT_GE(landed, 2.9);
    EXPECT_LE(landed, 3.5);
    EXPECT_EQ(session->playlistStartOffsetSeconds(), 0);
    EXPECT_FALSE(session->bridgeSeekLanding());  // only bounded ranges report a landing
    ASSERT_TRUE(waitFor([&] { return session->isPlaylistComplete("video.m3u8"); }));

    const std::filesystem::path folder = *configuration.outputDirectory;
    ASSERT_TRUE(
        waitFor([&] { return readText(folder / "audio.m3u8").find("#EXT-X-ENDLIST") != std::string::npos; }));
    EXPECT_NEAR(checkMediaPlaylist(folder, "video.m3u8", true), 6 - landed, 0.1);
    EXPECT_NEAR(checkMediaPlaylist(folder, "audio.m3u8", true), 6.35 - landed, 0.5);
    EXPECT_NEAR(firstSegmentStartSeconds(folder, "video.m3u8"), 0, 0.05);
    EXPECT_NEAR(firstSegmentStartSeconds(folder, "audio.m3u8"), 0, 0.05);
    const auto master = readText(folder / "playlist.m3u8");
    EXPECT_NE(master.find("#EXT-X-START:TIME-OFFSET=0,PRECISE=YES"), std::string::npos) << master;
    EXPECT_NE(master.find("CODECS=\"avc1.640028,mp4a.40.2\""), std::string::npos) << master;
    EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::playing);
    session->stop();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// HEVC with copied AC-3: the writer's audio goes into transport-stream segments.
TEST(NativeRemuxHLSSessionTests, SeekBridgeStartsHEVCWithCopiedAC3AtAnOffset) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    const auto configuration = bridgeConfiguration(out);
    auto session = NativeRemuxHLSSession::make(
        "bridge-hevc", NativeRemuxSourceInput::localFile(sources.hevc()),
        describe(sources.hevc(), "hevc", "ac3", false), {0, 0, -1}, clientWith({"aac", "ac3"}), configuration,
        NativeRemuxHLSAudioOutput::passthrough("ac3"));
    EXPECT_NE(session->bridgeWriterPipelineDescription().find("h265timestamper ! mp4mux"), std::string::npos);
    session->start(2.2);
    const double landed = session->effectiveStartOffsetSeconds();
    EXPECT_GE(landed, 1.1);
    EXPECT_LE(landed, 2.2);
    ASSERT_TRUE(waitFor([&] { return session->isPlaylistComplete("video.m3u8"); }));
    const std::filesystem::path folder = *configuration.outputDirectory;
    ASSERT_TRUE(
        waitFor([&] { return readText(folder / "audio.m3u8").find("#EXT-X-ENDLIST") != std::string::npos; }));
    EXPECT_NEAR(checkMediaPlaylist(folder, "video.m3u8", true), 6 - landed, 0.15);
    checkMediaPlaylist(folder, "audio.m3u8", false);
    EXPECT_NEAR(firstSegmentStartSeconds(folder, "video.m3u8"), 0, 0.1);
    EXPECT_NE(readText(folder / "playlist.m3u8").find("CODECS=\"hvc1.1.6.L90.B0,ac-3\""), std::string::npos);
    session->stop();
}

// A provider-backed source described without audio: the reader makes silence from the landing to
// the end of the source, converted to AAC.
TEST(NativeRemuxHLSSessionTests, SeekBridgeReadsAProviderAndFillsAMissingAudioTrackWithSilence) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    const auto configuration = bridgeConfiguration(out);
    auto provider = std::make_shared<testing::LocalFolderProvider>(true);
    auto source = describe(sources.h264(), "h264", "aac", false);
    source.clear_audio_tracks();
    auto session =
        NativeRemuxHLSSession::make("bridge-silent",
                                    NativeRemuxSourceInput::fromProvider(
                                        provider, sources.h264().string(),
                                        static_cast<int64_t>(std::filesystem::file_size(sources.h264()))),
                                    source, {0, 0, -1}, clientWith({"aac"}), configuration);
    EXPECT_NE(session->bridgeReaderPipelineDescription().find(
                  "audiotestsrc name=silent_audio_src wave=silence samplesperbuffer=1024 ! audio/x-raw"),
              std::string::npos);
    session->start(4.2);
    const double landed = session->effectiveStartOffsetSeconds();
    EXPECT_GE(landed, 3.1);
    EXPECT_LE(landed, 4.2);
    const std::filesystem::path folder = *configuration.outputDirectory;
    ASSERT_TRUE(waitFor([&] {
        return session->isPlaylistComplete("video.m3u8") &&
               readText(folder / "audio.m3u8").find("#EXT-X-ENDLIST") != std::string::npos;
    }));
    EXPECT_EQ(provider->readersOpened, 1);
    EXPECT_NEAR(checkMediaPlaylist(folder, "video.m3u8", true), 6 - landed, 0.1);
    EXPECT_NEAR(checkMediaPlaylist(folder, "audio.m3u8", true), 6 - landed, 0.3);
    session->stop();
}

// A bounded range without an audio rendition, as the indexed remux asks for one: video from the
// start offset to the stop offset, the audio collected in memory.
TEST(NativeRemuxHLSSessionTests, BoundedSeekBridgeWritesTheRangeAndCollectsItsAudio) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    auto configuration = bridgeConfiguration(out);
    configuration.emitsAudioRendition = false;
    configuration.bridgeStartupSegmentCount = 1;
    configuration.bridgeStartupDurationSeconds = 0;
    auto session = NativeRemuxHLSSession::make(
        "bridge-bounded", NativeRemuxSourceInput::localFile(sources.h264()),
        describe(sources.h264(), "h264", "aac", false), {0, 0, -1}, clientWith({"aac"}), configuration);
    EXPECT_NE(session->bridgeReaderPipelineDescription().find(
                  "demux.audio_0 ! queue max-size-time=10000000000 max-size-buffers=0 max-size-bytes=0 ! "
                  "appsink name=audiosink"),
              std::string::npos);
    EXPECT_EQ(session->bridgeWriterPipelineDescription().find("audio_src"), std::string::npos);
    session->waitForBridgeAudioDrain();  // no bridge yet: returns at once

    session->start(2.0, 4.0);
    session->waitForBridgeAudioDrain();
    const auto landing = session->bridgeSeekLanding();
    ASSERT_TRUE(landing);
    EXPECT_DOUBLE_EQ(landing->requestedStartSeconds, 1.0);
    EXPECT_NEAR(landing->landedStartSeconds, 1.0, 0.05);
    EXPECT_TRUE(landing->endOfStreamSignaled);
    EXPECT_NEAR(landing->firstPushedVideoSeconds, 2.0, 0.05);
    EXPECT_FALSE(landing->firstPushedAudioSeconds);
    EXPECT_NEAR(session->effectiveStartOffsetSeconds(), 2.0, 0.05);

    // Audio is collected unfiltered from the reader's landing to a second past the stop.
    const auto audio = session->harvestedAudioSamples();
    ASSERT_GT(audio.size(), 50u);
    ASSERT_TRUE(audio.front().pts && audio.back().pts);
    EXPECT_NEAR(double(*audio.front().pts) / 1e9, 1.0, 0.1);
    EXPECT_GE(double(*audio.back().pts) / 1e9, 4.0);
    EXPECT_LE(double(*audio.back().pts) / 1e9, 5.1);
    EXPECT_EQ(audio.front().channelCount, 1);
    EXPECT_FALSE(audio.front().data.empty());

    const std::filesystem::path folder = *configuration.outputDirectory;
    ASSERT_TRUE(waitFor([&] { return session->isPlaylistComplete("video.m3u8"); }));
    EXPECT_NEAR(checkMediaPlaylist(folder, "video.m3u8", true), 2.0, 0.05);
    EXPECT_FALSE(std::filesystem::exists(folder / "playlist.m3u8"));  // the caller writes its own
    session->stop();
    EXPECT_FALSE(session->bridgeSeekLanding());
    EXPECT_TRUE(session->harvestedAudioSamples().empty());
    session->waitForBridgeAudioDrain();
}

TEST(NativeRemuxHLSSessionTests, SeekBridgeRefusalsAndFailures) {
    auto& sources = RemuxSources::shared();
    auto expectStartFails = [](NativeRemuxHLSSession& session, double start, std::optional<double> stop,
                               int code, const std::string& message) {
        try {
            session.start(start, stop);
            ADD_FAILURE() << "started";
        } catch (const NativeRemuxHLSError& error) {
            EXPECT_EQ(error.code(), code) << error.what();
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    };
    {
        // Subtitles are not carried across a seek: refused before any pipeline exists.
        test::TemporaryFolder out;
        auto session =
            NativeRemuxHLSSession::make("bridge-subs", NativeRemuxSourceInput::localFile(sources.h264()),
                                        describe(sources.h264(), "h264", "aac", true), {0, 0, 0},
                                        clientWith({"aac"}), bridgeConfiguration(out));
        expectStartFails(*session, 2, std::nullopt, 19,
                         "Native remux-HLS seek restart with selected subtitles is not supported yet.");
        EXPECT_EQ(session->state(), (NativeRemuxHLSState{NativeRemuxHLSState::Kind::failed,
                                                         "Native remux-HLS seek restart with selected "
                                                         "subtitles is not supported yet."}));
    }
    {
        // A range past the end of the source ends before any video arrives.
        test::TemporaryFolder out;
        auto session =
            NativeRemuxHLSSession::make("bridge-past-end", NativeRemuxSourceInput::localFile(sources.h264()),
                                        describe(sources.h264(), "h264", "aac", false), {0, 0, -1},
                                        clientWith({"aac"}), bridgeConfiguration(out));
        expectStartFails(
            *session, 20, 22.0, 32,
            "Native remux-HLS bridge reached end of stream before producing an initial video sample");
        EXPECT_FALSE(std::filesystem::exists(out.path() / "session"));
    }
}

// A source whose bytes cannot be read past the middle: the bridge records the read failure.
class FailingMiddleProvider : public testing::LocalFolderProvider {
  public:
    FailingMiddleProvider() : LocalFolderProvider(true) {}
    std::vector<uint8_t> readData(std::string_view path, int64_t offset, int64_t length) override {
        const auto size = fileSize(path);
        if (offset + length > size / 2 && offset < size * 9 / 10) throw std::runtime_error("disk went away");
        return LocalFolderProvider::readData(path, offset, length);
    }
    std::unique_ptr<ProviderFileReader> makeFileReader(std::string_view path) override {
        ++readersOpened;
        struct Reader : ProviderFileReader {
            FailingMiddleProvider* provider;
            std::string path;
            std::vector<uint8_t> read(int64_t offset, int64_t length) override {
                return provider->readData(path, offset, length);
            }
            void close() noexcept override {}
            int64_t preferredReadSize() const override { return 16 * 1024; }
        };
        auto reader = std::make_unique<Reader>();
        reader->provider = this;
        reader->path = std::string(path);
        return reader;
    }
};

TEST(NativeRemuxHLSSessionTests, SeekBridgeFailsWhenTheSourceStopsReading) {
    auto& sources = RemuxSources::shared();
    test::TemporaryFolder out;
    auto configuration = bridgeConfiguration(out);
    auto provider = std::make_shared<FailingMiddleProvider>();
    auto session = NativeRemuxHLSSession::make(
        "bridge-failing",
        NativeRemuxSourceInput::fromProvider(
            provider, sources.h264().string(),
            static_cast<int64_t>(std::filesystem::file_size(sources.h264()))),
        describe(sources.h264(), "h264", "aac", false), {0, 0, -1}, clientWith({"aac"}), configuration);
    try {
        session->start(1.0);
        ADD_FAILURE() << "started";
    } catch (const NativeRemuxHLSError& error) {
        // Found while the reader prerolls (23) or once the first samples flow (13).
        EXPECT_TRUE(error.code() == 13 || error.code() == 23) << error.code() << " " << error.what();
        EXPECT_NE(std::string(error.what()).find("disk went away"), std::string::npos) << error.what();
    }
    EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::failed);
    EXPECT_FALSE(std::filesystem::exists(*configuration.outputDirectory));
}

// Stops while the bridge runs, and a session its owner lets go without a stop.
TEST(NativeRemuxHLSSessionTests, SeekBridgeStopsWhileRunning) {
    auto& sources = RemuxSources::shared();
    for (bool stop : {true, false}) {
        test::TemporaryFolder out;
        auto configuration = bridgeConfiguration(out);
        configuration.bridgeStartupSegmentCount = 1;
        configuration.bridgeStartupDurationSeconds = 0;
        auto session = NativeRemuxHLSSession::make(
            "bridge-stop", NativeRemuxSourceInput::localFile(sources.hevc()),
            describe(sources.hevc(), "hevc", "ac3", false), {0, 0, -1}, clientWith({"aac"}), configuration);
        session->start(0.5);
        if (stop) {
            session->stop();
            EXPECT_EQ(session->state().kind, NativeRemuxHLSState::Kind::stopped);
            EXPECT_FALSE(std::filesystem::exists(*configuration.outputDirectory));
        }
        session.reset();
    }
}

TEST(NativeRemuxHLSSessionTests, SelectionCheckNamesWhatCannotBeRemuxedHere) {
    GStreamerInitializer::shared().initialize();
    using NativeRemuxHLSSupport::prepareNativeRemuxHLSSelection;
    auto source = describe(RemuxSources::shared().h264(), "h264", "aac", true);
    const auto aac = clientWith({"aac"});
    EXPECT_FALSE(prepareNativeRemuxHLSSelection(source, 0, 0, 0, true, aac, false));
    struct Case {
        std::function<void(pb::NativeSourceMediaCharacteristics&)> change;
        bool providerIsLocal;
        const char* message;
    } cases[] = {
        {[](auto& s) { s.set_file_size_bytes(0); }, false,
         "Native remux-HLS needs a known source size for provider-backed streaming."},
        {[](auto& s) { s.set_container("mp4"); }, true,
         "Native remux-HLS currently supports Matroska/WebM sources with selected-pad remuxing."},
        {[](auto& s) { s.mutable_video_tracks(0)->set_codec("vp9"); }, true,
         "Native remux-HLS supports H.264, HEVC, and AV1 video only."},
        {[](auto& s) { s.mutable_audio_tracks(0)->set_codec("ac3"); }, true, nullptr},
        {[](auto& s) { s.mutable_audio_tracks(0)->set_codec("wma"); }, true,
         "Remux HLS playback cannot convert WMA audio for Original playback."},
        {[](auto& s) { s.mutable_subtitle_tracks(0)->set_format("hdmv_pgs_subtitle"); }, true,
         "Native remux-HLS can only convert selected SRT, ASS, or SSA text subtitles to WebVTT."},
    };
    for (const auto& c : cases) {
        auto changed = source;
        c.change(changed);
        const auto refusal = prepareNativeRemuxHLSSelection(changed, 0, 0, 0, c.providerIsLocal, aac, false);
        if (!c.message) {
            EXPECT_FALSE(refusal) << (refusal ? refusal->message
                                              : "");  // AC-3 is converted for an AAC client
        } else {
            ASSERT_TRUE(refusal) << c.message;
            EXPECT_EQ(refusal->message, c.message);
        }
    }
    // A refusal moves the remux entry to the ineligible list.
    pb::NativePlaybackPlanResponse plan;
    plan.add_eligible_mechanisms()->set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS);
    plan.add_eligible_mechanisms()->set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE);
    const auto refused = NativeRemuxHLSSupport::applyRemuxHLSRefusal(
        NativeRemuxHLSSupport::Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN, "no"}, plan);
    ASSERT_EQ(refused.eligible_mechanisms_size(), 1);
    EXPECT_EQ(refused.eligible_mechanisms(0).mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE);
    ASSERT_EQ(refused.ineligible_mechanisms_size(), 1);
    EXPECT_EQ(refused.ineligible_mechanisms(0).detail_message(), "no");
}

}  // namespace
}  // namespace quillmoor
