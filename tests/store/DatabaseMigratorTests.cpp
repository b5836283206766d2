#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "store/DataStoreError.h"
#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"
#include "tests/store/StoreTestSupport.h"

namespace quillmoor {
namespace {

using testing::openLibraryDatabase;
using testing::readBytes;
using testing::scalarInteger;
using testing::scalarText;
using testing::snapshot;

const std::vector<std::string> kTables = {
    "movies", "shows", "episodes", "episode_fingerprints", "files", "movie_files", "episode_files", "genres", "people",
    "movie_genres", "movie_people", "show_genres", "show_people", "keywords", "movie_keywords", "show_keywords",
    "media_embeddings", "artists", "albums", "songs", "song_files", "song_genres", "profiles", "play_history",
    "playlists", "playlist_items", "watch_stats", "channels", "channel_movies", "channel_shows", "channel_artists",
    "channel_albums", "channel_songs", "channel_playlist_sources", "channel_youtube_sources", "iptv_providers",
    "iptv_categories", "iptv_channels", "iptv_epg_programs", "youtube_subscriptions", "youtube_collection_items",
    "podcast_subscriptions", "file_metadata", "profile_access_policies", "profile_folder_rules",
    "profile_search_history", "subtitle_file_fingerprints", "subtitle_search_cache", "subtitle_cache_objects",
    "subtitle_remote_assets", "subtitle_local_assets", "profile_subtitle_preferences",
    "profile_file_subtitle_selections", "radio_stations", "cameras", "album_artwork"};

const std::vector<std::string> kIndexes = {
    "idx_movies_title", "idx_movies_year", "idx_movies_tmdb_id_unique", "idx_shows_title", "idx_shows_tmdb_id_unique",
    "idx_shows_youtube_id_unique", "idx_episodes_show_id", "idx_episodes_unique",
    "idx_episodes_show_youtube_video_id_unique", "idx_episodes_youtube_subscription_id",
    "idx_episodes_podcast_subscription_guid_unique", "idx_episodes_podcast_subscription_id",
    "idx_episode_fingerprints_algo", "idx_files_location_id", "idx_movie_files_movie_id", "idx_movie_files_file_id",
    "idx_episode_files_episode_id", "idx_episode_files_file_id", "idx_people_external_id", "idx_movie_genres_movie_id",
    "idx_movie_genres_genre_id", "idx_movie_people_movie_id", "idx_movie_people_person_id",
    "idx_movie_people_movie_role", "idx_show_genres_show_id", "idx_show_genres_genre_id", "idx_show_people_show_id",
    "idx_show_people_person_id", "idx_show_people_show_role", "idx_keywords_tmdb_id", "idx_movie_keywords_movie_id",
    "idx_movie_keywords_keyword_id", "idx_show_keywords_show_id", "idx_show_keywords_keyword_id",
    "idx_media_embeddings_type_id", "idx_artists_name", "idx_artists_musicbrainz_id", "idx_albums_artist_id",
    "idx_albums_artist_title", "idx_albums_musicbrainz_id", "idx_songs_album_id", "idx_songs_artist_id",
    "idx_song_files_song_id", "idx_song_files_file_id", "idx_song_genres_song_id", "idx_song_genres_genre_id",
    "idx_play_history_profile_played_at", "idx_play_history_profile_media_played_at",
    "idx_play_history_profile_album", "idx_playlists_profile_type", "idx_playlists_profile_favorites",
    "idx_playlist_items_unique", "idx_playlist_items_sort", "idx_channel_movies_channel_id",
    "idx_channel_movies_movie_id", "idx_channel_shows_channel_id", "idx_channel_shows_show_id",
    "idx_channel_artists_channel_id", "idx_channel_artists_artist_id", "idx_channel_albums_channel_id",
    "idx_channel_albums_album_id", "idx_channel_songs_channel_id", "idx_channel_songs_song_id",
    "idx_channel_playlist_sources_channel_id", "idx_channel_playlist_sources_playlist_id",
    "idx_channel_youtube_sources_channel_id", "idx_channel_youtube_sources_subscription_id",
    "idx_iptv_channels_provider", "idx_iptv_channels_category", "idx_iptv_channels_tvg_id",
    "idx_iptv_channels_browse", "idx_iptv_epg_lookup", "idx_youtube_subscriptions_kind_external_id_unique",
    "idx_youtube_subscriptions_show_id", "idx_youtube_collection_items_subscription_position",
    "idx_podcast_subscriptions_show_id", "idx_file_metadata_is_hdr", "idx_file_metadata_video_codec",
    "idx_file_metadata_audio_codec", "idx_file_metadata_container", "idx_file_metadata_location_coordinates",
    "idx_file_metadata_location_country", "idx_file_metadata_location_city", "idx_profile_folder_rules_profile",
    "idx_profile_folder_rules_lookup", "idx_profile_search_history_profile_searched_at",
    "idx_subtitle_fingerprints_file", "idx_subtitle_search_provider_signature", "idx_subtitle_search_refresh_after",
    "idx_subtitle_search_provider_config", "idx_subtitle_remote_assets_download",
    "idx_profile_subtitle_selections_object", "idx_subtitle_local_assets_object", "idx_radio_stations_uuid",
    "idx_radio_stations_sort", "idx_cameras_endpoint_uuid", "idx_cameras_sort", "idx_album_artwork_album_id"};

const std::vector<std::string> kDurationTriggers = {
    "trg_episode_files_sync_duration_insert", "trg_episode_files_sync_duration_delete",
    "trg_episode_files_sync_duration_update", "trg_song_files_sync_duration_insert",
    "trg_song_files_sync_duration_delete", "trg_song_files_sync_duration_update",
    "trg_files_sync_linked_media_duration", "trg_episodes_preserve_file_duration",
    "trg_songs_preserve_file_duration"};

const std::vector<std::string> kCleanupTriggers = {
    "trg_playlist_items_delete_movie", "trg_playlist_items_delete_show", "trg_playlist_items_delete_episode",
    "trg_playlist_items_delete_album", "trg_playlist_items_delete_artist", "trg_playlist_items_delete_actor",
    "trg_playlist_items_delete_song", "trg_media_embeddings_delete_movie", "trg_media_embeddings_delete_show",
    "trg_media_embeddings_delete_episode", "trg_media_embeddings_delete_artist", "trg_media_embeddings_delete_album",
    "trg_media_embeddings_delete_song"};

const std::vector<std::string> kCreatedAtIndexes = {"idx_movies_created_at", "idx_shows_created_at",
                                                    "idx_episodes_created_at", "idx_albums_created_at",
                                                    "idx_songs_created_at"};

class DatabaseMigratorTests : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder_.path() / "media.db"; }

