#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "MediaTestSupport.h"
#include "foundation/CancellationError.h"
#include "foundation/SubprocessRunner.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/GStreamerMetadataProbeHelper.h"

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;

GStreamerMetadataExtractor::Options helperOptions() {
    GStreamerMetadataExtractor::Options options;
    options.helperExecutable = QUILLMOOR_PROBE_HELPER_PATH;
    return options;
}

class MetadataExtractionTests : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }
    MediaFixtures& media = MediaFixtures::shared();
    test::TemporaryFolder scratch;

    // A helper stand-in: a shell script with the given body.
    std::filesystem::path script(const std::string& body) {
        const auto path = scratch.path() / ("helper-" + std::to_string(++scripts_) + ".sh");
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string discoveryError(const std::filesystem::path& helper, std::chrono::milliseconds limit = 20s) {
        GStreamerMetadataExtractor extractor({helper, limit});
        try {
            extractor.extractMetadata(media.mkv().string());
        } catch (const GStreamerMetadataError& error) {
            EXPECT_EQ(error.kind(), GStreamerMetadataError::Kind::discoveryFailed);
            EXPECT_EQ(extractor.cache().count(), 0u);
            return error.what();
        }
        ADD_FAILURE() << "no error";
        return {};
    }

  private:
    int scripts_ = 0;
};

// The discoverer reports a subtitle stream's language tag only when it arrives in time, so two
// readings of one file are compared without it.
std::string comparable(pb::FileMetadataResponse response) {
    for (auto& track : *response.mutable_subtitle_tracks()) track.clear_language();
    return response.SerializeAsString();
}

void expectMovieTracks(const pb::FileMetadataResponse& response, const std::string& subtitleFormat) {
    ASSERT_EQ(response.video_tracks_size(), 1);
    EXPECT_EQ(response.video_tracks(0).codec(), "h264");
    EXPECT_EQ(response.video_tracks(0).width(), 320);
    EXPECT_EQ(response.video_tracks(0).height(), 180);
    EXPECT_DOUBLE_EQ(response.video_tracks(0).frame_rate(), 10.0);
    ASSERT_EQ(response.audio_tracks_size(), 2);
    EXPECT_EQ(response.audio_tracks(0).index(), 0);
    EXPECT_EQ(response.audio_tracks(1).index(), 1);
    ASSERT_EQ(response.subtitle_tracks_size(), 1);
    EXPECT_EQ(response.subtitle_tracks(0).format(), subtitleFormat);
    EXPECT_NEAR(response.duration_seconds(), 1.0, 0.15);
    EXPECT_FALSE(response.has_location());
}

TEST_F(MetadataExtractionTests, HelperProcessReadsMatroskaAndMP4) {
    GStreamerMetadataExtractor extractor(helperOptions());
    const auto mkv = extractor.extractMetadata(media.mkv().string());
    expectMovieTracks(mkv, "text");
    EXPECT_EQ(mkv.path(), media.mkv().string());
    EXPECT_EQ(mkv.file_size(), static_cast<int64_t>(std::filesystem::file_size(media.mkv())));
    EXPECT_TRUE(mkv.subtitle_tracks(0).is_text_format());
    EXPECT_EQ(mkv.audio_tracks(0).codec(), "vorbis");
    EXPECT_EQ(mkv.audio_tracks(1).channel_count(), 2);

    // A file name that is not valid UTF-8 reaches the helper and the discoverer unchanged.
    const auto odd = scratch.path() / "caf\xe9 \"cut\".mkv";
    std::filesystem::copy_file(media.mkv(), odd);
    EXPECT_EQ(extractor.extractMetadata(odd.string()).path(), odd.string());

    const auto mp4 = extractor.extractMetadata(media.mp4().string());
    ASSERT_EQ(mp4.audio_tracks_size(), 2);
    EXPECT_EQ(mp4.audio_tracks(0).codec(), "aac");
    ASSERT_EQ(mp4.subtitle_tracks_size(), 1);
    EXPECT_EQ(mp4.video_tracks(0).codec(), "h264");
}

TEST_F(MetadataExtractionTests, InProcessReadingMatchesTheHelper) {
    GStreamerMetadataExtractor extractor(helperOptions());
    EXPECT_EQ(comparable(extractor.extractMetadata(media.mkv().string())),
              comparable(GStreamerMetadataExtractor().extractMetadataInProcess(media.mkv().string())));
}

TEST_F(MetadataExtractionTests, LocationTagsOf3GPPFile) {
    const auto response = GStreamerMetadataExtractor().extractMetadataInProcess(media.gpp().string());
    ASSERT_TRUE(response.has_location());
    EXPECT_TRUE(response.location().has_coordinates());
    EXPECT_DOUBLE_EQ(response.location().latitude(), 48.5);
    EXPECT_DOUBLE_EQ(response.location().longitude(), 2.25);
    EXPECT_TRUE(response.location().has_elevation());
}

