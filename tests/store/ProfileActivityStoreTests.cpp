#include <gtest/gtest.h>

#include "store/ProfileMusicStoreFixture.h"

namespace quillmoor::testing {
namespace {

class ProfileActivityStoreTests : public ProfileMusicStoreTest {
  protected:
    void SetUp() override {
        ProfileMusicStoreTest::SetUp();
        profile("p");
        profile("q");
    }

    std::vector<std::pair<int64_t, int64_t>> itemOrder(int64_t playlistID) {
        std::vector<std::pair<int64_t, int64_t>> order;
        for (const auto& item : store_->getPlaylistItems(playlistID, "p"))
            order.emplace_back(item.itemID, item.sortOrder);
        return order;
    }
};

TEST_F(ProfileActivityStoreTests, CreateListUpdateAndFavorites) {
    auto list = store_->createPlaylist("p", "Road trip", "audio", std::string(""));
    EXPECT_GT(list.id, 0);
    EXPECT_FALSE(list.iconName);
    EXPECT_EQ(list.itemCount, 0);
    EXPECT_EQ(scalar("SELECT icon_name IS NULL FROM playlists WHERE id = ?", {list.id}), 1);

    auto favorites = store_->getOrCreateFavoritesPlaylist("p");
    EXPECT_EQ(favorites.name, "Favorites");
    EXPECT_EQ(favorites.type, "favorites");
    EXPECT_EQ(favorites.iconName, "heart.fill");
    EXPECT_EQ(store_->getOrCreateFavoritesPlaylist("p").id, favorites.id);
    try {
        store_->createPlaylist("p", "Second", "favorites", std::nullopt);
        ADD_FAILURE() << "expected the favorites index to refuse a second one";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message().rfind("Failed to create playlist: ", 0), 0u);
    }

    exec("UPDATE playlists SET created_at = 1 WHERE id = " + std::to_string(favorites.id));
    store_->addPlaylistItem(list.id, "p", "movie", 1);
    auto lists = store_->getPlaylists("p");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].id, favorites.id);
    EXPECT_EQ(lists[1].itemCount, 1);
    EXPECT_TRUE(store_->getPlaylists("q").empty());

    EXPECT_TRUE(store_->updatePlaylist(list.id, "p", "Renamed", std::string("")));
    EXPECT_FALSE(store_->updatePlaylist(list.id, "q", "Stolen", std::nullopt));
    auto renamed = store_->getPlaylists("p")[1];
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_EQ(renamed.iconName, "");

    EXPECT_TRUE(store_->deletePlaylist(favorites.id, "p"));
    EXPECT_NE(store_->getOrCreateFavoritesPlaylist("p").id, favorites.id);
}

TEST_F(ProfileActivityStoreTests, ItemsGoToTheEndAndKeepGapsUntilReordered) {
    auto list = store_->createPlaylist("p", "List", "video", std::nullopt);
    EXPECT_TRUE(store_->addPlaylistItem(list.id, "p", "movie", 10));
    EXPECT_TRUE(store_->addPlaylistItem(list.id, "p", "movie", 20));
    EXPECT_TRUE(store_->addPlaylistItem(list.id, "p", "movie", 30));
    EXPECT_FALSE(store_->addPlaylistItem(list.id, "p", "movie", 20));
    EXPECT_TRUE(store_->addPlaylistItem(list.id, "p", "show", 20));
    EXPECT_TRUE(store_->removePlaylistItem(list.id, "p", "movie", 20));
    EXPECT_FALSE(store_->removePlaylistItem(list.id, "p", "movie", 20));
    EXPECT_TRUE(store_->addPlaylistItem(list.id, "p", "movie", 40));
    EXPECT_EQ(itemOrder(list.id),
              (std::vector<std::pair<int64_t, int64_t>>{{10, 1}, {30, 3}, {20, 4}, {40, 5}}));

    // Another profile cannot touch the playlist.
    EXPECT_FALSE(store_->addPlaylistItem(list.id, "q", "movie", 99));
    EXPECT_FALSE(store_->removePlaylistItem(list.id, "q", "movie", 10));
    EXPECT_TRUE(store_->getPlaylistItems(list.id, "q").empty());
    EXPECT_FALSE(store_->reorderPlaylistItems(list.id, "q", {}));
    EXPECT_FALSE(store_->deletePlaylist(list.id, "q"));
    EXPECT_EQ(store_->getPlaylistItems(list.id, "p").size(), 4u);
}

