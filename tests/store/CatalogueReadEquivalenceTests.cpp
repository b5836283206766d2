// The catalogue reads served through the auxiliary indexes and search tables answer exactly what
// the plain reads answer. The reference for search is the same store on a copy of the library with
// the auxiliary objects dropped (every search then scans); the reference for list pages and
// recently added is the SQL those reads ran before the indexes existed, kept here.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "store/AuxiliarySchema.h"
#include "store/CatalogueStoreFixture.h"

namespace quillmoor::testing {
namespace {

const char* const kWords[] = {"Matrix",   "Alien", "Café",    "CAFÉ",  "café",  "Échappée",
                              "echappee", "Night", "Golden",  "River", "Ocean", "Straße",
                              "Naïve",    "Zoë",   "Episode", "Io",    "ox",    "Über"};

class CatalogueReadEquivalenceTest : public CatalogueStoreTest {
  protected:
    void SetUp() override {
        CatalogueStoreTest::SetUp();
        generate();
        // The reference: the same library without the auxiliary objects.
        std::string copy = (folder_ / "plain.db").string();
        fetchAllRows("VACUUM INTO ?", {copy}, *raw_);
        plain_ = std::make_unique<SQLiteDataStore>(copy);
        plain_->initialize();
        plainRaw_ = std::make_unique<SQLite::Database>(copy, SQLite::OPEN_READWRITE);
        dropAuxiliarySchema(*plainRaw_);
    }

    void TearDown() override {
        plainRaw_.reset();
        plain_.reset();
        CatalogueStoreTest::TearDown();
    }

    std::string title(std::mt19937& random) {
        static const char* const articles[] = {"", "The ", "A ", "an ", "THE ", ""};
        std::string out = articles[random() % 6];
        int words = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < words; ++i) {
            if (i > 0) out += ' ';
            out += kWords[random() % std::size(kWords)];
        }
        if (random() % 3 != 0) out += " " + std::to_string(random() % 20);
        return out;
    }

    // Movies, shows with plain, YouTube (shorts hidden from discovery) and podcast episodes,
    // people, genres and music; every creation time differs, so no order depends on a tie.
    void generate() {
        std::mt19937 random(20261217);
        std::vector<int64_t> times(4000);
        std::iota(times.begin(), times.end(), 1000);
        std::shuffle(times.begin(), times.end(), random);
        size_t nextTime = 0;
        auto time = [&] { return times.at(nextTime++) * 10; };
        auto insert = [&](const std::string& sql, const std::vector<SQLValue>& values) { rows(sql, values); };
        exec("BEGIN");
        for (int m = 1; m <= 300; ++m) {
            std::string t = m % 25 == 0 ? "The Matrix" : title(random);
            int64_t created = time();
            insert(
                "INSERT INTO movies (id, title, year, overview, metadata_version, manually_matched, "
                "created_at, "
                "updated_at) VALUES (?, ?, ?, ?, 1, 0, ?, ?)",
                {int64_t{m}, t, int64_t{1990 + m % 30}, "An overview of " + title(random), created, created});
        }
        int64_t episodeId = 0;
        for (int s = 1; s <= 36; ++s) {
            int64_t created = time();
            insert(
                "INSERT INTO shows (id, title, overview, metadata_version, manually_matched, created_at, "
                "updated_at) VALUES (?, ?, ?, 1, 0, ?, ?)",
                {int64_t{s}, s % 9 == 0 ? std::string("the office") : title(random),
                 s % 2 ? SQLValue{title(random)} : SQLValue{}, created, created});
            for (int e = 1; e <= 14; ++e) {
                ++episodeId;
                int64_t at = time();
                insert(
                    "INSERT INTO episodes (id, show_id, season_number, episode_number, title, overview, "
                    "created_at, "
                    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {episodeId, int64_t{s}, int64_t{1 + (e - 1) / 7}, int64_t{e},
                     "Episode " + std::to_string(e) + " " + title(random),
                     "Episode overview " + title(random), at, at});
                if (s == 1) {
                    insert(
                        "UPDATE episodes SET youtube_video_id = ?, youtube_subscription_id = 1, "
                        "youtube_media_type = ? WHERE id = ?",
                        {"v" + std::to_string(e), std::string(e % 3 == 0 ? "short" : "video"), episodeId});
                } else if (s == 2) {
                    insert("UPDATE episodes SET podcast_subscription_id = 1, podcast_guid = ? WHERE id = ?",
                           {"g" + std::to_string(e), episodeId});
                }
            }
        }
        addYouTubeSubscription(1, 1, false, static_cast<double>(time()));
        addPodcastSubscription(1, 2, static_cast<double>(time()));
        for (int p = 1; p <= 60; ++p) {
            insert("INSERT INTO people (id, name) VALUES (?, ?)", {int64_t{p}, title(random)});
            insert(
                "INSERT INTO movie_people (movie_id, person_id, role, character_name, cast_order) VALUES (?, "
                "?, "
                "'cast', 'Role', 0)",
                {int64_t{1 + p % 300}, int64_t{p}});
        }
        for (int g = 1; g <= 8; ++g)
            insert("INSERT INTO genres (id, name) VALUES (?, ?)", {int64_t{g}, title(random)});
        for (int a = 1; a <= 20; ++a) {
            insert("INSERT INTO artists (id, name, created_at, updated_at) VALUES (?, ?, 1, 1)",
                   {int64_t{a}, title(random) + " " + std::to_string(a)});
        }
        int64_t songId = 0;
        for (int al = 1; al <= 40; ++al) {
            int64_t created = time();
            insert("INSERT INTO albums (id, title, artist_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                   {int64_t{al}, title(random) + " " + std::to_string(al), int64_t{1 + al % 20}, created,
                    created});
            for (int n = 1; n <= 6; ++n) {
                // Some songs arrive with their album, others well after it.
                int64_t at = n % 2 ? created + n : time();
                insert(
                    "INSERT INTO songs (id, title, album_id, artist_id, track_number, created_at, "
                    "updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {++songId, title(random), int64_t{al}, int64_t{1 + al % 20}, int64_t{n}, at, at});
            }
        }
        exec("COMMIT");
    }

