// Catalogue requests through the running server's protocol over a generated catalogue: search,
// details, genre and actor media, paged lists, genre lists, statistics, albums and artists, for an
// unrestricted owner beside a restricted profile, and the refusals every request shares.

#include <gtest/gtest.h>

#include "foundation/Digest.h"
#include "profiles/ProfileContentFixture.h"
#include "profiles/ProfilesManager.h"
#include "server/EndToEndServer.h"
#include "store/DataStore.h"
#include "store/PodcastSubscriptionRecords.h"
#include "store/SubscriptionStoreTypes.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

template <class Repeated>
std::vector<std::string> titles(const Repeated& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.title());
    return result;
}

template <class Repeated>
std::vector<std::string> texts(const Repeated& items) {
    return {items.begin(), items.end()};
}

class CatalogueEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        fs::create_directories(folder.path() / "Films");
        locations->add({VirtualPathLocation::local(folder.path() / "Films"), "Films", "LOC"});
        settings->password.set(kPassword);
        startServer();
        store = lifecycle->dataStore.get();
        ASSERT_TRUE(store);
        makeCatalogue();

        owner = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*owner, kPassword, "device-owner", "Owner").success());
        kid = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*kid, kPassword, "device-kid", "Kid").success());
        ownerProfile = activeProfile(*owner);
        kidProfile = activeProfile(*kid);
        store->upsertPlayHistory(ownerProfile, "/Films/Shows/Kids/s1e1.mkv", "show", 120,
                                 PlayHistoryLinks{0, kidsShow, kidsEpisode, 0, 0, 0});

        // The kid may see G and PG films, TV-Y shows and songs with a file it may see; nothing
        // unrated, no photos.
        StoredProfileAccessPolicy policy = test::ProfileContentFixture::restrictedPolicy();
        policy.profileID = kidProfile;
        policy.allowPhotos = false;
        const auto profiles = lifecycle->profilesManager.get();
        ASSERT_TRUE(profiles);
        lifecycle->mainActor()->run([&] { ASSERT_TRUE(profiles->replaceAccessPolicy(policy, {})); });
    }

    std::string activeProfile(test::TestWebSocketClient& client) {
        return ask(client, pb::GetActiveProfileRequest()).getActiveProfileResponse().profile().id();
    }

    template <class Request>
    MessageEnvelope ask(test::TestWebSocketClient& client, Request payload) {
        return send(client, "req-" + std::to_string(++counter), std::move(payload));
    }

    int64_t file(const std::string& path, int64_t size = 0) {
        MediaFile media;
        media.locationId = "LOC";
        media.path = path;
        if (size) media.fileSizeBytes = size;
        return *store->createOrGetFile(media).id;
    }

    int64_t movie(const std::string& title, std::optional<MovieRating> rating,
                  const std::vector<std::string>& files, const std::vector<std::string>& genres = {}) {
        Movie row;
        row.title = title;
        row.rating = rating;
        row.year = 2010;
        const int64_t id = *store->createMovie(row).id;
        for (const std::string& path : files) store->linkMovieToFile(id, file(path, 1000));
        if (!genres.empty()) store->linkGenresToMovie(id, genres);
        return id;
    }

    int64_t show(const std::string& title, TVRating rating, const std::string& genre) {
        Show row;
        row.title = title;
        row.rating = rating;
        const int64_t id = *store->createShow(row).id;
        store->linkGenresToShow(id, {genre});
        return id;
    }

    int64_t episode(int64_t showID, int64_t season, int64_t number, const std::string& path) {
        Episode row;
        row.showId = showID;
        row.seasonNumber = season;
        row.episodeNumber = number;
        row.title = "Episode " + std::to_string(number);
        row.publishedAt = 1'600'000'000;
        const int64_t id = *store->createEpisode(row).id;
        store->linkEpisodeToFile(id, file(path));
        return id;
    }

    // 33 films (30 numbered ones, every even one rated G and every odd one R), two TV shows, a
    // YouTube channel and a podcast with one episode each, and one album with a filed and a
    // fileless song.
    void makeCatalogue() {
        for (int i = 0; i < 30; ++i) {
            char title[16];
            std::snprintf(title, sizeof title, "Batch %02d", i);
            movie(title, i % 2 ? MovieRating::r : MovieRating::g, {"Batch/" + std::to_string(i) + ".mkv"});
        }
        const auto person = [](std::string name, std::optional<std::string> character,
                               std::optional<std::string> photo) {
            CastMemberInfo info;
            info.name = std::move(name);
            info.character = std::move(character);
            info.photoUrl = std::move(photo);
            return info;
        };
        const std::vector<CastMemberInfo> keanu{
            person("Keanu Reeves", "Neo", "https://img.example/keanu.jpg")};
        matrix =
            movie("The Matrix", MovieRating::r, {"The Matrix (1999)/matrix.mkv", "X/alt.mkv"}, {"Action"});
        Movie details = *store->getMovie(matrix);
        details.year = 1999;
        details.rottenTomatoesScore = 88;
        details.overview = "A hacker learns the truth.";
        store->updateMovie(details);
        store->setMovieTrailerID(matrix, "m8e-FF8MsqU");
        store->linkPeopleToMovie(matrix, {keanu[0], person("Hugo Weaving", std::nullopt, std::nullopt)},
                                 "cast");
        kidsFilm = movie("Kids Film", MovieRating::pg, {"Kids/kids.mkv"}, {"Family", "Action"});
        store->linkPeopleToMovie(kidsFilm, keanu, "cast");
        movie("No Rating Film", std::nullopt, {"Other/none.mkv"});

        kidsShow = show("Kids Show", TVRating::tvY, "Family");
        kidsEpisode = episode(kidsShow, 1, 1, "Shows/Kids/s1e1.mkv");
        episode(kidsShow, 1, 2, "Shows/Kids/s1e2.mkv");
        episode(kidsShow, 2, 1, "Shows/Kids/s2e1.mkv");
        adultShow = show("Adult Show", TVRating::tvMA, "Drama");
        episode(adultShow, 1, 1, "Shows/Adult/s1e1.mkv");

        ResolvedYouTubeSubscriptionTarget channel;
        channel.externalID = "UC123";
        channel.displayName = "Channel";
        youtube = store->createOrUpdateYouTubeSubscription(channel, 50);
        youtube = store->ensureShowForYouTubeSubscription(youtube, std::nullopt);
        store->fillMissingYouTubeSubscriptionPoster(youtube, "https://i.ytimg.com/vi/a/poster.jpg");
        YouTubeSubscriptionEpisodeCandidate video;
        video.videoID = "dQw4w9WgXcQ";
        video.title = "A Video";
        video.publishedAt = 1'700'000'000.9;
        video.liveStatus = "none";
        video.mediaType = "video";
        store->upsertYouTubeSubscriptionEpisodesCounting(youtube.id, *youtube.showID, {video});
        youtubeEpisode = *store->getEpisodes(*youtube.showID).front().id;

        PodcastSubscriptionFeedMetadata feed;
        feed.feedURL = "https://feeds.example/pod.xml";
        feed.title = "Pod";
        feed.feedType = "audio";
        PodcastSubscriptionRecord podcast = store->createOrUpdatePodcastSubscription(feed, 50);
        podcast = *store->ensureShowForPodcastSubscription(podcast.id);
        podcastShow = *podcast.showID;
        PodcastSubscriptionEpisodeCandidate item;
        item.guid = "guid-1";
        item.title = "Pod One";
        item.publishedAt = 1'700'000'000.9;
        item.itunesSeason = 2;
        item.itunesEpisode = 5;
        item.enclosureURL = "https://feeds.example/1.mp3";
        store->upsertPodcastSubscriptionEpisodesCounting(podcast.id, podcastShow, {item});
        podcastEpisode = *store->getEpisodes(podcastShow).front().id;

        Artist band;
        band.name = "The Band";
        artist = *store->createArtist(band).id;
        Album record;
        record.title = "Album One";
        record.artistId = artist;
        record.year = 2001;
        album = *store->createAlbum(record).id;
        for (const auto& [title, track] : {std::pair{"Song A", 1}, std::pair{"Song B", 2}}) {
            Song song;
            song.title = title;
            song.albumId = album;
            song.artistId = artist;
            song.trackNumber = track;
            const int64_t id = *store->createSong(song).id;
            if (track == 1) {
                store->linkSongToFile(id, file("Music/a.flac"));
                store->linkGenresToSong(id, {"Rock"});
            }
        }
    }

    // Walks a library list to its end, answering the titles of every page.
    std::vector<std::vector<std::string>> walk(test::TestWebSocketClient& client,
                                               pb::LibraryListCategory category, int pageSize) {
        std::vector<std::vector<std::string>> pages;
        std::string cursor;
        for (;;) {
            pb::GetLibraryListRequest request;
            request.set_category(category);
            request.set_page_size(pageSize);
            request.set_cursor(cursor);
            const pb::GetLibraryListResponse page = ask(client, request).getLibraryListResponse();
            EXPECT_EQ(page.error_message(), "");
            std::vector<std::string> names = titles(page.movies());
            for (const auto& show : page.shows()) names.push_back(show.title());
            for (const auto& artist : page.artists()) names.push_back(artist.name());
            pages.push_back(names);
            EXPECT_EQ(page.has_more(), !page.next_cursor().empty());
            if (!page.has_more() || pages.size() > 50) return pages;
            cursor = page.next_cursor();
        }
    }

    std::shared_ptr<DataStore> store;
    std::unique_ptr<test::TestWebSocketClient> owner, kid;
    std::string ownerProfile, kidProfile;
    YouTubeSubscriptionRecord youtube;
    int64_t matrix = 0, kidsFilm = 0, kidsShow = 0, kidsEpisode = 0, adultShow = 0, podcastShow = 0;
    int64_t youtubeEpisode = 0, podcastEpisode = 0, artist = 0, album = 0;
    int counter = 0;
};

