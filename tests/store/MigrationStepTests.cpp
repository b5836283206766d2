#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

#include "store/DataStoreError.h"
#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"
#include "tests/store/StoreTestSupport.h"

namespace quillmoor {
namespace {

using testing::openLibraryDatabase;
using testing::scalarInteger;
using testing::scalarText;

// Each test builds a small database of the version before a step and runs that step alone.
class MigrationStepTests : public ::testing::Test {
protected:
    MigrationStepTests() : db_(openLibraryDatabase(folder_.path() / "media.db")), migrator_(*db_) {}

    void run(int32_t version) {
        DatabaseMigrator::MigratedProfileIds ids;
        migrator_.runMigration(version, {}, {}, ids);
    }

    std::string failureOf(int32_t version) {
        try {
            run(version);
        } catch (const DataStoreError& error) {
            return error.what();
        }
        return "no failure";
    }

    bool indexExists(const std::string& name) {
        return scalarInteger(*db_, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'") == 1;
    }

    void exec(const std::string& sql) { db_->exec(sql); }

    void expectClean() {
        EXPECT_TRUE(fetchAllRows(*db_, "PRAGMA foreign_key_check").empty());
        EXPECT_EQ(scalarText(*db_, "PRAGMA integrity_check"), "ok");
    }

    test::TemporaryFolder folder_;
    std::unique_ptr<SQLite::Database> db_;
    DatabaseMigrator migrator_;
};

TEST_F(MigrationStepTests, TableStepsAreIdempotent) {
    exec("CREATE TABLE channels (id TEXT PRIMARY KEY, name TEXT NOT NULL)");
    exec("CREATE TABLE playlists (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)");
    exec("CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, location_id TEXT NOT NULL, path TEXT NOT NULL)");
    exec("CREATE TABLE profiles (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, icon_name TEXT NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL)");
    for (int32_t step : {29, 30, 32, 34, 42, 47, 48}) {
        run(step);
        run(step);
    }
    for (const char* table :
         {"iptv_providers", "iptv_categories", "iptv_channels", "iptv_epg_programs", "channel_playlist_sources",
          "file_metadata", "profile_access_policies", "profile_folder_rules", "subtitle_cache_objects",
          "subtitle_local_assets", "profile_search_history"})
        EXPECT_TRUE(migrator_.tableExists(table)) << table;
    EXPECT_TRUE(migrator_.columnExists("profiles", "is_password_protected"));
    expectClean();
}

TEST_F(MigrationStepTests, Step33AddsOnlyMissingLocationColumnsAndKeepsValues) {
    exec("CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT)");
    exec("INSERT INTO files (id) VALUES (1)");
    exec("CREATE TABLE file_metadata (file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE, container TEXT, location_latitude REAL, location_country TEXT)");
    exec("INSERT INTO file_metadata VALUES (1, 'mkv', 51.5, 'GB')");
    run(33);
    const auto columns = migrator_.columnNames("file_metadata");
    for (const char* column : {"metadata_probe_version", "location_longitude", "location_city",
                               "location_capture_direction_degrees"})
        EXPECT_TRUE(columns.contains(column)) << column;
    EXPECT_EQ(scalarInteger(*db_, "SELECT metadata_probe_version FROM file_metadata"), 1);
    EXPECT_EQ(scalarText(*db_, "SELECT location_country FROM file_metadata"), "GB");
    EXPECT_TRUE(indexExists("idx_file_metadata_location_city"));
    exec("DELETE FROM files");
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM file_metadata"), 0);
}

TEST_F(MigrationStepTests, Step35AddsArtworkSchemaAndTheReleaseIndex) {
    exec("CREATE TABLE artists (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL)");
    exec("CREATE TABLE albums (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE, musicbrainz_id TEXT, musicbrainz_release_group_id TEXT, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL)");
    exec("INSERT INTO artists (id, name) VALUES (1, 'A')");
    exec("INSERT INTO albums (id, title, artist_id, musicbrainz_id, musicbrainz_release_group_id, created_at, updated_at) VALUES (1, 'X', 1, 'mb', 'rg', 1, 1), (2, 'Y', 1, 'mb', NULL, 1, 1), (3, 'Z', 1, NULL, NULL, 1, 1)");
    run(35);
    EXPECT_TRUE(migrator_.columnExists("albums", "artwork_checked_at"));
    EXPECT_EQ(scalarText(*db_, "SELECT musicbrainz_release_group_id FROM albums WHERE id = 1"), "rg");
    EXPECT_TRUE(indexExists("idx_albums_musicbrainz_id"));
    EXPECT_EQ(scalarText(*db_, "SELECT musicbrainz_id FROM albums WHERE id = 1"), "mb");
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM albums WHERE musicbrainz_id IS NULL"), 2);
    EXPECT_ANY_THROW(exec("UPDATE albums SET musicbrainz_id = 'mb' WHERE id = 3"));

    exec("INSERT INTO album_artwork (album_id, caa_image_id, image_url, types, created_at, updated_at) VALUES (1, 'i1', 'u', '[]', 1, 1), (2, 'i1', 'u', '[]', 1, 1)");
    EXPECT_ANY_THROW(exec("INSERT INTO album_artwork (album_id, caa_image_id, image_url, types, created_at, updated_at) VALUES (1, 'i1', 'u', '[]', 1, 1)"));
    exec("DELETE FROM albums WHERE id = 1");
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM album_artwork"), 1);
}

TEST_F(MigrationStepTests, Step36MergesDuplicateM3UCategoriesOnly) {
    run(29);
    exec("INSERT INTO iptv_providers (id, display_name, provider_type, created_at) VALUES ('p1', 'One', 'm3u', 1), ('p2', 'Two', 'm3u', 1)");
    exec("INSERT INTO iptv_categories (id, provider_id, external_id, name) VALUES (4, 'p1', NULL, 'News'), (9, 'p1', NULL, 'News'), (12, 'p1', NULL, 'News'), (13, 'p1', 'x', 'News'), (14, 'p2', NULL, 'News'), (15, 'p1', NULL, 'Kids')");
    int channel = 0;
    for (int category : {4, 9, 12, 13, 14, 15}) {
        const std::string provider = category == 14 ? "p2" : "p1";
        exec("INSERT INTO iptv_channels (provider_id, category_id, external_id, name, stream_url, stream_format) VALUES ('" +
             provider + "', " + std::to_string(category) + ", 'c" + std::to_string(++channel) + "', 'n', 'u', 'ts')");
    }
    run(36);
    auto categories = fetchAllRows(*db_, "SELECT id FROM iptv_categories ORDER BY id");
    std::vector<int64_t> ids;
    for (const auto& row : categories) ids.push_back(*row.integer(0));
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 13, 14, 15}));
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM iptv_channels WHERE category_id = 4"), 3);
    EXPECT_EQ(scalarInteger(*db_, "SELECT category_id FROM iptv_channels WHERE external_id = 'c4'"), 13);
    EXPECT_EQ(scalarInteger(*db_, "SELECT category_id FROM iptv_channels WHERE external_id = 'c6'"), 15);
    exec("DELETE FROM iptv_categories WHERE id = 13");
    EXPECT_TRUE(fetchAllRows(*db_, "SELECT category_id FROM iptv_channels WHERE external_id = 'c4'").front().isNull(0));
    exec("DELETE FROM iptv_providers WHERE id = 'p1'");
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM iptv_channels"), 1);
    expectClean();
}