    std::unique_ptr<SQLiteDataStore> plain_;
    std::unique_ptr<SQLite::Database> plainRaw_;
};

template <class Item, class Id>
std::vector<int64_t> ids(const std::vector<Item>& items, Id&& id) {
    std::vector<int64_t> out;
    for (const auto& item : items) out.push_back(id(item).value_or(-1));
    return out;
}

TEST_F(CatalogueReadEquivalenceTest, SearchAnswersWhatTheScanAnswers) {
    const char* queries[] = {"matrix",
                             "MATRIX",
                             "café",
                             "cafe",
                             "CAFÉ",
                             "échappée",
                             "ECHAPPEE",
                             "strasse",
                             "straße",
                             "naive",
                             "zoe",
                             "atri",
                             "ver",
                             "episode",
                             "episode 1",
                             "1 episode",
                             "golden river",
                             "river golden",
                             "night ocean alien",
                             "m",
                             "io",
                             "o",
                             "ox",
                             "io matrix",
                             "the",
                             "the office",
                             "office",
                             "zzz",
                             "uber",
                             "overview",
                             "2",
                             "12",
                             "1999",
                             "a b c",
                             "%",
                             "_",
                             "ep_sode",
                             "gold%"};
    for (const char* text : queries) {
        for (int64_t limit : {int64_t{3}, int64_t{50}}) {
            SCOPED_TRACE(std::string(text) + " limit " + std::to_string(limit));
            auto indexed = store_->searchLibrary(text, 31, limit);
            auto scanned = plain_->searchLibrary(text, 31, limit);
            auto movieId = [](const MovieListItem& item) { return item.movie.id; };
            auto showId = [](const ShowListItem& item) { return item.show.id; };
            auto episodeId = [](const EpisodeSearchHit& hit) { return hit.episode.id; };
            EXPECT_EQ(ids(indexed.movies, movieId), ids(scanned.movies, movieId));
            EXPECT_EQ(ids(indexed.shows, showId), ids(scanned.shows, showId));
            EXPECT_EQ(ids(indexed.episodes, episodeId), ids(scanned.episodes, episodeId));
            EXPECT_EQ(indexed.genres, scanned.genres);
            std::vector<std::string> indexedActors, scannedActors;
            for (const auto& actor : indexed.actors) indexedActors.push_back(actor.name);
            for (const auto& actor : scanned.actors) scannedActors.push_back(actor.name);
            EXPECT_EQ(indexedActors, scannedActors);

            auto indexedMusic = store_->searchMusic(text, limit);
            auto scannedMusic = plain_->searchMusic(text, limit);
            auto artistId = [](const Artist& artist) { return artist.id; };
            auto albumId = [](const MusicAlbumSearchHit& hit) { return hit.album.id; };
            auto songId = [](const MusicSongSearchHit& hit) { return hit.song.id; };
            EXPECT_EQ(ids(indexedMusic.artists, artistId), ids(scannedMusic.artists, artistId));
            EXPECT_EQ(ids(indexedMusic.albums, albumId), ids(scannedMusic.albums, albumId));
            EXPECT_EQ(ids(indexedMusic.songs, songId), ids(scannedMusic.songs, songId));
        }
    }
    // The table finds episodes beyond one page and something through each kind of token.
    EXPECT_GT(store_->searchLibrary("episode", 31, 500).episodes.size(), 400u);
    EXPECT_FALSE(store_->searchLibrary("atri", 31, 50).movies.empty());
    EXPECT_FALSE(store_->searchLibrary("io", 31, 50).movies.empty());
    EXPECT_FALSE(store_->searchLibrary("zoe", 31, 50).actors.empty());
}

// The list page query before the sort-key index: ids of one page after the cursor.
std::vector<int64_t> referencePage(SQLite::Database& db, const std::string& table, const std::string& column,
                                   const std::optional<LibraryPageCursor>& after, int64_t size) {
    std::string key = "article_sort_key(x." + column + ")";
    std::string sql = "SELECT x.id FROM " + table + " x";
    std::vector<SQLValue> bindings;
    if (after) {
        sql += " WHERE ( " + key + " COLLATE NOCASE > ? OR ( " + key + " COLLATE NOCASE = ? AND x.id > ? ) )";
        bindings = {after->sortTitle, after->sortTitle, after->id};
    }
    sql += " ORDER BY " + key + " COLLATE NOCASE, x.id LIMIT ?";
    bindings.push_back(size);
    std::vector<int64_t> out;
    for (const auto& row : fetchAllRows(sql, bindings, db)) out.push_back(readInt64(row.at(0)).value_or(-1));
    return out;
}

TEST_F(CatalogueReadEquivalenceTest, ListPagesWalkToTheEndInTheOrderOfTheUnindexedQuery) {
    auto walk = [&](const std::string& table, const std::string& column, auto&& page, auto&& itemId) {
        SCOPED_TRACE(table);
        std::optional<LibraryPageCursor> cursor;
        size_t seen = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            auto result = page(cursor);
            auto expected = referencePage(*raw_, table, column, cursor, 8);
            std::vector<int64_t> actual;
            for (const auto& item : result.items) actual.push_back(itemId(item));
            EXPECT_EQ(actual, std::vector<int64_t>(expected.begin(),
                                                   expected.begin() + std::min<size_t>(7, expected.size())));
            EXPECT_EQ(result.nextCursor.has_value(), expected.size() > 7);
            seen += actual.size();
            if (!result.nextCursor) break;
            cursor = result.nextCursor;
        }
        return seen;
    };
    EXPECT_EQ(walk(
                  "movies", "title", [&](auto c) { return store_->getMovieListPage(c, 7); },
                  [](const MovieListItem& item) { return item.movie.id.value_or(-1); }),
              300u);
    EXPECT_EQ(walk(
                  "shows", "title", [&](auto c) { return store_->getShowListPage(c, 7); },
                  [](const ShowListItem& item) { return item.show.id.value_or(-1); }),
              36u);
    EXPECT_EQ(walk(
                  "artists", "name", [&](auto c) { return store_->getArtistListPage(c, 7); },
                  [](const Artist& artist) { return artist.id.value_or(-1); }),
              20u);
}

