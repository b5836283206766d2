// Creation of the current schema: the table operations that the fresh schema and the upgrade
// steps share. Every statement is "IF NOT EXISTS" or guarded by a column check, so each
// operation can run again over an existing database without harm.

#include <SQLiteCpp/Database.h>

#include <exception>
#include <string>

#include "store/DataStoreError.h"
#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

namespace {

constexpr std::string_view kEpisodesColumns = R"(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    show_id INTEGER NOT NULL,
    season_number INTEGER NOT NULL,
    episode_number INTEGER NOT NULL,
    title TEXT,
    duration_seconds REAL,
    overview TEXT,
    intro_start_seconds REAL,
    intro_end_seconds REAL,
    intro_detection_status INTEGER NOT NULL DEFAULT 0,
    intro_detected_at INTEGER,
    intro_analysis_attempts INTEGER NOT NULL DEFAULT 0,
    youtube_video_id TEXT NULL,
    youtube_subscription_id INTEGER NULL REFERENCES youtube_subscriptions(id) ON DELETE SET NULL,
    published_at INTEGER NULL,
    unavailable_reason TEXT NULL,
    youtube_live_status TEXT NULL,
    youtube_media_type TEXT NULL,
    podcast_guid TEXT NULL,
    podcast_subscription_id INTEGER NULL REFERENCES podcast_subscriptions(id) ON DELETE SET NULL,
    podcast_enclosure_url TEXT NULL,
    podcast_enclosure_type TEXT NULL,
    podcast_enclosure_length INTEGER NULL,
    podcast_artwork_url TEXT NULL,
    podcast_itunes_season INTEGER NULL,
    podcast_itunes_episode INTEGER NULL,
    podcast_numbering_source TEXT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    FOREIGN KEY (show_id) REFERENCES shows(id) ON DELETE CASCADE
)";

constexpr std::string_view kYouTubeSubscriptionsColumns = R"((
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('channel','playlist','collection')),
    external_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    handle TEXT NULL,
    show_id INTEGER NULL REFERENCES shows(id) ON DELETE SET NULL,
    backfill_depth INTEGER NOT NULL DEFAULT 50,
    last_refreshed_at INTEGER NULL,
    last_refresh_status TEXT NULL,
    last_refresh_error TEXT NULL,
    created_at INTEGER NOT NULL,
    include_shorts_in_discovery INTEGER NOT NULL DEFAULT 1
))";

// The canonical duration of the episode (or song) whose id is `owner`: the duration of the
// linked file with the smallest id among those with a positive duration.
std::string canonicalDuration(std::string_view linkTable, std::string_view ownerColumn, std::string_view owner) {
    return "(SELECT f.duration_seconds FROM " + std::string(linkTable) + " l JOIN files f ON f.id = l.file_id WHERE l." +
           std::string(ownerColumn) + " = " + std::string(owner) +
           " AND f.duration_seconds > 0 ORDER BY f.id LIMIT 1)";
}

std::string hasCanonicalDuration(std::string_view linkTable, std::string_view ownerColumn, std::string_view owner) {
    return "EXISTS (SELECT 1 FROM " + std::string(linkTable) + " l JOIN files f ON f.id = l.file_id WHERE l." +
           std::string(ownerColumn) + " = " + std::string(owner) + " AND f.duration_seconds > 0)";
}

// One UPDATE of `table` that sets the canonical duration of the rows selected by `selection`
// that have one.
std::string guardedDurationUpdate(std::string_view table, std::string_view linkTable, std::string_view ownerColumn,
                                  std::string_view selection) {
    const std::string owner = std::string(table) + ".id";
    return "UPDATE " + std::string(table) + " SET duration_seconds = " +
           canonicalDuration(linkTable, ownerColumn, owner) + " WHERE " + std::string(selection) + " AND " +
           hasCanonicalDuration(linkTable, ownerColumn, owner) + ";";
}

std::string cleanupTrigger(std::string_view name, std::string_view table, std::string_view targetTable,
                           std::string_view typeColumn, std::string_view idColumn, std::string_view type) {
    return "CREATE TRIGGER IF NOT EXISTS " + std::string(name) + "\nAFTER DELETE ON " + std::string(table) +
           "\nFOR EACH ROW\nBEGIN\n\tDELETE FROM " + std::string(targetTable) + " WHERE " + std::string(typeColumn) +
           " = '" + std::string(type) + "' AND " + std::string(idColumn) + " = OLD.id;\nEND";
}

}  // namespace

void DatabaseMigrator::createSchema() const {
    try {
        createCatalogTables();
        createFileTables();
        createPeopleAndGenreTables();
        createKeywordTables();
        createMediaEmbeddingsTable();
        createMusicTables();
        ensureLinkedMediaDurationIntegrity();
        createProfilesTable();
        createProfileAccessPolicyTables();
        ensureAllowPodcastsColumn();
        ensureAllowRadioColumn();
        createPlayHistoryTable();
        createPlaylistTables();
        createChannelTables();
        createChannelPlaylistSourcesTable();
        createChannelYouTubeSourcesTable();
        createWatchStatsTable();
        createCleanupTriggers();
        createIPTVTables();
        createRadioStationsTable();
        createSubtitleCacheTables();
        createSubtitleLocalAssetsTable();
        createCamerasTable();
        ensureAllowCamerasColumn();
        createProfileSearchHistoryTable();
    } catch (const std::exception& error) {
        throw DataStoreError::migrationFailed(std::string("Schema creation failed: ") + error.what());
    }
    logger_.info("Successfully created all tables and indexes");
}

// MARK: - Catalogue and files

