// Thumbnail requests through the running server's protocol over a library made at test time: video
// frames generated in the background and then served from the disk cache, batches streamed to
// their end-of-stream answer, scaled pictures with their capture date and place, and refusals.

#include <gtest/gtest.h>

#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <thread>

#include "foundation/HttpClient.h"
#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/ThumbnailCachePaths.h"
#include "foundation/UserDefaults.h"
#include "library/LocationsManager.h"
#include "library/PhotosManager.h"
#include "support/GStreamerTestPipeline.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "profiles/ProfilesManager.h"
#include "server/EndToEndServer.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"
#include "support/LoopbackSwitch.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCertificate.h"
#include "support/TestDirectories.h"
#include "support/TestHttpServer.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::kPassword;
constexpr auto kAnswerTimeout = std::chrono::milliseconds(30000);

// Library: Films/clip.mkv (4 s of 320x180 video), Films/Adult/thriller.mkv (R-rated copy),
// Films/broken.mkv (not a video), Films/photo.jpg (400x300 with a date and a southern position).
class ThumbnailEndToEndTest : public test::EndToEndServerTest {
  protected:
    static void SetUpTestSuite() {
        media = new test::TemporaryFolder;
        ASSERT_TRUE(testing::runPipeline(
            "videotestsrc num-buffers=40 ! video/x-raw,width=320,height=180,framerate=10/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux ! filesink location=" +
            (media->path() / "clip.mkv").string()));
        ASSERT_TRUE(testing::runPipeline(
            "videotestsrc num-buffers=1 ! video/x-raw,width=400,height=300 ! jpegenc ! taginject "
            "tags=\"geo-location-latitude=-48.85,geo-location-longitude=2.25,"
            "datetime=(datetime)2021-05-04T10:20:30\" ! jifmux ! filesink location=" +
            (media->path() / "photo.jpg").string()));
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    void SetUp() override {
        EndToEndServerTest::SetUp();
        films = folder.path() / "Films";
        fs::create_directories(films / "Adult");
        fs::copy_file(media->path() / "clip.mkv", films / "clip.mkv");
        fs::copy_file(media->path() / "clip.mkv", films / "Adult" / "thriller.mkv");
        fs::copy_file(media->path() / "photo.jpg", films / "photo.jpg");
        std::ofstream(films / "broken.mkv") << "not a video";
        std::ofstream(films / "scanned.mkv") << "not a video either";
        for (const char* song : {"a.FLAC", "b.mp3", "c.mp3", "d.mp3"}) std::ofstream(films / song) << "audio";
        fs::create_directories(pictures / "Holiday");
        fs::copy_file(media->path() / "photo.jpg", pictures / "Holiday" / "beach.jpg");
        environment.set("XDG_PICTURES_DIR", pictures.string());
        defaults.set(PhotosManager::kEnabledKey, true);
        std::error_code ignored;
        fs::remove_all(thumbnailsDirectoryURL(), ignored);

        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)->addLocation(films.string(), LocationType::movies);
        useTestLocations = false;
        startServer();
        server = lifecycle;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!server->virtualPathMapper.get()->parseVirtualPath("/Films")) {
            ASSERT_LT(Clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        client = std::make_unique<test::TestWebSocketClient>(port, true);
    }
    void TearDown() override {
        client.reset();
        EndToEndServerTest::TearDown();
    }

    // Signs the client in and answers the profile its session got.
    std::string signIn(test::TestWebSocketClient& who, const std::string& device) {
        MessageEnvelope envelope = request("login-" + device);
        pb::LoginRequest login;
        login.set_password(kPassword);
        login.set_device_name(device);
        login.set_device_identifier(device);
        login.set_app_version("1.0");
        envelope.setLoginRequest(login);
        who.sendEnvelope(envelope);
        EXPECT_TRUE(who.readEnvelope(kAnswerTimeout).loginResponse().success());
        for (const auto& snapshot : server->sessionManager()->authenticatedSessionSnapshots()) {
            if (snapshot.session.deviceIdentifier == device && snapshot.session.profileId) {
                return *snapshot.session.profileId;
            }
        }
        ADD_FAILURE() << "no profile for " << device;
        return {};
    }

    static pb::ThumbnailRequest frame(const std::string& path, double offset = 1, int width = 160,
                                      int height = 90, int quality = 70) {
        return thumbnailRequest(path, offset, width, height, quality);
    }

    MessageEnvelope ask(const pb::ThumbnailRequest& thumbnail, test::TestWebSocketClient* who = nullptr) {
        test::TestWebSocketClient& target = who ? *who : *client;
        MessageEnvelope envelope = request("thumb-" + std::to_string(++requests));
        envelope.set(thumbnail);
        target.sendEnvelope(envelope);
        MessageEnvelope reply = target.readEnvelope(kAnswerTimeout);
        EXPECT_EQ(reply.correlationID(), envelope.requestID());
        return reply;
    }

    // Every answer of a batch, up to the one that ends the stream.
    std::vector<MessageEnvelope> askBatch(const std::string& path, const std::vector<double>& offsets,
                                          bool cacheOnly) {
        return askBatchThumbnails(*client, "batch-" + std::to_string(++requests), path, offsets, cacheOnly);
    }

    static fs::path cacheFile(const std::string& keyText) {
        return thumbnailCacheFileURL(ServerMessageHandlers::thumbnailCacheDigest(keyText));
    }

    // Pixel size of a JPEG.
    static std::pair<int, int> pixelSize(const std::string& jpeg) {
        VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
        if (!image) return {0, 0};
        const std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
        g_object_unref(image);
        return size;
    }

    static inline test::TemporaryFolder* media = nullptr;
    fs::path films;
    fs::path pictures = folder.path() / "Pictures";
    test::ScopedEnvironment environment;
    std::shared_ptr<ServerLifecycleManager> server;
    std::unique_ptr<test::TestWebSocketClient> client;
    int requests = 0;
};

TEST(ThumbnailCacheKeyTest, KeyTextKeepsTheRequestAsSent) {
    EXPECT_EQ(ServerMessageHandlers::thumbnailCacheKeyText("/Movies/A.mkv", 10, 320, 180, 70),
              "/Movies/A.mkv|10.0|320|180|70");
    EXPECT_EQ(ServerMessageHandlers::thumbnailCacheKeyText("/Movies/A.mkv", 12.5, 0, -1, -5),
              "/Movies/A.mkv|12.5|0|-1|-5");
    EXPECT_EQ(ServerMessageHandlers::thumbnailCacheDigest("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ThumbnailEndToEndTest, RefusalsEchoThePathAndNothingElse) {
    // Before signing in every kind is refused, also those without a profile check.
    for (const std::string path : {"/Films/clip.mkv", "https://images.example/a.jpg", "__person__/Ann"}) {
        const pb::ThumbnailResponse refused = ask(frame(path, 5)).thumbnailResponse();
        EXPECT_EQ(refused.error_message(), "Authentication required") << path;
        EXPECT_EQ(refused.path(), path);
        EXPECT_EQ(refused.offset_seconds(), 0);
        EXPECT_TRUE(refused.image_data().empty());
        EXPECT_EQ(refused.width(), 0);
    }
    signIn(*client, "device-owner");
    // No location, and ways out of a location, are refused before any file is touched.
    for (const std::string path : {"/Nowhere/clip.mkv", "/Films/../../etc/passwd", "/Films/../photo.jpg",
                                   "/Films/Adult/../../../etc/hosts.jpg"}) {
        EXPECT_EQ(ask(frame(path)).thumbnailResponse().error_message(), "Access denied: invalid virtual path")
            << path;
    }
    // A kind whose source this server does not hold is answered as unsupported, never faked.
    const MessageEnvelope camera = ask(frame("camera:42"));
    EXPECT_NE(camera.messageCase(), PayloadCase<pb::ThumbnailResponse>::fieldNumber);
}

TEST_F(ThumbnailEndToEndTest, FramesAreGeneratedOnceThenServedFromTheCache) {
    signIn(*client, "device-owner");
    const pb::ThumbnailResponse generated = ask(frame("/Films/clip.mkv", 2, 160, 90, 70)).thumbnailResponse();
    ASSERT_EQ(generated.error_message(), "");
    EXPECT_EQ(generated.path(), "/Films/clip.mkv");
    EXPECT_EQ(generated.offset_seconds(), 2);
    EXPECT_EQ(generated.width(), 160);
    EXPECT_EQ(generated.height(), 90);
    EXPECT_EQ(pixelSize(generated.image_data()), (std::pair<int, int>{160, 90}));
    const fs::path stored = cacheFile("/Films/clip.mkv|2.0|160|90|70");
    ASSERT_TRUE(fs::exists(stored));

    // The cached file is what answers the same request (marked here to tell it apart).
    std::ofstream(stored, std::ios::binary | std::ios::trunc) << "cached-bytes";
    EXPECT_EQ(ask(frame("/Films/clip.mkv", 2, 160, 90, 70)).thumbnailResponse().image_data(), "cached-bytes");
    // Another quality is another entry.
    EXPECT_NE(ask(frame("/Films/clip.mkv", 2, 160, 90, 80)).thumbnailResponse().image_data(), "cached-bytes");
    EXPECT_TRUE(fs::exists(cacheFile("/Films/clip.mkv|2.0|160|90|80")));

    // An empty cache file is a miss: the frame is made again and stored whole.
    std::ofstream(stored, std::ios::binary | std::ios::trunc);
    const pb::ThumbnailResponse again = ask(frame("/Films/clip.mkv", 2, 160, 90, 70)).thumbnailResponse();
    EXPECT_EQ(pixelSize(again.image_data()), (std::pair<int, int>{160, 90}));
    EXPECT_EQ(fs::file_size(stored), again.image_data().size());
}

TEST_F(ThumbnailEndToEndTest, FrameFailuresEchoTheOffset) {
    signIn(*client, "device-owner");
    const pb::ThumbnailResponse failed = ask(frame("/Films/broken.mkv", 3)).thumbnailResponse();
    EXPECT_TRUE(failed.error_message().starts_with("Failed to generate thumbnail: "))
        << failed.error_message();
    EXPECT_EQ(failed.offset_seconds(), 3);
    EXPECT_TRUE(failed.image_data().empty());
    EXPECT_FALSE(fs::exists(cacheFile("/Films/broken.mkv|3.0|160|90|70")));
}

TEST_F(ThumbnailEndToEndTest, RestrictedProfileIsRefusedContentItMayNotSee) {
    test::TestWebSocketClient kid(port, true);
    const std::string kidProfile = signIn(kid, "device-kid");
    const auto store = server->dataStore.get();
    const std::string filmsID = server->virtualPathMapper.get()->parseVirtualPath("/Films")->locationUUID;
    Movie thriller;
    thriller.title = "Thriller";
    thriller.rating = MovieRating::r;
    MediaFile file;
    file.locationId = filmsID;
    file.path = "Adult/thriller.mkv";
    store->linkMovieToFile(*store->createMovie(thriller).id, *store->createOrGetFile(file).id);
    StoredProfileAccessPolicy policy;
    policy.profileID = kidProfile;
    policy.restrictionsEnabled = true;
    policy.allowedMovieRatings = {"G", "PG"};
    policy.allowUnknownVideo = false;
    server->mainActor()->run(
        [&] { ASSERT_TRUE(server->profilesManager.get()->replaceAccessPolicy(policy, {})); });

    EXPECT_EQ(ask(frame("/Films/Adult/thriller.mkv"), &kid).thumbnailResponse().error_message(),
              "Not available for this profile");
    EXPECT_FALSE(fs::exists(cacheFile("/Films/Adult/thriller.mkv|1.0|160|90|70")));
}

TEST_F(ThumbnailEndToEndTest, BatchesStreamCachedThenGeneratedFramesToOneEndOfStream) {
    signIn(*client, "device-owner");
    // Nothing cached yet: a cache-only batch and a batch without offsets each get one closing answer.
    for (const auto& [offsets, cacheOnly] :
         std::vector<std::pair<std::vector<double>, bool>>{{{0.5, 1.5}, true}, {{}, false}, {{}, true}}) {
        const std::vector<MessageEnvelope> answers = askBatch("/Films/clip.mkv", offsets, cacheOnly);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].isEof());
        EXPECT_EQ(answers[0].batchThumbnailResponse().path(), "/Films/clip.mkv");
        EXPECT_TRUE(answers[0].batchThumbnailResponse().image_data().empty());
        EXPECT_EQ(answers[0].batchThumbnailResponse().error_message(), "");
    }

    // One offset cached beforehand: it comes first, then the generated ones; only the last ends.
    fs::create_directories(cacheFile("/Films/clip.mkv|1.5|160|90|70").parent_path());
    std::ofstream(cacheFile("/Films/clip.mkv|1.5|160|90|70"), std::ios::binary) << "cached-frame";
    const std::vector<MessageEnvelope> mixed = askBatch("/Films/clip.mkv", {0.5, 1.5, 2.5}, false);
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].batchThumbnailResponse().offset_seconds(), 1.5);
    EXPECT_EQ(mixed[0].batchThumbnailResponse().image_data(), "cached-frame");
    EXPECT_EQ(mixed[1].batchThumbnailResponse().offset_seconds(), 0.5);
    EXPECT_EQ(mixed[2].batchThumbnailResponse().offset_seconds(), 2.5);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        EXPECT_EQ(mixed[i].isEof(), i + 1 == mixed.size());
        EXPECT_EQ(mixed[i].batchThumbnailResponse().width(), 160);
        EXPECT_EQ(mixed[i].batchThumbnailResponse().height(), 90);
    }
    EXPECT_EQ(pixelSize(mixed[1].batchThumbnailResponse().image_data()), (std::pair<int, int>{160, 90}));

    // Now all three are cached: a cache-only batch answers them in request order.
    const std::vector<MessageEnvelope> cached = askBatch("/Films/clip.mkv", {2.5, 0.5, 1.5}, true);
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_EQ(cached[0].batchThumbnailResponse().image_data(),
              mixed[2].batchThumbnailResponse().image_data());
    EXPECT_EQ(cached[2].batchThumbnailResponse().image_data(), "cached-frame");
    EXPECT_TRUE(cached[2].isEof());
    // A single request finds a frame a batch stored.
    EXPECT_EQ(ask(frame("/Films/clip.mkv", 0.5)).thumbnailResponse().image_data(),
              mixed[1].batchThumbnailResponse().image_data());

    const std::vector<MessageEnvelope> failed = askBatch("/Films/broken.mkv", {1.0}, false);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(
        failed[0].batchThumbnailResponse().error_message().starts_with("Batch thumbnail generation failed: "))
        << failed[0].batchThumbnailResponse().error_message();
    const std::vector<MessageEnvelope> outside = askBatch("/Films/../../etc/passwd", {1.0}, false);
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].batchThumbnailResponse().error_message(), "Access denied: invalid virtual path");
}

