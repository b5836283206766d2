#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "CatalogueStoreFixture.h"

namespace quillmoor::testing {
namespace {

using SearchStoreTests = CatalogueStoreTest;
using ListPageStoreTests = CatalogueStoreTest;
using DetailStoreTests = CatalogueStoreTest;
using RecentlyAddedStoreTests = CatalogueStoreTest;
using StatsStoreTests = CatalogueStoreTest;

std::vector<std::string> movieTitles(const LibrarySearchResults& results) {
    std::vector<std::string> titles;
    for (const auto& item : results.movies) titles.push_back(item.movie.title);
    return titles;
}

TEST(LibrarySearchTokens, FoldingSplittingAndConditions) {
    EXPECT_EQ(normalizedSearchTokens("Émile  the   the"), (std::vector<std::string>{"emile", "the"}));
    EXPECT_EQ(normalizedSearchTokens("Star\nWars"), std::vector<std::string>{"starwars"});
    EXPECT_TRUE(normalizedSearchTokens("  ?!").empty());
    auto condition = searchCondition("e.title", {"a", "b"});
    EXPECT_EQ(condition.text,
              "normalize_search(e.title) LIKE ? ESCAPE '\\' AND normalize_search(e.title) LIKE ? ESCAPE '\\'");
    EXPECT_EQ(condition.bindings, (std::vector<SQLValue>{std::string("%a%"), std::string("%b%")}));
}

TEST_F(SearchStoreTests, MatchesFoldedTokensAndSortsWithoutArticles) {
    movie("The Matrix Reloaded", 2003);
    movie("Alien", 1979);
    movie("The Abyss", 1989);
    movie("A Beautiful Mind", 2001);
    movie("Café Émile", 1999);
    Movie overview = movie("Quiet", 2010);
    overview.overview = "An émile story";
    store_->updateMovie(overview);

    EXPECT_EQ(movieTitles(store_->searchLibrary("matrix the", 31, 50)),
              std::vector<std::string>{"The Matrix Reloaded"});
    EXPECT_EQ(movieTitles(store_->searchLibrary("EMILE", 1, 50)), std::vector<std::string>{"Café Émile"});
    EXPECT_EQ(movieTitles(store_->searchLibrary("émile", 3, 50)),
              (std::vector<std::string>{"Café Émile", "Quiet"}));  // title match, then overview match
    auto sorted = movieTitles(store_->searchLibrary("a", 1, 50));
    EXPECT_EQ(sorted, (std::vector<std::string>{"The Abyss", "Alien", "A Beautiful Mind", "Café Émile",
                                                "The Matrix Reloaded"}));
}

TEST_F(SearchStoreTests, PunctuationIsNotAWildcard) {
    movie("100% Wolf");
    movie("Wolf");
    EXPECT_TRUE(movieTitles(store_->searchLibrary("%", 31, 50)).empty());
    EXPECT_TRUE(movieTitles(store_->searchLibrary("_", 31, 50)).empty());
    EXPECT_EQ(movieTitles(store_->searchLibrary("100%", 31, 50)), std::vector<std::string>{"100% Wolf"});
    EXPECT_TRUE(store_->searchLibrary("  ", 31, 50).movies.empty());
    EXPECT_TRUE(store_->searchLibrary("wolf", 0, 50).movies.empty());
}

TEST_F(SearchStoreTests, TooManyWordsIsAClearError) {
    std::string query;
    for (int i = 0; i < 40; ++i) query += "w" + std::to_string(i) + " ";
    try {
        store_->searchLibrary(query, 31, 50);
        FAIL();
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
    }
}

TEST_F(SearchStoreTests, YearGroupAndDeduplication) {
    movie("1999", 2000);
    movie("Party", 1999);
    Movie both = movie("1999 Again", 1999);
    auto results = store_->searchLibrary("1999", 1 | 16, 50);
    EXPECT_EQ(results.movies.size(), 3u);
    EXPECT_EQ(store_->searchLibrary("01999", 16, 50).movies.size(), 0u);
    movie("Ancient", 199);
    EXPECT_EQ(movieTitles(store_->searchLibrary("+199", 16, 50)), std::vector<std::string>{"Ancient"});
    (void)both;
}

TEST_F(SearchStoreTests, EpisodesShowsGenresAndPeople) {
    Show lost = show("Lost");
    Episode pilot = episode(*lost.id, 1, 1, std::string("Pilot"));
    Show series = show("Series");
    Episode ordinary = episode(*series.id, 1, 1, std::string("Pilot Light"));
    ordinary.overview = "A hidden treasure";
    store_->updateEpisode(ordinary);
    Show channel = show("Channel");
    addYouTubeSubscription(7, channel.id, false);
    Episode clip = episode(*channel.id, 2024, 1, std::string("Pilot short"));
    exec("UPDATE episodes SET youtube_video_id = 'v', youtube_subscription_id = 7, youtube_media_type = 'short' "
         "WHERE id = " + std::to_string(*clip.id));
    store_->linkGenresToShow(*lost.id, {"Pilot Drama"});
    store_->linkPeopleToShow(*lost.id, {{"Pilot Person", {}, std::string("http://p"), {}, {}, {}}}, "cast");
    store_->getOrCreatePerson("Pilot Unlinked", std::nullopt, std::nullopt, std::nullopt);

    auto results = store_->searchLibrary("pilot", 31, 50);
    ASSERT_EQ(results.episodes.size(), 2u);  // the hidden Short is left out
    EXPECT_EQ(results.episodes[0].showTitle, "Lost");
    EXPECT_EQ(results.episodes[1].episode.id, ordinary.id);
    EXPECT_TRUE(results.shows.empty());      // an ordinary series comes in only through an overview
    EXPECT_EQ(results.genres, std::vector<std::string>{"Pilot Drama"});
    ASSERT_EQ(results.actors.size(), 1u);
    EXPECT_EQ(results.actors[0].photoUrl, "http://p");

    auto treasure = store_->searchLibrary("treasure", 2, 50);
    ASSERT_EQ(treasure.shows.size(), 1u);
    EXPECT_EQ(treasure.shows[0].show.id, series.id);
    EXPECT_EQ(treasure.episodes.size(), 1u);
    (void)pilot;
}

TEST_F(SearchStoreTests, ThumbnailKeysComeFromTheFirstFile) {
    Movie m = movie("Thumb");
    MediaFile first = file("loc", "a.mkv");
    MediaFile second = file("loc", "b.mkv");
    store_->linkMovieToFile(*m.id, *second.id);
    store_->linkMovieToFile(*m.id, *first.id);
    auto results = store_->searchLibrary("thumb", 1, 50);
    ASSERT_EQ(results.movies.size(), 1u);
    ASSERT_TRUE(results.movies[0].thumbnailKey);
    EXPECT_EQ(results.movies[0].thumbnailKey->path, "a.mkv");
}

TEST_F(ListPageStoreTests, KeysetPagingNeitherSkipsNorRepeats) {
    std::vector<std::string> titles{"The Matrix", "the matrix", "Mary Poppins", "Memento", "A Bug's Life",
                                    "alien", "Zorro", "An Affair", "Matrix", "Birds"};
    for (int round = 0; round < 3; ++round) {
        for (const auto& title : titles) movie(title + (round ? " " + std::to_string(round) : std::string()));
    }
    std::vector<int64_t> seen;
    std::vector<std::string> order;
    std::optional<LibraryPageCursor> cursor;
    int pages = 0;
    do {
        auto page = store_->getMovieListPage(cursor, 4);
        for (const auto& item : page.items) {
            seen.push_back(*item.movie.id);
            order.push_back(text::sortTitle(item.movie.title));
        }
        cursor = page.nextCursor;
        ++pages;
    } while (cursor && pages < 100);
    EXPECT_EQ(seen.size(), 30u);
    EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), 30u);
    for (size_t i = 1; i < order.size(); ++i) {
        std::string a = order[i - 1], b = order[i];
        for (auto* s : {&a, &b})
            for (auto& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_LE(a, b) << order[i - 1] << " / " << order[i];
    }
    EXPECT_EQ(store_->getMovieListPage(std::nullopt, 0).items.size(), 1u);
    EXPECT_EQ(store_->getMovieListPage(std::nullopt, 1000).items.size(), 30u);
}

TEST_F(ListPageStoreTests, ExactPageAndCursorLeadsToTwin) {
    Movie first = movie("The Matrix");
    Movie twin = movie("the matrix");
    auto page = store_->getMovieListPage(std::nullopt, 2);
    EXPECT_EQ(page.items.size(), 2u);
    EXPECT_FALSE(page.nextCursor);
    page = store_->getMovieListPage(std::nullopt, 1);
    ASSERT_TRUE(page.nextCursor);
    EXPECT_EQ(page.items[0].movie.id, first.id);
    EXPECT_EQ(page.nextCursor->sortTitle, "Matrix, The");
    auto next = store_->getMovieListPage(page.nextCursor, 1);
    ASSERT_EQ(next.items.size(), 1u);
    EXPECT_EQ(next.items[0].movie.id, twin.id);
    EXPECT_FALSE(next.nextCursor);
    EXPECT_TRUE(store_->getShowListPage(page.nextCursor, 10).items.empty());
    EXPECT_TRUE(store_->getArtistListPage(std::nullopt, 10).items.empty());
}

TEST_F(DetailStoreTests, DetailsBringGenresCastFilesAndSeasons) {
    EXPECT_FALSE(store_->getMovieDetail(1));
    Movie m = movie("M");
    store_->linkGenresToMovie(*m.id, {"Drama"});
    store_->linkPeopleToMovie(*m.id, {{"Actor", std::string("Role"), {}, {}, {}, 1}}, "cast");
    MediaFile f = file("loc", "m.mkv");
    store_->linkMovieToFile(*m.id, *f.id);
    auto detail = store_->getMovieDetail(*m.id);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->genres, std::vector<std::string>{"Drama"});
    ASSERT_EQ(detail->castMembers.size(), 1u);
    EXPECT_EQ(detail->castMembers[0].character, "Role");
    ASSERT_EQ(detail->files.size(), 1u);