    void expectClean(SQLite::Database& db) {
        EXPECT_TRUE(fetchAllRows(db, "PRAGMA foreign_key_check").empty());
        EXPECT_EQ(scalarText(db, "PRAGMA integrity_check"), "ok");
    }

    // A version-28 database: the tables, columns, indexes and triggers of the current schema
    // less everything that steps 29 to 49 add, with the five created_at indexes of step 23 and
    // the column order of a database that grew step by step.
    void makeVersion28Database(SQLite::Database& db) {
        DatabaseMigrator(db).migrate({}, {});
        struct Saved {
            std::string name, table, sql;
        };
        std::vector<Saved> saved;
        for (const auto& row : fetchAllRows(db, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND sql IS NOT NULL"))
            saved.push_back({*row.text(0), *row.text(1), *row.text(2)});
        db.exec("PRAGMA foreign_keys = OFF");
        for (const char* table :
             {"iptv_epg_programs", "iptv_channels", "iptv_categories", "iptv_providers", "channel_playlist_sources",
              "channel_youtube_sources", "youtube_collection_items", "youtube_subscriptions", "file_metadata",
              "profile_folder_rules", "profile_access_policies", "album_artwork", "podcast_subscriptions",
              "profile_file_subtitle_selections", "profile_subtitle_preferences", "subtitle_local_assets",
              "subtitle_remote_assets", "subtitle_cache_objects", "subtitle_search_cache",
              "subtitle_file_fingerprints", "radio_stations", "cameras", "profile_search_history", "episodes",
              "profiles", "albums", "channels"})
            db.exec(std::string("DROP TABLE ") + table);
        db.exec(R"(CREATE TABLE episodes (id INTEGER PRIMARY KEY AUTOINCREMENT, show_id INTEGER NOT NULL,
            season_number INTEGER NOT NULL, episode_number INTEGER NOT NULL, title TEXT, duration_seconds REAL,
            overview TEXT, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, intro_start_seconds REAL,
            intro_end_seconds REAL, intro_detection_status INTEGER NOT NULL DEFAULT 0, intro_detected_at INTEGER,
            intro_analysis_attempts INTEGER NOT NULL DEFAULT 0,
            FOREIGN KEY (show_id) REFERENCES shows(id) ON DELETE CASCADE))");
        db.exec(R"(CREATE TABLE profiles (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, icon_name TEXT NOT NULL,
            created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL))");
        db.exec(R"(CREATE TABLE albums (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
            artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE, year INTEGER, musicbrainz_id TEXT,
            art_url TEXT, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL))");
        db.exec(R"(CREATE TABLE channels (id TEXT PRIMARY KEY, name TEXT NOT NULL,
            channel_type TEXT NOT NULL DEFAULT 'video', sort_order TEXT NOT NULL DEFAULT 'Random',
            include_movies INTEGER NOT NULL DEFAULT 1, include_shows INTEGER NOT NULL DEFAULT 1,
            avoid_consecutive_show_episodes INTEGER NOT NULL DEFAULT 1, genres TEXT NOT NULL DEFAULT '[]',
            actors TEXT NOT NULL DEFAULT '[]', media_paths TEXT NOT NULL DEFAULT '[]',
            movie_ratings TEXT NOT NULL DEFAULT '[]', tv_ratings TEXT NOT NULL DEFAULT '[]',
            blacklist_ids TEXT NOT NULL DEFAULT '[]', album_identifiers TEXT NOT NULL DEFAULT '[]',
            seed INTEGER NOT NULL DEFAULT 0, epoch_start REAL, slide_interval REAL NOT NULL DEFAULT 10,
            created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL))");
        const std::set<std::string> rebuilt = {"episodes", "profiles", "albums", "channels"};
        const std::set<std::string> later = {"idx_episodes_show_youtube_video_id_unique",
                                             "idx_episodes_youtube_subscription_id",
                                             "idx_episodes_podcast_subscription_guid_unique",
                                             "idx_episodes_podcast_subscription_id", "idx_albums_musicbrainz_id"};
        for (const auto& object : saved) {
            if (!rebuilt.contains(object.table) || later.contains(object.name)) continue;
            if (std::find(kDurationTriggers.begin(), kDurationTriggers.end(), object.name) != kDurationTriggers.end())
                continue;
            db.exec(object.sql);
        }
        for (const auto& trigger : kDurationTriggers) db.exec("DROP TRIGGER IF EXISTS " + trigger);
        for (const char* table : {"movies", "shows", "episodes", "albums", "songs"})
            db.exec(std::string("CREATE INDEX idx_") + table + "_created_at ON " + table + "(created_at DESC)");
        db.exec("PRAGMA user_version = 28");
        db.exec("PRAGMA foreign_keys = ON");
    }

    test::TemporaryFolder folder_;
};

