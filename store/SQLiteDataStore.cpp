#include "store/SQLiteDataStore.h"
#include "store/SQLiteBinding.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/Text.h"
#include "store/AuxiliarySchema.h"
#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

namespace {

constexpr int kSchemaVersion = 49;
// Read-only connections that serve reads beside the one writer.
constexpr size_t kReaderConnections = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening.

void registerStoreFunctions(SQLite::Database& connection) {
    StoreConnection::registerFunctions(connection);
}

SQLiteDataStore::SQLiteDataStore(const std::string& path)
    : StoreConnection(path, AppLogger("SQLiteDataStore")),
      CatalogueStore(*this, *this),
      FileStore(*this, *this),
      PeopleStore(*this, *this),
      MusicStore(*this, *this),
      ProfileStore(*this, *this),
      SubscriptionStore(*this, *this),
      SubtitleStore(*this, *this),
      LiveSourceStore(*this, *this) {
    migrator_ =
        std::make_unique<DatabaseMigrator>(connection(), AppLogger("DatabaseMigrator"), kSchemaVersion);
    logger_.info("SQLite connection established at: " + path);
}

SQLiteDataStore::~SQLiteDataStore() = default;

void SQLiteDataStore::initialize(const DatabaseMigrator::LocationMap& locationMap,
                                 const DatabaseMigrator::DeviceProfileMap& deviceProfileMap) {
    Access access(*this);
    try {
        connection().exec("PRAGMA foreign_keys = ON");
        registerFunctions(connection());
        migrator_->migrate(locationMap, deviceProfileMap);
        // Only a database the migrator accepted switches journal mode: a refused file stays untouched.
        enableWriteAheadLogging(connection());
        // The auxiliary read objects need the SQL functions that the readers register as they open.
        ensureAuxiliarySchema(connection());
        // Readers open once the schema is current (and only for a database in write-ahead log mode).
        openReaders(kReaderConnections);
        logger_.info("Database initialized successfully");
    } catch (const std::exception& error) {
        logger_.error("Database initialization failed: " + describeError(error));
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Converters.

std::optional<int64_t> sqliteInt64(const SQLValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        // 2^63 as a double; values at or above it do not fit.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(*d) || *d < -limit || *d >= limit) return std::nullopt;
        return static_cast<int64_t>(std::trunc(*d));
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        const std::string& text = *s;
        if (text.empty()) return std::nullopt;
        size_t start = 0;
        bool negative = false;
        if (text[0] == '+' || text[0] == '-') {
            negative = text[0] == '-';
            start = 1;
        }
        if (start >= text.size()) return std::nullopt;
        for (size_t i = start; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
        }
        // Parse with the sign so that the smallest value fits.
        std::string digits = negative ? "-" + text.substr(start) : text.substr(start);
        int64_t result = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        return result;
    }
    return std::nullopt;
}

std::optional<int64_t> sqliteInt(const SQLValue& value) {
    return sqliteInt64(value);
}

std::optional<double> sqliteDouble(const SQLValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value)) {
        const std::string& text = *s;
        if (text.empty()) return std::nullopt;
        char first = text[0];
        if (first == '\0' || first == '\t' || first == '\n' || first == '\v' || first == '\f' ||
            first == '\r' || first == ' ') {
            return std::nullopt;
        }
        if (text.find('\0') != std::string::npos) return std::nullopt;
        // strtod_l with the C locale parses decimal, hexadecimal, infinity and NaN forms.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        char* end = nullptr;
        double result = strtod_l(text.c_str(), &end, cLocale);
        if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
        return result;
    }
    return std::nullopt;
}

std::optional<int64_t> readInt64(const SQLValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    return std::nullopt;
}