    Show s = show("S");
    episode(*s.id, 2, 1);
    Episode special = episode(*s.id, 0, 1);
    Episode one = episode(*s.id, 1, 1);
    MediaFile high = file("loc", "e2.mkv");
    MediaFile low = file("loc", "e1.mkv");
    store_->linkEpisodeToFile(*one.id, *low.id);
    store_->linkEpisodeToFile(*one.id, *high.id);
    auto showDetail = store_->getShowDetail(*s.id);
    ASSERT_TRUE(showDetail);
    ASSERT_EQ(showDetail->seasons.size(), 3u);
    EXPECT_EQ(showDetail->seasons[0].seasonNumber, 0);
    EXPECT_EQ(showDetail->seasons[0].episodes[0].episode.id, special.id);
    EXPECT_EQ(showDetail->seasons[1].episodes[0].fileKey->path, "e2.mkv");  // lower file id
    EXPECT_EQ(store_->getEpisodeDetail(*one.id)->fileKey->path, "e2.mkv");
    EXPECT_FALSE(store_->getEpisodeDetail(*special.id)->fileKey);
    EXPECT_TRUE(store_->getShowDetail(*show("Empty").id)->seasons.empty());
}

TEST_F(DetailStoreTests, MediaByGenreAndActor) {
    for (const char* title : {"alien", "Zorro", "Brazil"}) {
        Movie m = movie(title);
        store_->linkGenresToMovie(*m.id, {"Drama"});
        store_->linkPeopleToMovie(*m.id, {{"Star", {}, {}, {}, {}, {}}}, "cast");
        store_->linkPeopleToMovie(*m.id, {{"Star", {}, {}, {}, {}, {}}}, "producer");
    }
    auto byGenre = store_->getMoviesByGenre("Drama");
    ASSERT_EQ(byGenre.size(), 3u);
    EXPECT_EQ(byGenre[0].movie.title, "Brazil");  // byte order: upper case first
    EXPECT_EQ(byGenre[2].movie.title, "alien");
    EXPECT_TRUE(store_->getMoviesByGenre("drama").empty());
    EXPECT_TRUE(store_->getMoviesByGenre("Drama ").empty());
    EXPECT_EQ(store_->getMoviesByActor("Star").size(), 3u);
    EXPECT_FALSE(byGenre[0].thumbnailKey);
}

