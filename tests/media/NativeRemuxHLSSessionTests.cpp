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
    EXPECT_NE(master.find("CODECS=\"hvc1.1.6.L60.B0,ac-3\""), std::string::npos) << master;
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
    EXPECT_EQ(provider->readersClosed(), provider->readersOpened);  // the pull source let its reader go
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