TEST_F(ProfileActivityStoreTests, ReorderPutsRequestedItemsFirstAndNumbersDensely) {
    auto list = store_->createPlaylist("p", "List", "video", std::nullopt);
    auto other = store_->createPlaylist("p", "Other", "video", std::nullopt);
    for (int64_t id : {1, 2, 3}) store_->addPlaylistItem(list.id, "p", "movie", id);
    store_->addPlaylistItem(other.id, "p", "movie", 9);
    auto rowIds = [&](int64_t playlistID) {
        std::vector<int64_t> ids;
        for (const auto& item : store_->getPlaylistItems(playlistID, "p")) ids.push_back(item.id);
        return ids;
    };
    auto ids = rowIds(list.id);  // a, b, c
    int64_t foreignRow = rowIds(other.id).front();
    exec("UPDATE playlists SET updated_at = 5 WHERE id = " + std::to_string(list.id));

    EXPECT_TRUE(store_->reorderPlaylistItems(list.id, "p", {ids[2], foreignRow, ids[0], ids[2]}));
    EXPECT_EQ(itemOrder(list.id), (std::vector<std::pair<int64_t, int64_t>>{{3, 1}, {1, 2}, {2, 3}}));
    EXPECT_GT(scalar("SELECT updated_at > 5 FROM playlists WHERE id = ?", {list.id}), 0);
    EXPECT_EQ(itemOrder(other.id), (std::vector<std::pair<int64_t, int64_t>>{{9, 1}}));

    // An empty request closes gaps in the current order.
    store_->removePlaylistItem(list.id, "p", "movie", 1);
    EXPECT_TRUE(store_->reorderPlaylistItems(list.id, "p", {}));
    EXPECT_EQ(itemOrder(list.id), (std::vector<std::pair<int64_t, int64_t>>{{3, 1}, {2, 2}}));
}

TEST_F(ProfileActivityStoreTests, ItemsCarryTitlesAndFileKeys) {
    auto m = movie("Heat", 1995);
    auto noFile = movie("Lost");
    auto s = show("Show");
    exec("UPDATE shows SET poster_url = 'https://img/show.jpg' WHERE id = " + std::to_string(*s.id));
    auto e = episode(*s.id, 2, 3, "Ep");
    auto a = artist("Band");
    auto al = album(*a.id, "Record");
    auto so = song(al, "Track");
    auto movieFile = file("loc", "/movies/heat.mkv");
    store_->linkMovieToFile(*m.id, *movieFile.id);
    auto trackFile = songFile(so, "/music/track.flac");

    auto list = store_->createPlaylist("p", "Mixed", "video", std::nullopt);
    for (auto [type, id] : std::vector<std::pair<std::string, int64_t>>{{"movie", *m.id},
                                                                        {"movie", *noFile.id},
                                                                        {"episode", *e.id},
                                                                        {"album", *al.id},
                                                                        {"song", *so.id},
                                                                        {"artist", *a.id},
                                                                        {"song", 9999}}) {
        store_->addPlaylistItem(list.id, "p", type, id);
    }
    auto items = store_->getPlaylistItems(list.id, "p");
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].title, "Heat");
    EXPECT_EQ(items[0].year, 1995);
    ASSERT_TRUE(items[0].thumbnailKey);
    EXPECT_EQ(items[0].thumbnailKey->path, "/movies/heat.mkv");
    EXPECT_EQ(items[0].thumbnailKey->locationId, "loc");
    EXPECT_FALSE(items[1].thumbnailKey);
    EXPECT_EQ(items[2].title, "Ep");
    EXPECT_EQ(items[2].showTitle, "Show");
    EXPECT_EQ(items[2].seasonNumber, 2);
    EXPECT_EQ(items[2].posterUrl, "https://img/show.jpg");
    EXPECT_FALSE(items[2].thumbnailKey);
    EXPECT_EQ(items[3].title, "Record");
    EXPECT_EQ(items[3].artistName, "");  // the artist name is resolved for artist and song items only
    ASSERT_TRUE(items[3].posterKey);
    EXPECT_EQ(items[3].posterKey->path, trackFile.path);
    EXPECT_EQ(items[4].albumTitle, "Record");
    EXPECT_EQ(items[4].artistName, "Band");
    EXPECT_EQ(items[4].thumbnailKey->path, trackFile.path);
    EXPECT_EQ(items[5].title, "Band");
    // An item whose catalogue entry is gone stays, without title or keys.
    EXPECT_EQ(items[6].title, "");
    EXPECT_FALSE(items[6].thumbnailKey);

    auto containing = store_->getItemPlaylists("p", "album", *al.id);
    ASSERT_EQ(containing.size(), 1u);
    EXPECT_EQ(containing[0].id, list.id);
    EXPECT_EQ(containing[0].itemCount, 7);
    EXPECT_TRUE(store_->getItemPlaylists("q", "album", *al.id).empty());
}

