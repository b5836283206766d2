#include <gtest/gtest.h>

#include "CatalogueStoreFixture.h"

namespace quillmoor::testing {
namespace {

using MovieStoreTests = CatalogueStoreTest;
using ShowStoreTests = CatalogueStoreTest;
using EpisodeStoreTests = CatalogueStoreTest;

TEST_F(MovieStoreTests, CreateReadUpdateDelete) {
    Movie created = movie("Alien", 1979, "348");
    ASSERT_TRUE(created.id);
    EXPECT_EQ(created.createdAt, 1000.25);
    auto read = store_->getMovie(*created.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, created);

    Movie changed = created;
    changed.title = "Aliens";
    changed.rating = MovieRating::r;
    changed.manuallyMatched = true;
    changed.updatedAt = 5;
    store_->updateMovie(changed);
    read = store_->getMovie(*created.id);
    EXPECT_EQ(read->title, "Aliens");
    EXPECT_EQ(read->rating, MovieRating::r);
    EXPECT_TRUE(read->manuallyMatched);
    EXPECT_EQ(read->createdAt, 1000.25);
    EXPECT_GT(read->updatedAt, 1000000.0);  // the current time, not the record's
    EXPECT_EQ(std::get<std::string>(rows("SELECT rating FROM movies")[0][0]), "R");

    store_->deleteMovie(*created.id);
    EXPECT_FALSE(store_->getMovie(*created.id));
    EXPECT_NO_THROW(store_->deleteMovie(9999));
}

TEST_F(MovieStoreTests, WriteErrors) {
    Movie noId;
    noId.title = "x";
    try {
        store_->updateMovie(noId);
        FAIL();
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
        EXPECT_EQ(error.message(), "Cannot update movie without ID");
    }
    movie("One", std::nullopt, "603");
    try {
        movie("Two", std::nullopt, "603");
        FAIL();
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
        EXPECT_EQ(error.message().rfind("Failed to create movie: ", 0), 0u);
    }
    EXPECT_EQ(store_->getLibraryStats().movieCount, 1);
    movie("No tmdb 1");
    movie("No tmdb 2");
    EXPECT_EQ(store_->getLibraryStats().movieCount, 3);
    Movie ghost = movie("Ghost");
    ghost.id = 4242;
    EXPECT_NO_THROW(store_->updateMovie(ghost));
}

TEST_F(MovieStoreTests, FindersAndExactTitleYear) {
    Movie noYear = movie("Heat");
    movie("heat", 1995, "949");
    EXPECT_EQ(store_->findMovieByTmdbId("949")->year, 1995);
    EXPECT_FALSE(store_->findMovieByTmdbId("1"));
    EXPECT_EQ(store_->findMovieByExactTitleAndYear("HEAT", std::nullopt)->id, noYear.id);
    EXPECT_EQ(store_->findMovieByExactTitleAndYear("HEAT", 1995)->tmdbId, "949");
    EXPECT_FALSE(store_->findMovieByExactTitleAndYear("Heat ", std::nullopt));
    EXPECT_FALSE(store_->findMovieByExactTitleAndYear("Heat", 1996));
}

TEST_F(MovieStoreTests, SearchMatchesTitleLiterallyAndFiltersGenres) {
    Movie percent = movie("100% Wolf");
    Movie plain = movie("1000 Wolves");
    Movie underscore = movie("a_b");
    movie("axb");
    store_->linkGenresToMovie(*plain.id, {"Drama", "Comedy"});

    auto titles = [](const std::vector<Movie>& movies) {
        std::set<std::string> out;
        for (const auto& m : movies) out.insert(m.title);
        return out;
    };
    EXPECT_EQ(titles(store_->searchMovies(std::string("100%"), std::nullopt, std::nullopt, 10)),
              std::set<std::string>{"100% Wolf"});
    EXPECT_EQ(titles(store_->searchMovies(std::string("a_b"), std::nullopt, std::nullopt, 10)),
              std::set<std::string>{"a_b"});
    EXPECT_EQ(titles(store_->searchMovies(std::string("WOLF"), std::nullopt, std::nullopt, 10)),
              (std::set<std::string>{"100% Wolf"}));
    auto byGenre = store_->searchMovies(std::nullopt, std::nullopt, std::vector<std::string>{"Drama", "Comedy"}, 10);
    ASSERT_EQ(byGenre.size(), 1u);  // two matching genres, one row
    EXPECT_EQ(store_->searchMovies(std::nullopt, std::nullopt, std::vector<std::string>{}, 10).size(), 4u);
    EXPECT_EQ(store_->searchMovies(std::nullopt, std::nullopt, std::nullopt, 2).size(), 2u);
    (void)percent;
    (void)underscore;
}

TEST_F(MovieStoreTests, BackgroundWorkLists) {
    Movie a = movie("A", std::nullopt, "1");
    Movie b = movie("B", std::nullopt, "2");
    Movie unmatched = movie("C");
    Movie manual = movie("D", std::nullopt, "4");
    manual.manuallyMatched = true;
    store_->updateMovie(manual);
    EXPECT_EQ(store_->getMoviesNeedingMetadataRefresh(1, 10).size(), 2u);
    EXPECT_EQ(store_->getUnmatchedMoviesForRematch(1, 10), std::vector<int64_t>{*unmatched.id});
    store_->updateMovieMetadataVersion(*a.id, 1);
    EXPECT_EQ(store_->getMoviesNeedingMetadataRefresh(1, 10).size(), 1u);

    auto page = store_->getMoviesNeedingTrailerBackfill(std::nullopt, 2);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].first, *a.id);
    EXPECT_EQ(store_->getMoviesNeedingTrailerBackfill(page.back().first, 10).size(), 1u);
    store_->setMovieTrailerID(*b.id, "yt");
    EXPECT_EQ(store_->getMoviesNeedingTrailerBackfill(std::nullopt, 10).size(), 2u);
    store_->clearMovieTrailerID(*b.id);
    EXPECT_EQ(store_->getMoviesNeedingTrailerBackfill(std::nullopt, 10).size(), 3u);
}