void DatabaseMigrator::createCatalogTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS movies (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    year INTEGER,
    tmdb_id TEXT,
    omdb_id TEXT,
    poster_url TEXT,
    backdrop_url TEXT,
    rotten_tomatoes_score INTEGER,
    rating TEXT,
    overview TEXT,
    vote_average REAL,
    runtime_minutes INTEGER,
    metadata_version INTEGER NOT NULL DEFAULT 0,
    manually_matched INTEGER NOT NULL DEFAULT 0,
    trailer_youtube_id TEXT,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))",
        "CREATE INDEX IF NOT EXISTS idx_movies_title ON movies(title)",
        "CREATE INDEX IF NOT EXISTS idx_movies_year ON movies(year)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_movies_tmdb_id_unique ON movies(tmdb_id) WHERE tmdb_id IS NOT NULL",
        R"(CREATE TABLE IF NOT EXISTS shows (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    tmdb_id TEXT,
    omdb_id TEXT,
    poster_url TEXT,
    backdrop_url TEXT,
    rating TEXT,
    overview TEXT,
    vote_average REAL,
    metadata_version INTEGER NOT NULL DEFAULT 0,
    manually_matched INTEGER NOT NULL DEFAULT 0,
    youtube_id TEXT,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))",
        "CREATE INDEX IF NOT EXISTS idx_shows_title ON shows(title)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_shows_tmdb_id_unique ON shows(tmdb_id) WHERE tmdb_id IS NOT NULL",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_shows_youtube_id_unique ON shows(youtube_id) WHERE youtube_id IS NOT NULL",
    });
    createYouTubeSubscriptionsTable("youtube_subscriptions", true);
    rebuildYouTubeSubscriptionsForCollections();
    addColumnWhenMissing("youtube_subscriptions", "include_shorts_in_discovery", "INTEGER NOT NULL DEFAULT 1");
    createYouTubeCollectionItemsTable();
    createPodcastSubscriptionsTable();
    execute("CREATE TABLE IF NOT EXISTS episodes (" + std::string(kEpisodesColumns) + ")");
    executeAll({
        "CREATE INDEX IF NOT EXISTS idx_episodes_show_id ON episodes(show_id)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_episodes_unique ON episodes(show_id, season_number, episode_number)",
    });
    addPodcastEpisodeColumns();
    addPodcastNumberingColumns();
    addColumnWhenMissing("episodes", "youtube_live_status", "TEXT NULL");
    if (tableExists("episodes")) addColumnWhenMissing("episodes", "youtube_media_type", "TEXT NULL");
    createEpisodeYouTubeIndexes();
    createEpisodePodcastIndexes();
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS episode_fingerprints (
    episode_id INTEGER PRIMARY KEY,
    fingerprint BLOB NOT NULL,
    algorithm_version INTEGER NOT NULL,
    computed_at INTEGER NOT NULL,
    FOREIGN KEY(episode_id) REFERENCES episodes(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_episode_fingerprints_algo ON episode_fingerprints(algorithm_version)",
    });
}

void DatabaseMigrator::createFileTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    location_id TEXT NOT NULL,
    path TEXT NOT NULL,
    duration_seconds REAL,
    file_size_bytes INTEGER,
    file_modification_date REAL,
    bluray_playlist INTEGER,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    UNIQUE(location_id, path)
))",
        "CREATE INDEX IF NOT EXISTS idx_files_location_id ON files(location_id)",
    });
    createFileMetadataTable();
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS movie_files (
    movie_id INTEGER NOT NULL,
    file_id INTEGER NOT NULL,
    PRIMARY KEY (movie_id, file_id),
    FOREIGN KEY (movie_id) REFERENCES movies(id) ON DELETE CASCADE,
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_movie_files_movie_id ON movie_files(movie_id)",
        "CREATE INDEX IF NOT EXISTS idx_movie_files_file_id ON movie_files(file_id)",
        R"(CREATE TABLE IF NOT EXISTS episode_files (
    episode_id INTEGER NOT NULL,
    file_id INTEGER NOT NULL,
    PRIMARY KEY (episode_id, file_id),
    FOREIGN KEY (episode_id) REFERENCES episodes(id) ON DELETE CASCADE,
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_episode_files_episode_id ON episode_files(episode_id)",
        "CREATE INDEX IF NOT EXISTS idx_episode_files_file_id ON episode_files(file_id)",
    });
}

void DatabaseMigrator::createFileMetadataTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS file_metadata (
    file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
    metadata_probed_at INTEGER,
    metadata_probe_version INTEGER NOT NULL DEFAULT 1,
    metadata_probe_status TEXT CHECK (metadata_probe_status IS NULL OR metadata_probe_status IN ('ok', 'unsupported', 'sidecar_only', 'timeout', 'error')),
    container TEXT,
    video_codec TEXT,
    video_width INTEGER,
    video_height INTEGER,
    video_frame_rate REAL,
    video_bitrate INTEGER,
    audio_codec TEXT,
    audio_channel_count INTEGER,
    audio_sample_rate INTEGER,
    audio_bitrate INTEGER,
    subtitle_codecs TEXT,
    subtitle_languages TEXT,
    color_primaries TEXT,
    transfer_characteristics TEXT,
    matrix_coefficients TEXT,
    color_range TEXT,
    is_hdr INTEGER,
    video_tracks_json TEXT,
    audio_tracks_json TEXT,
    subtitle_tracks_json TEXT,
    extra_metadata_json TEXT,
    location_latitude REAL,
    location_longitude REAL,
    location_elevation_meters REAL,
    location_horizontal_error_meters REAL,
    location_name TEXT,
    location_country TEXT,
    location_city TEXT,
    location_sublocation TEXT,
    location_movement_speed_mps REAL,
    location_movement_direction_degrees REAL,
    location_capture_direction_degrees REAL
))",
        "CREATE INDEX IF NOT EXISTS idx_file_metadata_is_hdr ON file_metadata(is_hdr) WHERE is_hdr IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_file_metadata_video_codec ON file_metadata(video_codec) WHERE video_codec IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_file_metadata_audio_codec ON file_metadata(audio_codec) WHERE audio_codec IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_file_metadata_container ON file_metadata(container) WHERE container IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_file_metadata_location_coordinates ON file_metadata(location_latitude, location_longitude) WHERE location_latitude IS NOT NULL AND location_longitude IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_file_metadata_location_country ON file_metadata(location_country) WHERE location_country IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_file_metadata_location_city ON file_metadata(location_city) WHERE location_city IS NOT NULL",
    });
}

// MARK: - YouTube and podcasts

void DatabaseMigrator::createYouTubeSubscriptionsTable(std::string_view name, bool withIndexes) const {
    execute("CREATE TABLE IF NOT EXISTS " + std::string(name) + " " + std::string(kYouTubeSubscriptionsColumns));
    if (withIndexes) {
        executeAll({
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_youtube_subscriptions_kind_external_id_unique ON youtube_subscriptions(kind, external_id)",
            "CREATE INDEX IF NOT EXISTS idx_youtube_subscriptions_show_id ON youtube_subscriptions(show_id) WHERE show_id IS NOT NULL",
        });
    }
}

void DatabaseMigrator::createYouTubeCollectionItemsTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS youtube_collection_items (
    id INTEGER PRIMARY KEY,
    subscription_id INTEGER NOT NULL REFERENCES youtube_subscriptions(id) ON DELETE CASCADE,
    video_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    added_at INTEGER NOT NULL,
    UNIQUE (subscription_id, video_id)
))",
        "CREATE INDEX IF NOT EXISTS idx_youtube_collection_items_subscription_position ON youtube_collection_items(subscription_id, position)",
    });
}

