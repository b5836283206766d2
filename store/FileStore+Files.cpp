#include <cmath>

#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

std::vector<MediaFile> decodeFiles(const std::vector<SQLRow>& rows) {
    std::vector<MediaFile> files;
    files.reserve(rows.size());
    for (const auto& row : rows) files.push_back(mediaFileFromRow(row));
    return files;
}

std::optional<int64_t> firstInteger(const std::vector<SQLRow>& rows) {
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return readInt64(rows.front()[0]);
}

// True when the given record's size or modification time differs from the stored row.
bool fingerprintChanged(const MediaFile& given, const MediaFile& stored) {
    if (given.fileSizeBytes && (!stored.fileSizeBytes || *stored.fileSizeBytes != *given.fileSizeBytes))
        return true;
    if (given.fileModificationDate) {
        if (!stored.fileModificationDate) return true;
        if (std::fabs(*given.fileModificationDate - *stored.fileModificationDate) > 0.001) return true;
    }
    return false;
}

}  // namespace

std::optional<MediaFile> FileStore::getFile(const FileKey& key) {
    return performRead("Failed to get file by compound key: ", [&]() -> std::optional<MediaFile> {
        auto rows = query("SELECT " + fileColumns() + " FROM files WHERE location_id = ? AND path = ?",
                          {key.locationId, key.path});
        if (rows.empty()) return std::nullopt;
        return mediaFileFromRow(rows.front());
    });
}

MediaFile FileStore::createOrGetFile(const MediaFile& file) {
    bool fingerprintChange = false;
    MediaFile result;
    {
        Access access(core_);
        FileKey key;
        key.locationId = file.locationId;
        key.path = file.path;
        std::optional<MediaFile> stored = getFile(key);  // logs and wraps its own failure
        if (!stored) {
            return perform("Failed to create file: ", [&] {
                run("INSERT INTO files (location_id, path, duration_seconds, file_size_bytes, "
                    "file_modification_date, "
                    "bluray_playlist, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {file.locationId, file.path, bindValue(file.durationSeconds),
                     bindValue(file.fileSizeBytes), bindValue(file.fileModificationDate),
                     bindValue(file.blurayPlaylist), storedSeconds(file.createdAt),
                     storedSeconds(file.updatedAt)});
                MediaFile created = file;
                created.id = lastInsertRowId();
                logger_.info("Created file: " + file.locationId + "/" + file.path +
                             " (id: " + std::to_string(*created.id) + ")");
                return created;
            });
        }
        fingerprintChange = fingerprintChanged(file, *stored);
        bool fillsDuration = !stored->durationSeconds && file.durationSeconds;
        if (!fingerprintChange && !fillsDuration) return *stored;

        result = *stored;
        result.durationSeconds = file.durationSeconds ? file.durationSeconds : stored->durationSeconds;
        result.fileSizeBytes = file.fileSizeBytes ? file.fileSizeBytes : stored->fileSizeBytes;
        result.fileModificationDate =
            file.fileModificationDate ? file.fileModificationDate : stored->fileModificationDate;
        result.updatedAt = nowSeconds();
        int64_t id = *stored->id;

        // The new fingerprint and the reset of the stale probed metadata are written together:
        // a failure leaves neither in place. Errors pass on as the database reported them.
        inTransaction(TransactionMode::deferred, [&] {
            run("UPDATE files SET duration_seconds = ?, file_size_bytes = ?, file_modification_date = ?, "
                "updated_at = ? "
                "WHERE id = ?",
                {bindValue(result.durationSeconds), bindValue(result.fileSizeBytes),
                 bindValue(result.fileModificationDate), result.updatedAt, id});
            if (fingerprintChange) {
                run("UPDATE file_metadata SET metadata_probed_at = NULL, metadata_probe_version = 0, "
                    "metadata_probe_status = NULL, container = NULL, video_codec = NULL, video_width = NULL, "
                    "video_height = NULL, video_frame_rate = NULL, video_bitrate = NULL, audio_codec = NULL, "
                    "audio_channel_count = NULL, audio_sample_rate = NULL, audio_bitrate = NULL, "
                    "subtitle_codecs = NULL, "
                    "subtitle_languages = NULL, color_primaries = NULL, transfer_characteristics = NULL, "
                    "matrix_coefficients = NULL, color_range = NULL, is_hdr = NULL, video_tracks_json = "
                    "NULL, "
                    "audio_tracks_json = NULL, subtitle_tracks_json = NULL, extra_metadata_json = NULL, "
                    "location_latitude = NULL, location_longitude = NULL, location_elevation_meters = NULL, "
                    "location_horizontal_error_meters = NULL, location_name = NULL, location_country = NULL, "
                    "location_city = NULL, location_sublocation = NULL, location_movement_speed_mps = NULL, "
                    "location_movement_direction_degrees = NULL, location_capture_direction_degrees = NULL "
                    "WHERE file_id = ?",
                    {id});
            }
        });
    }
    if (fingerprintChange) {
        invalidateFileFacetSeeds();
        logger_.info("Cleared derived file metadata after fingerprint change: " + result.path +
                     " (id: " + std::to_string(*result.id) + ")");
    }
    return result;
}

