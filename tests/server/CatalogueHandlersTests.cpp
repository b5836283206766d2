// The catalogue handlers called directly over a real store: the frame's order of refusals, store
// failures answered with their texts, the artwork fetch of an album, the scan limit of the
// restricted list paging, and the episode and poster rules of the builders.

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "foundation/Digest.h"
#include "foundation/KeychainHelper.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "library/LocationAlertHub.h"
#include "library/PhotosManager.h"
#include "networking/ClientSessionManager.h"
#include "profiles/ProfileHandlersFixture.h"
#include "server/DevicesManager.h"
#include "server/LibraryEpisodeRules.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {
namespace {

class CatalogueHandlersTest : public ::testing::Test, public test::ProfileHandlersFixture {
  protected:
    // A signed-in client whose session speaks for `profile`.
    void signIn(const std::string& clientID, const std::optional<std::string>& profile) {
        sessions->createSession(clientID, "device-" + clientID, clientID);
        sessions->setProfileID(profile, clientID);
    }
    void execute(const std::string& sql) {
        SQLite::Database((folder.path() / "media.db").string(), SQLite::OPEN_READWRITE).exec(sql);
    }
    static MessageEnvelope envelope() {
        MessageEnvelope request;
        request.setRequestID("request-1");
        return request;
    }
};

TEST_F(CatalogueHandlersTest, TheFrameRefusesInItsOrder) {
    signIn("client-blank", std::string("  \n"));
    pb::LibrarySearchRequest blank;
    blank.set_query("  ");
    pb::LibrarySearchRequest search;
    search.set_query("Film");

    // Without a store: the request's own check first, then the store, before the profile gate.
    const auto storeless = makeHandlers(false);
    EXPECT_EQ(storeless->handleLibrarySearchRequest(blank, envelope(), "client-blank")
                  .librarySearchResponse()
                  .error_message(),
              "Search query cannot be empty");
    EXPECT_EQ(storeless->handleLibrarySearchRequest(search, envelope(), "client-blank")
                  .librarySearchResponse()
                  .error_message(),
              "Library data not available");

    const auto handlers = makeHandlers();
    const MessageEnvelope refused = handlers->handleLibrarySearchRequest(search, envelope(), "client-blank");
    EXPECT_EQ(refused.librarySearchResponse().error_message(), "No profile selected for this session");
    EXPECT_EQ(refused.correlationID(), "request-1");
    EXPECT_TRUE(refused.isEof());
    EXPECT_EQ(handlers->handleLibrarySearchRequest(search, envelope(), "no-session")
                  .librarySearchResponse()
                  .error_message(),
              "Authentication required");
}

TEST_F(CatalogueHandlersTest, StoreFailuresAreAnsweredWithTheirTexts) {
    signIn("owner", std::string("owner-profile"));
    const auto handlers = makeHandlers();
    execute("DROP TABLE movie_genres");
    pb::GetMovieDetailRequest movie;
    movie.set_movie_id(kidsMovie);
    const std::string movieError = handlers->handleGetMovieDetailRequest(movie, envelope(), "owner")
                                       .getMovieDetailResponse()
                                       .error_message();
    EXPECT_TRUE(movieError.starts_with("Failed to fetch movie detail: ")) << movieError;
    EXPECT_NE(movieError.find("movie_genres"), std::string::npos) << movieError;
    const pb::GetGenreListsResponse lists =
        handlers->handleGetGenreListsRequest({}, envelope(), "owner").getGenreListsResponse();
    EXPECT_TRUE(lists.error_message().starts_with("Failed to fetch genre lists: "));
    EXPECT_EQ(lists.movie_genres_size() + lists.show_genres_size() + lists.music_genres_size(), 0);

    // A failing YouTube lookup replaces the whole show answer.
    execute("DROP TABLE youtube_subscriptions");
    pb::GetShowDetailRequest show;
    show.set_show_id(kidsShow);
    const pb::GetShowDetailResponse detail =
        handlers->handleGetShowDetailRequest(show, envelope(), "owner").getShowDetailResponse();
    EXPECT_EQ(detail.error_message(), "Failed to load YouTube collection membership");
    EXPECT_EQ(detail.seasons_size(), 0);
    EXPECT_EQ(detail.title(), "");
}

TEST_F(CatalogueHandlersTest, AlbumArtworkAndTheOnDemandFetch) {
    signIn("owner", std::string("owner-profile"));
    std::vector<int64_t> requested;
    const auto handlers = makeHandlers(true, [&](auto& dependencies) {
        dependencies.albumArtworkBackfillRequester = [&](int64_t albumID) {
            requested.push_back(albumID);
            return true;
        };
    });
    pb::GetAlbumDetailRequest request;
    request.set_album_id(album);
    EXPECT_TRUE(handlers->handleGetAlbumDetailRequest(request, envelope(), "owner")
                    .getAlbumDetailResponse()
                    .artwork_pending());
    EXPECT_EQ(requested, std::vector<int64_t>{album});

    AlbumArtwork back;
    back.albumId = album;
    back.caaImageId = "2";
    back.imageUrl = "https://coverartarchive.example/2.jpg";
    back.types = {"Back", "Booklet"};
    back.sortOrder = 2;
    AlbumArtwork front = back;
    front.caaImageId = "1";
    front.isFront = true;
    front.comment = "Cover";
    front.sortOrder = 1;
    AlbumArtwork other = back;
    other.caaImageId = "3";
    other.types = {};
    other.sortOrder = 3;
    store->replaceAlbumArtwork(album, {back, front, other});
    const pb::GetAlbumDetailResponse withArt =
        handlers->handleGetAlbumDetailRequest(request, envelope(), "owner").getAlbumDetailResponse();
    ASSERT_EQ(withArt.artwork_size(), 3);
    EXPECT_EQ(withArt.artwork(0).kind(), "Front");
    EXPECT_EQ(withArt.artwork(0).caption(), "Cover");
    EXPECT_EQ(withArt.artwork(0).path(), "coverart:" + std::to_string(withArt.artwork(0).id()));
    EXPECT_EQ(withArt.artwork(1).kind(), "Back");
    EXPECT_EQ(withArt.artwork(2).kind(), "Other");
    EXPECT_FALSE(withArt.artwork_pending());
    EXPECT_EQ(requested.size(), 1u);

    // A failing artwork read still answers the album; its songs keep their paths.
    execute("DROP TABLE album_artwork");
    const pb::GetAlbumDetailResponse failed =
        handlers->handleGetAlbumDetailRequest(request, envelope(), "owner").getAlbumDetailResponse();
    EXPECT_EQ(failed.error_message(), "");
    EXPECT_EQ(failed.songs_size(), 1);
    EXPECT_TRUE(failed.artwork_pending());
}

TEST_F(CatalogueHandlersTest, RestrictedPagingStopsAtTheScanLimitAndResumes) {
    // 10,000 hidden films before the one the kid may see.
    for (int i = 0; i < 10'000; ++i) {
        Movie row;
        row.title = "Hidden " + std::to_string(100'000 + i);
        row.rating = MovieRating::r;
        store->createMovie(row);
    }
    Movie visible;
    visible.title = "Zebra";
    visible.rating = MovieRating::g;
    const int64_t zebra = *store->createMovie(visible).id;
    store->linkMovieToFile(zebra, fileID({"LOC", "Movies/Kids/zebra.mkv"}));
    for (int64_t shown : {kidsMovie, twoCopiesMovie, filelessMovie}) store->deleteMovie(shown);
    store->replaceAccessPolicy(restrictedPolicy(), {});
    signIn("kid-client", std::string("kid"));
    const auto handlers = makeHandlers();

    pb::GetLibraryListRequest request;
    request.set_category(pb::LIBRARY_LIST_CATEGORY_MOVIES);
    request.set_page_size(5);
    std::vector<std::string> seen;
    int requests = 0;
    for (;;) {
        const pb::GetLibraryListResponse page =
            handlers->handleGetLibraryListRequest(request, envelope(), "kid-client").getLibraryListResponse();
        ASSERT_EQ(page.error_message(), "");
        ++requests;
        for (const auto& movie : page.movies()) seen.push_back(movie.title());
        if (!page.has_more()) break;
        request.set_cursor(page.next_cursor());
    }
    EXPECT_EQ(seen, std::vector<std::string>{"Zebra"});
    EXPECT_EQ(requests, 2);
}

TEST_F(CatalogueHandlersTest, PhotoAlbumsOfASearch) {
    std::filesystem::create_directories(folder.path() / "Pictures" / "Holiday");
    std::ofstream(folder.path() / "Pictures" / "Holiday" / "beach.jpg") << "jpeg";
    auto photos = std::make_shared<PhotosManager>(defaults, folder.path() / "Pictures",
                                                  std::make_shared<LoggingLocationAlertHub>());
    const auto handlers =
        makeHandlers(true, [&](auto& dependencies) { dependencies.photosManager = photos; });
    signIn("owner", std::string("owner-profile"));
    signIn("kid-client", std::string("kid"));
    StoredProfileAccessPolicy noPhotos = restrictedPolicy();
    noPhotos.allowPhotos = false;
    store->replaceAccessPolicy(noPhotos, {});
    pb::LibrarySearchRequest request;
    request.set_query("holi");
    const auto albums = [&](const std::string& client) {
        return handlers->handleLibrarySearchRequest(request, envelope(), client)
            .librarySearchResponse()
            .photo_albums();
    };

    // Not asked before access to the library is verified.
    EXPECT_EQ(albums("owner").size(), 0);
    photos->setEnabled(true);
    photos->requestAuthorization();
    photos->verifyPhotoLibraryAccess();
    ASSERT_TRUE(photos->hasVerifiedAccess());
    const auto found = albums("owner");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].title(), "Holiday");
    EXPECT_EQ(found[0].count(), 1);
    EXPECT_EQ(albums("kid-client").size(), 0);
}