TEST_F(ThumbnailEndToEndTest, PicturesAreScaledWithTheirDateAndPlace) {
    signIn(*client, "device-owner");
    pb::ThumbnailRequest request = frame("/Films/photo.jpg", 7, 200, 50, 75);
    request.set_include_photo_metadata(true);
    const pb::ThumbnailResponse scaled = ask(request).thumbnailResponse();
    ASSERT_EQ(scaled.error_message(), "");
    EXPECT_EQ(scaled.offset_seconds(), 0);
    EXPECT_EQ(scaled.width(), 200);
    EXPECT_EQ(scaled.height(), 50);
    // The larger bound limits the longer side; the smaller one is not enforced.
    EXPECT_EQ(pixelSize(scaled.image_data()), (std::pair<int, int>{200, 150}));
    ASSERT_TRUE(scaled.has_photo_metadata());
    EXPECT_TRUE(scaled.photo_metadata().has_location());
    EXPECT_NEAR(scaled.photo_metadata().latitude(), -48.85, 1e-4);
    EXPECT_NEAR(scaled.photo_metadata().longitude(), 2.25, 1e-4);
    std::tm taken{};
    taken.tm_year = 121;
    taken.tm_mon = 4;
    taken.tm_mday = 4;
    taken.tm_hour = 10;
    taken.tm_min = 20;
    taken.tm_sec = 30;
    taken.tm_isdst = -1;
    EXPECT_EQ(scaled.photo_metadata().date_taken(), static_cast<double>(std::mktime(&taken)));

    const fs::path stored = cacheFile("image|/Films/photo.jpg|0.0|200|50|75");
    ASSERT_TRUE(fs::exists(stored));
    std::ofstream(stored, std::ios::binary | std::ios::trunc) << "cached-picture";
    request.set_include_photo_metadata(false);
    const pb::ThumbnailResponse cached = ask(request).thumbnailResponse();
    EXPECT_EQ(cached.image_data(), "cached-picture");
    EXPECT_FALSE(cached.has_photo_metadata());

    // A picture that went away is not served from the cache.
    fs::remove(films / "photo.jpg");
    EXPECT_EQ(ask(request).thumbnailResponse().error_message(), "Failed to read image file");
}