TEST_F(CatalogueEndToEndTest, EveryRequestRefusesAClientThatIsNotSignedIn) {
    test::TestWebSocketClient stranger(port, true);
    const auto error = [&](auto request) {
        const MessageEnvelope reply = ask(stranger, request);
        EXPECT_EQ(reply.messageType(), pb::MESSAGE_TYPE_CONTROL_RESPONSE);
        EXPECT_TRUE(reply.isEof());
        return reply;
    };
    pb::LibrarySearchRequest search;
    search.set_query("   ");  // refused for the session before its own check
    const MessageEnvelope refused = error(search);
    EXPECT_EQ(refused.librarySearchResponse().error_message(), "Authentication required");
    EXPECT_EQ(refused.librarySearchResponse().movies_size(), 0);
    EXPECT_EQ(error(pb::GetMovieDetailRequest()).getMovieDetailResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetShowDetailRequest()).getShowDetailResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetEpisodeDetailRequest()).getEpisodeDetailResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetGenreMediaRequest()).getGenreMediaResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetActorMediaRequest()).getActorMediaResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetGenreListsRequest()).getGenreListsResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetLibraryListRequest()).getLibraryListResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetLibraryStatsRequest()).getLibraryStatsResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetAlbumDetailRequest()).getAlbumDetailResponse().error_message(),
              "Authentication required");
    EXPECT_EQ(error(pb::GetArtistDetailRequest()).getArtistDetailResponse().error_message(),
              "Authentication required");
}