void DatabaseMigrator::createPodcastSubscriptionsTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS podcast_subscriptions (
    id INTEGER PRIMARY KEY,
    feed_url TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    author TEXT NULL,
    summary TEXT NULL,
    artwork_url TEXT NULL,
    language TEXT NULL,
    feed_type TEXT NULL,
    etag TEXT NULL,
    last_modified TEXT NULL,
    show_id INTEGER NULL REFERENCES shows(id) ON DELETE SET NULL,
    backfill_depth INTEGER NOT NULL DEFAULT 50,
    last_refreshed_at INTEGER NULL,
    last_refresh_status TEXT NULL,
    last_refresh_error TEXT NULL,
    created_at INTEGER NOT NULL
))",
        "CREATE INDEX IF NOT EXISTS idx_podcast_subscriptions_show_id ON podcast_subscriptions(show_id) WHERE show_id IS NOT NULL",
    });
}

void DatabaseMigrator::addYouTubeEpisodeColumns() const {
    addColumnWhenMissing("episodes", "youtube_video_id", "TEXT NULL");
    addColumnWhenMissing("episodes", "youtube_subscription_id",
                         "INTEGER NULL REFERENCES youtube_subscriptions(id) ON DELETE SET NULL");
    addColumnWhenMissing("episodes", "published_at", "INTEGER NULL");
    addColumnWhenMissing("episodes", "unavailable_reason", "TEXT NULL");
}

void DatabaseMigrator::addPodcastEpisodeColumns() const {
    addColumnWhenMissing("episodes", "podcast_guid", "TEXT NULL");
    addColumnWhenMissing("episodes", "podcast_subscription_id",
                         "INTEGER NULL REFERENCES podcast_subscriptions(id) ON DELETE SET NULL");
    addColumnWhenMissing("episodes", "podcast_enclosure_url", "TEXT NULL");
    addColumnWhenMissing("episodes", "podcast_enclosure_type", "TEXT NULL");
    addColumnWhenMissing("episodes", "podcast_enclosure_length", "INTEGER NULL");
    addColumnWhenMissing("episodes", "podcast_artwork_url", "TEXT NULL");
}

void DatabaseMigrator::addPodcastNumberingColumns() const {
    addColumnWhenMissing("podcast_subscriptions", "numbering_strategy", "TEXT NULL");
    addColumnWhenMissing("episodes", "podcast_itunes_season", "INTEGER NULL");
    addColumnWhenMissing("episodes", "podcast_itunes_episode", "INTEGER NULL");
    addColumnWhenMissing("episodes", "podcast_numbering_source", "TEXT NULL");
}

void DatabaseMigrator::createEpisodeYouTubeIndexes() const {
    executeAll({
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_episodes_show_youtube_video_id_unique ON episodes(show_id, youtube_video_id) WHERE youtube_video_id IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_episodes_youtube_subscription_id ON episodes(youtube_subscription_id) WHERE youtube_subscription_id IS NOT NULL",
    });
}

void DatabaseMigrator::createEpisodePodcastIndexes() const {
    executeAll({
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_episodes_podcast_subscription_guid_unique ON episodes(podcast_subscription_id, podcast_guid) WHERE podcast_guid IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_episodes_podcast_subscription_id ON episodes(podcast_subscription_id) WHERE podcast_subscription_id IS NOT NULL",
    });
}

void DatabaseMigrator::rebuildYouTubeSubscriptionsForCollections() const {
    if (youTubeSubscriptionsAdmitCollections()) return;
    const auto foreignKeys = fetchScalar(connection_, "PRAGMA foreign_keys");
    if (!foreignKeys || !std::holds_alternative<int64_t>(*foreignKeys) || std::get<int64_t>(*foreignKeys) != 0) {
        // With enforcement on, dropping the old table would fire the ON DELETE actions of
        // every table that refers to it.
        throw DataStoreError::migrationFailed(
            "YouTube subscription rebuild requires foreign keys disabled before its transaction");
    }
    const std::string includeShorts =
        columnExists("youtube_subscriptions", "include_shorts_in_discovery") ? "include_shorts_in_discovery" : "1";
    execute("DROP TABLE IF EXISTS youtube_subscriptions_new");
    createYouTubeSubscriptionsTable("youtube_subscriptions_new", false);
    execute(
        "INSERT INTO youtube_subscriptions_new (id, kind, external_id, display_name, handle, show_id, backfill_depth, "
        "last_refreshed_at, last_refresh_status, last_refresh_error, created_at, include_shorts_in_discovery) "
        "SELECT id, kind, external_id, display_name, handle, show_id, backfill_depth, last_refreshed_at, "
        "last_refresh_status, last_refresh_error, created_at, " +
        includeShorts + " FROM youtube_subscriptions");
    executeAll({
        "DROP TABLE youtube_subscriptions",
        "ALTER TABLE youtube_subscriptions_new RENAME TO youtube_subscriptions",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_youtube_subscriptions_kind_external_id_unique ON youtube_subscriptions(kind, external_id)",
        "CREATE INDEX IF NOT EXISTS idx_youtube_subscriptions_show_id ON youtube_subscriptions(show_id) WHERE show_id IS NOT NULL",
    });
}

// MARK: - People, genres, keywords, embeddings

