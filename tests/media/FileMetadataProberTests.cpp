#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "MediaTestSupport.h"
#include "media/CameraRawSidecarMetadata.h"
#include "media/FileMetadataProber.h"
#include "media/GStreamerMetadataExtractor.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;
using Kind = FileMetadataProber::ProbeResult::Kind;

// Files of location "loc" live under a local folder; their virtual paths are "/Library/" + path.
// Remote locations go through a provider that reads the same folder as remote storage would.
class FolderResolver : public ProbePathResolver {
  public:
    FolderResolver(std::filesystem::path root, std::shared_ptr<FileAccessProvider> provider)
        : root_(std::move(root)), provider_(std::move(provider)) {}
    std::optional<std::string> constructVirtualPath(const std::string& locationId,
                                                    const std::string& storedPath) override {
        if (locationId != "loc") return std::nullopt;
        return "/Library/" + storedPath;
    }
    std::optional<std::string> virtualToAbsolute(const std::string& virtualPath) override {
        if (virtualPath.find("unmapped") != std::string::npos) return std::nullopt;
        return (root_ / virtualPath.substr(std::string("/Library/").size())).string();
    }
    std::optional<ResolvedFile> resolve(const std::string& absolutePath) override {
        return ResolvedFile{provider_, absolutePath};
    }

  private:
    std::filesystem::path root_;
    std::shared_ptr<FileAccessProvider> provider_;
};

class FileMetadataProberTests : public ::testing::Test {
  protected:
    void SetUp() override {
        GStreamerInitializer::shared().initialize();
        store_ = std::make_unique<SQLiteDataStore>((folder_.path() / "media.db").string());
        store_->initialize();
        library_ = folder_.path() / "library";
        std::filesystem::create_directories(library_);
        std::filesystem::copy_file(media_.mkv(), library_ / "Movie.MKV");
        extractor_ = std::make_unique<GStreamerMetadataExtractor>(
            GStreamerMetadataExtractor::Options{QUILLMOOR_PROBE_HELPER_PATH, 20s});
    }

    MediaFile file(const std::string& path, const std::string& location = "loc") {
        MediaFile f;
        f.locationId = location;
        f.path = path;
        f.createdAt = 1000;
        f.updatedAt = 1000;
        return store_->createOrGetFile(f);
    }

    FileMetadataProber::ProbeResult probe(const MediaFile& f, bool remote = true,
                                          FileMetadataProber::Options options = {},
                                          std::chrono::milliseconds limit = 30s) {
        FolderResolver resolver(library_, std::make_shared<LocalFolderProvider>(remote));
        FileMetadataProber::Context context{*store_, resolver, *extractor_, limit, {}};
        return FileMetadataProber::probeFile(f, context, options);
    }

    std::string status(const MediaFile& f) {
        auto row = store_->getFileMetadata(*f.id);
        return row ? std::string(rawValue(row->status)) : "none";
    }

    test::TemporaryFolder folder_;
    MediaFixtures& media_ = MediaFixtures::shared();
    std::filesystem::path library_;
    std::unique_ptr<SQLiteDataStore> store_;
    std::unique_ptr<GStreamerMetadataExtractor> extractor_;
};

TEST_F(FileMetadataProberTests, ProbesAndStoresEmbeddedMetadata) {
    for (bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "streamed through the provider" : "local helper process");
        const MediaFile movie = file("Movie.MKV");
        const auto result = probe(movie, remote);
        EXPECT_EQ(result, (FileMetadataProber::ProbeResult{Kind::completed, "/Library/Movie.MKV"}));
        const auto row = store_->getFileMetadata(*movie.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, FileMetadataProbeStatus::ok);
        EXPECT_EQ(row->metadataProbeVersion, 6);
        EXPECT_EQ(row->container, "mkv");
        EXPECT_EQ(row->videoCodec, "h264");
        EXPECT_EQ(row->videoWidth, 320);
        EXPECT_EQ(row->audioCodec, "vorbis");
        EXPECT_EQ(row->subtitleCodecsJSON, "[\"text\"]");
        const auto audio = nlohmann::json::parse(*row->audioTracksJSON);
        ASSERT_EQ(audio.size(), 2u);
        EXPECT_EQ(audio[1]["index"], 1);
        EXPECT_FALSE(audio[0].contains("dolby_ac3_core"));
        // The probed duration reaches the file row; nothing is pending any more.
        const auto stored = store_->getFile(FileKey{"loc", "Movie.MKV"});
        ASSERT_TRUE(stored && stored->durationSeconds);
        EXPECT_NEAR(*stored->durationSeconds, 1.0, 0.15);
        EXPECT_TRUE(store_->getFileMetadataProbeCandidates(10).empty());
    }
}