TEST_F(ThumbnailEndToEndTest, PhotoLibraryAssetsAreLookedUpByIdentifier) {
    signIn(*client, "device-owner");
    const std::shared_ptr<PhotosManager> photos = server->photosManager();
    std::string albumID;
    for (const PhotoAlbumGroup& group : photos->fetchAlbumGroups()) {
        for (const PhotoAlbumInfo& album : group.albums) {
            if (album.title == "Holiday") albumID = album.localIdentifier;
        }
    }
    ASSERT_FALSE(albumID.empty());
    const auto assets = photos->fetchAlbumContents(albumID, 0, 0).first;
    ASSERT_EQ(assets.size(), 1u);
    const std::string path = "__photos__/asset/" + assets[0].localIdentifier;

    pb::ThumbnailRequest request = frame(path, 4, 100, 100, 80);
    request.set_include_photo_metadata(true);
    const pb::ThumbnailResponse fetched = ask(request).thumbnailResponse();
    ASSERT_EQ(fetched.error_message(), "");
    EXPECT_EQ(fetched.offset_seconds(), 0);
    EXPECT_EQ(fetched.width(), 100);
    EXPECT_EQ(pixelSize(fetched.image_data()), (std::pair<int, int>{100, 75}));
    ASSERT_TRUE(fetched.has_photo_metadata());
    EXPECT_TRUE(fetched.photo_metadata().has_location());
    EXPECT_NEAR(fetched.photo_metadata().latitude(), -48.85, 1e-4);

    const fs::path stored = cacheFile("photos|" + assets[0].localIdentifier + "|0.0|100|100|80");
    ASSERT_TRUE(fs::exists(stored));
    std::ofstream(stored, std::ios::binary | std::ios::trunc) << "cached-asset";
    const pb::ThumbnailResponse cached = ask(request).thumbnailResponse();
    EXPECT_EQ(cached.image_data(), "cached-asset");
    EXPECT_TRUE(cached.photo_metadata().has_location());

    // Identifiers are looked up, never joined into a path; other forms are not asset paths.
    for (const auto& [asked, answer] : std::vector<std::pair<std::string, std::string>>{
             {"__photos__/asset/../Holiday/beach.jpg", "Failed to fetch iCloud photo"},
             {"__photos__/asset/", "Failed to fetch iCloud photo"},
             {"__photos__/my_albums/" + albumID, "Invalid iCloud photo path"}}) {
        const pb::ThumbnailResponse refused = ask(frame(asked)).thumbnailResponse();
        EXPECT_EQ(refused.error_message(), answer) << asked;
        EXPECT_TRUE(refused.image_data().empty());
    }
}