void DatabaseMigrator::createPeopleAndGenreTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS genres (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE
))",
        R"(CREATE TABLE IF NOT EXISTS people (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    photo_url TEXT,
    external_id TEXT,
    external_source TEXT
))",
        "CREATE INDEX IF NOT EXISTS idx_people_external_id ON people(external_id)",
        R"(CREATE TABLE IF NOT EXISTS movie_genres (
    movie_id INTEGER NOT NULL,
    genre_id INTEGER NOT NULL,
    PRIMARY KEY (movie_id, genre_id),
    FOREIGN KEY (movie_id) REFERENCES movies(id) ON DELETE CASCADE,
    FOREIGN KEY (genre_id) REFERENCES genres(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_movie_genres_movie_id ON movie_genres(movie_id)",
        "CREATE INDEX IF NOT EXISTS idx_movie_genres_genre_id ON movie_genres(genre_id)",
        R"(CREATE TABLE IF NOT EXISTS movie_people (
    movie_id INTEGER NOT NULL,
    person_id INTEGER NOT NULL,
    role TEXT DEFAULT 'cast',
    character_name TEXT,
    cast_order INTEGER,
    PRIMARY KEY (movie_id, person_id, role),
    FOREIGN KEY (movie_id) REFERENCES movies(id) ON DELETE CASCADE,
    FOREIGN KEY (person_id) REFERENCES people(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_movie_people_movie_id ON movie_people(movie_id)",
        "CREATE INDEX IF NOT EXISTS idx_movie_people_person_id ON movie_people(person_id)",
        "CREATE INDEX IF NOT EXISTS idx_movie_people_movie_role ON movie_people(movie_id, role)",
        R"(CREATE TABLE IF NOT EXISTS show_genres (
    show_id INTEGER NOT NULL,
    genre_id INTEGER NOT NULL,
    PRIMARY KEY (show_id, genre_id),
    FOREIGN KEY (show_id) REFERENCES shows(id) ON DELETE CASCADE,
    FOREIGN KEY (genre_id) REFERENCES genres(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_show_genres_show_id ON show_genres(show_id)",
        "CREATE INDEX IF NOT EXISTS idx_show_genres_genre_id ON show_genres(genre_id)",
        R"(CREATE TABLE IF NOT EXISTS show_people (
    show_id INTEGER NOT NULL,
    person_id INTEGER NOT NULL,
    role TEXT DEFAULT 'cast',
    character_name TEXT,
    cast_order INTEGER,
    PRIMARY KEY (show_id, person_id, role),
    FOREIGN KEY (show_id) REFERENCES shows(id) ON DELETE CASCADE,
    FOREIGN KEY (person_id) REFERENCES people(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_show_people_show_id ON show_people(show_id)",
        "CREATE INDEX IF NOT EXISTS idx_show_people_person_id ON show_people(person_id)",
        "CREATE INDEX IF NOT EXISTS idx_show_people_show_role ON show_people(show_id, role)",
    });
}

void DatabaseMigrator::createKeywordTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS keywords (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    tmdb_id INTEGER UNIQUE
))",
        "CREATE INDEX IF NOT EXISTS idx_keywords_tmdb_id ON keywords(tmdb_id) WHERE tmdb_id IS NOT NULL",
        R"(CREATE TABLE IF NOT EXISTS movie_keywords (
    movie_id INTEGER NOT NULL,
    keyword_id INTEGER NOT NULL,
    PRIMARY KEY (movie_id, keyword_id),
    FOREIGN KEY (movie_id) REFERENCES movies(id) ON DELETE CASCADE,
    FOREIGN KEY (keyword_id) REFERENCES keywords(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_movie_keywords_movie_id ON movie_keywords(movie_id)",
        "CREATE INDEX IF NOT EXISTS idx_movie_keywords_keyword_id ON movie_keywords(keyword_id)",
        R"(CREATE TABLE IF NOT EXISTS show_keywords (
    show_id INTEGER NOT NULL,
    keyword_id INTEGER NOT NULL,
    PRIMARY KEY (show_id, keyword_id),
    FOREIGN KEY (show_id) REFERENCES shows(id) ON DELETE CASCADE,
    FOREIGN KEY (keyword_id) REFERENCES keywords(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_show_keywords_show_id ON show_keywords(show_id)",
        "CREATE INDEX IF NOT EXISTS idx_show_keywords_keyword_id ON show_keywords(keyword_id)",
    });
}

void DatabaseMigrator::createMediaEmbeddingsTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS media_embeddings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    media_type TEXT NOT NULL,
    media_id INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    model_version TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_media_embeddings_type_id ON media_embeddings(media_type, media_id)",
    });
}

// MARK: - Music

void DatabaseMigrator::createMusicTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS artists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    musicbrainz_id TEXT,
    art_url TEXT,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_artists_name ON artists(name)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_artists_musicbrainz_id ON artists(musicbrainz_id) WHERE musicbrainz_id IS NOT NULL",
        R"(CREATE TABLE IF NOT EXISTS albums (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    year INTEGER,
    musicbrainz_id TEXT,
    musicbrainz_release_group_id TEXT,
    art_url TEXT,
    artwork_checked_at REAL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))",
        "CREATE INDEX IF NOT EXISTS idx_albums_artist_id ON albums(artist_id)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_albums_artist_title ON albums(artist_id, title)",
    });
    createAlbumsMusicBrainzIndex();
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS songs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
    artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    track_number INTEGER,
    disc_number INTEGER,
    duration_seconds REAL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))",
        "CREATE INDEX IF NOT EXISTS idx_songs_album_id ON songs(album_id)",
        "CREATE INDEX IF NOT EXISTS idx_songs_artist_id ON songs(artist_id)",
        R"(CREATE TABLE IF NOT EXISTS song_files (
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    PRIMARY KEY (song_id, file_id)
))",
        "CREATE INDEX IF NOT EXISTS idx_song_files_song_id ON song_files(song_id)",
        "CREATE INDEX IF NOT EXISTS idx_song_files_file_id ON song_files(file_id)",
        R"(CREATE TABLE IF NOT EXISTS song_genres (
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    genre_id INTEGER NOT NULL REFERENCES genres(id) ON DELETE CASCADE,
    PRIMARY KEY (song_id, genre_id)
))",
        "CREATE INDEX IF NOT EXISTS idx_song_genres_song_id ON song_genres(song_id)",
        "CREATE INDEX IF NOT EXISTS idx_song_genres_genre_id ON song_genres(genre_id)",
    });
    createAlbumArtworkTable();
}

void DatabaseMigrator::createAlbumsMusicBrainzIndex() const {
    if (!fetchAllRows(connection_,
                      "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_albums_musicbrainz_id' LIMIT 1")
             .empty())
        return;
    // An older database may hold one release identifier on several albums; the unique index
    // cannot be built over them, so all but the first album of each identifier lose it and are
    // matched again by the next metadata pass.
    const int64_t cleared = runStatement(
        connection_,
        "UPDATE albums SET musicbrainz_id = NULL WHERE musicbrainz_id IS NOT NULL AND id NOT IN "
        "(SELECT MIN(id) FROM albums WHERE musicbrainz_id IS NOT NULL GROUP BY musicbrainz_id)");
    if (cleared > 0) {
        logger_.warning("Cleared duplicate MusicBrainz release identifiers on " + std::to_string(cleared) +
                        " album(s)");
    }
    execute(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_albums_musicbrainz_id ON albums(musicbrainz_id) WHERE musicbrainz_id IS "
        "NOT NULL");
}

void DatabaseMigrator::createAlbumArtworkTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS album_artwork (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
    caa_image_id TEXT NOT NULL,
    image_url TEXT NOT NULL,
    thumbnail_url_250 TEXT,
    thumbnail_url_500 TEXT,
    thumbnail_url_1200 TEXT,
    types TEXT NOT NULL,
    comment TEXT,
    is_front INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    UNIQUE(album_id, caa_image_id)
))",
        "CREATE INDEX IF NOT EXISTS idx_album_artwork_album_id ON album_artwork(album_id)",
    });
}

// MARK: - Linked-media durations

void DatabaseMigrator::ensureLinkedMediaDurationIntegrity() const {
    for (const char* table : {"files", "episodes", "episode_files", "songs", "song_files"}) {
        if (!tableExists(table)) {
            throw DataStoreError::migrationFailed(std::string("Duration integrity requires table ") + table +
                                                  ", but it is missing");
        }
    }
    repairLinkedMediaDurations();
    createLinkedMediaDurationTriggers();
}

