// Browser playback media: the web HLS plan, remote source spooling, and the transcode session on a
// test-made Matroska file with two audio languages at different pitches.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "media/GStreamerMetadataExtractor.h"
#include "media/GStreamerUtilities.h"
#include "media/SilentAudio.h"
#include "media/WebHLSError.h"
#include "media/WebHLSPlaybackPlan.h"
#include "media/WebHLSProviderSourcePreparer.h"
#include "media/WebTranscodeHLSSession.h"
#include "support/AudioPitch.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& twoLanguageFilm() {
    static test::TemporaryFolder folder;
    static const fs::path path = [] {
        const fs::path film = folder.path() / "two languages.mkv";
        EXPECT_TRUE(test::makeTwoLanguageFilm(film));
        return film;
    }();
    return path;
}

pb::NativeSourceMediaCharacteristics probed(const fs::path& file) {
    GStreamerMetadataExtractor extractor(
        GStreamerMetadataExtractor::Options{QUILLMOOR_PROBE_HELPER_PATH, 20s});
    const pb::FileMetadataResponse metadata = extractor.extractMetadata(file.string());
    pb::NativeSourceMediaCharacteristics source;
    source.set_path(file.string());
    source.set_container("mkv");
    source.set_duration_seconds(metadata.duration_seconds());
    *source.mutable_video_tracks() = metadata.video_tracks();
    *source.mutable_audio_tracks() = metadata.audio_tracks();
    return source;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WebTranscodeHLSSessionTest : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }
    test::TemporaryFolder temp;
};

TEST_F(WebTranscodeHLSSessionTest, TheChosenAudioLanguageIsTheOneHeard) {
    const pb::NativeSourceMediaCharacteristics source = probed(twoLanguageFilm());
    ASSERT_EQ(source.audio_tracks_size(), 2);
    ASSERT_EQ(source.video_tracks_size(), 1);
    struct Case {
        int position;
        std::string language;
        double frequency;
    };
    for (const Case& c : {Case{1, "fr", 1500}, Case{0, "en", 440}}) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(source.audio_tracks(c.position).language(), c.language);
        const std::string id = "web-test-" + c.language;
        auto session = WebTranscodeHLSSession::create(id, twoLanguageFilm().string(), source,
                                                      source.video_tracks(0).index(),
                                                      source.audio_tracks(c.position).index(), temp.path());
        const WebTranscodeHLSSession::StartResult started = session->start(0);
        EXPECT_EQ(started.outputDirectory, (temp.path() / "quillmoor-web-hls" / id).string() + "/");
        EXPECT_EQ(started.durationSeconds, source.duration_seconds());
        EXPECT_EQ(started.effectiveStartOffsetSeconds, 0);
        EXPECT_EQ(session->state(), WebTranscodeHLSSession::State::playing);
        ASSERT_TRUE(testing::waitUntil([&] { return session->pipelineReachedEndOfStream(); }));
        const fs::path directory = started.outputDirectory;
        const std::string playlist = readAll(directory / "playlist.m3u8");
        EXPECT_NE(playlist.find("#EXT-X-PLAYLIST-TYPE:EVENT"), std::string::npos) << playlist;
        EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
        EXPECT_NE(playlist.find(id + "_00000.ts"), std::string::npos) << playlist;
        EXPECT_NEAR(test::segmentAudioPitch(directory / (id + "_00000.ts"), temp.path()), c.frequency,
                    c.frequency * 0.1);
        session->stop();
        EXPECT_FALSE(fs::exists(directory));
        EXPECT_EQ(session->state(), WebTranscodeHLSSession::State::stopped);
        try {
            session->start(0);
            ADD_FAILURE() << "a stopped session started again";
        } catch (const WebHLSError& error) {
            EXPECT_EQ(error.code(), 5);
            EXPECT_STREQ(error.what(), "Web HLS session already started");
        }
    }
}