// A generated catalogue with tied titles, genres spread over every title, few titles, or only the
// last titles in order, and a person linked twice to the same titles: the genre and person lists
// and their identifier reads answer what one join of the links, sorted by title then identifier,
// answers, whichever way the store walks to them.
TEST_F(DetailStoreTests, MediaByGenreAndActorMatchTheJoinedLinks) {
    const char* words[] = {"Zebra", "apple", "Moon", "moon", "River", "Ärger"};
    {
        SQLite::Transaction transaction(db());
        for (const char* genre : {"Wide", "Narrow", "Late", "Unused"})
            fetchAllRows("INSERT INTO genres (name) VALUES (?)", {std::string(genre)}, db());
        fetchAllRows("INSERT INTO people (name) VALUES ('Star'), ('Extra')", {}, db());
        for (int64_t m = 1; m <= 3000; ++m) {
            const std::string title = std::string(words[(m * 7) % 6]) + " " + std::to_string(m % 50);
            fetchAllRows(
                "INSERT INTO movies (title, metadata_version, manually_matched, created_at, updated_at) "
                "VALUES (?, 1, 0, 1, 1)",
                {title}, db());
            auto link = [&](const char* table, const char* columns, const std::vector<SQLValue>& values) {
                fetchAllRows(std::string("INSERT INTO ") + table + " (" + columns + ") VALUES (?, ?" +
                                 (values.size() == 3 ? ", ?)" : ")"),
                             values, db());
            };
            if (m % 2 == 0) link("movie_genres", "movie_id, genre_id", {m, int64_t{1}});
            if (m % 75 == 0) link("movie_genres", "movie_id, genre_id", {m, int64_t{2}});
            if (title[0] == 'Z') link("movie_genres", "movie_id, genre_id", {m, int64_t{3}});
            if (m % 3 == 0) {
                link("movie_people", "movie_id, person_id, role", {m, int64_t{1}, std::string("cast")});
                link("movie_people", "movie_id, person_id, role", {m, int64_t{1}, std::string("producer")});
            }
            if (m % 500 == 0)
                link("movie_people", "movie_id, person_id, role", {m, int64_t{2}, std::string("cast")});
        }
        for (int64_t s = 1; s <= 300; ++s) {
            fetchAllRows(
                "INSERT INTO shows (title, metadata_version, manually_matched, created_at, updated_at) "
                "VALUES (?, 1, 0, 1, 1)",
                {std::string(words[s % 6]) + " " + std::to_string(s % 7)}, db());
            if (s % 3 != 0)
                fetchAllRows("INSERT INTO show_genres (show_id, genre_id) VALUES (?, 1)", {s}, db());
            if (s % 40 == 0)
                fetchAllRows("INSERT INTO show_genres (show_id, genre_id) VALUES (?, 2)", {s}, db());
            if (s % 2 == 0)
                fetchAllRows("INSERT INTO show_people (show_id, person_id, role) VALUES (?, 1, 'cast')", {s},
                             db());
        }
        transaction.commit();
    }
    auto joined = [&](const char* items, const char* links, const char* itemColumn, const char* keys,
                      const char* keyColumn, const std::string& name, int64_t limit) {
        std::vector<int64_t> ids;
        for (const auto& row :
             rows(std::string("SELECT DISTINCT t.id, t.title FROM ") + items + " t JOIN " + links +
                      " l ON l." + itemColumn + " = t.id JOIN " + keys + " k ON k.id = l." + keyColumn +
                      " WHERE k.name = ? ORDER BY t.title, t.id LIMIT ?",
                  {name, limit}))
            ids.push_back(*sqliteInt64(row.at(0)));
        return ids;
    };
    auto movieIds = [](const std::vector<MovieListItem>& items) {
        std::vector<int64_t> ids;
        for (const auto& item : items) ids.push_back(*item.movie.id);
        return ids;
    };
    auto showIds = [](const std::vector<ShowListItem>& items) {
        std::vector<int64_t> ids;
        for (const auto& item : items) ids.push_back(*item.show.id);
        return ids;
    };
    for (const std::string genre : {"Wide", "Narrow", "Late", "Unused", "Missing"}) {
        SCOPED_TRACE(genre);
        const auto movies = joined("movies", "movie_genres", "movie_id", "genres", "genre_id", genre, 200);
        const auto shows = joined("shows", "show_genres", "show_id", "genres", "genre_id", genre, 200);
        EXPECT_EQ(movieIds(store_->getMoviesByGenre(genre)), movies);
        EXPECT_EQ(showIds(store_->getShowsByGenre(genre)), shows);
        for (int64_t limit : {1, 8, 200, 500}) {
            const size_t count = static_cast<size_t>(std::min<int64_t>(limit, 200));
            auto prefix = [&](const std::vector<int64_t>& ids) {
                return std::vector<int64_t>(ids.begin(), ids.begin() + std::min(ids.size(), count));
            };
            EXPECT_EQ(store_->getMovieIdsByGenre(genre, limit), prefix(movies));
            EXPECT_EQ(store_->getShowIdsByGenre(genre, limit), prefix(shows));
        }
    }
    for (const std::string person : {"Star", "Extra", "Nobody"}) {
        SCOPED_TRACE(person);
        const auto movies = joined("movies", "movie_people", "movie_id", "people", "person_id", person, 200);
        const auto shows = joined("shows", "show_people", "show_id", "people", "person_id", person, 200);
        EXPECT_EQ(movieIds(store_->getMoviesByActor(person)), movies);
        EXPECT_EQ(showIds(store_->getShowsByActor(person)), shows);
        EXPECT_EQ(store_->getMovieIdsByActor(person, 200), movies);
        EXPECT_EQ(store_->getShowIdsByActor(person, 8),
                  std::vector<int64_t>(shows.begin(), shows.begin() + std::min<size_t>(shows.size(), 8)));
    }
    EXPECT_EQ(joined("movies", "movie_genres", "movie_id", "genres", "genre_id", "Wide", 200).size(), 200u);
    EXPECT_TRUE(store_->getMovieIdsByGenre("Wide", 0).empty());
}