std::optional<double> readDouble(const SQLValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

std::optional<std::string> readText(const SQLValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> readBytes(const SQLValue& value) {
    if (const auto* b = std::get_if<std::vector<uint8_t>>(&value)) return *b;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Statement fragments.

namespace {

std::string prefixed(std::initializer_list<const char*> columns, std::string_view alias) {
    std::string out;
    bool first = true;
    for (const char* column : columns) {
        if (!first) out += ", ";
        first = false;
        if (!alias.empty()) {
            out += alias;
            out += '.';
        }
        out += column;
    }
    return out;
}

std::string qualified(std::string_view alias, std::string_view column) {
    if (alias.empty()) return std::string(column);
    return std::string(alias) + "." + std::string(column);
}

}  // namespace

std::string movieColumns(std::string_view alias) {
    return prefixed(
        {"id", "title", "year", "tmdb_id", "omdb_id", "poster_url", "backdrop_url", "rotten_tomatoes_score",
         "rating", "overview", "vote_average", "runtime_minutes", "metadata_version", "manually_matched",
         "trailer_youtube_id", "created_at", "updated_at"},
        alias);
}

std::string showColumns(std::string_view alias) {
    return prefixed(
        {"id", "title", "tmdb_id", "omdb_id", "poster_url", "backdrop_url", "rating", "overview",
         "vote_average", "metadata_version", "manually_matched", "youtube_id", "created_at", "updated_at"},
        alias);
}

std::string episodeColumns(std::string_view alias) {
    // The correlated subquery needs a qualified outer column: without an alias the table name serves.
    if (alias.empty()) alias = "episodes";
    std::string id = qualified(alias, "id");
    std::string out = prefixed({"id", "show_id", "season_number", "episode_number", "title"}, alias);
    out +=
        ", COALESCE((SELECT ef_duration_file.duration_seconds FROM episode_files ef_duration "
        "INNER JOIN files ef_duration_file ON ef_duration_file.id = ef_duration.file_id "
        "WHERE ef_duration.episode_id = " +
        id + " AND ef_duration_file.duration_seconds > 0 ORDER BY ef_duration_file.id ASC LIMIT 1), " +
        qualified(alias, "duration_seconds") + ") AS duration_seconds, ";
    out += prefixed({"overview", "created_at", "updated_at", "youtube_video_id", "youtube_subscription_id",
                     "published_at", "unavailable_reason", "podcast_guid", "podcast_subscription_id",
                     "youtube_live_status", "youtube_media_type"},
                    alias);
    return out;
}

std::string fileColumns(std::string_view alias) {
    return prefixed({"id", "location_id", "path", "duration_seconds", "file_size_bytes",
                     "file_modification_date", "bluray_playlist", "created_at", "updated_at"},
                    alias);
}

std::string artistColumns(std::string_view alias) {
    return prefixed({"id", "name", "musicbrainz_id", "art_url", "created_at", "updated_at"}, alias);
}

std::string songColumns(std::string_view alias) {
    return prefixed({"id", "title", "album_id", "artist_id", "track_number", "disc_number",
                     "duration_seconds", "created_at", "updated_at"},
                    alias);
}

std::string movieThumbnailColumns(std::string_view movieAlias) {
    std::string id = qualified(movieAlias, "id");
    auto pick = [&](const char* column) {
        return std::string("(SELECT thumb_f.") + column +
               " FROM movie_files thumb_mf INNER JOIN files thumb_f ON thumb_f.id = thumb_mf.file_id "
               "WHERE thumb_mf.movie_id = " +
               id + " ORDER BY thumb_f.id ASC LIMIT 1)";
    };
    return ", " + pick("path") + " AS thumbnail_path, " + pick("location_id") + " AS thumbnail_location_id";
}

std::string showThumbnailColumns(std::string_view showAlias) {
    std::string id = qualified(showAlias, "id");
    auto pick = [&](const char* column) {
        return std::string("(SELECT thumb_f.") + column +
               " FROM episodes e2 INNER JOIN episode_files thumb_ef ON thumb_ef.episode_id = e2.id "
               "INNER JOIN files thumb_f ON thumb_f.id = thumb_ef.file_id WHERE e2.show_id = " +
               id + " ORDER BY e2.season_number, e2.episode_number LIMIT 1)";
    };
    return ", " + pick("path") + " AS thumbnail_path, " + pick("location_id") + " AS thumbnail_location_id";
}

std::string jsonIdentifierArray(const std::vector<int64_t>& ids) {
    std::string text = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

std::string placeholders(size_t count) {
    std::string out;
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += '?';
    }
    return out;
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::unordered_map<int64_t, std::vector<std::string>> namesByItemId(const std::vector<SQLRow>& rows) {
    std::unordered_map<int64_t, std::vector<std::string>> result;
    for (const auto& row : rows) {
        auto id = readInt64(row.at(0));
        auto name = readText(row.at(1));
        if (!id || !name) continue;
        result[*id].push_back(std::move(*name));
    }
    return result;
}

std::optional<FileKey> fileKeyFromValues(const SQLValue& location, const SQLValue& path) {
    auto locationText = readText(location);
    auto pathText = readText(path);
    if (!locationText || !pathText) return std::nullopt;
    FileKey key;
    key.locationId = *locationText;
    key.path = *pathText;
    return key;
}

// ---------------------------------------------------------------------------------------------
// Record decoders.

namespace {

const SQLValue& column(const SQLRow& row, size_t index) {
    static const SQLValue absent;
    return index < row.size() ? row[index] : absent;
}

std::string textOr(const SQLValue& value, std::string fallback = {}) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return fallback;
}

// `created_at` and `updated_at` are DATETIME columns: their numeric affinity stores a whole number of
// seconds written as a real as an integer, so both kinds are read as the time.
double secondsOr(const SQLValue& value) {
    if (auto real = readDouble(value)) return *real;
    if (auto integer = readInt64(value)) return static_cast<double>(*integer);
    return 0.0;
}

}  // namespace

Movie movieFromRow(const SQLRow& row) {
    Movie movie;
    movie.id = readInt64(column(row, 0));
    movie.title = textOr(column(row, 1));
    movie.year = readInt64(column(row, 2));
    movie.tmdbId = readText(column(row, 3));
    movie.omdbId = readText(column(row, 4));
    movie.posterUrl = readText(column(row, 5));
    movie.backdropUrl = readText(column(row, 6));
    movie.rottenTomatoesScore = readInt64(column(row, 7));
    if (auto rating = readText(column(row, 8))) movie.rating = movieRatingNormalizing(*rating);
    movie.overview = readText(column(row, 9));
    movie.voteAverage = readDouble(column(row, 10));
    movie.runtimeMinutes = readInt64(column(row, 11));
    movie.metadataVersion = readInt64(column(row, 12)).value_or(0);
    movie.manuallyMatched = readInt64(column(row, 13)).value_or(0) != 0;
    movie.trailerYoutubeID = readText(column(row, 14));
    movie.createdAt = secondsOr(column(row, 15));
    movie.updatedAt = secondsOr(column(row, 16));
    return movie;
}

Show showFromRow(const SQLRow& row) {
    Show show;
    show.id = readInt64(column(row, 0));
    show.title = textOr(column(row, 1));
    show.tmdbId = readText(column(row, 2));
    show.omdbId = readText(column(row, 3));
    show.posterUrl = readText(column(row, 4));
    show.backdropUrl = readText(column(row, 5));
    if (auto rating = readText(column(row, 6))) show.rating = tvRatingNormalizing(*rating);
    show.overview = readText(column(row, 7));
    show.voteAverage = readDouble(column(row, 8));
    show.metadataVersion = readInt64(column(row, 9)).value_or(0);
    show.manuallyMatched = readInt64(column(row, 10)).value_or(0) != 0;
    show.youtubeId = readText(column(row, 11));
    show.createdAt = secondsOr(column(row, 12));
    show.updatedAt = secondsOr(column(row, 13));
    return show;
}

Episode episodeFromRow(const SQLRow& row) {
    Episode episode;
    episode.id = readInt64(column(row, 0));
    episode.showId = readInt64(column(row, 1)).value_or(0);
    episode.seasonNumber = readInt64(column(row, 2)).value_or(0);
    episode.episodeNumber = readInt64(column(row, 3)).value_or(0);
    episode.title = readText(column(row, 4));
    episode.durationSeconds = readDouble(column(row, 5));
    episode.overview = readText(column(row, 6));
    episode.createdAt = secondsOr(column(row, 7));
    episode.updatedAt = secondsOr(column(row, 8));
    if (row.size() > 9) episode.youtubeVideoID = readText(row[9]);
    if (row.size() > 10) episode.youtubeSubscriptionID = sqliteInt64(row[10]);
    if (row.size() > 11) episode.publishedAt = sqliteDouble(row[11]);
    if (row.size() > 12) episode.unavailableReason = readText(row[12]);
    if (row.size() > 13) episode.podcastGUID = readText(row[13]);
    if (row.size() > 14) episode.podcastSubscriptionID = sqliteInt64(row[14]);
    if (row.size() > 15) episode.youtubeLiveStatus = readText(row[15]);
    if (row.size() > 16) episode.youtubeMediaType = normalizedYouTubeMediaType(readText(row[16]));
    return episode;
}

MediaFile mediaFileFromRow(const SQLRow& row) {
    MediaFile file;
    file.id = readInt64(column(row, 0));
    file.locationId = textOr(column(row, 1));
    file.path = textOr(column(row, 2));
    file.durationSeconds = readDouble(column(row, 3));
    file.fileSizeBytes = readInt64(column(row, 4));
    file.fileModificationDate = readDouble(column(row, 5));
    file.blurayPlaylist = readInt64(column(row, 6));
    file.createdAt = secondsOr(column(row, 7));
    file.updatedAt = secondsOr(column(row, 8));
    return file;
}

Artist artistFromRow(const SQLRow& row) {
    Artist artist;
    artist.id = readInt64(column(row, 0));
    artist.name = textOr(column(row, 1));
    artist.musicbrainzId = readText(column(row, 2));
    artist.artUrl = readText(column(row, 3));
    artist.createdAt = secondsOr(column(row, 4));
    artist.updatedAt = secondsOr(column(row, 5));
    return artist;
}

Album albumFromRow(const SQLRow& row) {
    Album album;
    album.id = readInt64(column(row, 0));
    album.title = textOr(column(row, 1));
    album.artistId = readInt64(column(row, 2)).value_or(0);
    album.year = readInt64(column(row, 3));
    album.musicbrainzId = readText(column(row, 4));
    album.artUrl = readText(column(row, 5));
    album.createdAt = secondsOr(column(row, 6));
    album.updatedAt = secondsOr(column(row, 7));
    return album;
}

Song songFromRow(const SQLRow& row) {
    Song song;
    song.id = readInt64(column(row, 0));
    song.title = textOr(column(row, 1));
    song.albumId = readInt64(column(row, 2)).value_or(0);
    song.artistId = readInt64(column(row, 3)).value_or(0);
    song.trackNumber = readInt64(column(row, 4));
    song.discNumber = readInt64(column(row, 5));
    song.durationSeconds = readDouble(column(row, 6));
    song.createdAt = secondsOr(column(row, 7));
    song.updatedAt = secondsOr(column(row, 8));
    return song;
}

}  // namespace quillmoor