void DatabaseMigrator::repairLinkedMediaDurations() const {
    const int64_t episodes = runStatement(
        connection_, "UPDATE episodes SET duration_seconds = " +
                         canonicalDuration("episode_files", "episode_id", "episodes.id") + " WHERE " +
                         hasCanonicalDuration("episode_files", "episode_id", "episodes.id") +
                         " AND (duration_seconds IS NULL OR duration_seconds <= 0 OR duration_seconds IS NOT " +
                         canonicalDuration("episode_files", "episode_id", "episodes.id") + ")");
    const int64_t songs = runStatement(
        connection_, "UPDATE songs SET duration_seconds = " + canonicalDuration("song_files", "song_id", "songs.id") +
                         " WHERE " + hasCanonicalDuration("song_files", "song_id", "songs.id") +
                         " AND (duration_seconds IS NULL OR duration_seconds <= 0 OR duration_seconds IS NOT " +
                         canonicalDuration("song_files", "song_id", "songs.id") + ")");
    logger_.info("Duration integrity repair updated episodes=" + std::to_string(episodes) +
                 ", songs=" + std::to_string(songs));
}

void DatabaseMigrator::createLinkedMediaDurationTriggers() const {
    auto trigger = [](std::string_view name, std::string_view event, std::string_view condition,
                      const std::string& body) {
        std::string sql = "CREATE TRIGGER IF NOT EXISTS " + std::string(name) + "\n" + std::string(event) +
                          "\nFOR EACH ROW\n";
        if (!condition.empty()) sql += "WHEN " + std::string(condition) + "\n";
        return sql + "BEGIN\n\t" + body + "\nEND";
    };
    const std::string statements[] = {
        trigger("trg_episode_files_sync_duration_insert", "AFTER INSERT ON episode_files", "",
                guardedDurationUpdate("episodes", "episode_files", "episode_id", "episodes.id = NEW.episode_id")),
        trigger("trg_episode_files_sync_duration_delete", "AFTER DELETE ON episode_files", "",
                guardedDurationUpdate("episodes", "episode_files", "episode_id", "episodes.id = OLD.episode_id")),
        trigger("trg_episode_files_sync_duration_update", "AFTER UPDATE OF episode_id, file_id ON episode_files",
                "NEW.episode_id IS NOT OLD.episode_id OR NEW.file_id IS NOT OLD.file_id",
                guardedDurationUpdate("episodes", "episode_files", "episode_id",
                                      "episodes.id IN (OLD.episode_id, NEW.episode_id)")),
        trigger("trg_song_files_sync_duration_insert", "AFTER INSERT ON song_files", "",
                guardedDurationUpdate("songs", "song_files", "song_id", "songs.id = NEW.song_id")),
        trigger("trg_song_files_sync_duration_delete", "AFTER DELETE ON song_files", "",
                guardedDurationUpdate("songs", "song_files", "song_id", "songs.id = OLD.song_id")),
        trigger("trg_song_files_sync_duration_update", "AFTER UPDATE OF song_id, file_id ON song_files",
                "NEW.song_id IS NOT OLD.song_id OR NEW.file_id IS NOT OLD.file_id",
                guardedDurationUpdate("songs", "song_files", "song_id", "songs.id IN (OLD.song_id, NEW.song_id)")),
        trigger("trg_files_sync_linked_media_duration", "AFTER UPDATE OF duration_seconds ON files",
                "NEW.duration_seconds IS NOT OLD.duration_seconds",
                guardedDurationUpdate("episodes", "episode_files", "episode_id",
                                      "episodes.id IN (SELECT episode_id FROM episode_files WHERE file_id = NEW.id)") +
                    "\n\t" +
                    guardedDurationUpdate("songs", "song_files", "song_id",
                                          "songs.id IN (SELECT song_id FROM song_files WHERE file_id = NEW.id)")),
        trigger("trg_episodes_preserve_file_duration", "AFTER UPDATE OF duration_seconds ON episodes",
                hasCanonicalDuration("episode_files", "episode_id", "NEW.id") + " AND NEW.duration_seconds IS NOT " +
                    canonicalDuration("episode_files", "episode_id", "NEW.id"),
                "UPDATE episodes SET duration_seconds = " + canonicalDuration("episode_files", "episode_id", "NEW.id") +
                    " WHERE id = NEW.id;"),
        trigger("trg_songs_preserve_file_duration", "AFTER UPDATE OF duration_seconds ON songs",
                hasCanonicalDuration("song_files", "song_id", "NEW.id") + " AND NEW.duration_seconds IS NOT " +
                    canonicalDuration("song_files", "song_id", "NEW.id"),
                "UPDATE songs SET duration_seconds = " + canonicalDuration("song_files", "song_id", "NEW.id") +
                    " WHERE id = NEW.id;"),
    };
    for (const auto& statement : statements) execute(statement);
}

// MARK: - Profiles, history, playlists, statistics

void DatabaseMigrator::createProfilesTable() const {
    execute(R"(CREATE TABLE IF NOT EXISTS profiles (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    icon_name TEXT NOT NULL,
    is_password_protected INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))");
}

void DatabaseMigrator::createProfileAccessPolicyTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS profile_access_policies (
    profile_id TEXT PRIMARY KEY NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
    restrictions_enabled INTEGER NOT NULL DEFAULT 0,
    folder_rule_mode TEXT NOT NULL DEFAULT 'default_allow' CHECK(folder_rule_mode IN ('default_allow', 'default_deny')),
    allowed_movie_ratings TEXT NOT NULL DEFAULT '[]',
    allowed_tv_ratings TEXT NOT NULL DEFAULT '[]',
    allow_unrated_movies INTEGER NOT NULL DEFAULT 1,
    allow_unrated_tv INTEGER NOT NULL DEFAULT 1,
    allow_unknown_video INTEGER NOT NULL DEFAULT 1,
    allow_music INTEGER NOT NULL DEFAULT 1,
    allow_photos INTEGER NOT NULL DEFAULT 1,
    allow_iptv INTEGER NOT NULL DEFAULT 1,
    allow_youtube INTEGER NOT NULL DEFAULT 1,
    allow_podcasts INTEGER NOT NULL DEFAULT 1,
    allow_source_file_copy INTEGER NOT NULL DEFAULT 1,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))",
        R"(CREATE TABLE IF NOT EXISTS profile_folder_rules (
    id TEXT PRIMARY KEY NOT NULL,
    profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
    location_id TEXT NOT NULL,
    relative_path TEXT NOT NULL DEFAULT '',
    effect TEXT NOT NULL CHECK(effect IN ('allow', 'deny')),
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    UNIQUE(profile_id, location_id, relative_path, effect)
))",
        "CREATE INDEX IF NOT EXISTS idx_profile_folder_rules_profile ON profile_folder_rules(profile_id)",
        "CREATE INDEX IF NOT EXISTS idx_profile_folder_rules_lookup ON profile_folder_rules(profile_id, location_id, relative_path)",
    });
}