TEST_F(RecentlyAddedStoreTests, PagesNewestFirstWithThumbnails) {
    EXPECT_TRUE(store_->getRecentlyAdded(std::nullopt, 10, "all").empty());
    EXPECT_TRUE(store_->getRecentlyAdded(std::nullopt, 10, "Movies").empty());
    for (int i = 0; i < 3; ++i) {
        Movie m;
        m.title = "M" + std::to_string(i);
        m.createdAt = 500;
        store_->createMovie(m);
    }
    auto first = store_->getRecentlyAdded(std::nullopt, 2, "movies");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].itemId, 3);
    EXPECT_EQ(first[1].itemId, 2);
    EXPECT_FALSE(first[0].thumbnailKey);
    EXPECT_EQ(first[0].year, 0);
    auto second = store_->getRecentlyAdded(RecentlyAddedCursor{500, 2}, 2, "movies");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].itemId, 1);

    Show tube = show("Tube");
    addYouTubeSubscription(7, tube.id);
    Episode video = episode(*tube.id, 2024, 1);
    exec("UPDATE episodes SET youtube_video_id = 'v', youtube_subscription_id = 7, created_at = 900 WHERE id = " +
         std::to_string(*video.id));
    auto all = store_->getRecentlyAdded(std::nullopt, 10, "all");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].itemType, "show");
    EXPECT_EQ(all[0].createdAt, 1000);
    EXPECT_EQ(all[0].thumbnailPath, "youtube:" + std::to_string(*video.id));
    EXPECT_FALSE(all[0].thumbnailKey);
}