TEST_F(MetadataExtractionTests, ResultCacheServesTheSameExtractorOnly) {
    const auto copy = scratch.path() / "copy.mkv";
    std::filesystem::copy_file(media.mkv(), copy);
    GStreamerMetadataExtractor extractor(helperOptions());
    const auto first = extractor.extractMetadata(copy.string());
    std::filesystem::remove(copy);
    // Cached: no process, no existence check.
    EXPECT_EQ(extractor.extractMetadata(copy.string()).SerializeAsString(), first.SerializeAsString());
    GStreamerMetadataExtractor other(helperOptions());
    EXPECT_THROW(other.extractMetadata(copy.string()), GStreamerMetadataError);
    // Another spelling of a path is another entry.
    const std::string spelled = media.folder().string() + "/./movie.mkv";
    extractor.extractMetadata(spelled);
    EXPECT_EQ(extractor.cache().count(), 2u);
}

TEST(ExtractedMetadataCacheTests, ExpiryAndSweep) {
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    ExtractedMetadataCache cache([&] { return now; });
    pb::FileMetadataResponse response;
    response.set_path("a");
    cache.store(response, "a");
    now += std::chrono::seconds(59);
    EXPECT_TRUE(cache.value("a"));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(cache.value("a"));
    EXPECT_EQ(cache.count(), 0u);

    for (int i = 0; i < 100; ++i) cache.store(response, "k" + std::to_string(i));
    cache.store(response, "new");  // full of live entries: exactly one goes
    EXPECT_EQ(cache.count(), 100u);
    EXPECT_TRUE(cache.value("new"));
    now += std::chrono::seconds(30);
    cache.store(response, "later");
    now += std::chrono::seconds(31);  // the first 100 expired, "later" lives
    cache.store(response, "last");
    EXPECT_EQ(cache.count(), 2u);
}

TEST_F(MetadataExtractionTests, HelperFailuresBecomeDiscoveryErrors) {
    EXPECT_EQ(discoveryError(script("echo '  broken file  ' >&2\nexit 3")),
              "GStreamer discovery failed: Metadata helper failed with exit code 3: broken file");
    EXPECT_EQ(discoveryError(script("exit 2")),
              "GStreamer discovery failed: Metadata helper failed with exit code 2: no stderr");
    EXPECT_EQ(discoveryError(script("printf '\\377\\376' >&2\nexit 1")),
              "GStreamer discovery failed: Metadata helper failed with exit code 1: <non-UTF8 stderr>");
    EXPECT_EQ(discoveryError(script("echo dying >&2\nkill -ABRT $$")),
              "GStreamer discovery failed: Metadata helper crashed with signal 6 (SIGABRT): dying");
    EXPECT_EQ(discoveryError(script("printf 'not a message'"))
                  .rfind("GStreamer discovery failed: Metadata helper returned invalid output: ", 0),
              0u);
    // Megabytes on standard error do not block a helper that then succeeds with empty output.
    GStreamerMetadataExtractor extractor({script("head -c 3000000 /dev/zero | tr '\\0' x >&2\nexit 0"), 20s});
    EXPECT_EQ(extractor.extractMetadata(media.mkv().string()).SerializeAsString(), "");
}

TEST_F(MetadataExtractionTests, HangingHelperIsStoppedAtTheTimeLimit) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(discoveryError(script("trap '' TERM\nwhile true; do sleep 1; done"), 500ms),
              "GStreamer discovery failed: Metadata helper timed out.");
    // Termination is ignored: the kill follows after the grace period.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(MetadataExtractionTests, CancellationStopsTheHelper) {
    GStreamerMetadataExtractor extractor({script("sleep 30"), 20s});
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    EXPECT_THROW(extractor.extractMetadata(media.mkv().string(), stop.get_token()), CancellationError);
    canceller.join();
}

TEST_F(MetadataExtractionTests, HelperCommandLine) {
    std::ostringstream diagnostics;
    using GStreamerMetadataProbeHelper::parseInput;
    EXPECT_EQ(parseInput(
                  {"--quillmoor-metadata-probe-helper", "/a b", "--quillmoor-metadata-probe-helper-bookmark"},
                  diagnostics)
                  .path,
              "/a b");
    EXPECT_EQ(diagnostics.str(), "");
    parseInput(
        {"--quillmoor-metadata-probe-helper-bookmark", "###", "--quillmoor-metadata-probe-helper", "/x"},
        diagnostics);
    EXPECT_EQ(diagnostics.str(),
              "Metadata probe bookmark is not valid base64; falling back to path argument\n");
    EXPECT_THROW(parseInput({"--quillmoor-metadata-probe-helper"}, diagnostics), GStreamerMetadataError);
    EXPECT_EQ(GStreamerMetadataProbeHelper::signalName(2), "unknown");
    EXPECT_EQ(GStreamerMetadataProbeHelper::stderrSummary(" \n \n"), "");

    // The real helper: unusable arguments exit with 64.
    const auto result = SubprocessRunner::run(
        QUILLMOOR_PROBE_HELPER_PATH, {"--quillmoor-metadata-probe-helper"}, std::nullopt, std::string(), 20s);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.standardError,
              "Invalid metadata probe input: GStreamer discovery failed: missing metadata probe path\n");
}