TEST_F(ProfileActivityStoreTests, DeletingAPlaylistUpdatesChannelsLeftWithoutSources) {
    auto only = store_->createPlaylist("p", "Only", "audio", std::nullopt);
    auto second = store_->createPlaylist("p", "Second", "audio", std::nullopt);
    store_->addPlaylistItem(only.id, "p", "song", 1);
    exec(
        "INSERT INTO channels (id, name, sort_order, created_at, updated_at) VALUES "
        "('lonely', 'A', 'Playlist Order', 1, 1), ('fed', 'B', 'Playlist Order', 1, 1)");
    exec(
        "INSERT INTO channel_playlist_sources (channel_id, profile_id, playlist_id) VALUES ('lonely', 'p', " +
        std::to_string(only.id) + "), ('fed', 'p', " + std::to_string(only.id) + "), ('fed', 'p', " +
        std::to_string(second.id) + ")");
    EXPECT_TRUE(store_->deletePlaylist(only.id, "p"));
    EXPECT_FALSE(store_->deletePlaylist(only.id, "p"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM playlist_items"), 0);
    auto orders = rows("SELECT id, sort_order, updated_at FROM channels ORDER BY id");
    EXPECT_EQ(readText(orders[0].at(1)), "Playlist Order");  // fed: still has a source
    EXPECT_EQ(readText(orders[1].at(1)), "Random");          // lonely: no source left
    EXPECT_GT(sqliteDouble(orders[1].at(2)).value_or(0), 1);
}

// ---------------------------------------------------------------------------------------------
// Watch statistics.

TEST_F(ProfileActivityStoreTests, WatchStatsAddUpPerMediaType) {
    EXPECT_FALSE(store_->getWatchStats("p"));
    store_->incrementWatchStats("p", "music", 212.5);
    auto first = store_->getWatchStats("p");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->songsListened, 1);
    EXPECT_EQ(first->songTimeSeconds, 212.5);
    EXPECT_EQ(first->moviesWatched, 0);
    EXPECT_EQ(first->episodeTimeSeconds, 0);

    store_->incrementWatchStats("p", "music", 100);
    store_->incrementWatchStats("p", "movie", 7200);
    store_->incrementWatchStats("p", "show", 1500);
    store_->incrementWatchStats("p", "Movie", 1);
    store_->incrementWatchStats("p", "episode", 1);
    auto stats = *store_->getWatchStats("p");
    EXPECT_EQ(stats.songsListened, 2);
    EXPECT_EQ(stats.songTimeSeconds, 312.5);
    EXPECT_EQ(stats.moviesWatched, 1);
    EXPECT_EQ(stats.movieTimeSeconds, 7200);
    EXPECT_EQ(stats.episodesWatched, 1);
    EXPECT_EQ(stats.episodeTimeSeconds, 1500);

    try {
        store_->incrementWatchStats("ghost", "movie", 1);
        ADD_FAILURE() << "expected the foreign key to refuse";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message().rfind("Failed to increment watch stats: ", 0), 0u);
    }
}