void DatabaseMigrator::ensurePolicySwitchColumn(std::string_view column, std::string_view requirement) const {
    if (!tableExists("profile_access_policies")) throw DataStoreError::migrationFailed(std::string(requirement));
    if (columnExists("profile_access_policies", column)) return;
    execute("ALTER TABLE profile_access_policies ADD COLUMN " + std::string(column) + " INTEGER NOT NULL DEFAULT 1");
}

void DatabaseMigrator::ensureAllowPodcastsColumn() const {
    ensurePolicySwitchColumn("allow_podcasts", "Migration v38 requires profile_access_policies from migration v34");
}

void DatabaseMigrator::ensureAllowRadioColumn() const {
    ensurePolicySwitchColumn("allow_radio", "Migration v44 requires profile_access_policies from migration v34");
}

void DatabaseMigrator::ensureAllowCamerasColumn() const {
    ensurePolicySwitchColumn("allow_cameras", "Migration v45 requires profile_access_policies from migration v34");
}

void DatabaseMigrator::createProfileSearchHistoryTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS profile_search_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
    mode TEXT NOT NULL,
    query TEXT NOT NULL,
    searched_at DATETIME NOT NULL,
    UNIQUE(profile_id, mode, query)
))",
        "CREATE INDEX IF NOT EXISTS idx_profile_search_history_profile_searched_at ON profile_search_history(profile_id, searched_at DESC)",
    });
}

void DatabaseMigrator::createPlayHistoryTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS play_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
    media_type TEXT NOT NULL,
    file_path TEXT NOT NULL,
    offset_seconds REAL NOT NULL DEFAULT 0,
    played_at DATETIME NOT NULL,
    movie_id INTEGER REFERENCES movies(id) ON DELETE CASCADE,
    show_id INTEGER REFERENCES shows(id) ON DELETE CASCADE,
    episode_id INTEGER REFERENCES episodes(id) ON DELETE CASCADE,
    artist_id INTEGER REFERENCES artists(id) ON DELETE CASCADE,
    album_id INTEGER REFERENCES albums(id) ON DELETE CASCADE,
    song_id INTEGER REFERENCES songs(id) ON DELETE CASCADE,
    UNIQUE(profile_id, file_path)
))",
        "CREATE INDEX IF NOT EXISTS idx_play_history_profile_played_at ON play_history(profile_id, played_at DESC)",
        "CREATE INDEX IF NOT EXISTS idx_play_history_profile_media_played_at ON play_history(profile_id, media_type, played_at DESC)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_play_history_profile_album ON play_history(profile_id, album_id) WHERE media_type = 'music' AND album_id IS NOT NULL",
    });
}

void DatabaseMigrator::createPlaylistTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS playlists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    icon_name TEXT,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))",
        "CREATE INDEX IF NOT EXISTS idx_playlists_profile_type ON playlists(profile_id, type)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_playlists_profile_favorites ON playlists(profile_id) WHERE type = 'favorites'",
        R"(CREATE TABLE IF NOT EXISTS playlist_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    item_type TEXT NOT NULL,
    item_id INTEGER NOT NULL,
    sort_order INTEGER NOT NULL,
    added_at DATETIME NOT NULL
))",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_playlist_items_unique ON playlist_items(playlist_id, item_type, item_id)",
        "CREATE INDEX IF NOT EXISTS idx_playlist_items_sort ON playlist_items(playlist_id, sort_order)",
    });
}

void DatabaseMigrator::createWatchStatsTable() const {
    execute(R"(CREATE TABLE IF NOT EXISTS watch_stats (
    profile_id TEXT NOT NULL PRIMARY KEY REFERENCES profiles(id) ON DELETE CASCADE,
    movies_watched INTEGER NOT NULL DEFAULT 0,
    episodes_watched INTEGER NOT NULL DEFAULT 0,
    songs_listened INTEGER NOT NULL DEFAULT 0,
    movie_time_seconds REAL NOT NULL DEFAULT 0,
    episode_time_seconds REAL NOT NULL DEFAULT 0,
    song_time_seconds REAL NOT NULL DEFAULT 0
))");
}

void DatabaseMigrator::createCleanupTriggers() const {
    struct Cleanup {
        const char* name;
        const char* table;
        const char* type;
    };
    const Cleanup playlistTriggers[] = {
        {"trg_playlist_items_delete_movie", "movies", "movie"},
        {"trg_playlist_items_delete_show", "shows", "show"},
        {"trg_playlist_items_delete_episode", "episodes", "episode"},
        {"trg_playlist_items_delete_album", "albums", "album"},
        {"trg_playlist_items_delete_artist", "artists", "artist"},
        {"trg_playlist_items_delete_actor", "people", "actor"},
        {"trg_playlist_items_delete_song", "songs", "song"},
    };
    const Cleanup embeddingTriggers[] = {
        {"trg_media_embeddings_delete_movie", "movies", "movie"},
        {"trg_media_embeddings_delete_show", "shows", "show"},
        {"trg_media_embeddings_delete_episode", "episodes", "episode"},
        {"trg_media_embeddings_delete_artist", "artists", "artist"},
        {"trg_media_embeddings_delete_album", "albums", "album"},
        {"trg_media_embeddings_delete_song", "songs", "song"},
    };
    for (const auto& t : playlistTriggers)
        execute(cleanupTrigger(t.name, t.table, "playlist_items", "item_type", "item_id", t.type));
    for (const auto& t : embeddingTriggers)
        execute(cleanupTrigger(t.name, t.table, "media_embeddings", "media_type", "media_id", t.type));
}

// MARK: - Channels