TEST_F(ShowStoreTests, CreateFindSearchAndRematch) {
    Show lost = show("Lost");
    Show tube = show("Channel");
    tube.youtubeId = "UC1";
    tube.rating = TVRating::tvMA;
    store_->updateShow(tube);
    EXPECT_EQ(store_->findShowByYoutubeId("UC1")->rating, TVRating::tvMA);
    EXPECT_EQ(store_->findShowByExactTitle("LOST")->id, lost.id);
    EXPECT_EQ(store_->searchShows(std::string("os"), 2024, std::nullopt, 10).size(), 1u);
    EXPECT_EQ(store_->searchShows(std::string("os"), std::nullopt, std::nullopt, 10).size(), 1u);
    auto rematch = store_->getUnmatchedShowsForRematch(1, 10);
    ASSERT_EQ(rematch.size(), 1u);
    EXPECT_EQ(rematch[0].second, "Lost");
    Show noId;
    EXPECT_THROW(store_->updateShow(noId), DataStoreError);
    Show duplicate;
    duplicate.title = "Other";
    duplicate.youtubeId = "UC1";
    EXPECT_THROW(store_->createShow(duplicate), DataStoreError);
}

TEST_F(ShowStoreTests, VirtualReadStates) {
    Show channel = show("Channel");
    Show podcast = show("Podcast");
    Show plain = show("Plain");
    addYouTubeSubscription(7, channel.id, false);
    addPodcastSubscription(3, podcast.id);
    Episode shortClip = episode(*channel.id, 2024, 101);
    exec("UPDATE episodes SET youtube_video_id = 'v1', youtube_subscription_id = 7, youtube_media_type = 'short', "
         "published_at = 500 WHERE id = " + std::to_string(*shortClip.id));
    auto states = store_->getShowVirtualReadStates({*channel.id, *channel.id, *podcast.id, *plain.id});
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[*channel.id].hasYouTubeEpisodes);
    EXPECT_FALSE(states[*channel.id].youtubeThumbnailPath);

    Episode video = episode(*channel.id, 2024, 102);
    exec("UPDATE episodes SET youtube_video_id = 'v2', youtube_subscription_id = 7, published_at = 100 WHERE id = " +
         std::to_string(*video.id));
    Episode blankGuid = episode(*podcast.id, 0, 1);
    exec("UPDATE episodes SET podcast_subscription_id = 3, podcast_guid = char(9, 10) WHERE id = " +
         std::to_string(*blankGuid.id));
    Episode pod = episode(*podcast.id, 0, 2);
    exec("UPDATE episodes SET podcast_subscription_id = 3, podcast_guid = 'g' WHERE id = " + std::to_string(*pod.id));
    states = store_->getShowVirtualReadStates({*channel.id, *podcast.id});
    EXPECT_EQ(states[*channel.id].youtubeThumbnailPath, "youtube:" + std::to_string(*video.id));
    EXPECT_EQ(states[*podcast.id].podcastThumbnailPath, "podcast:" + std::to_string(*pod.id));

    // More identifiers than one statement takes are split and merged.
    std::vector<int64_t> many;
    for (int64_t id = 1000; id < 1401; ++id) many.push_back(id);
    many.push_back(*channel.id);
    EXPECT_EQ(store_->getShowVirtualReadStates(many).size(), 1u);
    EXPECT_TRUE(store_->getShowVirtualReadStates({}).empty());
}