TEST_F(DatabaseMigratorTests, FreshDatabaseGetsEveryObjectAtVersion49) {
    auto db = openLibraryDatabase(file());
    const auto result = DatabaseMigrator(*db).migrate({}, {});
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 49);

    const auto schema = snapshot(*db);
    for (const auto& table : kTables) EXPECT_TRUE(schema.tables.contains(table)) << table;
    EXPECT_EQ(schema.tables.size(), kTables.size());
    for (const auto& index : kIndexes) EXPECT_TRUE(schema.indexes.contains(index)) << index;
    EXPECT_EQ(schema.indexes.size(), kIndexes.size());
    for (const auto& trigger : kDurationTriggers) EXPECT_TRUE(schema.triggers.contains(trigger)) << trigger;
    for (const auto& trigger : kCleanupTriggers) EXPECT_TRUE(schema.triggers.contains(trigger)) << trigger;
    EXPECT_EQ(schema.triggers.size(), kDurationTriggers.size() + kCleanupTriggers.size());
    for (const auto& index : kCreatedAtIndexes) EXPECT_FALSE(schema.indexes.contains(index)) << index;

    // Declaration order of a table given column by column, and the later switches of policies.
    EXPECT_EQ(schema.columnOrder.at("files"),
              (std::vector<std::string>{"id", "location_id", "path", "duration_seconds", "file_size_bytes",
                                        "file_modification_date", "bluray_playlist", "created_at", "updated_at"}));
    const auto& policy = schema.columnOrder.at("profile_access_policies");
    EXPECT_EQ(std::vector<std::string>(policy.end() - 4, policy.end()),
              (std::vector<std::string>{"created_at", "updated_at", "allow_radio", "allow_cameras"}));
    EXPECT_EQ(schema.columnOrder.at("podcast_subscriptions").back(), "numbering_strategy");
    EXPECT_EQ(scalarInteger(*db, "PRAGMA foreign_keys"), 1);
    expectClean(*db);
}