TEST(LibraryEpisodeRulesTest, VirtualEpisodesPostersAndNumbers) {
    Episode youtube;
    youtube.id = 42;
    youtube.youtubeSubscriptionID = 0;
    youtube.youtubeVideoID = "  abc \n";
    EXPECT_EQ(virtualYouTubeVideoID(youtube), "abc");
    EXPECT_TRUE(isVirtualEpisode(youtube));
    youtube.youtubeVideoID = "   ";
    EXPECT_FALSE(isVirtualEpisode(youtube));
    Episode videoWithoutSubscription;
    videoWithoutSubscription.youtubeVideoID = "abc";
    EXPECT_FALSE(virtualYouTubeVideoID(videoWithoutSubscription));

    Episode podcast;
    podcast.podcastGUID = "guid";
    for (int64_t subscription : {0, -3}) {
        podcast.podcastSubscriptionID = subscription;
        EXPECT_FALSE(isVirtualEpisode(podcast));
    }
    podcast.podcastSubscriptionID = 1;
    EXPECT_TRUE(containsPodcastEpisode(SeasonGroup{1, {{podcast, std::nullopt}}}));
    EXPECT_FALSE(containsPodcastEpisode(SeasonGroup{1, {}}));

    EXPECT_EQ(youtubeSubscriptionPosterKey(7, std::nullopt), "youtube-subscription-poster:7");
    EXPECT_EQ(youtubeSubscriptionPosterKey(7, "https://example.com/p.jpg"), "youtube-subscription-poster:7");
    EXPECT_EQ(youtubeSubscriptionPosterKey(7, " https://i.ytimg.com/p.jpg "),
              "youtube-subscription-poster:7#" + sha256Hex(sha256("https://i.ytimg.com/p.jpg")));
    EXPECT_TRUE(isYouTubeImagePoster("https://i.ytimg.com/vi/x/hq.jpg"));
    EXPECT_FALSE(isYouTubeImagePoster("https://images.example/poster.jpg"));
    EXPECT_FALSE(isYouTubeImagePoster("not a url"));

    for (const auto& [seconds, whole] : std::vector<std::pair<double, int64_t>>{
             {1.9, 1}, {-0.5, 0}, {-1.9, -1}, {std::nan(""), 0}, {1e300, 0}}) {
        EXPECT_EQ(wholeSecondsSince1970(seconds), whole) << seconds;
    }
    for (const auto& [path, name] :
         std::vector<std::pair<std::string, std::string>>{{"/Films/Heat (1995)/heat.mkv", "Heat (1995)"},
                                                          {"/Films/X/alt.mkv", "alt"},
                                                          {"/Films/heat.mkv", "Films"}}) {
        EXPECT_EQ(ServerMessageHandlers::movieFileDisplayName(path), name) << path;
    }

    PodcastSubscriptionEpisodeRecord record;
    record.itunesSeason = 5'000'000'000;
    record.itunesEpisode = -5'000'000'000;
    record.numberingSource = PodcastEpisodeNumberingSource::publishedDate;
    Episode ordinary;
    ordinary.title = std::nullopt;
    ordinary.publishedAt = 1'700'000'000;
    ordinary.youtubeLiveStatus = "live";
    const pb::GetEpisodeDetailResponse detail = ServerMessageHandlers::makeEpisodeDetailResponse(
        ordinary, "/Shows/e.mkv", std::nullopt, false, record, "");
    EXPECT_EQ(detail.podcast_itunes_season(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(detail.podcast_itunes_episode(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(detail.podcast_numbering_source(), "published_date");
    EXPECT_EQ(detail.published_at(), 0);
    EXPECT_EQ(detail.youtube_live_status(), "");
    EXPECT_EQ(detail.title(), "");
}

TEST_F(CatalogueHandlersTest, EpisodePathsFallBackToPseudoPaths) {
    const auto handlers = makeHandlers();
    Episode both;
    both.id = 9;
    both.youtubeSubscriptionID = 3;
    both.youtubeVideoID = "vid";
    both.podcastSubscriptionID = 2;
    both.podcastGUID = "g";
    EXPECT_EQ(handlers->episodeVirtualPath(std::nullopt, both, true), "youtube:9");
    EXPECT_EQ(handlers->episodeVirtualPath(FileKey{"LOC", ""}, both, false), "podcast:9");
    // Without a path mapper no file maps, so an ordinary episode has no path.
    Episode ordinary;
    ordinary.id = 10;
    EXPECT_EQ(handlers->episodeVirtualPath(FileKey{"LOC", "Shows/a.mkv"}, ordinary, true), "");
    both.id.reset();
    EXPECT_EQ(handlers->episodeVirtualPath(std::nullopt, both, true), "");
}

}  // namespace
}  // namespace quillmoor