TEST_F(CatalogueEndToEndTest, RequestChecksAndUnknownIdentifiers) {
    const auto searchError = [&](const std::string& query) {
        pb::LibrarySearchRequest request;
        request.set_query(query);
        return ask(*owner, request).librarySearchResponse().error_message();
    };
    EXPECT_EQ(searchError(" \n\t"), "Search query cannot be empty");
    pb::GetGenreMediaRequest genre;
    genre.set_genre_name("  \n");
    EXPECT_EQ(ask(*owner, genre).getGenreMediaResponse().error_message(), "Genre name cannot be empty");
    pb::GetActorMediaRequest actor;
    actor.set_actor_name(" ");
    EXPECT_EQ(ask(*owner, actor).getActorMediaResponse().error_message(), "Actor name cannot be empty");
    EXPECT_EQ(ask(*owner, pb::GetAlbumDetailRequest()).getAlbumDetailResponse().error_message(),
              "Invalid album ID");
    EXPECT_EQ(ask(*owner, pb::GetArtistDetailRequest()).getArtistDetailResponse().error_message(),
              "Invalid artist ID");

    for (int64_t id : {int64_t{0}, int64_t{-4}, int64_t{999'999}}) {
        pb::GetMovieDetailRequest movieRequest;
        movieRequest.set_movie_id(id);
        EXPECT_EQ(ask(*owner, movieRequest).getMovieDetailResponse().error_message(), "Movie not found");
        pb::GetShowDetailRequest showRequest;
        showRequest.set_show_id(id);
        EXPECT_EQ(ask(*owner, showRequest).getShowDetailResponse().error_message(), "Show not found");
        pb::GetEpisodeDetailRequest episodeRequest;
        episodeRequest.set_episode_id(id);
        EXPECT_EQ(ask(*owner, episodeRequest).getEpisodeDetailResponse().error_message(),
                  "Episode not found");
    }
    pb::GetAlbumDetailRequest albumRequest;
    albumRequest.set_album_id(-3);
    EXPECT_EQ(ask(*owner, albumRequest).getAlbumDetailResponse().error_message(), "Album not found");
    pb::GetArtistDetailRequest artistRequest;
    artistRequest.set_artist_id(-3);
    EXPECT_EQ(ask(*owner, artistRequest).getArtistDetailResponse().error_message(), "Artist not found");

    // A cursor that does not decode is reported before a missing category.
    for (const std::string& cursor : {std::string("not json"), std::string(R"({"sortTitle":"x"})")}) {
        pb::GetLibraryListRequest list;
        list.set_cursor(cursor);
        EXPECT_EQ(ask(*owner, list).getLibraryListResponse().error_message(), "Invalid pagination cursor");
    }
    pb::GetLibraryListRequest list;
    list.set_category(static_cast<pb::LibraryListCategory>(9));
    EXPECT_EQ(ask(*owner, list).getLibraryListResponse().error_message(), "Library category is required");
}

TEST_F(CatalogueEndToEndTest, MovieDetailForTheOwnerAndTheRestrictedProfile) {
    pb::GetMovieDetailRequest request;
    request.set_movie_id(matrix);
    const MessageEnvelope reply = ask(*owner, request);
    EXPECT_NE(reply.requestID(), ask(*owner, request).requestID());
    const pb::GetMovieDetailResponse detail = reply.getMovieDetailResponse();
    ASSERT_EQ(detail.error_message(), "");
    EXPECT_EQ(detail.title(), "The Matrix");
    EXPECT_EQ(detail.year(), 1999);
    EXPECT_EQ(detail.rating(), "R");
    EXPECT_EQ(detail.rotten_tomatoes_score(), 88);
    EXPECT_EQ(detail.overview(), "A hacker learns the truth.");
    EXPECT_EQ(texts(detail.genres()), (std::vector<std::string>{"Action"}));
    // The cast in the store's order, absent characters and photos as empty texts.
    EXPECT_EQ(texts(detail.cast()), store->getMovieDetail(matrix)->castMemberNames());
    ASSERT_EQ(detail.cast_members_size(), 2);
    const int keanu = detail.cast_members(0).name() == "Keanu Reeves" ? 0 : 1;
    EXPECT_EQ(detail.cast_members(keanu).character(), "Neo");
    EXPECT_EQ(detail.cast_members(keanu).photo_url(), "https://img.example/keanu.jpg");
    EXPECT_EQ(detail.cast_members(1 - keanu).photo_url(), "");
    EXPECT_EQ(detail.cast_members(1 - keanu).character(), "");
    EXPECT_TRUE(detail.trailer_available());
    EXPECT_EQ(detail.file_path(), "/Films/The Matrix (1999)/matrix.mkv");
    ASSERT_EQ(detail.files_size(), 2);
    EXPECT_EQ(detail.files(0).filename(), "The Matrix (1999)");
    EXPECT_EQ(detail.files(0).size_bytes(), 1000);
    EXPECT_EQ(detail.files(1).path(), "/Films/X/alt.mkv");
    EXPECT_EQ(detail.files(1).filename(), "alt");

    EXPECT_EQ(ask(*kid, request).getMovieDetailResponse().error_message(), "Not available for this profile");
    request.set_movie_id(kidsFilm);
    const pb::GetMovieDetailResponse allowed = ask(*kid, request).getMovieDetailResponse();
    EXPECT_EQ(allowed.error_message(), "");
    EXPECT_EQ(allowed.rating(), "PG");
    EXPECT_FALSE(allowed.trailer_available());
}

TEST_F(CatalogueEndToEndTest, SearchReducedForTheRestrictedProfile) {
    const auto search = [&](test::TestWebSocketClient& client, const std::string& query,
                            uint32_t fields = 0) {
        pb::LibrarySearchRequest request;
        request.set_query(query);
        request.set_search_fields(fields);
        const pb::LibrarySearchResponse response = ask(client, request).librarySearchResponse();
        EXPECT_EQ(response.error_message(), "");
        return response;
    };
    const pb::LibrarySearchResponse films = search(*owner, "Film");
    EXPECT_EQ(titles(films.movies()), (std::vector<std::string>{"Kids Film", "No Rating Film"}));
    EXPECT_EQ(titles(search(*kid, "Film").movies()), (std::vector<std::string>{"Kids Film"}));
    EXPECT_EQ(titles(search(*kid, "Film", 2).movies()), std::vector<std::string>{});

    // Genres and actors stay for the kid only with something visible behind them.
    EXPECT_EQ(search(*owner, "Drama").genres_size(), 1);
    EXPECT_EQ(search(*kid, "Drama").genres_size(), 0);
    const pb::LibrarySearchResponse keanu = search(*kid, "Keanu");
    ASSERT_EQ(keanu.actors_size(), 1);
    EXPECT_EQ(keanu.actors(0).photo_url(), "https://img.example/keanu.jpg");
    EXPECT_EQ(search(*owner, "Hugo").actors_size(), 1);
    EXPECT_EQ(search(*kid, "Hugo").actors_size(), 0);

    // Episodes with their paths, and music (a song without a file is not the kid's).
    const pb::LibrarySearchResponse episodes = search(*owner, "Pod One");
    ASSERT_EQ(episodes.episodes_size(), 1);
    EXPECT_EQ(episodes.episodes(0).file_path(), "podcast:" + std::to_string(podcastEpisode));
    EXPECT_EQ(episodes.episodes(0).published_at(), 1'700'000'000);
    const pb::LibrarySearchResponse video = search(*owner, "A Video");
    ASSERT_EQ(video.episodes_size(), 1);
    EXPECT_EQ(video.episodes(0).thumbnail_path(), "youtube:" + std::to_string(youtubeEpisode));
    EXPECT_EQ(video.episodes(0).youtube_video_id(), "dQw4w9WgXcQ");
    EXPECT_EQ(video.episodes(0).youtube_media_type(), "video");
    const pb::LibrarySearchResponse music = search(*owner, "Song");
    EXPECT_EQ(titles(music.songs()), (std::vector<std::string>{"Song A", "Song B"}));
    EXPECT_EQ(music.songs(0).file_path(), "/Films/Music/a.flac");
    EXPECT_EQ(titles(search(*kid, "Song").songs()), (std::vector<std::string>{"Song A"}));
    EXPECT_EQ(search(*owner, "Album One").albums_size(), 1);
}

TEST_F(CatalogueEndToEndTest, LibraryListsPageInSortOrderAndFillPagesForTheRestrictedProfile) {
    std::vector<std::string> batch;
    for (int i = 0; i < 30; ++i) batch.push_back((i < 10 ? "Batch 0" : "Batch ") + std::to_string(i));
    std::vector<std::string> all = batch;
    // "The Matrix" sorts as "Matrix, The".
    all.insert(all.end(), {"Kids Film", "The Matrix", "No Rating Film"});
    const auto pages = walk(*owner, pb::LIBRARY_LIST_CATEGORY_MOVIES, 10);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[3].size(), 3u);
    std::vector<std::string> walked;
    for (const auto& page : pages) walked.insert(walked.end(), page.begin(), page.end());
    EXPECT_EQ(walked, all);

    std::vector<std::string> visible;
    for (int i = 0; i < 30; i += 2) visible.push_back(batch[i]);
    visible.push_back("Kids Film");
    const auto kidPages = walk(*kid, pb::LIBRARY_LIST_CATEGORY_MOVIES, 10);
    ASSERT_EQ(kidPages.size(), 2u);
    std::vector<std::string> kidWalked = kidPages[0];
    kidWalked.insert(kidWalked.end(), kidPages[1].begin(), kidPages[1].end());
    EXPECT_EQ(kidWalked, visible);

    // Page sizes: 0 is 80, below 2 is 1.
    EXPECT_EQ(walk(*owner, pb::LIBRARY_LIST_CATEGORY_MOVIES, 0).front().size(), 33u);
    EXPECT_EQ(walk(*owner, pb::LIBRARY_LIST_CATEGORY_SHOWS, -5).size(), 4u);
    EXPECT_EQ(walk(*kid, pb::LIBRARY_LIST_CATEGORY_SHOWS, 10).front(),
              (std::vector<std::string>{"Kids Show"}));
    EXPECT_EQ(walk(*kid, pb::LIBRARY_LIST_CATEGORY_MUSIC, 10).front(),
              (std::vector<std::string>{"The Band"}));
}

TEST_F(CatalogueEndToEndTest, ShowAndEpisodeDetailsWithVirtualEpisodes) {
    pb::GetShowDetailRequest request;
    request.set_show_id(kidsShow);
    const pb::GetShowDetailResponse kids = ask(*owner, request).getShowDetailResponse();
    ASSERT_EQ(kids.error_message(), "");
    EXPECT_EQ(kids.rating(), "TV-Y");
    ASSERT_EQ(kids.seasons_size(), 2);
    ASSERT_EQ(kids.seasons(0).episodes_size(), 2);
    const pb::ShowEpisodeItem& first = kids.seasons(0).episodes(0);
    EXPECT_EQ(first.file_path(), "/Films/Shows/Kids/s1e1.mkv");
    EXPECT_EQ(first.watch_progress_seconds(), 120);
    EXPECT_EQ(first.published_at(), 0);  // an ordinary episode reports no publication date
    // The kid sees the show, without the owner's progress; the adult show is refused.
    EXPECT_EQ(ask(*kid, request).getShowDetailResponse().seasons(0).episodes(0).watch_progress_seconds(), 0);
    request.set_show_id(adultShow);
    EXPECT_EQ(ask(*kid, request).getShowDetailResponse().error_message(), "Not available for this profile");

    request.set_show_id(*youtube.showID);
    const pb::GetShowDetailResponse channel = ask(*owner, request).getShowDetailResponse();
    ASSERT_EQ(channel.error_message(), "");
    EXPECT_EQ(channel.youtube_subscription_kind(), "channel");
    EXPECT_EQ(channel.youtube_subscription_id(), youtube.id);
    EXPECT_EQ(channel.poster_url(), "youtube-subscription-poster:" + std::to_string(youtube.id) + "#" +
                                        sha256Hex(sha256("https://i.ytimg.com/vi/a/poster.jpg")));
    const pb::ShowEpisodeItem& video = channel.seasons(0).episodes(0);
    EXPECT_EQ(video.file_path(), "youtube:" + std::to_string(youtubeEpisode));
    EXPECT_EQ(video.youtube_video_id(), "dQw4w9WgXcQ");
    EXPECT_EQ(video.published_at(), 1'700'000'000);
    EXPECT_EQ(video.youtube_live_status(), "none");
    EXPECT_FALSE(channel.has_youtube_collection_membership());

    request.set_show_id(podcastShow);
    const pb::GetShowDetailResponse podcast = ask(*owner, request).getShowDetailResponse();
    ASSERT_EQ(podcast.error_message(), "");
    EXPECT_EQ(podcast.podcast_feed_type(), "audio");
    EXPECT_EQ(podcast.poster_url(), "");
    const pb::ShowEpisodeItem& item = podcast.seasons(0).episodes(0);
    EXPECT_EQ(item.file_path(), "podcast:" + std::to_string(podcastEpisode));
    EXPECT_EQ(item.podcast_itunes_season(), 2);
    EXPECT_EQ(item.podcast_itunes_episode(), 5);

    pb::GetEpisodeDetailRequest episode;
    episode.set_episode_id(podcastEpisode);
    const pb::GetEpisodeDetailResponse pod = ask(*owner, episode).getEpisodeDetailResponse();
    ASSERT_EQ(pod.error_message(), "");
    EXPECT_EQ(pod.title(), "Pod One");
    EXPECT_EQ(pod.file_path(), "podcast:" + std::to_string(podcastEpisode));
    EXPECT_EQ(pod.published_at(), 1'700'000'000);
    EXPECT_EQ(pod.podcast_itunes_season(), 2);
    EXPECT_EQ(pod.podcast_feed_type(), "audio");
    EXPECT_EQ(pod.youtube_video_id(), "");
    episode.set_episode_id(kidsEpisode);
    const pb::GetEpisodeDetailResponse ordinary = ask(*kid, episode).getEpisodeDetailResponse();
    ASSERT_EQ(ordinary.error_message(), "");
    EXPECT_EQ(ordinary.file_path(), "/Films/Shows/Kids/s1e1.mkv");
    EXPECT_EQ(ordinary.published_at(), 0);
    EXPECT_EQ(ordinary.season_number(), 1);
}

TEST_F(CatalogueEndToEndTest, GenreAndActorMediaAndGenreLists) {
    const auto genreMedia = [&](test::TestWebSocketClient& client, const std::string& genre, int type) {
        pb::GetGenreMediaRequest request;
        request.set_genre_name(genre);
        request.set_media_type(static_cast<pb::GenreMediaType>(type));
        const pb::GetGenreMediaResponse response = ask(client, request).getGenreMediaResponse();
        EXPECT_EQ(response.error_message(), "");
        return response;
    };
    EXPECT_EQ(titles(genreMedia(*owner, "Action", pb::ALL).movies()),
              (std::vector<std::string>{"Kids Film", "The Matrix"}));
    EXPECT_EQ(titles(genreMedia(*kid, "Action", 7).movies()), (std::vector<std::string>{"Kids Film"}));
    EXPECT_EQ(genreMedia(*owner, "Action", pb::SHOWS).shows_size(), 0);
    const pb::GetGenreMediaResponse family = genreMedia(*kid, "Family", pb::ALL);
    EXPECT_EQ(titles(family.shows()), (std::vector<std::string>{"Kids Show"}));
    EXPECT_EQ(family.shows(0).thumbnail_path(), "/Films/Shows/Kids/s1e1.mkv");
    const pb::GetGenreMediaResponse rock = genreMedia(*kid, "Rock", pb::MUSIC);
    EXPECT_EQ(titles(rock.songs()), (std::vector<std::string>{"Song A"}));
    ASSERT_EQ(rock.artists_size(), 1);
    EXPECT_EQ(rock.artists(0).name(), "The Band");
    ASSERT_EQ(rock.albums_size(), 1);
    EXPECT_EQ(rock.albums(0).year(), 0);
    EXPECT_EQ(genreMedia(*owner, " Action", pb::ALL).movies_size(), 0);  // looked up as sent

    pb::GetActorMediaRequest actor;
    actor.set_actor_name("Keanu Reeves");
    const pb::GetActorMediaResponse ownerKeanu = ask(*owner, actor).getActorMediaResponse();
    EXPECT_EQ(titles(ownerKeanu.movies()), (std::vector<std::string>{"Kids Film", "The Matrix"}));
    EXPECT_EQ(ownerKeanu.photo_url(), "https://img.example/keanu.jpg");
    EXPECT_GT(ownerKeanu.person_id(), 0);
    EXPECT_EQ(titles(ask(*kid, actor).getActorMediaResponse().movies()),
              (std::vector<std::string>{"Kids Film"}));
    actor.set_actor_name("Hugo Weaving");
    const pb::GetActorMediaResponse hidden = ask(*kid, actor).getActorMediaResponse();
    EXPECT_EQ(hidden.movies_size(), 0);
    EXPECT_GT(hidden.person_id(), 0);

    const pb::GetGenreListsResponse ownerLists =
        ask(*owner, pb::GetGenreListsRequest()).getGenreListsResponse();
    EXPECT_EQ(texts(ownerLists.movie_genres()), (std::vector<std::string>{"Action", "Family"}));
    EXPECT_EQ(texts(ownerLists.show_genres()), (std::vector<std::string>{"Drama", "Family"}));
    EXPECT_EQ(texts(ownerLists.music_genres()), (std::vector<std::string>{"Rock"}));
    const pb::GetGenreListsResponse kidLists = ask(*kid, pb::GetGenreListsRequest()).getGenreListsResponse();
    EXPECT_EQ(texts(kidLists.movie_genres()), (std::vector<std::string>{"Action", "Family"}));
    EXPECT_EQ(texts(kidLists.show_genres()), (std::vector<std::string>{"Family"}));
    EXPECT_EQ(texts(kidLists.music_genres()), (std::vector<std::string>{"Rock"}));
}

TEST_F(CatalogueEndToEndTest, AlbumArtistAndStatistics) {
    pb::GetAlbumDetailRequest albumRequest;
    albumRequest.set_album_id(album);
    const pb::GetAlbumDetailResponse detail = ask(*owner, albumRequest).getAlbumDetailResponse();
    ASSERT_EQ(detail.error_message(), "");
    EXPECT_EQ(detail.title(), "Album One");
    EXPECT_EQ(detail.artist_name(), "The Band");
    EXPECT_EQ(detail.year(), 2001);
    ASSERT_EQ(detail.songs_size(), 2);
    EXPECT_EQ(detail.songs(0).file_path(), "/Films/Music/a.flac");
    EXPECT_EQ(detail.songs(0).track_number(), 1);
    EXPECT_EQ(detail.songs(1).file_path(), "");
    EXPECT_EQ(detail.artwork_size(), 0);
    EXPECT_FALSE(detail.artwork_pending());
    EXPECT_EQ(ask(*kid, albumRequest).getAlbumDetailResponse().songs_size(), 1);

    pb::GetArtistDetailRequest artistRequest;
    artistRequest.set_artist_id(artist);
    const pb::GetArtistDetailResponse band = ask(*owner, artistRequest).getArtistDetailResponse();
    ASSERT_EQ(band.error_message(), "");
    EXPECT_EQ(band.name(), "The Band");
    ASSERT_EQ(band.albums_size(), 1);
    EXPECT_EQ(band.albums(0).track_count(), 2);

    const LibraryStats whole = store->getLibraryStats();
    const pb::GetLibraryStatsResponse ownerStats =
        ask(*owner, pb::GetLibraryStatsRequest()).getLibraryStatsResponse();
    EXPECT_EQ(ownerStats.error_message(), "");
    EXPECT_EQ(ownerStats.movie_count(), whole.movieCount);
    EXPECT_EQ(ownerStats.episode_count(), whole.episodeCount);
    EXPECT_EQ(ownerStats.song_count(), 2);
    const pb::GetLibraryStatsResponse kidStats =
        ask(*kid, pb::GetLibraryStatsRequest()).getLibraryStatsResponse();
    EXPECT_EQ(kidStats.movie_count(), 16);
    EXPECT_EQ(kidStats.album_count(), 1);
    EXPECT_EQ(kidStats.song_count(), 1);
}

}  // namespace
}  // namespace quillmoor