TEST_F(DatabaseMigratorTests, ReopeningAnUpToDateDatabaseChangesNothing) {
    {
        auto db = openLibraryDatabase(file());
        DatabaseMigrator(*db).migrate({}, {});
    }
    auto db = openLibraryDatabase(file());
    const auto before = fetchAllRows(*db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    const auto changesBefore = sqlite3_total_changes64(db->getHandle());
    EXPECT_TRUE(DatabaseMigrator(*db).migrate({}, {}).empty());
    EXPECT_EQ(sqlite3_total_changes64(db->getHandle()), changesBefore);
    const auto after = fetchAllRows(*db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].values, after[i].values);
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 49);
}

TEST_F(DatabaseMigratorTests, RefusedVersionsLeaveTheFileUntouched) {
    struct Case {
        int32_t storedVersion;
        DataStoreError::Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {50, DataStoreError::Kind::databaseTooNew,
         "Database version 50 is newer than this app supports (version 49). Please update Quillmoor."},
        {27, DataStoreError::Kind::migrationFailed,
         "Migration failed: Database version 27 is too old to upgrade: this build upgrades databases from version 28 on"},
        {5, DataStoreError::Kind::migrationFailed,
         "Migration failed: Database version 5 is too old to upgrade: this build upgrades databases from version 28 on"},
        {-1, DataStoreError::Kind::migrationFailed, "Migration failed: Unknown migration version: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedVersion);
        std::filesystem::remove(file());
        {
            // A file in rollback-journal mode, as an older program left it.
            auto db = openLibraryDatabase(file(), false);
            db->exec("CREATE TABLE keepsake (value TEXT)");
            db->exec("INSERT INTO keepsake VALUES ('left alone')");
            db->exec("PRAGMA user_version = " + std::to_string(c.storedVersion));
        }
        const auto bytes = readBytes(file());
        {
            auto db = openLibraryDatabase(file(), false);
            try {
                DatabaseMigrator(*db).migrate({}, {});
                enableWriteAheadLogging(*db);
                ADD_FAILURE() << "expected a refusal";
            } catch (const DataStoreError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_EQ(std::string(error.what()), c.description);
                if (c.kind == DataStoreError::Kind::databaseTooNew) {
                    EXPECT_EQ(error.databaseVersion(), 50);
                    EXPECT_EQ(error.appVersion(), 49);
                }
            }
            EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), c.storedVersion);
        }
        EXPECT_EQ(readBytes(file()), bytes);
    }
}

TEST_F(DatabaseMigratorTests, UnversionedDatabaseWithForeignTablesIsRefusedAndKept) {
    auto db = openLibraryDatabase(file());
    db->exec("CREATE TABLE notes (body TEXT)");
    db->exec("INSERT INTO notes VALUES ('mine')");
    try {
        DatabaseMigrator(*db).migrate({}, {});
        ADD_FAILURE() << "expected a refusal";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::migrationFailed);
        EXPECT_EQ(error.message().rfind("Unversioned non-empty database is not a recognizable v36 schema: missing table ", 0), 0u)
            << error.message();
    }
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 0);
    EXPECT_EQ(scalarInteger(*db, "SELECT COUNT(*) FROM sqlite_master"), 1);
    EXPECT_EQ(scalarText(*db, "SELECT body FROM notes"), "mine");
}