TEST_F(ThumbnailEndToEndTest, FileMetadataIsProbedLiveOrAnsweredFromTheScan) {
    const auto metadata = [&](const std::string& path) {
        pb::FileMetadataRequest request;
        request.set_path(path);
        MessageEnvelope envelope = this->request("meta-" + std::to_string(++requests));
        envelope.set(request);
        client->sendEnvelope(envelope);
        return client->readEnvelope(kAnswerTimeout).fileMetadataResponse();
    };
    EXPECT_EQ(metadata("/Films/clip.mkv").error_message(), "Authentication required");
    signIn(*client, "device-owner");

    const auto store = server->dataStore.get();
    const std::string filmsID = server->virtualPathMapper.get()->parseVirtualPath("/Films")->locationUUID;
    const auto fileRow = [&](const std::string& relative) {
        MediaFile file;
        file.locationId = filmsID;
        file.path = relative;
        file.durationSeconds = 12.5;
        return *store->createOrGetFile(file).id;
    };
    Movie movie;
    movie.title = "Clip";
    movie.overview = "A short clip";
    store->linkMovieToFile(*store->createMovie(movie).id, fileRow("clip.mkv"));

    // Live: the extractor's tracks under the client's own path, with the library's overview.
    const pb::FileMetadataResponse live = metadata("/Films/clip.mkv");
    ASSERT_EQ(live.error_message(), "");
    EXPECT_EQ(live.path(), "/Films/clip.mkv");
    ASSERT_EQ(live.video_tracks_size(), 1);
    EXPECT_EQ(live.video_tracks(0).width(), 320);
    EXPECT_NEAR(live.duration_seconds(), 4, 0.2);
    EXPECT_EQ(live.overview(), "A short clip");

    // The live probe fails: what the scanner stored answers, flat values and lists made tracks.
    FileMetadataRecord record;
    record.fileID = fileRow("scanned.mkv");
    record.videoCodec = "  h264 ";
    record.videoWidth = 1920;
    record.subtitleCodecsJSON = R"(["PGS"])";
    record.subtitleLanguagesJSON = R"(["en","fr"])";
    record.locationCity = "Paris";
    store->upsertFileMetadata(record);
    const pb::FileMetadataResponse stored = metadata("/Films/scanned.mkv");
    EXPECT_EQ(stored.error_message(), "");
    EXPECT_EQ(stored.path(), "/Films/scanned.mkv");
    ASSERT_EQ(stored.video_tracks_size(), 1);
    EXPECT_EQ(stored.video_tracks(0).codec(), "h264");
    EXPECT_EQ(stored.video_tracks(0).width(), 1920);
    EXPECT_EQ(stored.audio_tracks_size(), 0);
    ASSERT_EQ(stored.subtitle_tracks_size(), 2);
    EXPECT_TRUE(stored.subtitle_tracks(0).is_bitmap_format());
    EXPECT_EQ(stored.subtitle_tracks(1).format(), "");
    EXPECT_EQ(stored.subtitle_tracks(1).language(), "fr");
    EXPECT_EQ(stored.duration_seconds(), 12.5);
    EXPECT_EQ(stored.location().city(), "Paris");
    EXPECT_FALSE(stored.location().has_coordinates());

    // Stored track lists win over the flat values.
    record.videoTracksJSON = R"([{"index":0,"codec":"hevc","width":3840,"height":2160}])";
    store->upsertFileMetadata(record);
    EXPECT_EQ(metadata("/Films/scanned.mkv").video_tracks(0).codec(), "hevc");

    // Neither: the live error is reported.
    EXPECT_TRUE(metadata("/Films/broken.mkv").error_message().starts_with("Failed to extract metadata: "));
    EXPECT_EQ(metadata("/Films/../../etc/passwd").error_message(), "Access denied: invalid virtual path");
}