TEST_F(MigrationStepTests, PolicySwitchStepsNeedThePolicyTable) {
    EXPECT_EQ(failureOf(38), "Migration failed: Migration v38 requires profile_access_policies from migration v34");
    EXPECT_EQ(failureOf(44), "Migration failed: Migration v44 requires profile_access_policies from migration v34");
    EXPECT_TRUE(migrator_.tableExists("radio_stations"));  // created before the switch failed
    EXPECT_EQ(failureOf(45), "Migration failed: Migration v45 requires profile_access_policies from migration v34");

    exec("CREATE TABLE profiles (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, icon_name TEXT NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL)");
    run(34);
    exec("INSERT INTO profiles (id, name, icon_name, created_at, updated_at) VALUES ('p', 'P', 'i', 1, 1)");
    exec("INSERT INTO profile_access_policies (profile_id, created_at, updated_at) VALUES ('p', 1, 1)");
    for (int32_t step : {38, 44, 45}) run(step);
    EXPECT_EQ(scalarInteger(*db_, "SELECT allow_radio + allow_cameras + allow_podcasts FROM profile_access_policies"), 3);
    EXPECT_ANY_THROW(exec("UPDATE profile_access_policies SET folder_rule_mode = 'allow_all'"));
    exec("INSERT INTO profile_folder_rules (id, profile_id, location_id, relative_path, effect, created_at, updated_at) VALUES ('r1', 'p', 'l', 'a', 'allow', 1, 1), ('r2', 'p', 'l', 'a', 'deny', 1, 1)");
    EXPECT_ANY_THROW(exec("INSERT INTO profile_folder_rules (id, profile_id, location_id, relative_path, effect, created_at, updated_at) VALUES ('r3', 'p', 'l', 'a', 'allow', 1, 1)"));
    EXPECT_ANY_THROW(exec("INSERT INTO profile_folder_rules (id, profile_id, location_id, effect, created_at, updated_at) VALUES ('r4', 'p', 'l', 'hide', 1, 1)"));
    exec("DELETE FROM profiles");
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM profile_folder_rules"), 0);
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM profile_access_policies"), 0);
}