void FileStore::updateFile(const MediaFile& file) {
    if (!file.id) throw DataStoreError::invalidData("Cannot update file without ID");
    perform("Failed to update file: ", [&] {
        run("UPDATE files SET location_id = ?, path = ?, duration_seconds = ?, file_size_bytes = ?, "
            "file_modification_date = ?, bluray_playlist = ?, updated_at = ? WHERE id = ?",
            {file.locationId, file.path, bindValue(file.durationSeconds), bindValue(file.fileSizeBytes),
             bindValue(file.fileModificationDate), bindValue(file.blurayPlaylist), nowSeconds(), *file.id});
    });
}

void FileStore::deleteFile(int64_t id) {
    perform("Failed to delete file: ", [&] {
        run("DELETE FROM files WHERE id = ?", {id});
        logger_.info("Deleted file (id: " + std::to_string(id) + ")");
    });
    invalidateFileFacetSeeds();
}

std::vector<MediaFile> FileStore::getFilesForMovie(int64_t movieId) {
    return performRead("Failed to get files for movie: ", [&] {
        return decodeFiles(
            query("SELECT " + fileColumns("f") +
                      " FROM files f INNER JOIN movie_files mf ON f.id = mf.file_id WHERE mf.movie_id = ?",
                  {movieId}));
    });
}

std::vector<MediaFile> FileStore::getFilesForEpisode(int64_t episodeId) {
    return performRead("Failed to get files for episode: ", [&] {
        return decodeFiles(query("SELECT " + fileColumns("f") +
                                     " FROM files f INNER JOIN episode_files ef ON f.id = ef.file_id "
                                     "WHERE ef.episode_id = ? ORDER BY f.id",
                                 {episodeId}));
    });
}

std::vector<MediaFile> FileStore::getFilesForSong(int64_t songId) {
    return performRead("Failed to get files for song: ", [&] {
        return decodeFiles(
            query("SELECT " + fileColumns("f") +
                      " FROM files f INNER JOIN song_files sf ON f.id = sf.file_id WHERE sf.song_id = ?",
                  {songId}));
    });
}

std::vector<MediaFile> FileStore::getAllFiles() {
    return performRead("Failed to get all files: ", [&] {
        auto files = decodeFiles(query("SELECT " + fileColumns() + " FROM files"));
        logger_.debug("Retrieved " + std::to_string(files.size()) + " files from database");
        return files;
    });
}

std::optional<int64_t> FileStore::getMovieId(int64_t fileId) {
    return performRead("Failed to get movie ID for file: ", [&] {
        return firstInteger(query("SELECT movie_id FROM movie_files WHERE file_id = ?", {fileId}));
    });
}

std::optional<int64_t> FileStore::getEpisodeId(int64_t fileId) {
    return performRead("Failed to get episode ID for file: ", [&] {
        return firstInteger(query("SELECT episode_id FROM episode_files WHERE file_id = ?", {fileId}));
    });
}