TEST_F(DatabaseMigratorTests, UnversionedDatabaseMissingAColumnNamesTableAndColumn) {
    auto db = openLibraryDatabase(file());
    DatabaseMigrator(*db).migrate({}, {});
    db->exec("PRAGMA user_version = 0");
    db->exec("ALTER TABLE episodes DROP COLUMN unavailable_reason");
    try {
        DatabaseMigrator(*db).migrate({}, {});
        ADD_FAILURE() << "expected a refusal";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message(),
                  "Unversioned non-empty database is not a recognizable v36 schema: missing column "
                  "episodes.unavailable_reason");
    }
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 0);
}

// An unversioned database whose YouTube subscription table predates collections.
void replaceSubscriptionsWithLegacyTable(SQLite::Database& db) {
    db.exec("PRAGMA foreign_keys = OFF");
    db.exec("DROP TABLE youtube_subscriptions");
    db.exec(R"(CREATE TABLE youtube_subscriptions (id INTEGER PRIMARY KEY,
        kind TEXT NOT NULL CHECK (kind IN ('channel','playlist')), external_id TEXT NOT NULL,
        display_name TEXT NOT NULL, handle TEXT NULL, show_id INTEGER NULL REFERENCES shows(id) ON DELETE SET NULL,
        backfill_depth INTEGER NOT NULL DEFAULT 50, last_refreshed_at INTEGER NULL, last_refresh_status TEXT NULL,
        last_refresh_error TEXT NULL, created_at INTEGER NOT NULL))");
    db.exec("PRAGMA foreign_keys = ON");
}

TEST_F(DatabaseMigratorTests, UnversionedVersion36DatabaseKeepsRowsAndGainsTheCurrentSchema) {
    auto db = openLibraryDatabase(file());
    DatabaseMigrator(*db).migrate({}, {});
    db->exec("PRAGMA user_version = 0");
    replaceSubscriptionsWithLegacyTable(*db);
    db->exec("ALTER TABLE profile_access_policies DROP COLUMN allow_cameras");
    db->exec("INSERT INTO shows (id, title, created_at, updated_at) VALUES (1, 'Channel show', 1, 1)");
    db->exec("INSERT INTO youtube_subscriptions (id, kind, external_id, display_name, show_id, created_at) VALUES (7, 'channel', 'UC1', 'Chan', 1, 5)");
    db->exec("INSERT INTO episodes (show_id, season_number, episode_number, youtube_subscription_id, created_at, updated_at) VALUES (1, 1, 1, 7, 1, 1)");
    db->exec("INSERT INTO profiles (id, name, icon_name, created_at, updated_at) VALUES ('p', 'P', 'i', 1, 1)");
    db->exec("INSERT INTO profile_access_policies (profile_id, created_at, updated_at) VALUES ('p', 1, 1)");

    DatabaseMigrator(*db).migrate({}, {});
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 49);
    EXPECT_EQ(scalarInteger(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalarInteger(*db, "SELECT include_shorts_in_discovery FROM youtube_subscriptions WHERE id = 7"), 1);
    EXPECT_EQ(scalarInteger(*db, "SELECT youtube_subscription_id FROM episodes"), 7);
    EXPECT_EQ(scalarInteger(*db, "SELECT allow_cameras FROM profile_access_policies"), 1);
    db->exec("INSERT INTO youtube_subscriptions (kind, external_id, display_name, created_at) VALUES ('collection', 'c1', 'Mine', 9)");
    expectClean(*db);
}