TEST_F(EpisodeStoreTests, EffectiveDurationOrderAndAverages) {
    Show s = show("S");
    Episode e1 = episode(*s.id, 2, 1);
    Episode e2 = episode(*s.id, 1, 2);
    MediaFile longer = file("loc", "a.mkv", 1500);
    MediaFile shorter = file("loc", "b.mkv", 1400);
    store_->linkEpisodeToFile(*e1.id, *longer.id);
    store_->linkEpisodeToFile(*e1.id, *shorter.id);
    exec("UPDATE episodes SET duration_seconds = 10 WHERE id = " + std::to_string(*e1.id));
    EXPECT_EQ(store_->getEpisode(*e1.id)->durationSeconds, 1500.0);
    EXPECT_FALSE(store_->getEpisode(*e2.id)->durationSeconds);

    auto list = store_->getEpisodes(*s.id);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, e2.id);  // season 1 before season 2
    EXPECT_EQ(store_->getEpisodeCount(*s.id), 2);
    EXPECT_EQ(store_->getShowId(*e1.id), s.id);
    EXPECT_FALSE(store_->getShowId(999));

    Show t = show("T");
    Episode a = episode(*t.id, 1, 1);
    Episode b = episode(*t.id, 1, 2);
    a.durationSeconds = 2700;
    b.durationSeconds = 2640;
    store_->updateEpisode(a);
    store_->updateEpisode(b);
    Show u = show("U");
    Episode c = episode(*u.id, 1, 1);
    c.durationSeconds = 59;
    store_->updateEpisode(c);
    auto averages = store_->getAverageEpisodeRuntimeBatch({*t.id, *u.id, 12345});
    EXPECT_EQ(averages[*t.id], 44);
    EXPECT_EQ(averages[*u.id], 0);
    EXPECT_EQ(averages.count(12345), 0u);
    EXPECT_TRUE(store_->getAverageEpisodeRuntimeBatch({}).empty());

    Episode noId;
    try {
        store_->updateEpisode(noId);
        FAIL();
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message(), "Cannot update episode without ID");
    }
    store_->deleteEpisode(*e1.id);
    EXPECT_FALSE(store_->getEpisode(*e1.id));
    EXPECT_TRUE(rows("SELECT 1 FROM episode_files WHERE episode_id = " + std::to_string(*e1.id)).empty());
}

TEST(SubscriptionEpisodeNumbering, DatesAndSuffixes) {
    const double march15 = 1710460800 + 3600;  // 2024-03-15 01:00 UTC
    SubscriptionEpisodeNumberingState state;
    state.markOccupied(2024, 315);
    state.markOccupied(2024, 31501);
    EXPECT_EQ(state.nextNumber(march15), (std::pair<int64_t, int64_t>{2024, 31502}));

    SubscriptionEpisodeNumberingState suffixOnly;
    suffixOnly.markOccupied(2024, 31501);
    EXPECT_EQ(suffixOnly.nextNumber(march15).second, 31502);

    SubscriptionEpisodeNumberingState fresh;
    EXPECT_EQ(fresh.nextNumber(march15).second, 315);
    EXPECT_EQ(fresh.nextNumber(march15).second, 31501);

    SubscriptionEpisodeNumberingState dateless;
    dateless.markOccupied(0, 4);
    dateless.markOccupied(0, 9);
    EXPECT_EQ(dateless.nextNumber(std::nullopt), (std::pair<int64_t, int64_t>{0, 10}));
    EXPECT_EQ(dateless.nextNumber(std::nullopt).second, 11);

    SubscriptionEpisodeNumberingState feed;
    feed.markOccupied(1, 5);
    EXPECT_FALSE(feed.claim(1, 5));
    EXPECT_TRUE(feed.claim(1, 6));
    // 2023-12-31 23:30 at UTC-5 is already 2024 at UTC.
    EXPECT_EQ(utcYearMonthDay(1704061800 + 5 * 3600)->year, 2024);
}

TEST_F(EpisodeStoreTests, NumberingStateLoadsStoredEpisodes) {
    Show s = show("S");
    episode(*s.id, 2024, 315);
    episode(*s.id, 2024, 31501);
    auto state = store_->loadEpisodeNumberingState(*s.id);
    EXPECT_EQ(state.nextNumber(1710460800.0).second, 31502);
}

}  // namespace
}  // namespace quillmoor::testing