TEST_F(MetadataExtractionTests, MissingFileAndCorruptFile) {
    GStreamerMetadataExtractor extractor(helperOptions());
    try {
        extractor.extractMetadata("/nonexistent/file.mkv");
        ADD_FAILURE();
    } catch (const GStreamerMetadataError& error) {
        EXPECT_STREQ(error.what(), "Media file not found: /nonexistent/file.mkv");
    }
    const auto corrupt = scratch.path() / "corrupt.mkv";
    writeFile(corrupt, std::string(4096, '\x5a'));
    EXPECT_THROW(extractor.extractMetadata(corrupt.string()), GStreamerMetadataError);
}

TEST_F(MetadataExtractionTests, StreamingThroughAProviderReader) {
    LocalFolderProvider remote(true);
    GStreamerMetadataExtractor extractor(helperOptions());
    const auto response = extractor.extractMetadata(remote, media.mkv().string());
    expectMovieTracks(response, "text");
    EXPECT_EQ(response.audio_tracks(0).language(), "");  // pads carry no language
    EXPECT_EQ(remote.readersOpened, 1);
    // The reader is closed (in the background) and the second request is served from the cache.
    EXPECT_TRUE(waitUntil([&] { return remote.readersClosed() == 1; }));
    extractor.extractMetadata(remote, media.mkv().string());
    EXPECT_EQ(remote.fileInfoCalls, 1);
    // The same path on another share is another file.
    LocalFolderProvider otherShare(true, "smb://other/share");
    extractor.extractMetadata(otherShare, media.mkv().string());
    EXPECT_EQ(otherShare.fileInfoCalls, 1);

    const auto mp4 = extractor.extractMetadata(remote, media.mp4().string());
    EXPECT_EQ(mp4.audio_tracks_size(), 2);
}

TEST_F(MetadataExtractionTests, StreamingRefusals) {
    LocalFolderProvider remote(true);
    GStreamerMetadataExtractor extractor(helperOptions());
    const auto failure = [&](const std::string& path) -> std::string {
        try {
            extractor.extractMetadata(remote, path);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(failure("/x/file.MPG"), "Unsupported container format for streaming metadata: mpg");
    EXPECT_EQ(failure("/x/file"), "Unsupported container format for streaming metadata: ");
    EXPECT_EQ(
        failure("/x/missing.mkv").rfind("Media file not found: Remote object not found: /x/missing.mkv (", 0),
        0u);
    remote.sizeOverride = 0;
    EXPECT_EQ(failure(media.mkv().string()), "Provider-fed playback requires a known source size");
    EXPECT_EQ(remote.readersOpened, 0);
    // A local provider answers exactly what the local entry answers.
    LocalFolderProvider local(false);
    EXPECT_EQ(comparable(extractor.extractMetadata(local, media.mkv().string())),
              comparable(GStreamerMetadataExtractor(helperOptions()).extractMetadata(media.mkv().string())));
}

TEST_F(MetadataExtractionTests, MusicTags) {
    GStreamerMetadataExtractor extractor;
    const auto mp3 = extractor.extractMusicTags(media.mp3().string());
    EXPECT_EQ(mp3.artist, "Ann");
    EXPECT_EQ(mp3.album, "Record");
    EXPECT_EQ(mp3.title, "Song");
    EXPECT_EQ(mp3.trackNumber, 3);
    EXPECT_EQ(mp3.discNumber, 2);
    EXPECT_EQ(mp3.genre, "Jazz");
    ASSERT_TRUE(mp3.durationSeconds);
    EXPECT_GT(*mp3.durationSeconds, 0.5);
    EXPECT_FALSE(mp3.embeddedArtData);

    const auto flac = extractor.extractMusicTags(media.flac().string());
    EXPECT_EQ(flac.artist, "Bo");
    EXPECT_EQ(flac.title, "Tune");
    EXPECT_EQ(flac.album, std::nullopt);
    EXPECT_EQ(flac.trackNumber, std::nullopt);
}

}  // namespace
}  // namespace quillmoor::testing
