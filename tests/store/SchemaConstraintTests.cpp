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

// The constraints of the current schema as the stores meet them, one statement at a time
// on a fresh database with foreign keys on.
TEST(SchemaConstraintTests, UniquenessChecksAndDefaults) {
    test::TemporaryFolder folder;
    auto db = openLibraryDatabase(folder.path() / "media.db");
    DatabaseMigrator(*db).migrate({}, {});
    struct Case {
        const char* sql;
        bool accepted;
    };
    const Case cases[] = {
        {"INSERT INTO movies (id, title, tmdb_id, created_at, updated_at) VALUES (1, 'A', '603', 1, 1)", true},
        {"INSERT INTO movies (title, tmdb_id, created_at, updated_at) VALUES ('B', '603', 1, 1)", false},
        {"INSERT INTO movies (title, created_at, updated_at) VALUES ('C', 1, 1), ('D', 1, 1)", true},
        {"INSERT INTO shows (id, title, created_at, updated_at) VALUES (1, 'S', 1, 1)", true},
        {"INSERT INTO episodes (show_id, season_number, episode_number, youtube_video_id, created_at, updated_at) VALUES (1, 1, 1, 'v1', 1, 1)", true},
        {"INSERT INTO episodes (show_id, season_number, episode_number, podcast_guid, created_at, updated_at) VALUES (1, 1, 1, 'g', 1, 1)", false},
        {"INSERT INTO episodes (show_id, season_number, episode_number, youtube_video_id, created_at, updated_at) VALUES (1, 1, 2, 'v1', 1, 1)", false},
        {"INSERT INTO episodes (show_id, season_number, episode_number, created_at, updated_at) VALUES (2, 1, 1, 1, 1)", false},
        {"INSERT INTO artists (id, name, created_at, updated_at) VALUES (1, 'X', 1, 1), (2, 'Y', 1, 1)", true},
        {"INSERT INTO artists (name, created_at, updated_at) VALUES ('X', 1, 1)", false},
        {"INSERT INTO albums (title, artist_id, created_at, updated_at) VALUES ('T', 1, 1, 1), ('T', 2, 1, 1)", true},
        {"INSERT INTO albums (title, artist_id, created_at, updated_at) VALUES ('T', 1, 1, 1)", false},
        {"INSERT INTO profiles (id, name, icon_name, created_at, updated_at) VALUES ('p', 'P', 'i', 1, 1)", true},
        {"INSERT INTO playlists (profile_id, name, type, created_at, updated_at) VALUES ('p', 'F', 'favorites', 1, 1), ('p', 'V', 'video', 1, 1), ('p', 'W', 'video', 1, 1)", true},
        {"INSERT INTO playlists (profile_id, name, type, created_at, updated_at) VALUES ('p', 'F2', 'favorites', 1, 1)", false},
        {"INSERT INTO play_history (profile_id, media_type, file_path, played_at, album_id) VALUES ('p', 'music', 'a.flac', 1, 1)", true},
        {"INSERT INTO play_history (profile_id, media_type, file_path, played_at, album_id) VALUES ('p', 'music', 'b.flac', 1, 1)", false},
        {"INSERT INTO play_history (profile_id, media_type, file_path, played_at) VALUES ('p', 'movie', 'a.flac', 1)", false},
        {"INSERT INTO profile_search_history (profile_id, mode, query, searched_at) VALUES ('p', 'all', 'q', 1)", true},
        {"INSERT INTO profile_search_history (profile_id, mode, query, searched_at) VALUES ('p', 'all', 'q', 2)", false},
        {"INSERT INTO radio_stations (station_uuid, name, stream_url, added_at) VALUES ('u', 'R', 's', 1), (NULL, 'R2', 's', 1), (NULL, 'R3', 's', 1)", true},
        {"INSERT INTO radio_stations (station_uuid, name, stream_url, added_at) VALUES ('u', 'R4', 's', 1)", false},
        {"INSERT INTO file_metadata (file_id, metadata_probe_status) VALUES (1, 'ok')", false},  // no such file
        {"INSERT INTO files (id, location_id, path, created_at, updated_at) VALUES (1, 'l', 'a', 1, 1)", true},
        {"INSERT INTO file_metadata (file_id, metadata_probe_status) VALUES (1, 'broken')", false},
        {"INSERT INTO file_metadata (file_id, metadata_probe_status) VALUES (1, NULL)", true},
        {"INSERT INTO subtitle_cache_objects (content_sha256, object_kind, byte_relative_path, byte_count, detected_format, created_at, integrity_state) VALUES ('s1', 'subtitle', 'b', 1, 'srt', 1, 'valid')", false},
        {"INSERT INTO subtitle_cache_objects (content_sha256, object_kind, byte_relative_path, byte_count, detected_format, cue_count, created_at, integrity_state) VALUES ('a1', 'archive', 'b', 1, 'zip', 3, 1, 'valid')", false},
        {"INSERT INTO subtitle_cache_objects VALUES ('s1', 'subtitle', 'b', 1, NULL, 'srt', NULL, 'p', 1, 3, 9, 1, NULL, 'valid')", true},
        {"INSERT INTO profile_file_subtitle_selections (profile_id, location_id, relative_path, source_revision_key, selection_kind, external_content_sha256, selected_at) VALUES ('p', 'l', 'a', 'r', 'embedded', 's1', 1)", false},
        {"INSERT INTO profile_file_subtitle_selections (profile_id, location_id, relative_path, source_revision_key, selection_kind, embedded_track_index, selected_at) VALUES ('p', 'l', 'a', 'r', 'off', 2, 1)", false},
        {"INSERT INTO profile_file_subtitle_selections (profile_id, location_id, relative_path, source_revision_key, selection_kind, external_content_sha256, selected_at) VALUES ('p', 'l', 'a', 'r', 'external', 's1', 1)", true},
        {"DELETE FROM subtitle_cache_objects WHERE content_sha256 = 's1'", false},
        {"INSERT INTO subtitle_remote_assets (provider_type, provider_remote_subtitle_id, provider_remote_file_id, provider_download_id, provider_asset_version, downloaded_payload_sha256, subtitle_content_sha256, language, first_downloaded_at) VALUES ('os', 's', 'f', 'd', '1', 's1', 's1', 'en', 1), ('os', 's', 'f', 'd', '2', 's1', 's1', 'en', 1)", true},
        {"INSERT INTO subtitle_remote_assets (provider_type, provider_remote_subtitle_id, provider_remote_file_id, provider_download_id, provider_asset_version, downloaded_payload_sha256, subtitle_content_sha256, language, first_downloaded_at) VALUES ('os', 's', 'f', 'd', '2', 's1', 's1', 'en', 1)", false},
        {"INSERT INTO channels (id, name, created_at, updated_at) VALUES ('c', 'C', 1, 1)", true},
        {"INSERT INTO channel_movies VALUES ('c', 1)", true},
        {"INSERT INTO people (name) VALUES ('Person')", true},
        {"INSERT INTO people (name) VALUES ('Person')", false},
        {"INSERT INTO movie_people (movie_id, person_id) VALUES (1, 1)", true},
        {"INSERT INTO iptv_providers (id, display_name, provider_type, created_at) VALUES ('x', 'X', 'hls', 1)", false},
    };
    for (const auto& c : cases) {
        bool accepted = true;
        try {
            db->exec(c.sql);
        } catch (const std::exception&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.sql;
    }
    EXPECT_EQ(scalarText(*db, "SELECT channel_type || sort_order || include_movies || include_shows || avoid_consecutive_show_episodes || genres || album_identifiers || seed || slide_interval || include_youtube_shorts || coalesce(epoch_start, 'null') FROM channels"),
              "videoRandom111[][]010.01null");
    EXPECT_EQ(scalarText(*db, "SELECT role FROM movie_people"), "cast");

    // Cascades: a show takes its episodes; a file takes its links and metadata; a profile its rows.
    db->exec("INSERT INTO episode_files (episode_id, file_id) SELECT id, 1 FROM episodes");
    db->exec("INSERT INTO movie_files VALUES (1, 1)");
    db->exec("DELETE FROM files WHERE id = 1");
    EXPECT_EQ(scalarInteger(*db, "SELECT COUNT(*) FROM movie_files") + scalarInteger(*db, "SELECT COUNT(*) FROM episode_files") +
                  scalarInteger(*db, "SELECT COUNT(*) FROM file_metadata"),
              0);
    EXPECT_EQ(scalarInteger(*db, "SELECT COUNT(*) FROM movies WHERE id = 1"), 1);
    db->exec("DELETE FROM shows");
    EXPECT_EQ(scalarInteger(*db, "SELECT COUNT(*) FROM episodes"), 0);
    db->exec("DELETE FROM movies WHERE id = 1");
    EXPECT_EQ(scalarInteger(*db, "SELECT COUNT(*) FROM channel_movies") + scalarInteger(*db, "SELECT COUNT(*) FROM movie_people"), 0);
    db->exec("DELETE FROM artists WHERE id = 1");
    EXPECT_EQ(scalarInteger(*db, "SELECT COUNT(*) FROM albums"), 1);
    EXPECT_TRUE(fetchAllRows(*db, "PRAGMA foreign_key_check").empty());
}

TEST(SchemaConstraintTests, FailedStepKeepsTheLastCompletedVersionAndRunsAgain) {
    test::TemporaryFolder folder;
    auto db = openLibraryDatabase(folder.path() / "media.db");
    // A version-28 library whose profiles table went missing: step 34 cannot add its column.
    DatabaseMigrator(*db).migrate({}, {});
    db->exec("PRAGMA foreign_keys = OFF");
    for (const char* table : {"profile_search_history", "profile_file_subtitle_selections", "profile_subtitle_preferences",
                              "profile_folder_rules", "profile_access_policies", "watch_stats", "play_history",
                              "channel_playlist_sources", "playlist_items", "playlists", "profiles"})
        db->exec(std::string("DROP TABLE ") + table);
    db->exec("PRAGMA foreign_keys = ON");
    db->exec("PRAGMA user_version = 33");
    try {
        DatabaseMigrator(*db).migrate({}, {});
        ADD_FAILURE() << "expected step 34 to fail";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message().rfind("Migration v34 failed: ", 0), 0u) << error.message();
    }
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 33);

    db->exec("CREATE TABLE profiles (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, icon_name TEXT NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL)");
    DatabaseMigrator(*db).migrate({}, {});
    EXPECT_EQ(scalarInteger(*db, "PRAGMA user_version"), 49);
    EXPECT_TRUE(DatabaseMigrator(*db).columnExists("profiles", "is_password_protected"));
    EXPECT_TRUE(DatabaseMigrator(*db).tableExists("profile_search_history"));
}

}  // namespace
}  // namespace quillmoor