TEST_F(DatabaseMigratorTests, FreshCreationWithDanglingReferenceRollsBackEverything) {
    auto db = openLibraryDatabase(file());
    DatabaseMigrator(*db).migrate({}, {});
    db->exec("PRAGMA user_version = 0");
    replaceSubscriptionsWithLegacyTable(*db);
    db->exec("DROP TABLE cameras");
    db->exec("PRAGMA foreign_keys = OFF");
    db->exec("INSERT INTO channels (id, name, created_at, updated_at) VALUES ('c', 'C', 1, 1)");
    db->exec("INSERT INTO channel_youtube_sources (channel_id, subscription_id) VALUES ('c', 99)");
    db->exec("PRAGMA foreign_keys = ON");
    try {
        DatabaseMigrator(*db).migrate({}, {});
        ADD_FAILURE() << "expected a refusal";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message(), "Schema recovery left invalid foreign-key references");
    }
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 0);
    EXPECT_EQ(scalarInteger(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_FALSE(DatabaseMigrator(*db).tableExists("cameras"));
    EXPECT_FALSE(DatabaseMigrator(*db).youTubeSubscriptionsAdmitCollections());
}

TEST_F(DatabaseMigratorTests, UpgradeFromVersion28MatchesAFreshDatabase) {
    auto fresh = openLibraryDatabase(folder_.path() / "fresh.db");
    DatabaseMigrator(*fresh).migrate({}, {});
    const auto expected = snapshot(*fresh);

    auto db = openLibraryDatabase(file());
    makeVersion28Database(*db);
    db->exec("INSERT INTO artists (id, name, created_at, updated_at) VALUES (1, 'A', 1, 1)");
    db->exec("INSERT INTO albums (id, title, artist_id, musicbrainz_id, created_at, updated_at) VALUES (1, 'First', 1, 'mb-1', 1, 1), (2, 'Second', 1, 'mb-1', 1, 1)");
    db->exec("INSERT INTO shows (id, title, created_at, updated_at) VALUES (1, 'S', 1, 1)");
    db->exec("INSERT INTO episodes (id, show_id, season_number, episode_number, duration_seconds, created_at, updated_at) VALUES (1, 1, 1, 1, 10, 1, 1)");
    db->exec("INSERT INTO files (id, location_id, path, duration_seconds, created_at, updated_at) VALUES (3, 'loc', 'a.mkv', 1200, 1, 1)");
    db->exec("INSERT INTO episode_files (episode_id, file_id) VALUES (1, 3)");
    db->exec("INSERT INTO profiles (id, name, icon_name, created_at, updated_at) VALUES ('p', 'P', 'i', 1, 1)");
    db->exec("INSERT INTO channels (id, name, created_at, updated_at) VALUES ('c', 'C', 1, 1)");

    EXPECT_TRUE(DatabaseMigrator(*db).migrate({}, {}).empty());
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 49);
    const auto upgraded = snapshot(*db);

    ASSERT_EQ(upgraded.tables.size(), expected.tables.size());
    for (const auto& [table, columns] : expected.tables) {
        ASSERT_TRUE(upgraded.tables.contains(table)) << table;
        EXPECT_EQ(upgraded.tables.at(table), columns) << table;
    }
    auto upgradedIndexes = upgraded.indexes;
    for (const auto& index : kCreatedAtIndexes) EXPECT_EQ(upgradedIndexes.erase(index), 1u) << index;
    EXPECT_EQ(upgradedIndexes, expected.indexes);
    EXPECT_EQ(upgraded.triggers, expected.triggers);

    // Rows survive; the later album loses the release identifier the first one holds; the
    // duration repair took the linked file's duration; new switches read 1.
    EXPECT_EQ(scalarText(*db, "SELECT musicbrainz_id FROM albums WHERE id = 1"), "mb-1");
    EXPECT_TRUE(fetchAllRows(*db, "SELECT musicbrainz_id FROM albums WHERE id = 2").front().isNull(0));
    EXPECT_EQ(scalarInteger(*db, "SELECT CAST(duration_seconds AS INTEGER) FROM episodes WHERE id = 1"), 1200);
    EXPECT_EQ(scalarInteger(*db, "SELECT is_password_protected FROM profiles"), 0);
    EXPECT_EQ(scalarInteger(*db, "SELECT include_youtube_shorts FROM channels"), 1);
    expectClean(*db);
}

TEST_F(DatabaseMigratorTests, LogsTheVersionDecision) {
    auto db = openLibraryDatabase(file());
    ::testing::internal::CaptureStderr();
    DatabaseMigrator(*db).migrate({}, {});
    DatabaseMigrator(*db).migrate({}, {});
    db->exec("PRAGMA user_version = 50");
    EXPECT_THROW(DatabaseMigrator(*db).migrate({}, {}), DataStoreError);
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t position = 0;
    for (const char* line :
         {"Current database version: 0, target version: 49", "Fresh database, creating schema...",
          "Successfully created all tables and indexes", "Schema created at version 49", "Database is up to date",
          "Database version 50 is newer than app version 49"}) {
        const size_t found = log.find(line, position);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) position = found;
    }
}

}  // namespace
}  // namespace quillmoor
