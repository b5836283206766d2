#include <gtest/gtest.h>

#include "store/ProfileMusicStoreFixture.h"
#include "store/ProfilePasscodeKeychainStore.h"

namespace quillmoor::testing {
namespace {

class ProfileMergeStoreTest : public ProfileMusicStoreTest {
  protected:
    void SetUp() override {
        ProfileMusicStoreTest::SetUp();
        profile("SRC", "Source");
        profile("DST", "Destination");
    }
    void played(const std::string& profileID, const std::string& path, double offset, double playedAt) {
        rows(
            "INSERT INTO play_history (profile_id, media_type, file_path, offset_seconds, played_at) "
            "VALUES (?, 'movie', ?, ?, ?)",
            {profileID, path, offset, playedAt});
    }
    // (offset, played_at) of a history row, or (-1, -1).
    std::pair<double, double> history(const std::string& profileID, const std::string& path) {
        const auto found = rows(
            "SELECT offset_seconds, played_at FROM play_history WHERE profile_id = ? AND "
            "file_path = ?",
            {profileID, path});
        if (found.empty()) return {-1, -1};
        return {*sqliteDouble(found[0][0]), *sqliteDouble(found[0][1])};
    }
    void favorite(int64_t playlistID, int64_t itemID, int64_t position) {
        rows(
            "INSERT INTO playlist_items (playlist_id, item_type, item_id, sort_order, added_at) "
            "VALUES (?, 'movie', ?, ?, 1)",
            {playlistID, itemID, position});
    }
    void searched(const std::string& profileID, const std::string& query, double at) {
        rows(
            "INSERT INTO profile_search_history (profile_id, mode, query, searched_at) VALUES (?, 'all', ?, "
            "?)",
            {profileID, query, at});
    }
};

TEST_F(ProfileMergeStoreTest, RefusesSameAndMissingProfiles) {
    EXPECT_EQ(storeError([&] { store_->mergeProfile("SRC", "SRC"); }).message(),
              "Cannot merge a profile into itself");
    EXPECT_EQ(storeError([&] { store_->mergeProfile("NONE", "DST"); }).message(),
              "Source profile not found: NONE");
    EXPECT_EQ(storeError([&] { store_->mergeProfile("SRC", "NONE"); }).message(),
              "Destination profile not found: NONE");
    EXPECT_TRUE(store_->getProfile("SRC"));
}

TEST_F(ProfileMergeStoreTest, HistoryKeepsTheLaterResumeStateAndMovesTheRest) {
    played("SRC", "/newer-in-source", 50, 200);
    played("DST", "/newer-in-source", 10, 100);
    played("SRC", "/same-time", 70, 100);
    played("DST", "/same-time", 20, 100);
    played("SRC", "/only-source", 5, 50);
    // The same album under other paths: the destination's entry stays even though it is older.
    const int64_t albumID = *album(*artist("Band").id, "Record").id;
    for (const auto& [profileID, path, at] :
         {std::tuple{"SRC", "/src/01.flac", 900.0}, {"DST", "/dst/01.flac", 1.0}}) {
        rows(
            "INSERT INTO play_history (profile_id, media_type, file_path, played_at, album_id) VALUES (?, "
            "'music', "
            "?, ?, ?)",
            {std::string(profileID), std::string(path), at, albumID});
    }
    store_->setPasscode("SRC", "1234");

    store_->mergeProfile("SRC", "DST");

    EXPECT_EQ(history("DST", "/newer-in-source"), std::make_pair(50.0, 200.0));
    EXPECT_EQ(history("DST", "/same-time"), std::make_pair(20.0, 100.0));
    EXPECT_EQ(history("DST", "/only-source"), std::make_pair(5.0, 50.0));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM play_history WHERE profile_id = 'SRC'"), 0);
    EXPECT_EQ(history("DST", "/src/01.flac").first, -1);
    EXPECT_EQ(history("DST", "/dst/01.flac").second, 1.0);
    EXPECT_FALSE(store_->getProfile("SRC"));
    EXPECT_FALSE(store_->verifyPasscode("SRC", "1234"));
}

TEST_F(ProfileMergeStoreTest, FavouritesJoinAfterTheDestinationsItemsAndOtherPlaylistsChangeOwner) {
    const int64_t source = store_->getOrCreateFavoritesPlaylist("SRC").id;
    const int64_t destination = store_->getOrCreateFavoritesPlaylist("DST").id;
    favorite(destination, 1, 1);
    favorite(destination, 2, 2);
    favorite(source, 2, 1);  // already in the destination: its position stays a gap
    favorite(source, 3, 2);
    const int64_t mix = store_->createPlaylist("SRC", "Mix", "custom", std::nullopt).id;
    // Channel A drew from both favourites, B from the source's only, C from the source's other playlist.
    for (const char* channel : {"A", "B", "C"}) {
        rows("INSERT INTO channels (id, name, created_at, updated_at) VALUES (?, ?, 1, 1)",
             {std::string(channel), std::string(channel)});
    }
    const auto drawsFrom = [&](const char* channel, const char* owner, int64_t playlist) {
        rows("INSERT INTO channel_playlist_sources (channel_id, profile_id, playlist_id) VALUES (?, ?, ?)",
             {std::string(channel), std::string(owner), playlist});
    };
    drawsFrom("A", "SRC", source);
    drawsFrom("A", "DST", destination);
    drawsFrom("B", "SRC", source);
    drawsFrom("C", "SRC", mix);

    store_->mergeProfile("SRC", "DST");

    const auto items =
        rows("SELECT item_id, sort_order FROM playlist_items WHERE playlist_id = ? ORDER BY sort_order",
             {destination});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(*sqliteInt64(items[2][0]), 3);
    EXPECT_EQ(*sqliteInt64(items[2][1]), 4);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM playlists WHERE id = ?", {source}), 0);
    EXPECT_EQ(rows("SELECT profile_id FROM playlists WHERE id = ?", {mix})[0][0],
              SQLValue(std::string("DST")));
    const auto sources = rows(
        "SELECT channel_id || ':' || profile_id || ':' || playlist_id FROM channel_playlist_sources ORDER BY "
        "1");
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(readText(sources[0][0]), "A:DST:" + std::to_string(destination));
    EXPECT_EQ(readText(sources[1][0]), "B:DST:" + std::to_string(destination));
    EXPECT_EQ(readText(sources[2][0]), "C:DST:" + std::to_string(mix));
}

TEST_F(ProfileMergeStoreTest, OnlyTheSourcesFavouritesChangeOwnerWhole) {
    const int64_t source = store_->getOrCreateFavoritesPlaylist("SRC").id;
    favorite(source, 9, 1);
    store_->mergeProfile("SRC", "DST");
    EXPECT_EQ(store_->getOrCreateFavoritesPlaylist("DST").id, source);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM playlist_items WHERE playlist_id = ?", {source}), 1);
}

TEST_F(ProfileMergeStoreTest, StatisticsAreSummedAndSearchesKeepTheNewerTime) {
    store_->incrementWatchStats("SRC", "movie", 60);
    store_->incrementWatchStats("SRC", "movie", 60);
    for (int i = 0; i < 3; ++i) store_->incrementWatchStats("DST", "movie", 10);
    searched("SRC", "both", 300);
    searched("DST", "both", 100);
    for (int i = 0; i < 30; ++i) searched("DST", "old " + std::to_string(i), 10 + i);

    store_->mergeProfile("SRC", "DST");

    const auto stats = store_->getWatchStats("DST");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->moviesWatched, 5);
    EXPECT_DOUBLE_EQ(stats->movieTimeSeconds, 150);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM profile_search_history WHERE profile_id = 'DST'"), 25);
    EXPECT_EQ(scalar("SELECT CAST(searched_at AS INTEGER) FROM profile_search_history WHERE query = 'both'"),
              300);
}

TEST_F(ProfileMergeStoreTest, AFailingStepRollsEverythingBack) {
    played("SRC", "/film", 5, 50);
    searched("SRC", "q", 1);
    exec(
        "CREATE TRIGGER refuse_move BEFORE UPDATE ON profile_search_history BEGIN SELECT RAISE(ABORT, "
        "'refused'); "
        "END");

    const DataStoreError error = storeError([&] { store_->mergeProfile("SRC", "DST"); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
    EXPECT_EQ(error.message().rfind("Profile merge failed: ", 0), 0u) << error.message();
    EXPECT_EQ(history("SRC", "/film"), std::make_pair(5.0, 50.0));
    EXPECT_TRUE(store_->getProfile("SRC"));
}

}  // namespace
}  // namespace quillmoor::testing