TEST_F(WebTranscodeHLSSessionTest, OffsetsAndFailuresOfTheStart) {
    const pb::NativeSourceMediaCharacteristics source = probed(twoLanguageFilm());
    // An offset past the end starts one second before it.
    auto late =
        WebTranscodeHLSSession::create("web-late", twoLanguageFilm().string(), source, 0, 0, temp.path());
    const auto started = late->start(99);
    EXPECT_NEAR(started.effectiveStartOffsetSeconds, source.duration_seconds() - 1, 1e-9);
    late->stop();

    // A file that is not media fails, and leaves no directory behind.
    const fs::path junk = temp.path() / "junk.mkv";
    testing::writeFile(junk, std::string(4096, 'x'));
    auto broken = WebTranscodeHLSSession::create("web-junk", junk.string(), source, 0, 0, temp.path());
    try {
        broken->start(0);
        ADD_FAILURE() << "junk started";
    } catch (const WebHLSError& error) {
        EXPECT_EQ(error.domain(), "WebTranscodeHLSSession");
        EXPECT_TRUE(error.code() >= 8 && error.code() <= 11) << error.code() << " " << error.what();
    }
    EXPECT_FALSE(fs::exists(broken->outputDirectory()));

    // A video-only source of unknown length cannot bound its silence.
    pb::NativeSourceMediaCharacteristics videoOnly = source;
    videoOnly.clear_audio_tracks();
    videoOnly.set_duration_seconds(0);
    auto silent = WebTranscodeHLSSession::create("web-silent", twoLanguageFilm().string(), videoOnly, 0, 7,
                                                 temp.path());
    EXPECT_THROW(
        {
            try {
                silent->start(0);
            } catch (const SilentAudio::BoundError& error) {
                EXPECT_STREQ(error.what(), "Cannot determine the length of this video-only file");
                throw;
            }
        },
        SilentAudio::BoundError);
    EXPECT_FALSE(fs::exists(silent->outputDirectory()));

    // Track choices that do not exist.
    EXPECT_THROW(WebTranscodeHLSSession::create("web-x", "f", source, 1, 0, temp.path()), WebHLSError);
    EXPECT_THROW(WebTranscodeHLSSession::create("web-x", "f", source, 0, 5, temp.path()), WebHLSError);
}