TEST_F(MigrationStepTests, Step46RelaxesTheCameraEndpointIndex) {
    exec("CREATE TABLE profile_access_policies (profile_id TEXT PRIMARY KEY)");
    run(45);
    exec("DROP INDEX idx_cameras_endpoint_uuid");
    exec("CREATE UNIQUE INDEX idx_cameras_endpoint_uuid ON cameras(endpoint_uuid) WHERE endpoint_uuid IS NOT NULL");
    run(46);
    exec("INSERT INTO cameras (endpoint_uuid, name, onvif_profile_token, rtsp_url, added_at) VALUES ('e', 'Main', 't1', 'rtsp://h/1', 1), ('e', 'Sub', 't2', 'rtsp://h/2', 1)");
    EXPECT_EQ(scalarText(*db_, "SELECT transport FROM cameras LIMIT 1"), "tcp");
    EXPECT_EQ(scalarInteger(*db_, "SELECT accept_invalid_certs FROM cameras LIMIT 1"), 1);
}

// A pre-collection subscription table, its episodes and a channel source.
void makeVersion48YouTubeTables(SQLite::Database& db, bool withShortsColumn) {
    db.exec("CREATE TABLE shows (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL)");
    db.exec(std::string(R"(CREATE TABLE youtube_subscriptions (id INTEGER PRIMARY KEY,
        kind TEXT NOT NULL CHECK (kind IN ('channel','playlist')), external_id TEXT NOT NULL,
        display_name TEXT NOT NULL, handle TEXT NULL, show_id INTEGER NULL REFERENCES shows(id) ON DELETE SET NULL,
        backfill_depth INTEGER NOT NULL DEFAULT 50, last_refreshed_at INTEGER NULL, last_refresh_status TEXT NULL,
        last_refresh_error TEXT NULL, created_at INTEGER NOT NULL)") +
            (withShortsColumn ? "" : "") + ")");
    if (withShortsColumn)
        db.exec("ALTER TABLE youtube_subscriptions ADD COLUMN include_shorts_in_discovery INTEGER NOT NULL DEFAULT 1");
    db.exec("CREATE TABLE episodes (id INTEGER PRIMARY KEY, show_id INTEGER NOT NULL, youtube_subscription_id INTEGER NULL REFERENCES youtube_subscriptions(id) ON DELETE SET NULL)");
    db.exec("CREATE TABLE channels (id TEXT PRIMARY KEY, name TEXT NOT NULL)");
    db.exec("CREATE TABLE channel_youtube_sources (channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE, subscription_id INTEGER NOT NULL REFERENCES youtube_subscriptions(id) ON DELETE CASCADE, PRIMARY KEY (channel_id, subscription_id))");
    db.exec("INSERT INTO shows (id, title) VALUES (1, 'S')");
    db.exec("INSERT INTO youtube_subscriptions (id, kind, external_id, display_name, show_id, last_refresh_status, created_at) VALUES (5, 'channel', 'UC5', 'Five', 1, 'ok', 100), (6, 'playlist', 'PL6', 'Six', NULL, NULL, 200)");
    db.exec("INSERT INTO episodes (id, show_id, youtube_subscription_id) VALUES (1, 1, 5), (2, 1, 6)");
    db.exec("INSERT INTO channels (id, name) VALUES ('c', 'C')");
    db.exec("INSERT INTO channel_youtube_sources VALUES ('c', 5)");
}