void DatabaseMigrator::createChannelTables() const {
    execute(R"(CREATE TABLE IF NOT EXISTS channels (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    channel_type TEXT NOT NULL DEFAULT 'video',
    sort_order TEXT NOT NULL DEFAULT 'Random',
    include_movies INTEGER NOT NULL DEFAULT 1,
    include_shows INTEGER NOT NULL DEFAULT 1,
    avoid_consecutive_show_episodes INTEGER NOT NULL DEFAULT 1,
    genres TEXT NOT NULL DEFAULT '[]',
    actors TEXT NOT NULL DEFAULT '[]',
    media_paths TEXT NOT NULL DEFAULT '[]',
    movie_ratings TEXT NOT NULL DEFAULT '[]',
    tv_ratings TEXT NOT NULL DEFAULT '[]',
    blacklist_ids TEXT NOT NULL DEFAULT '[]',
    album_identifiers TEXT NOT NULL DEFAULT '[]',
    seed INTEGER NOT NULL DEFAULT 0,
    epoch_start REAL,
    slide_interval REAL NOT NULL DEFAULT 10,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    include_youtube_shorts INTEGER NOT NULL DEFAULT 1
))");
    if (tableExists("channels")) addColumnWhenMissing("channels", "include_youtube_shorts", "INTEGER NOT NULL DEFAULT 1");
    struct Junction {
        const char* table;
        const char* column;
        const char* target;
    };
    const Junction junctions[] = {
        {"channel_movies", "movie_id", "movies"},   {"channel_shows", "show_id", "shows"},
        {"channel_artists", "artist_id", "artists"}, {"channel_albums", "album_id", "albums"},
        {"channel_songs", "song_id", "songs"},
    };
    for (const auto& j : junctions) {
        const std::string table = j.table;
        const std::string column = j.column;
        execute("CREATE TABLE IF NOT EXISTS " + table + " (\n    channel_id TEXT NOT NULL,\n    " + column +
                " INTEGER NOT NULL,\n    PRIMARY KEY (channel_id, " + column +
                "),\n    FOREIGN KEY (channel_id) REFERENCES channels(id) ON DELETE CASCADE,\n    FOREIGN KEY (" +
                column + ") REFERENCES " + j.target + "(id) ON DELETE CASCADE\n)");
        execute("CREATE INDEX IF NOT EXISTS idx_" + table + "_channel_id ON " + table + "(channel_id)");
        execute("CREATE INDEX IF NOT EXISTS idx_" + table + "_" + column + " ON " + table + "(" + column + ")");
    }
}

void DatabaseMigrator::createChannelPlaylistSourcesTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS channel_playlist_sources (
    channel_id TEXT NOT NULL,
    profile_id TEXT NOT NULL,
    playlist_id INTEGER NOT NULL,
    PRIMARY KEY (channel_id, playlist_id),
    FOREIGN KEY (channel_id) REFERENCES channels(id) ON DELETE CASCADE,
    FOREIGN KEY (playlist_id) REFERENCES playlists(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_channel_playlist_sources_channel_id ON channel_playlist_sources(channel_id)",
        "CREATE INDEX IF NOT EXISTS idx_channel_playlist_sources_playlist_id ON channel_playlist_sources(playlist_id)",
    });
}

void DatabaseMigrator::createChannelYouTubeSourcesTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS channel_youtube_sources (
    channel_id TEXT NOT NULL,
    subscription_id INTEGER NOT NULL,
    PRIMARY KEY (channel_id, subscription_id),
    FOREIGN KEY (channel_id) REFERENCES channels(id) ON DELETE CASCADE,
    FOREIGN KEY (subscription_id) REFERENCES youtube_subscriptions(id) ON DELETE CASCADE
))",
        "CREATE INDEX IF NOT EXISTS idx_channel_youtube_sources_channel_id ON channel_youtube_sources(channel_id)",
        "CREATE INDEX IF NOT EXISTS idx_channel_youtube_sources_subscription_id ON channel_youtube_sources(subscription_id)",
    });
}

// MARK: - Live sources

void DatabaseMigrator::createIPTVTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS iptv_providers (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    provider_type TEXT NOT NULL CHECK (provider_type IN ('m3u', 'xtream')),
    last_synced_at REAL,
    last_sync_error TEXT,
    created_at REAL NOT NULL
))",
        R"(CREATE TABLE IF NOT EXISTS iptv_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL REFERENCES iptv_providers(id) ON DELETE CASCADE,
    external_id TEXT,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    UNIQUE (provider_id, external_id, name)
))",
        R"(CREATE TABLE IF NOT EXISTS iptv_channels (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL REFERENCES iptv_providers(id) ON DELETE CASCADE,
    category_id INTEGER REFERENCES iptv_categories(id) ON DELETE SET NULL,
    external_id TEXT NOT NULL,
    tvg_id TEXT,
    channel_number TEXT,
    name TEXT NOT NULL,
    logo_url TEXT,
    stream_url TEXT NOT NULL,
    stream_format TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_hidden INTEGER NOT NULL DEFAULT 0,
    UNIQUE (provider_id, external_id)
))",
        "CREATE INDEX IF NOT EXISTS idx_iptv_channels_provider ON iptv_channels(provider_id)",
        "CREATE INDEX IF NOT EXISTS idx_iptv_channels_category ON iptv_channels(category_id)",
        "CREATE INDEX IF NOT EXISTS idx_iptv_channels_tvg_id ON iptv_channels(tvg_id)",
        "CREATE INDEX IF NOT EXISTS idx_iptv_channels_browse ON iptv_channels(provider_id, is_hidden, category_id)",
        R"(CREATE TABLE IF NOT EXISTS iptv_epg_programs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL REFERENCES iptv_providers(id) ON DELETE CASCADE,
    tvg_id TEXT NOT NULL,
    start_time REAL NOT NULL,
    end_time REAL NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    UNIQUE (provider_id, tvg_id, start_time)
))",
        "CREATE INDEX IF NOT EXISTS idx_iptv_epg_lookup ON iptv_epg_programs(provider_id, tvg_id, start_time, end_time)",
    });
}

void DatabaseMigrator::createRadioStationsTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS radio_stations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    station_uuid TEXT,
    name TEXT NOT NULL,
    stream_url TEXT NOT NULL,
    homepage TEXT,
    favicon_url TEXT,
    tags TEXT,
    country_code TEXT,
    language TEXT,
    codec TEXT,
    bitrate INTEGER NOT NULL DEFAULT 0,
    is_hls INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    added_at REAL NOT NULL,
    last_played_at REAL,
    unavailable_reason TEXT
))",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_radio_stations_uuid ON radio_stations(station_uuid) WHERE station_uuid IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_radio_stations_sort ON radio_stations(sort_order, name)",
    });
}

void DatabaseMigrator::createCamerasTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS cameras (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    endpoint_uuid TEXT,
    name TEXT NOT NULL,
    onvif_device_url TEXT,
    onvif_profile_token TEXT,
    rtsp_url TEXT NOT NULL,
    username TEXT,
    transport TEXT NOT NULL DEFAULT 'tcp',
    accept_invalid_certs INTEGER NOT NULL DEFAULT 1,
    manufacturer TEXT,
    model TEXT,
    video_codec TEXT,
    audio_codec TEXT,
    width INTEGER,
    height INTEGER,
    framerate REAL,
    has_audio INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    added_at REAL NOT NULL,
    last_played_at REAL,
    unavailable_reason TEXT
))",
        "CREATE INDEX IF NOT EXISTS idx_cameras_endpoint_uuid ON cameras(endpoint_uuid) WHERE endpoint_uuid IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS idx_cameras_sort ON cameras(sort_order, name)",
    });
}