TEST_F(ThumbnailEndToEndTest, IntroBoundariesOnlyForAnalysedEpisodesWithBothBounds) {
    const auto handlers = server->serverMessageHandlers.get();
    const auto store = server->dataStore.get();
    const std::string filmsID = server->virtualPathMapper.get()->parseVirtualPath("/Films")->locationUUID;
    Show show;
    show.title = "Show";
    const int64_t showID = *store->createShow(show).id;
    const auto episodeFile = [&](const std::string& name, IntroDetectionStatus status,
                                 std::optional<double> start, std::optional<double> end) {
        Episode episode;
        episode.showId = showID;
        episode.title = name;
        episode.seasonNumber = 1;
        episode.episodeNumber = std::stoi(name.substr(1));
        const int64_t episodeID = *store->createEpisode(episode).id;
        MediaFile file;
        file.locationId = filmsID;
        file.path = name + ".mkv";
        store->linkEpisodeToFile(episodeID, *store->createOrGetFile(file).id);
        store->updateEpisodeIntroBoundaries(episodeID, status, start, end);
        return "/Films/" + name + ".mkv";
    };
    const auto found =
        handlers->lookupIntroBoundaries(episodeFile("e1", IntroDetectionStatus::analyzedHasIntro, 0.0, 32.5));
    EXPECT_TRUE(found.hasIntro);
    EXPECT_EQ(found.introStartSeconds, 0);
    EXPECT_EQ(found.introEndSeconds, 32.5);
    for (const std::string& path :
         {episodeFile("e2", IntroDetectionStatus::analyzedNoIntro, 1.0, 30.0),
          episodeFile("e3", IntroDetectionStatus::analyzedHasIntro, 1.0, std::nullopt),
          std::string("/Films/clip.mkv"), std::string("/Nowhere/x.mkv"), std::string("podcast:7"),
          std::string("trailer:9")}) {
        const auto none = handlers->lookupIntroBoundaries(path);
        EXPECT_FALSE(none.hasIntro) << path;
        EXPECT_EQ(none.introEndSeconds, 0) << path;
    }
    pb::StartPlaybackResponse response;
    response.set_intro_end_seconds(5);
    ServerMessageHandlers::setIntroBoundaries(response, {});
    EXPECT_FALSE(response.has_intro());
    EXPECT_EQ(response.intro_end_seconds(), 0);
}