int64_t FileStore::getFileCountForMovie(int64_t movieId) {
    return performRead("Failed to get file count for movie: ", [&] {
        return firstInteger(query("SELECT COUNT(*) FROM movie_files WHERE movie_id = ?", {movieId}))
            .value_or(0);
    });
}

int64_t FileStore::getFileCountForEpisode(int64_t episodeId) {
    return performRead("Failed to get file count for episode: ", [&] {
        return firstInteger(query("SELECT COUNT(*) FROM episode_files WHERE episode_id = ?", {episodeId}))
            .value_or(0);
    });
}

void FileStore::linkMovieToFile(int64_t movieId, int64_t fileId) {
    perform("Failed to link movie to file: ", [&] {
        run("INSERT OR IGNORE INTO movie_files (movie_id, file_id) VALUES (?, ?)", {movieId, fileId});
        logger_.info("Linked movie " + std::to_string(movieId) + " to file " + std::to_string(fileId));
    });
}

void FileStore::linkEpisodeToFile(int64_t episodeId, int64_t fileId) {
    perform("Failed to link episode to file: ", [&] {
        run("INSERT OR IGNORE INTO episode_files (episode_id, file_id) VALUES (?, ?)", {episodeId, fileId});
        logger_.info("Linked episode " + std::to_string(episodeId) + " to file " + std::to_string(fileId));
    });
}

void FileStore::unlinkMovieFromFile(int64_t movieId, int64_t fileId) {
    perform("Failed to unlink movie from file: ", [&] {
        run("DELETE FROM movie_files WHERE movie_id = ? AND file_id = ?", {movieId, fileId});
        logger_.info("Unlinked movie " + std::to_string(movieId) + " from file " + std::to_string(fileId));
    });
}

void FileStore::unlinkEpisodeFromFile(int64_t episodeId, int64_t fileId) {
    perform("Failed to unlink episode from file: ", [&] {
        run("DELETE FROM episode_files WHERE episode_id = ? AND file_id = ?", {episodeId, fileId});
        logger_.info("Unlinked episode " + std::to_string(episodeId) + " from file " +
                     std::to_string(fileId));
    });
}

void FileStore::unlinkAllMoviesFromFile(int64_t fileId) {
    perform("Failed to unlink all movies from file: ", [&] {
        run("DELETE FROM movie_files WHERE file_id = ?", {fileId});
        logger_.info("Unlinked all movies from file " + std::to_string(fileId));
    });
}

void FileStore::unlinkAllEpisodesFromFile(int64_t fileId) {
    perform("Failed to unlink all episodes from file: ", [&] {
        run("DELETE FROM episode_files WHERE file_id = ?", {fileId});
        logger_.info("Unlinked all episodes from file " + std::to_string(fileId));
    });
}

int64_t FileStore::deleteOrphanedFiles() {
    int64_t count = perform("Failed to delete orphaned files: ", [&] {
        run("DELETE FROM files WHERE id NOT IN (SELECT file_id FROM movie_files UNION SELECT file_id FROM "
            "episode_files "
            "UNION SELECT file_id FROM song_files) AND created_at < ?",
            {nowSeconds() - 300.0});
        int64_t deleted = changes();
        if (deleted > 0) logger_.info("Deleted " + std::to_string(deleted) + " orphaned file record(s)");
        return deleted;
    });
    if (count > 0) invalidateFileFacetSeeds();
    return count;
}

int64_t FileStore::deleteOrphanedMovies() {
    return perform("Failed to delete orphaned movies: ", [&] {
        run("DELETE FROM movies WHERE id NOT IN (SELECT movie_id FROM movie_files)");
        int64_t deleted = changes();
        if (deleted > 0) logger_.info("Deleted " + std::to_string(deleted) + " orphaned movie record(s)");
        return deleted;
    });
}