// The recently-added query before the per-branch limits: (type, id, time) of one page.
std::vector<std::tuple<std::string, int64_t, double>> referenceRecentlyAdded(
    SQLite::Database& db, const std::optional<RecentlyAddedCursor>& cursor, int64_t size,
    const std::string& category) {
    auto keyset = [&](const std::string& a) {
        return cursor ? "AND (" + a + ".created_at < ? OR (" + a + ".created_at = ? AND " + a + ".id < ?))"
                      : std::string();
    };
    std::vector<std::string> branches;
    bool all = category == "all";
    if (all || category == "movies") {
        branches.push_back(
            "SELECT 'movie' AS item_type, m.id AS item_id, m.created_at AS created_at FROM movies m "
            "WHERE 1=1 " +
            keyset("m"));
    }
    if (all || category == "shows") {
        branches.push_back(
            "SELECT 'show' AS item_type, recent_show.id AS item_id, recent_show.created_at AS created_at "
            "FROM (SELECT s.id AS id, MAX(s.created_at, "
            "COALESCE(latest_episode.created_at, 0), COALESCE(latest_youtube.created_at, 0), "
            "COALESCE(latest_podcast.created_at, 0)) AS created_at FROM shows s LEFT JOIN (SELECT show_id, "
            "MAX(created_at) AS created_at FROM episodes WHERE show_id IS NOT NULL AND " +
            shortsVisibleInDiscoveryPredicate() +
            " GROUP BY show_id) latest_episode ON latest_episode.show_id = s.id LEFT JOIN (SELECT show_id, "
            "MAX(created_at) AS created_at FROM youtube_subscriptions WHERE show_id IS NOT NULL GROUP BY "
            "show_id) "
            "latest_youtube ON latest_youtube.show_id = s.id LEFT JOIN (SELECT show_id, MAX(created_at) AS "
            "created_at FROM podcast_subscriptions WHERE show_id IS NOT NULL GROUP BY show_id) "
            "latest_podcast ON "
            "latest_podcast.show_id = s.id) recent_show WHERE 1=1 " +
            keyset("recent_show"));
    }
    if (all || category == "music") {
        branches.push_back(
            "SELECT 'album' AS item_type, al.id AS item_id, al.created_at AS created_at FROM albums al LEFT "
            "JOIN artists ar ON al.artist_id "
            "= ar.id WHERE 1=1 " +
            keyset("al"));
        branches.push_back(
            "SELECT 'song', sn.id, sn.created_at FROM songs sn JOIN albums al ON sn.album_id = al.id "
            "LEFT JOIN artists ar ON al.artist_id = ar.id WHERE (sn.created_at - al.created_at) > 300 " +
            keyset("sn"));
    }
    std::string sql;
    std::vector<SQLValue> bindings;
    for (size_t i = 0; i < branches.size(); ++i) {
        if (i > 0) sql += " UNION ALL ";
        sql += branches[i];
        if (cursor) bindings.insert(bindings.end(), {cursor->createdAt, cursor->createdAt, cursor->itemId});
    }
    bindings.push_back(size);
    std::vector<std::tuple<std::string, int64_t, double>> out;
    for (const auto& row : fetchAllRows(
             "SELECT * FROM (" + sql + ") ORDER BY created_at DESC, item_id DESC LIMIT ?", bindings, db)) {
        out.emplace_back(readText(row.at(0)).value_or(""), readInt64(row.at(1)).value_or(-1),
                         sqliteDouble(row.at(2)).value_or(0));
    }
    return out;
}