TEST_F(RecentlyAddedStoreTests, MusicBranchesAndSongsByGenre) {
    exec("INSERT INTO artists (id, name, created_at, updated_at) VALUES (1, 'Band', 0, 0), (2, 'Guest', 0, 0)");
    exec("INSERT INTO albums (id, title, artist_id, year, art_url, created_at, updated_at) "
         "VALUES (1, 'Record', 1, 1999, 'https://art', 1000, 1000)");
    exec("INSERT INTO songs (id, title, album_id, artist_id, track_number, created_at, updated_at) VALUES "
         "(1, 'Early', 1, 1, 2, 1300, 1300), (2, 'Late', 1, 2, 1, 1301, 1301)");
    MediaFile one = file("music", "1.flac");
    MediaFile two = file("music", "2.flac");
    MediaFile three = file("music", "2b.flac");
    exec("INSERT INTO song_files (song_id, file_id) VALUES (1, " + std::to_string(*one.id) + "), (2, " +
         std::to_string(*two.id) + "), (2, " + std::to_string(*three.id) + ")");
    auto music = store_->getRecentlyAdded(std::nullopt, 10, "music");
    ASSERT_EQ(music.size(), 2u);  // the album and the song added 301 seconds after it
    EXPECT_EQ(music[0].itemType, "song");
    EXPECT_EQ(music[0].title, "Late");
    EXPECT_EQ(music[0].subtitle, "Band");  // the album's artist
    EXPECT_EQ(music[0].posterUrl, "https://art");
    EXPECT_EQ(music[1].itemType, "album");
    EXPECT_EQ(music[1].year, 1999);
    EXPECT_EQ(music[1].thumbnailKey->path, "2.flac");  // first song in track order

    store_->linkGenresToSong(1, {"Jazz"});
    store_->linkGenresToSong(2, {"Jazz"});
    auto songs = store_->getSongsByGenre("Jazz");
    EXPECT_EQ(songs.size(), 3u);  // one element per linked file
    auto albums = store_->getAlbumsByGenre("Jazz");
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].artistName, "Band");
    EXPECT_EQ(store_->getArtistsByGenre("Jazz").size(), 2u);
    auto artists = store_->getArtistListPage(std::nullopt, 1);
    ASSERT_EQ(artists.items.size(), 1u);
    EXPECT_EQ(artists.items[0].name, "Band");
    EXPECT_TRUE(artists.nextCursor);
}