TEST_F(ThumbnailEndToEndTest, AudioFilesShowTheirAlbumArt) {
    test::ScopedLoopbackSwitch loopback(true);
    test::TestHttpServer web;
    std::ifstream in(media->path() / "photo.jpg", std::ios::binary);
    const std::string picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    web.serve("/art.jpg", 200, picture, "image/jpeg");
    web.serve("/error.jpg", 404, "<html>not found</html>", "text/html");

    signIn(*client, "device-owner");
    const auto store = server->dataStore.get();
    const std::string filmsID = server->virtualPathMapper.get()->parseVirtualPath("/Films")->locationUUID;
    Artist artist;
    artist.name = "Ann";
    const int64_t artistID = *store->createArtist(artist).id;
    const auto song = [&](const std::string& name, std::optional<std::string> art) {
        Album album;
        album.title = "Album " + name;
        album.artistId = artistID;
        album.artUrl = std::move(art);
        Song row;
        row.title = name;
        row.artistId = artistID;
        row.albumId = *store->createAlbum(album).id;
        MediaFile file;
        file.locationId = filmsID;
        file.path = name;
        store->linkSongToFile(*store->createSong(row).id, *store->createOrGetFile(file).id);
        return "/Films/" + name;
    };
    const std::string fromWeb = song("a.FLAC", " " + web.url("/art.jpg") + "\n");
    const std::string fromFile = song("b.mp3", (films / "photo.jpg").string());
    const std::string refused = song("c.mp3", web.url("/error.jpg"));
    const std::string none = song("d.mp3", std::nullopt);

    const pb::ThumbnailResponse loaded = ask(frame(fromWeb, 3, 64, 64, 70)).thumbnailResponse();
    ASSERT_EQ(loaded.error_message(), "");
    EXPECT_EQ(loaded.image_data(), picture);  // passed on as loaded, not scaled
    EXPECT_EQ(loaded.width(), 64);
    EXPECT_EQ(ask(frame(fromWeb, 3, 64, 64, 70)).thumbnailResponse().image_data(), picture);
    EXPECT_EQ(web.requestCount("/art.jpg"), 1);
    EXPECT_EQ(ask(frame(fromFile)).thumbnailResponse().image_data(), picture);

    const pb::ThumbnailResponse failed = ask(frame(refused)).thumbnailResponse();
    EXPECT_TRUE(failed.error_message().starts_with("Failed to load album art: ")) << failed.error_message();
    EXPECT_TRUE(failed.image_data().empty());
    EXPECT_EQ(ask(frame(none)).thumbnailResponse().error_message(), "No album art available");
}