int64_t FileStore::deleteOrphanedEpisodes() {
    return perform("Failed to delete orphaned episodes: ", [&] {
        run("DELETE FROM episodes WHERE NOT EXISTS (SELECT 1 FROM episode_files ef WHERE ef.episode_id = "
            "episodes.id) "
            "AND NOT (" +
            youTubeEpisodePredicate() + ") AND NOT (" + activePodcastEpisodePredicate() + ")");
        int64_t deleted = changes();
        if (deleted > 0) logger_.info("Deleted " + std::to_string(deleted) + " orphaned episode record(s)");
        return deleted;
    });
}

int64_t FileStore::deleteOrphanedShows() {
    return perform("Failed to delete orphaned shows: ", [&] {
        run("DELETE FROM shows WHERE NOT EXISTS (SELECT 1 FROM episodes e WHERE e.show_id = shows.id) "
            "AND NOT EXISTS (SELECT 1 FROM youtube_subscriptions ys WHERE ys.show_id = shows.id) "
            "AND NOT EXISTS (SELECT 1 FROM podcast_subscriptions ps WHERE ps.show_id = shows.id)");
        int64_t deleted = changes();
        if (deleted > 0) logger_.info("Deleted " + std::to_string(deleted) + " orphaned show record(s)");
        return deleted;
    });
}

// ---------------------------------------------------------------------------------------------
// File candidate lists.

std::optional<std::string> normalizedProfileFolderPath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    size_t begin = 0;
    size_t end = path.size();
    while (begin < end && path[begin] == '/') ++begin;
    while (end > begin && path[end - 1] == '/') --end;
    std::string_view rest = path.substr(begin, end - begin);
    if (rest.empty() || rest == ".") return std::string();
    size_t start = 0;
    while (true) {
        size_t slash = rest.find('/', start);
        std::string_view component =
            rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::string(rest);
}

std::vector<ScrubThumbnailCacheFileCandidate> FileStore::getScrubThumbnailCacheFileCandidates() {
    return performRead("Failed to get scrub thumbnail cache file candidates: ", [&] {
        auto rows = query(
            "SELECT location_id, path, duration_seconds, bluray_playlist FROM files "
            "WHERE duration_seconds >= 60");
        std::vector<ScrubThumbnailCacheFileCandidate> candidates;
        for (const auto& row : rows) {
            auto key = fileKeyFromValues(row.at(0), row.at(1));
            auto duration = sqliteDouble(row.at(2));
            if (!key || !duration) continue;
            ScrubThumbnailCacheFileCandidate candidate;
            candidate.fileKey = *key;
            candidate.durationSeconds = *duration;
            candidate.blurayPlaylist = sqliteInt(row.at(3));
            candidates.push_back(std::move(candidate));
        }
        logger_.debug("Retrieved " + std::to_string(candidates.size()) +
                      " scrub thumbnail cache candidates from database");
        return candidates;
    });
}

namespace {

std::unordered_map<int64_t, FileKey> primaryFileKeys(const std::vector<SQLRow>& rows) {
    std::unordered_map<int64_t, FileKey> result;
    for (const auto& row : rows) {
        auto id = readInt64(row.at(0));
        auto key = fileKeyFromValues(row.at(1), row.at(2));
        if (!id || !key || key->path.empty()) continue;
        result.emplace(*id, *key);  // the first accepted row of an id wins
    }
    return result;
}

}  // namespace

std::unordered_map<int64_t, FileKey> FileStore::getPrimaryThumbnailFileKeyBatchForMovies(
    const std::vector<int64_t>& movieIds) {
    if (movieIds.empty()) return {};
    return performRead("Failed to batch get primary thumbnail file keys for movies: ", [&] {
        std::vector<SQLValue> bindings(movieIds.begin(), movieIds.end());
        return primaryFileKeys(
            query("SELECT mf.movie_id, f.location_id, f.path FROM movie_files mf INNER JOIN files f ON "
                  "mf.file_id = f.id "
                  "INNER JOIN (SELECT movie_id, MIN(file_id) AS first_file_id FROM movie_files WHERE "
                  "movie_id IN (" +
                      placeholders(movieIds.size()) +
                      ") GROUP BY movie_id) first_files ON first_files.movie_id = mf.movie_id "
                      "AND first_files.first_file_id = mf.file_id ORDER BY mf.movie_id",
                  bindings));
    });
}