TEST_F(StatsStoreTests, CountsAndIntroDetectionData) {
    EXPECT_TRUE(store_->isEmpty());
    Show s = show("S");
    EXPECT_TRUE(store_->isEmpty());
    std::vector<Episode> episodes;
    for (int i = 1; i <= 3; ++i) {
        Episode e = episode(*s.id, 1, i);
        e.durationSeconds = i == 3 ? 300 : 1200;
        store_->updateEpisode(e);
        episodes.push_back(e);
    }
    Episode second = episode(*s.id, 2, 1);
    second.durationSeconds = 1200;
    store_->updateEpisode(second);
    EXPECT_FALSE(store_->isEmpty());
    EXPECT_EQ(store_->getLibraryStats().episodeCount, 4);
    EXPECT_EQ(store_->getIntroDetectionStats().pending, 3);

    auto work = store_->getSeasonsNeedingIntroAnalysis(2, 10, std::nullopt);
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[0].episodeIds, (std::vector<int64_t>{*episodes[0].id, *episodes[1].id}));
    EXPECT_EQ(store_->getSeasonsNeedingIntroAnalysis(2, 1, std::nullopt).size(), 1u);
    auto after = store_->getSeasonsNeedingIntroAnalysis(2, 10, IntroSeasonCursor{*s.id, 1});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].seasonNumber, 2);

    store_->saveEpisodeFingerprint(*episodes[0].id, {1, 2}, 2);
    store_->saveEpisodeFingerprint(*episodes[0].id, {3}, 2);
    EXPECT_EQ(store_->loadEpisodeFingerprint(*episodes[0].id)->fingerprint, std::vector<uint8_t>{3});
    EXPECT_FALSE(store_->loadEpisodeFingerprint(*episodes[1].id));
    EXPECT_THROW(store_->saveEpisodeFingerprint(4242, {1}, 2), DataStoreError);

    store_->updateEpisodeIntroBoundaries(*episodes[0].id, IntroDetectionStatus::analyzedHasIntro, 10.0, 70.0);
    auto boundaries = store_->getEpisodeIntroBoundaries(*episodes[0].id);
    EXPECT_EQ(boundaries->status, IntroDetectionStatus::analyzedHasIntro);
    EXPECT_EQ(boundaries->introEndSeconds, 70.0);
    exec("UPDATE episodes SET intro_detection_status = 9 WHERE id = " + std::to_string(*episodes[1].id));
    EXPECT_EQ(store_->getEpisodeIntroBoundaries(*episodes[1].id)->status, IntroDetectionStatus::pending);
    EXPECT_FALSE(store_->getEpisodeIntroBoundaries(4242));

    EXPECT_EQ(store_->incrementEpisodeAnalysisAttempts(*episodes[0].id), 1);
    EXPECT_EQ(store_->incrementEpisodeAnalysisAttempts(*episodes[0].id), 2);
    store_->resetEpisodeAnalysisAttempts(*episodes[0].id);
    EXPECT_EQ(store_->incrementEpisodeAnalysisAttempts(*episodes[0].id), 1);
    try {
        store_->incrementEpisodeAnalysisAttempts(42);
        FAIL();
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message(), "episode 42 not found");
    }
}

}  // namespace
}  // namespace quillmoor::testing