TEST_F(ProfileActivityStoreTests, MediaTypeOfAPlayedFile) {
    EXPECT_FALSE(store_->getMediaTypeForFile("p", "/a.mkv"));
    store_->upsertPlayHistory("p", "/a.mkv", "show", 0, {});
    EXPECT_EQ(store_->getMediaTypeForFile("p", "/a.mkv"), "show");
    EXPECT_FALSE(store_->getMediaTypeForFile("q", "/a.mkv"));
}

// ---------------------------------------------------------------------------------------------
// Search history.

std::vector<std::string> queries(const std::vector<SearchHistoryRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.mode + ":" + record.query);
    return out;
}

TEST_F(ProfileActivityStoreTests, SearchHistoryKeepsCallOrderAndMovesRepeatsToTheFront) {
    auto history = store_->recordSearchHistory("p", {{"library", "a"}, {"library", "b"}, {"files", "c"}});
    EXPECT_EQ(queries(history), (std::vector<std::string>{"files:c", "library:b", "library:a"}));
    EXPECT_NEAR(history[0].searchedAt - history[2].searchedAt, 0.000002, 1e-7);

    history = store_->recordSearchHistory("p", {{"library", "a"}, {"files", "a"}});
    EXPECT_EQ(queries(history), (std::vector<std::string>{"files:a", "library:a", "files:c", "library:b"}));

    // Trimmed; blank queries, empty modes and over-long queries are dropped silently.
    history = store_->recordSearchHistory("p", {{"library", "  dune \n"},
                                                {"library", "   "},
                                                {"", "x"},
                                                {"library", std::string(513, 'x')},
                                                {"library", std::string(512, 'y')}});
    EXPECT_EQ(history[0].query, std::string(512, 'y'));
    EXPECT_EQ(history[1].query, "dune");
    EXPECT_EQ(history.size(), 6u);
    auto unchanged = store_->recordSearchHistory("p", {{"library", " "}});
    EXPECT_EQ(queries(unchanged), queries(history));
}

TEST_F(ProfileActivityStoreTests, SearchHistoryHoldsTwentyFiveEntriesPerProfile) {
    for (int i = 0; i < 30; ++i) {
        store_->recordSearchHistory("p", {{i % 2 ? "files" : "library", "q" + std::to_string(i)}});
    }
    store_->recordSearchHistory("q", {{"library", "other"}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM profile_search_history WHERE profile_id = 'p'"), 25);
    auto history = store_->getSearchHistory("p");
    ASSERT_EQ(history.size(), 25u);
    EXPECT_EQ(history.front().query, "q29");
    EXPECT_EQ(history.back().query, "q5");

    // Equal times: the higher id first.
    exec("UPDATE profile_search_history SET searched_at = 7 WHERE profile_id = 'p'");
    auto tied = store_->getSearchHistory("p");
    EXPECT_EQ(tied.front().query, "q29");
}

TEST_F(ProfileActivityStoreTests, ClearingSearchHistoryByModeAndQuery) {
    store_->recordSearchHistory("p", {{"library", "Dune"}, {"library", "alien"}, {"files", "mkv"}});
    // Exact comparison: other letter case or surrounding blanks remove nothing.
    EXPECT_EQ(store_->clearSearchHistory("p", std::string("library"), std::string("dune")).size(), 3u);
    EXPECT_EQ(store_->clearSearchHistory("p", std::string("library"), std::string(" Dune")).size(), 3u);
    EXPECT_EQ(queries(store_->clearSearchHistory("p", std::string("library"), std::string("Dune"))),
              (std::vector<std::string>{"files:mkv", "library:alien"}));
    EXPECT_EQ(queries(store_->clearSearchHistory("p", std::string("library"), std::nullopt)),
              std::vector<std::string>{"files:mkv"});
    EXPECT_TRUE(store_->clearSearchHistory("p", std::nullopt, std::string("mkv")).empty());

    try {
        store_->recordSearchHistory("ghost", {{"library", "x"}});
        ADD_FAILURE() << "expected the foreign key to refuse";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message().rfind("Failed to record search history: ", 0), 0u);
    }
}

}  // namespace
}  // namespace quillmoor::testing