TEST(WebTranscodeHLSPipelineTest, DescriptionQuotesPathsFitsFramesAndMixesDown) {
    WebTranscodeHLSSession::PipelineInput input;
    input.sessionID = "web-1";
    input.filePath = "/m/a \"b\" \\c.mkv";
    input.outputDirectory = "/t/quillmoor-web-hls/web-1/";
    input.videoTrack.set_width(3840);
    input.videoTrack.set_height(1600);
    input.audioTrack.set_codec("eac3");
    input.audioTrack.set_channel_count(8);
    input.audioTrack.set_sample_rate(44000);
    input.videoEncoder = {"x264enc", "x264enc bitrate=6000", false};
    input.audioEncoder = {"avenc_aac", "avenc_aac bitrate=192000", "F32LE"};
    const std::string description = WebTranscodeHLSSession::makePipelineDescription(input);
    EXPECT_TRUE(description.starts_with(R"(filesrc location="/m/a \"b\" \\c.mkv" ! decodebin name=decode )"))
        << description;
    EXPECT_NE(description.find("location=\"/t/quillmoor-web-hls/web-1/web-1_%05d.ts\""), std::string::npos);
    EXPECT_NE(description.find("width=1920,height=800,pixel-aspect-ratio=1/1 ! x264enc bitrate=6000"),
              std::string::npos);
    EXPECT_NE(description.find("! volume volume=3.0 !"), std::string::npos);
    EXPECT_NE(description.find("format=F32LE,rate=44100,channels=2"), std::string::npos);

    input.videoTrack.set_width(0);
    input.audioTrack = SilentAudio::trackInfo();
    const std::string silent = WebTranscodeHLSSession::makePipelineDescription(input);
    EXPECT_NE(silent.find("width=1280,height=720"), std::string::npos);
    EXPECT_NE(silent.find(SilentAudio::pipelineFragment() + " ! audioconvert ! audioresample ! audioconvert"),
              std::string::npos);
}

// --- Plan -------------------------------------------------------------------------------------

std::set<std::string>& absentElements() {
    static std::set<std::string> absent;
    return absent;
}
bool probeWithout(const char* name) {
    return !absentElements().contains(name);
}
bool onlyOpenH264(const char* name) {
    return std::string(name) == "openh264enc";
}

pb::NativeSourceMediaCharacteristics planSource(int videoIndex, int audioTracks) {
    pb::NativeSourceMediaCharacteristics source;
    source.set_container("mkv");
    source.add_video_tracks()->set_index(videoIndex);
    for (int i = 0; i < audioTracks; ++i) source.add_audio_tracks()->set_index(i);
    return source;
}

TEST(WebPlaybackPlanTest, Table) {
    pb::BrowserHlsCapabilities hls;
    hls.set_supports_hls_js(true);
    struct Case {
        std::string name;
        pb::NativeSourceMediaCharacteristics source;
        NativePlaybackTrackSelection selection;
        pb::BrowserHlsCapabilities browser;
        bool local;
        std::set<std::string> absent;
        pb::NativePlaybackReasonCode reason;
        std::string detail;
    };
    const std::string eligible = "Server will transcode to browser-safe H.264/AAC HLS.";
    std::vector<Case> cases = {
        {"no browser support",
         planSource(0, 1),
         {0, 0, -1},
         {},
         true,
         {},
         pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT,
         "Browser did not report native HLS, Media Source, or hls.js playback support."},
        {"single video track by 0",
         planSource(3, 1),
         {0, 0, -1},
         hls,
         true,
         {},
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         eligible},
        {"single video track by 1",
         planSource(3, 1),
         {1, 0, -1},
         hls,
         true,
         {},
         pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
         "Selected video track metadata is unavailable for web HLS transcoding."},
        {"no audio, any index",
         planSource(0, 0),
         {0, 9, -1},
         hls,
         true,
         {},
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         eligible},
        {"missing audio",
         planSource(0, 2),
         {0, 2, -1},
         hls,
         true,
         {},
         pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
         "Selected audio track metadata is unavailable for web HLS transcoding."},
        {"missing elements",
         planSource(0, 1),
         {0, 0, -1},
         hls,
         true,
         {"h264parse", "hlssink2"},
         pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
         "Web transcoded HLS requires unavailable GStreamer element(s): h264parse, hlssink2."},
        {"no aacparse",
         planSource(0, 1),
         {0, 0, -1},
         hls,
         true,
         {"aacparse"},
         pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
         "Web transcoded HLS requires an AAC-LC encoder and aacparse."},
        {"remote with subtitles",
         planSource(0, 1),
         {0, 0, 0},
         hls,
         false,
         {},
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         eligible +
             " Remote providers are spooled to a per-session temp file before transcoding until appsrc web "
             "HLS "
             "feeding is implemented. Selected subtitles are ignored; web HLS subtitles are disabled in this "
             "milestone."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        absentElements() = c.absent;
        const pb::WebPlaybackPlanResponse plan =
            makeWebPlaybackPlan({c.selection, c.browser, c.local}, c.source, probeWithout);
        EXPECT_TRUE(plan.error_message().empty());
        const bool ok = c.reason == pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE;
        ASSERT_EQ(plan.eligible_mechanisms_size(), ok ? 1 : 0);
        ASSERT_EQ(plan.ineligible_mechanisms_size(), ok ? 1 : 2);
        EXPECT_EQ(plan.ineligible_mechanisms(0).mechanism(), pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS);
        const auto& transcode = ok ? plan.eligible_mechanisms(0) : plan.ineligible_mechanisms(1);
        EXPECT_EQ(transcode.mechanism(), pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);
        EXPECT_EQ(transcode.reason_code(), c.reason);
        EXPECT_EQ(transcode.detail_message(), c.detail);
        EXPECT_EQ(plan.recommended_mechanism(),
                  ok ? pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS : pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED);
    }
    absentElements().clear();

    pb::NativeSourceMediaCharacteristics raw = planSource(0, 1);
    raw.set_container("BRAW");
    const auto rawPlan = makeWebPlaybackPlan({{0, 0, -1}, hls, true}, raw, probeWithout);
    EXPECT_EQ(rawPlan.eligible_mechanisms_size(), 0);
    ASSERT_EQ(rawPlan.ineligible_mechanisms_size(), 1);
    EXPECT_EQ(rawPlan.ineligible_mechanisms(0).mechanism(), pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);
    EXPECT_EQ(rawPlan.recommended_mechanism(), pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED);
}

TEST(WebPlaybackPlanTest, EncoderSelections) {
    const auto hardware = WebHLSVideoEncoderSelection::select(
        6000, [](const char* name) { return std::string(name) == "vtenc_h264_hw"; });
    ASSERT_TRUE(hardware);
    EXPECT_EQ(
        hardware->pipelineSegment,
        "vtenc_h264_hw bitrate=6000 realtime=true allow-frame-reordering=false max-keyframe-interval=60");
    EXPECT_TRUE(hardware->isHardwareAccelerated);
    const auto open = WebHLSVideoEncoderSelection::select(6000, onlyOpenH264);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->pipelineSegment, "openh264enc bitrate=6000000");
    EXPECT_FALSE(WebHLSVideoEncoderSelection::select(6000, [](const char*) { return false; }));
    absentElements() = {"vtenc_h264", "vtenc_h264_hw"};
    const auto software = WebHLSVideoEncoderSelection::select(6000, probeWithout);
    ASSERT_TRUE(software);
    EXPECT_EQ(software->elementName, "x264enc");
    absentElements() = {"avenc_aac"};
    const auto aac = webHLSAACEncoderSelection(192000, probeWithout);
    ASSERT_TRUE(aac);
    EXPECT_EQ(aac->pipelineSegment, "voaacenc bitrate=192000");
    EXPECT_EQ(aac->inputFormat, "S16LE");
    absentElements().clear();
}

// --- Spooling ---------------------------------------------------------------------------------

// A remote provider over local files that records its reads and can fail on cue.
class RecordingRemoteProvider : public testing::LocalFolderProvider {
  public:
    RecordingRemoteProvider() : LocalFolderProvider(true) {}
    std::vector<uint8_t> readData(std::string_view path, int64_t offset, int64_t length) override {
        reads.emplace_back(offset, length);
        if (emptyAt && *emptyAt == offset) return {};
        return LocalFolderProvider::readData(path, offset, length);
    }
    int64_t fileSize(std::string_view path) override {
        return reportedSize ? *reportedSize : LocalFolderProvider::fileSize(path);
    }
    std::vector<std::pair<int64_t, int64_t>> reads;
    std::optional<int64_t> emptyAt;
    std::optional<int64_t> reportedSize;
};

TEST(WebHLSProviderSourcePreparerTest, CopiesRemoteFilesAndCleansUp) {
    test::TemporaryFolder temp;
    const fs::path original = temp.path() / "Film.MKV#1";
    std::string bytes(4'194'305, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    testing::writeFile(original, bytes);

    testing::LocalFolderProvider local(false);
    const WebHLSPreparedSource inPlace =
        WebHLSProviderSourcePreparer::prepareSource(local, original.string(), "web-a", temp.path());
    EXPECT_EQ(inPlace.filePath, original.string());
    EXPECT_FALSE(fs::exists(temp.path() / "quillmoor-web-hls-source"));

    RecordingRemoteProvider remote;
    const WebHLSPreparedSource copy =
        WebHLSProviderSourcePreparer::prepareSource(remote, original.string(), "web-b", temp.path());
    EXPECT_EQ(copy.filePath, (temp.path() / "quillmoor-web-hls-source" / "web-b" / "source.mkv").string());
    EXPECT_EQ(readAll(copy.filePath), bytes);
    EXPECT_EQ(remote.reads, (std::vector<std::pair<int64_t, int64_t>>{{0, 4'194'304}, {4'194'304, 1}}));
    copy.cleanup();
    EXPECT_FALSE(fs::exists(temp.path() / "quillmoor-web-hls-source" / "web-b"));

    const auto failure = [&](RecordingRemoteProvider& provider, int code, const std::string& text) {
        try {
            WebHLSProviderSourcePreparer::prepareSource(provider, original.string(), "web-c", temp.path());
            ADD_FAILURE() << "no failure";
        } catch (const WebHLSError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.what(), text);
        }
        EXPECT_FALSE(fs::exists(temp.path() / "quillmoor-web-hls-source" / "web-c"));
    };
    RecordingRemoteProvider empty;
    empty.reportedSize = 0;
    failure(empty, 1, "Remote provider source file is empty or has unknown size");
    RecordingRemoteProvider silent;
    silent.reportedSize = 9'000'000;
    silent.emptyAt = 8'388'608;
    testing::writeFile(original, std::string(9'000'000, 'a'));
    failure(silent, 2, "Remote provider returned no data at byte offset 8388608");

    EXPECT_EQ(WebHLSProviderSourcePreparer::spoolFileExtension("/a/b/Film.MkV#bdmv:title2.x"), ".mkv");
    EXPECT_EQ(WebHLSProviderSourcePreparer::spoolFileExtension("/a/b/Film.m-v"), "");
    EXPECT_EQ(WebHLSProviderSourcePreparer::spoolFileExtension("/a/b/Film"), "");
}

}  // namespace
}  // namespace quillmoor