std::unordered_map<int64_t, FileKey> FileStore::getPrimaryThumbnailFileKeyBatchForShows(
    const std::vector<int64_t>& showIds) {
    if (showIds.empty()) return {};
    return performRead("Failed to batch get primary thumbnail file keys for shows: ", [&] {
        std::vector<SQLValue> bindings(showIds.begin(), showIds.end());
        return primaryFileKeys(
            query("SELECT e.show_id, f.location_id, f.path FROM episodes e INNER JOIN episode_files ef ON "
                  "e.id = ef.episode_id "
                  "INNER JOIN files f ON ef.file_id = f.id INNER JOIN (SELECT e2.show_id, MIN(e2.id) AS "
                  "first_episode_id "
                  "FROM episodes e2 WHERE e2.show_id IN (" +
                      placeholders(showIds.size()) +
                      ") GROUP BY e2.show_id) first_eps ON first_eps.show_id = e.show_id "
                      "AND first_eps.first_episode_id = e.id ORDER BY e.show_id, f.id",
                  bindings));
    });
}

std::vector<ProfileContentIndexedFileCandidate> FileStore::indexedFileCandidates(const FileKey& folder,
                                                                                 int64_t limit) {
    std::string location = text::trimWhitespaceAndLineBreaks(folder.locationId);
    if (location.empty()) return {};
    std::optional<std::string> normalized = normalizedProfileFolderPath(folder.path);
    if (!normalized) return {};
    return performRead("Failed to get indexed profile visibility candidates: ", [&] {
        std::vector<SQLValue> bindings{location};
        std::string condition = "f.location_id = ?";
        if (!normalized->empty()) {
            // Exact, case-sensitive path prefix: every path that starts with "<folder>/" sorts at or
            // after that text and before "<folder>0" ("0" follows "/" in byte order).
            condition += " AND f.path >= ? AND f.path < ?";
            bindings.push_back(*normalized + "/");
            bindings.push_back(*normalized + "0");
        }
        bindings.push_back(limit);
        auto rows = query(
            "SELECT f.location_id, f.path, mf.movie_id, m.rating, ef.episode_id, sh.rating, sf.song_id FROM "
            "files f "
            "LEFT JOIN movie_files mf ON f.id = mf.file_id LEFT JOIN movies m ON mf.movie_id = m.id "
            "LEFT JOIN episode_files ef ON f.id = ef.file_id LEFT JOIN episodes e ON ef.episode_id = e.id "
            "LEFT JOIN shows sh ON e.show_id = sh.id LEFT JOIN song_files sf ON f.id = sf.file_id WHERE " +
                condition + " LIMIT ?",
            bindings);
        std::vector<ProfileContentIndexedFileCandidate> candidates;
        candidates.reserve(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(limit, 0), 256)));
        for (const auto& row : rows) {
            auto key = fileKeyFromValues(row.at(0), row.at(1));
            if (!key) continue;
            ProfileContentIndexedFileCandidate candidate;
            candidate.fileKey = *key;
            if (auto rating = readText(row.at(3))) candidate.movieRating = movieRatingNormalizing(*rating);
            candidate.hasMovieLink = sqliteInt(row.at(2)).has_value();
            if (auto rating = readText(row.at(5))) candidate.showRating = tvRatingNormalizing(*rating);
            candidate.hasEpisodeLink = sqliteInt(row.at(4)).has_value();
            candidate.hasSongLink = sqliteInt(row.at(6)).has_value();
            candidates.push_back(std::move(candidate));
        }
        return candidates;
    });
}

void FileStore::setFileFacetSeedsInvalidator(std::function<void()> invalidator) {
    Access access(core_);
    fileFacetSeedsInvalidator_ = std::move(invalidator);
}

void FileStore::invalidateFileFacetSeeds() {
    std::function<void()> invalidator;
    {
        Access access(core_);
        invalidator = fileFacetSeedsInvalidator_;
    }
    if (invalidator) invalidator();
}

}  // namespace quillmoor