// MARK: - Subtitles

void DatabaseMigrator::createSubtitleCacheTables() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS subtitle_file_fingerprints (
    media_identity_key TEXT PRIMARY KEY NOT NULL,
    file_id INTEGER,
    location_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    source_revision_key TEXT NOT NULL,
    file_size_bytes INTEGER,
    file_modification_date REAL,
    entity_tag TEXT,
    opensubtitles_hash TEXT,
    hash_algorithm_version INTEGER,
    computed_at DATETIME NOT NULL
))",
        "CREATE INDEX IF NOT EXISTS idx_subtitle_fingerprints_file ON subtitle_file_fingerprints(location_id, relative_path, source_revision_key)",
        R"(CREATE TABLE IF NOT EXISTS subtitle_search_cache (
    query_key TEXT PRIMARY KEY NOT NULL,
    provider_type TEXT NOT NULL,
    provider_configuration_id TEXT,
    adapter_schema_version INTEGER NOT NULL,
    media_lookup_signature TEXT NOT NULL,
    normalized_languages TEXT NOT NULL,
    result_count INTEGER NOT NULL,
    normalized_results_json BLOB NOT NULL,
    fetched_at DATETIME NOT NULL,
    refresh_after DATETIME NOT NULL,
    last_attempt_at DATETIME NOT NULL,
    last_error_code TEXT,
    last_error_message TEXT
))",
        "CREATE INDEX IF NOT EXISTS idx_subtitle_search_provider_signature ON subtitle_search_cache(provider_type, media_lookup_signature)",
        "CREATE INDEX IF NOT EXISTS idx_subtitle_search_refresh_after ON subtitle_search_cache(refresh_after)",
        "CREATE INDEX IF NOT EXISTS idx_subtitle_search_provider_config ON subtitle_search_cache(provider_configuration_id)",
        R"(CREATE TABLE IF NOT EXISTS subtitle_cache_objects (
    content_sha256 TEXT PRIMARY KEY NOT NULL,
    object_kind TEXT NOT NULL,
    byte_relative_path TEXT NOT NULL,
    byte_count INTEGER NOT NULL,
    original_filename TEXT,
    detected_format TEXT NOT NULL,
    detected_encoding TEXT,
    parsed_relative_path TEXT,
    parser_schema_version INTEGER,
    cue_count INTEGER,
    parsed_byte_count INTEGER,
    created_at DATETIME NOT NULL,
    last_verified_at DATETIME,
    integrity_state TEXT NOT NULL,
    CHECK (object_kind IN ('subtitle', 'archive')),
    CHECK (integrity_state IN ('valid', 'missing', 'corrupt', 'quarantined')),
    CHECK (
        (object_kind = 'subtitle' AND parsed_relative_path IS NOT NULL AND parser_schema_version IS NOT NULL
            AND cue_count IS NOT NULL AND parsed_byte_count IS NOT NULL)
        OR (object_kind = 'archive' AND parsed_relative_path IS NULL AND parser_schema_version IS NULL
            AND cue_count IS NULL AND parsed_byte_count IS NULL)
    )
))",
        R"(CREATE TABLE IF NOT EXISTS subtitle_remote_assets (
    provider_type TEXT NOT NULL,
    provider_remote_subtitle_id TEXT NOT NULL,
    provider_remote_file_id TEXT NOT NULL,
    provider_download_id TEXT NOT NULL,
    provider_asset_version TEXT NOT NULL DEFAULT '',
    downloaded_payload_sha256 TEXT NOT NULL,
    subtitle_content_sha256 TEXT NOT NULL,
    archive_member_path TEXT,
    language TEXT NOT NULL,
    provider_configuration_id TEXT,
    first_downloaded_at DATETIME NOT NULL,
    PRIMARY KEY (provider_type, provider_remote_file_id, provider_asset_version),
    FOREIGN KEY (downloaded_payload_sha256) REFERENCES subtitle_cache_objects(content_sha256) ON DELETE RESTRICT,
    FOREIGN KEY (subtitle_content_sha256) REFERENCES subtitle_cache_objects(content_sha256) ON DELETE RESTRICT
))",
        "CREATE INDEX IF NOT EXISTS idx_subtitle_remote_assets_download ON subtitle_remote_assets(provider_type, provider_download_id, provider_asset_version)",
        R"(CREATE TABLE IF NOT EXISTS profile_subtitle_preferences (
    profile_id TEXT PRIMARY KEY NOT NULL,
    preferred_languages_json BLOB NOT NULL,
    hearing_impaired_policy TEXT NOT NULL,
    include_machine_translated INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    FOREIGN KEY (profile_id) REFERENCES profiles(id) ON DELETE CASCADE
))",
        R"(CREATE TABLE IF NOT EXISTS profile_file_subtitle_selections (
    profile_id TEXT NOT NULL,
    location_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    source_revision_key TEXT NOT NULL,
    selection_kind TEXT NOT NULL,
    embedded_track_index INTEGER,
    external_content_sha256 TEXT,
    selected_at DATETIME NOT NULL,
    PRIMARY KEY (profile_id, location_id, relative_path, source_revision_key),
    FOREIGN KEY (profile_id) REFERENCES profiles(id) ON DELETE CASCADE,
    FOREIGN KEY (external_content_sha256) REFERENCES subtitle_cache_objects(content_sha256) ON DELETE RESTRICT,
    CHECK (selection_kind IN ('off', 'embedded', 'external')),
    CHECK (
        (selection_kind = 'off' AND embedded_track_index IS NULL AND external_content_sha256 IS NULL)
        OR (selection_kind = 'embedded' AND embedded_track_index IS NOT NULL AND external_content_sha256 IS NULL)
        OR (selection_kind = 'external' AND embedded_track_index IS NULL AND external_content_sha256 IS NOT NULL)
    )
))",
        "CREATE INDEX IF NOT EXISTS idx_profile_subtitle_selections_object ON profile_file_subtitle_selections(external_content_sha256)",
    });
}

void DatabaseMigrator::createSubtitleLocalAssetsTable() const {
    executeAll({
        R"(CREATE TABLE IF NOT EXISTS subtitle_local_assets (
    location_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    source_revision_key TEXT NOT NULL,
    content_sha256 TEXT NOT NULL,
    created_at DATETIME NOT NULL,
    PRIMARY KEY (location_id, relative_path, source_revision_key),
    FOREIGN KEY (content_sha256) REFERENCES subtitle_cache_objects(content_sha256) ON DELETE RESTRICT
))",
        "CREATE INDEX IF NOT EXISTS idx_subtitle_local_assets_object ON subtitle_local_assets(content_sha256)",
    });
}

}  // namespace quillmoor