TEST_F(CatalogueReadEquivalenceTest, RecentlyAddedPagesFollowTheUnlimitedUnionAcrossKinds) {
    // Episodes and subscriptions newer than their show move it up; a hidden short does not.
    exec("UPDATE episodes SET created_at = 990000 WHERE id = 3");    // a short of show 1: hidden
    exec("UPDATE episodes SET created_at = 980000 WHERE id = 100");  // a plain episode of show 8
    exec("UPDATE podcast_subscriptions SET created_at = 970000");    // show 2
    for (const char* category : {"all", "movies", "shows", "music"}) {
        for (int64_t size : {int64_t{1}, int64_t{6}, int64_t{50}}) {
            SCOPED_TRACE(std::string(category) + " page " + std::to_string(size));
            std::optional<RecentlyAddedCursor> cursor;
            size_t total = 0;
            std::set<std::string> kinds;
            for (int guard = 0; guard < 1000; ++guard) {
                auto page = store_->getRecentlyAdded(cursor, size, category);
                auto expected = referenceRecentlyAdded(*raw_, cursor, size, category);
                std::vector<std::tuple<std::string, int64_t, double>> actual;
                for (const auto& record : page) {
                    actual.emplace_back(record.itemType, record.itemId, record.createdAt);
                    kinds.insert(record.itemType);
                }
                ASSERT_EQ(actual, expected) << "after " << total << " rows";
                total += page.size();
                if (page.empty()) break;
                cursor = RecentlyAddedCursor{page.back().createdAt, page.back().itemId};
            }
            if (std::string(category) == "all") {
                EXPECT_EQ(kinds, (std::set<std::string>{"movie", "show", "album", "song"}));
            }
            if (std::string(category) == "shows" && size == 50) {
                auto first = store_->getRecentlyAdded(std::nullopt, 2, "shows");
                ASSERT_EQ(first.size(), 2u);
                EXPECT_EQ(first[0].itemId, 8);
                EXPECT_EQ(first[1].itemId, 2);
            }
        }
    }
    EXPECT_TRUE(store_->getRecentlyAdded(std::nullopt, 0, "all").empty());
    EXPECT_EQ(store_->getRecentlyAdded(std::nullopt, -1, "shows").size(), 36u);
}

}  // namespace
}  // namespace quillmoor::testing