TEST(CoverArtVariantTest, SmallestPreSizedImageThatCoversTheRequest) {
    AlbumArtwork artwork;
    artwork.imageUrl = "o";
    artwork.thumbnailUrl250 = "s";
    artwork.thumbnailUrl500 = "m";
    artwork.thumbnailUrl1200 = "l";
    for (const auto& [dimension, label] : std::vector<std::pair<int32_t, std::string>>{
             {250, "250"}, {251, "500"}, {1200, "1200"}, {1201, "original"}, {0, "original"}}) {
        EXPECT_EQ(ServerMessageHandlers::selectCoverArtVariant(artwork, dimension).label, label) << dimension;
    }
    artwork.thumbnailUrl250.reset();
    EXPECT_EQ(ServerMessageHandlers::selectCoverArtVariant(artwork, 100).label, "500");
    for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{
             {"https://coverartarchive.org/release/x/1-500.jpg", true},
             {"https://ia800.us.archive.org/x.jpg", true},
             {"http://coverartarchive.org/x.jpg", false},
             {"https://evilcoverartarchive.org/x.jpg", false},
             {"https://coverartarchive.org.evil.example/x.jpg", false}}) {
        EXPECT_EQ(ServerMessageHandlers::isAllowedCoverArtURL(url), allowed) << url;
    }
}