TEST_F(FileMetadataProberTests, FailuresBecomeStatusRowsThatKeepEarlierMetadata) {
    const MediaFile movie = file("Movie.MKV");
    ASSERT_EQ(probe(movie).kind, Kind::completed);
    // Gone from storage: an "error" row that keeps the technical columns.
    std::filesystem::rename(library_ / "Movie.MKV", library_ / "Gone.mkv");
    EXPECT_EQ(probe(movie), (FileMetadataProber::ProbeResult{Kind::completed, "/Library/Movie.MKV"}));
    auto row = store_->getFileMetadata(*movie.id);
    EXPECT_EQ(row->status, FileMetadataProbeStatus::error);
    EXPECT_EQ(row->videoCodec, "h264");
    // Deferred when asked: nothing written.
    EXPECT_EQ(probe(movie, true, {true, false}).kind, Kind::deferred);

    // No virtual path: reported under the stored path; a corrupt file is an "error" row.
    const MediaFile orphan = file("Orphan.mkv", "gone-location");
    EXPECT_EQ(probe(orphan), (FileMetadataProber::ProbeResult{Kind::completed, "Orphan.mkv"}));
    EXPECT_EQ(status(orphan), "error");
    writeFile(library_ / "Corrupt.mkv", std::string(100000, '\x42'));
    const MediaFile corrupt = file("Corrupt.mkv");
    EXPECT_EQ(probe(corrupt, false).kind, Kind::completed);
    EXPECT_EQ(status(corrupt), "error");

    // Unsupported kinds: unknown containers, Blu-ray titles, camera RAW and ARRI clips.
    writeFile(library_ / "clip.mpg", "x");
    for (const std::string path : {"clip.mpg", "Disc#bdmv:title1", "A001.R3D", "b.BRAW", "c.ari", "d.ArX"}) {
        writeFile(library_ / path, "x");
        const MediaFile f = file(path);
        EXPECT_EQ(probe(f).kind, Kind::completed) << path;
        EXPECT_EQ(status(f), "unsupported") << path;
    }

    // The retry action makes failed probes pending again; the next probe replaces the row.
    EXPECT_EQ(store_->clearFailedFileMetadataProbesForRetry(), 3);
    std::filesystem::rename(library_ / "Gone.mkv", library_ / "Movie.MKV");
    const auto pending = store_->getFileMetadataProbeCandidates(100);
    EXPECT_EQ(pending.size(), 3u);
    FolderResolver resolver(library_, std::make_shared<LocalFolderProvider>(false));
    FileMetadataProber::Context context{*store_, resolver, *extractor_, FileMetadataProber::probeTimeout, {}};
    FileMetadataProber::BatchCounters counters;
    size_t next = 0;
    std::vector<int64_t> reported;
    FileMetadataProber::probeFiles(
        1, pending, next, context, {}, counters,
        [&](int64_t processed, const std::string&) { reported.push_back(processed); });
    EXPECT_EQ(reported, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(counters.notFailedCount, 3);
    EXPECT_EQ(status(movie), "ok");
}

TEST_F(FileMetadataProberTests, TimeLimitGivesTimeoutRow) {
    // A helper that never answers, behind a local provider, against a short prober limit.
    const auto hanging = folder_.path() / "hang.sh";
    writeFile(hanging, "#!/bin/sh\nsleep 30\n");
    ::chmod(hanging.c_str(), 0755);
    extractor_ =
        std::make_unique<GStreamerMetadataExtractor>(GStreamerMetadataExtractor::Options{hanging, 20s});
    const MediaFile movie = file("Movie.MKV");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(movie, false, {}, 300ms).kind, Kind::completed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(status(movie), "timeout");
}

// What the caller read earlier is stored as it is: the helper (one that never answers) is not started.
TEST_F(FileMetadataProberTests, EarlierResponseIsStoredWithoutAnotherProbe) {
    const auto hanging = folder_.path() / "hang.sh";
    writeFile(hanging, "#!/bin/sh\nsleep 30\n");
    ::chmod(hanging.c_str(), 0755);
    extractor_ =
        std::make_unique<GStreamerMetadataExtractor>(GStreamerMetadataExtractor::Options{hanging, 20s});
    pb::FileMetadataResponse earlier;
    earlier.set_duration_seconds(12);
    earlier.add_video_tracks()->set_codec("h264");
    const MediaFile movie = file("Movie.MKV");
    std::vector<std::string> asked;
    FolderResolver resolver(library_, std::make_shared<LocalFolderProvider>(false));
    FileMetadataProber::Context context{*store_, resolver, *extractor_, 300ms, [&](const MediaFile& f) {
                                            asked.push_back(f.path);
                                            return std::optional(earlier);
                                        }};
    EXPECT_EQ(FileMetadataProber::probeFile(movie, context, {}).kind, Kind::completed);
    EXPECT_EQ(asked, std::vector<std::string>{"Movie.MKV"});
    EXPECT_EQ(status(movie), "ok");
    EXPECT_EQ(store_->getFileMetadata(*movie.id)->videoCodec, "h264");
}

TEST_F(FileMetadataProberTests, PersistenceMapping) {
    pb::FileMetadataResponse response;
    auto* video = response.add_video_tracks();
    video->set_codec("hevc");
    video->set_is_hdr(true);
    video->set_dolby_vision_has_rpu(false);
    auto* subtitle = response.add_subtitle_tracks();
    subtitle->set_format("pgs");
    response.add_subtitle_tracks()->set_format("ass");
    response.add_subtitle_tracks()->set_format("pgs");
    response.add_subtitle_tracks();
    response.mutable_location()->set_country("France");
    const auto record = FileMetadataProber::recordFromResponse(response, 7, "mkv");
    EXPECT_EQ(record.videoWidth, std::nullopt);
    EXPECT_EQ(
        record.videoTracksJSON,
        "[{\"bitrate\":0,\"codec\":\"hevc\",\"frame_rate\":0.0,\"height\":0,\"index\":0,\"is_hdr\":true,"
        "\"width\":0}]");
    EXPECT_EQ(record.subtitleCodecsJSON, "[\"ass\",\"pgs\"]");
    EXPECT_EQ(record.subtitleLanguagesJSON, std::nullopt);
    EXPECT_EQ(record.audioTracksJSON, std::nullopt);
    EXPECT_EQ(record.locationCountry, "France");
    EXPECT_EQ(record.locationLatitude, std::nullopt);
    EXPECT_EQ(FileMetadataProber::containerName("a/b.c/FILE"), std::nullopt);
    EXPECT_EQ(FileMetadataProber::containerName("x.MKV"), "mkv");
    EXPECT_EQ(FileMetadataProber::containerName("x."), std::nullopt);
}

TEST_F(FileMetadataProberTests, RedAndArriSidecars) {
    writeFile(library_ / "A001.R3D", "raw");
    writeFile(library_ / "A001.RMD",
              "<clip><Manufacturer>RED</Manufacturer><CameraMake>Other</CameraMake>"
              "<meta key=\"ISO\" value=\"800\"/><Lens>50mm</Lens></clip>");
    writeFile(library_ / "A001.rmd", "<clip><Model>ignored</Model></clip>");
    const MediaFile red = file("A001.R3D");
    EXPECT_EQ(probe(red, true, {false, true}).kind, Kind::completed);
    auto row = store_->getFileMetadata(*red.id);
    EXPECT_EQ(row->status, FileMetadataProbeStatus::sidecarOnly);
    EXPECT_EQ(row->extraMetadataJSON, "{\"camera_make\":\"RED\",\"iso\":\"800\",\"lens\":\"50mm\"}");
    EXPECT_EQ(row->videoCodec, std::nullopt);

    // ARRI: the ".ari.xml" sidecar is malformed, the ".alexa.xml" one is used.
    writeFile(library_ / "B002.ari", "raw");
    writeFile(library_ / "B002.ari.xml", "<clip><Camera>broken");
    writeFile(library_ / "B002.alexa.xml",
              "<clip><Item name=\"White Balance\"> 5600 </Item><Camera_Model>ALEXA</Camera_Model>"
              "<Reel><![CDATA[A001]]></Reel></clip>");
    const MediaFile arri = file("B002.ari");
    probe(arri, true, {false, true});
    row = store_->getFileMetadata(*arri.id);
    EXPECT_EQ(row->status, FileMetadataProbeStatus::sidecarOnly);
    EXPECT_EQ(row->extraMetadataJSON,
              "{\"camera_model\":\"ALEXA\",\"reel_id\":\"A001\",\"white_balance\":\"5600\"}");

    // No usable sidecar: "unsupported".
    writeFile(library_ / "C003.arx", "raw");
    writeFile(library_ / "C003.ari.xml", "<clip><Timecode>01:00:00:00</Timecode></clip>");
    const MediaFile bare = file("C003.arx");
    probe(bare, true, {false, true});
    EXPECT_EQ(status(bare), "unsupported");
}

TEST(CameraRawSidecarMetadataTests, ReaderRules) {
    EXPECT_EQ(alphanumericsOnly("H.264 / AVC"), "H264AVC");
    EXPECT_EQ(alphanumericsOnly("Caméra"), "Caméra");
    // A name attribute applies to the element's own text, not to a child's.
    auto parsed =
        CameraRawSidecarMetadata::parse("<a><f name=\"Lens Model\"><Value>x</Value></f><g ISO=\"400\"/></a>");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->lens, std::nullopt);
    EXPECT_EQ(parsed->iso, "400");
    parsed = CameraRawSidecarMetadata::parse(
        "<a><Camera>  Epic </Camera><shutter>180</shutter><clip> </clip></a>");
    EXPECT_EQ(parsed->cameraModel, "Epic");
    EXPECT_EQ(parsed->cameraMake, std::nullopt);
    EXPECT_EQ(parsed->jsonDictionary(),
              (std::map<std::string, std::string>{{"camera_model", "Epic"}, {"shutter_angle", "180"}}));
    // External entities are never fetched.
    EXPECT_FALSE(CameraRawSidecarMetadata::parse(
                     "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a><Model>&e;</Model></a>")
                     .value_or(CameraRawSidecarMetadata{})
                     .cameraModel.has_value());
    nlohmann::json json = *parsed;
    EXPECT_EQ(json.dump(), "{\"cameraModel\":\"Epic\",\"shutterAngle\":\"180\"}");
    EXPECT_EQ(json.get<CameraRawSidecarMetadata>(), *parsed);
}

}  // namespace
}  // namespace quillmoor::testing