TEST_F(MigrationStepTests, Step49RebuildsSubscriptionsKeepingRowsAndReferences) {
    for (bool withShortsColumn : {false, true}) {
        SCOPED_TRACE(withShortsColumn);
        db_ = openLibraryDatabase(folder_.path() / (withShortsColumn ? "b.db" : "a.db"));
        DatabaseMigrator migrator(*db_);
        makeVersion48YouTubeTables(*db_, withShortsColumn);
        if (withShortsColumn) db_->exec("UPDATE youtube_subscriptions SET include_shorts_in_discovery = 0 WHERE id = 6");
        DatabaseMigrator::MigratedProfileIds ids;
        migrator.runMigration(49, {}, {}, ids);
        EXPECT_TRUE(migrator.youTubeSubscriptionsAdmitCollections());
        EXPECT_EQ(scalarInteger(*db_, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(scalarText(*db_, "SELECT display_name || '/' || last_refresh_status || '/' || created_at FROM youtube_subscriptions WHERE id = 5"), "Five/ok/100");
        EXPECT_EQ(scalarInteger(*db_, "SELECT include_shorts_in_discovery FROM youtube_subscriptions WHERE id = 6"), withShortsColumn ? 0 : 1);
        EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM episodes WHERE youtube_subscription_id IS NOT NULL"), 2);
        EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM channel_youtube_sources"), 1);
        EXPECT_TRUE(migrator.columnExists("episodes", "youtube_media_type"));
        EXPECT_EQ(scalarInteger(*db_, "SELECT include_youtube_shorts FROM channels"), 1);
        db_->exec("INSERT INTO youtube_subscriptions (id, kind, external_id, display_name, created_at) VALUES (7, 'collection', 'col', 'Mine', 1)");
        db_->exec("INSERT INTO youtube_collection_items (subscription_id, video_id, position, added_at) VALUES (7, 'v', 0, 1)");
        db_->exec("DELETE FROM youtube_subscriptions WHERE id IN (5, 7)");
        EXPECT_TRUE(fetchAllRows(*db_, "SELECT youtube_subscription_id FROM episodes WHERE id = 1").front().isNull(0));
        EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM channel_youtube_sources"), 0);
        EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM youtube_collection_items"), 0);
        EXPECT_TRUE(fetchAllRows(*db_, "PRAGMA foreign_key_check").empty());
    }
}

TEST_F(MigrationStepTests, Step49SkipsMissingEpisodeAndChannelTables) {
    run(49);
    EXPECT_TRUE(migrator_.tableExists("youtube_subscriptions"));
    EXPECT_TRUE(migrator_.tableExists("youtube_collection_items"));
    EXPECT_FALSE(migrator_.tableExists("episodes"));
}

TEST_F(MigrationStepTests, StepsOutsideThisBuildAreRefused) {
    EXPECT_EQ(failureOf(0), "Migration failed: Unknown migration version: 0");
    EXPECT_EQ(failureOf(50), "Migration failed: Unknown migration version: 50");
    EXPECT_EQ(failureOf(24), "Migration failed: Migration v24 is not available in this build");
    run(7);  // steps before 10 only log a warning
}

class LinkedDurationTests : public MigrationStepTests {
protected:
    void SetUp() override {
        DatabaseMigrator(*db_).migrate({}, {});
        exec("INSERT INTO shows (id, title, created_at, updated_at) VALUES (1, 'S', 1, 1)");
        exec("INSERT INTO episodes (id, show_id, season_number, episode_number, duration_seconds, created_at, updated_at) VALUES (1, 1, 1, 1, 42, 1, 1)");
        exec("INSERT INTO files (id, location_id, path, duration_seconds, created_at, updated_at) VALUES (7, 'l', 'a', 0, 1, 1), (9, 'l', 'b', 600, 1, 1), (11, 'l', 'c', 900, 1, 1)");
    }
    double duration() { return std::get<double>(*fetchScalar(*db_, "SELECT duration_seconds FROM episodes WHERE id = 1")); }
};

TEST_F(LinkedDurationTests, EpisodeFollowsItsCanonicalFile) {
    exec("INSERT INTO episode_files VALUES (1, 7)");
    EXPECT_EQ(duration(), 42);  // no file with a positive duration: left alone
    exec("UPDATE episodes SET duration_seconds = 50 WHERE id = 1");
    EXPECT_EQ(duration(), 50);
    exec("INSERT INTO episode_files VALUES (1, 9), (1, 11)");
    EXPECT_EQ(duration(), 600);
    exec("UPDATE files SET duration_seconds = 300 WHERE id = 7");
    EXPECT_EQ(duration(), 300);
    exec("UPDATE episodes SET duration_seconds = 1 WHERE id = 1");
    EXPECT_EQ(duration(), 300);
    exec("DELETE FROM episode_files WHERE file_id = 7");
    EXPECT_EQ(duration(), 600);
    exec("UPDATE episode_files SET file_id = 7 WHERE file_id = 9");
    EXPECT_EQ(duration(), 300);
    exec("DELETE FROM episode_files WHERE file_id = 11");
    EXPECT_EQ(duration(), 300);
    exec("DELETE FROM episode_files WHERE file_id = 7");  // the last link: the value stays
    EXPECT_EQ(duration(), 300);
}

TEST_F(LinkedDurationTests, SongsFollowTheirFilesAndStep40RestoresMissingTriggers) {
    exec("INSERT INTO artists (id, name, created_at, updated_at) VALUES (1, 'A', 1, 1)");
    exec("INSERT INTO albums (id, title, artist_id, created_at, updated_at) VALUES (1, 'B', 1, 1, 1)");
    exec("INSERT INTO songs (id, title, album_id, artist_id, created_at, updated_at) VALUES (1, 'C', 1, 1, 1, 1)");
    exec("INSERT INTO song_files VALUES (1, 11)");
    EXPECT_EQ(scalarInteger(*db_, "SELECT CAST(duration_seconds AS INTEGER) FROM songs"), 900);

    exec("DROP TRIGGER trg_songs_preserve_file_duration");
    exec("UPDATE songs SET duration_seconds = 5");
    run(40);
    EXPECT_TRUE(migrator_.triggerExists("trg_songs_preserve_file_duration"));
    EXPECT_EQ(scalarInteger(*db_, "SELECT CAST(duration_seconds AS INTEGER) FROM songs"), 900);
    exec("UPDATE songs SET duration_seconds = 5");
    EXPECT_EQ(scalarInteger(*db_, "SELECT CAST(duration_seconds AS INTEGER) FROM songs"), 900);
    run(40);  // complete: nothing to do
}

TEST_F(LinkedDurationTests, Step39NeedsItsTablesAndRollsBack) {
    exec("PRAGMA foreign_keys = OFF");
    exec("DROP TABLE song_files");
    for (const char* trigger : {"trg_episode_files_sync_duration_insert", "trg_files_sync_linked_media_duration"})
        exec(std::string("DROP TRIGGER ") + trigger);
    EXPECT_EQ(failureOf(39), "Migration failed: Duration integrity requires table song_files, but it is missing");
    EXPECT_FALSE(migrator_.triggerExists("trg_episode_files_sync_duration_insert"));
}

TEST_F(LinkedDurationTests, CleanupTriggersRemoveEntriesOfDeletedItems) {
    exec("INSERT INTO profiles (id, name, icon_name, created_at, updated_at) VALUES ('p', 'P', 'i', 1, 1)");
    exec("INSERT INTO playlists (id, profile_id, name, type, created_at, updated_at) VALUES (1, 'p', 'L', 'video', 1, 1)");
    exec("INSERT INTO movies (id, title, created_at, updated_at) VALUES (1, 'M', 1, 1)");
    exec("INSERT INTO people (id, name) VALUES (1, 'Actor')");
    exec("INSERT INTO playlist_items (playlist_id, item_type, item_id, sort_order, added_at) VALUES (1, 'movie', 1, 0, 1), (1, 'actor', 1, 1, 1), (1, 'episode', 1, 2, 1)");
    exec("INSERT INTO media_embeddings (media_type, media_id, embedding) VALUES ('movie', 1, x'00'), ('episode', 1, x'00')");
    EXPECT_ANY_THROW(exec("INSERT INTO media_embeddings (media_type, media_id, embedding) VALUES ('movie', 1, x'01')"));

    exec("DELETE FROM people WHERE id = 1");
    EXPECT_EQ(scalarText(*db_, "SELECT group_concat(item_type) FROM (SELECT item_type FROM playlist_items ORDER BY sort_order)"), "movie,episode");
    exec("DELETE FROM movies WHERE id = 1");
    EXPECT_EQ(scalarText(*db_, "SELECT group_concat(item_type) FROM (SELECT item_type FROM playlist_items ORDER BY sort_order)"), "episode");
    EXPECT_EQ(scalarText(*db_, "SELECT group_concat(media_type) FROM media_embeddings"), "episode");
    exec("DELETE FROM shows WHERE id = 1");  // cascades to the episode
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM playlist_items"), 0);
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM media_embeddings"), 0);
    exec("DELETE FROM profiles");
    EXPECT_EQ(scalarInteger(*db_, "SELECT COUNT(*) FROM playlists"), 0);
    expectClean();
}

}  // namespace
}  // namespace quillmoor