TEST_F(ThumbnailEndToEndTest, CoverArtIsFetchedFromTheArchiveScaledAndCached) {
    test::ScopedLoopbackSwitch loopback(true);
    test::TestCertificate certificate({"coverartarchive.org"});
    test::TestHttpServer archive(&certificate);
    std::ifstream in(media->path() / "photo.jpg", std::ios::binary);
    const std::string picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    archive.serve("/release/r/1-500.jpg", 404, "not here", "text/html");
    archive.serve("/release/r/1.jpg", 200, picture, "image/jpeg");
    archive.serve("/release/r/2.jpg", 500, "<html>server error</html>", "text/html");
    const std::string base = "https://coverartarchive.org:" + std::to_string(archive.port());
    HttpClient::setTestOverrides({{"coverartarchive.org:" + std::to_string(archive.port()) + ":127.0.0.1"},
                                  certificate.caFile().string()});
    struct Restore {
        ~Restore() { HttpClient::setTestOverrides({}); }
    } restore;

    signIn(*client, "device-owner");
    const auto store = server->dataStore.get();
    Artist artist;
    artist.name = "Ann";
    Album album;
    album.title = "Record";
    album.artistId = *store->createArtist(artist).id;
    const int64_t albumID = *store->createAlbum(album).id;
    AlbumArtwork front;
    front.albumId = albumID;
    front.caaImageId = "1";
    front.imageUrl = "HTTP://coverartarchive.org:" + std::to_string(archive.port()) + "/release/r/1.jpg";
    front.thumbnailUrl500 = base + "/release/r/1-500.jpg";
    AlbumArtwork broken;
    broken.albumId = albumID;
    broken.caaImageId = "2";
    broken.imageUrl = base + "/release/r/2.jpg";
    store->replaceAlbumArtwork(albumID, {front, broken});
    const std::vector<AlbumArtwork> rows = store->getAlbumArtwork(albumID);
    ASSERT_EQ(rows.size(), 2u);
    const std::string frontPath = "coverart:" + std::to_string(*rows[0].id);

    // The 500 variant is missing, so the original (asked over http, fetched over https) is used.
    const pb::ThumbnailResponse served = ask(frame(frontPath, 9, 300, 200, 80)).thumbnailResponse();
    ASSERT_EQ(served.error_message(), "");
    EXPECT_EQ(served.offset_seconds(), 0);
    EXPECT_EQ(served.width(), 300);
    EXPECT_EQ(served.height(), 200);
    EXPECT_EQ(pixelSize(served.image_data()), (std::pair<int, int>{300, 225}));
    EXPECT_EQ(archive.requestCount("/release/r/1-500.jpg"), 1);
    EXPECT_EQ(archive.requestCount("/release/r/1.jpg"), 1);

    // The same size again comes from the cache; another size scales the cached source.
    EXPECT_EQ(ask(frame(frontPath, 0, 300, 200, 80)).thumbnailResponse().image_data(), served.image_data());
    EXPECT_EQ(pixelSize(ask(frame(frontPath, 0, 1600, 100, 80)).thumbnailResponse().image_data()),
              (std::pair<int, int>{400, 300}));
    EXPECT_EQ(archive.requestCount("/release/r/1.jpg"), 1);

    // An error status with a body is a failure, never stored as art.
    const std::string brokenPath = "coverart:" + std::to_string(*rows[1].id);
    EXPECT_EQ(ask(frame(brokenPath, 0, 300, 300, 80)).thumbnailResponse().error_message(),
              "Failed to fetch artwork image");
    EXPECT_FALSE(
        fs::exists(cacheFile("coverart-src|" + std::to_string(*rows[1].id) + "|original|0.0|0|0|100")));

    for (const auto& [path, answer] : std::vector<std::pair<std::string, std::string>>{
             {"coverart:", "Invalid coverart path"},
             {"coverart:12x", "Invalid coverart path"},
             {"coverart:99999999999999999999", "Invalid coverart path"},
             {"coverart:-7", "Artwork not found"}}) {
        EXPECT_EQ(ask(frame(path)).thumbnailResponse().error_message(), answer) << path;
    }
}

}  // namespace
}  // namespace quillmoor
