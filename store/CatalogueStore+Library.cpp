#include "store/SQLiteDataStore.h"

namespace quillmoor {

// ---------------------------------------------------------------------------------------------
// Library statistics and intro-detection data.

bool CatalogueStore::isEmpty() {
    return performRead("Failed to check library emptiness: ", [&] {
        auto rows = query(
            "SELECT EXISTS(SELECT 1 FROM movies) OR EXISTS(SELECT 1 FROM episodes) "
            "OR EXISTS(SELECT 1 FROM songs)");
        if (rows.empty() || rows.front().empty()) return true;
        auto value = readInt64(rows.front()[0]);
        return !(value && *value != 0);
    });
}

LibraryStats CatalogueStore::getLibraryStats() {
    return performRead("Failed to get library stats: ", [&] {
        auto rows = query(
            "SELECT (SELECT COUNT(*) FROM movies) AS movie_count, (SELECT COUNT(*) FROM shows) AS "
            "show_count, (SELECT COUNT(*) FROM episodes) AS episode_count, (SELECT COUNT(*) FROM artists) "
            "AS artist_count, (SELECT COUNT(*) FROM albums) AS album_count, (SELECT COUNT(*) FROM songs) "
            "AS song_count");
        LibraryStats stats;
        if (rows.empty()) return stats;
        const auto& row = rows.front();
        stats.movieCount = readInt64(row.at(0)).value_or(0);
        stats.showCount = readInt64(row.at(1)).value_or(0);
        stats.episodeCount = readInt64(row.at(2)).value_or(0);
        stats.artistCount = readInt64(row.at(3)).value_or(0);
        stats.albumCount = readInt64(row.at(4)).value_or(0);
        stats.songCount = readInt64(row.at(5)).value_or(0);
        return stats;
    });
}

IntroDetectionStats CatalogueStore::getIntroDetectionStats() {
    return performRead("Failed to get intro detection stats: ", [&] {
        auto rows = query(
            "SELECT SUM(CASE WHEN intro_detection_status = 0 THEN 1 ELSE 0 END) AS pending, "
            "SUM(CASE WHEN intro_detection_status = 1 THEN 1 ELSE 0 END) AS analyzed_has_intro, "
            "SUM(CASE WHEN intro_detection_status = 2 THEN 1 ELSE 0 END) AS analyzed_no_intro, "
            "SUM(CASE WHEN intro_detection_status = 3 THEN 1 ELSE 0 END) AS failed_transient, "
            "SUM(CASE WHEN intro_detection_status = 4 THEN 1 ELSE 0 END) AS skipped_ineligible, "
            "SUM(CASE WHEN intro_detection_status = 5 THEN 1 ELSE 0 END) AS failed_permanent "
            "FROM episodes WHERE duration_seconds > 300");
        IntroDetectionStats stats;
        if (rows.empty()) return stats;
        const auto& row = rows.front();
        stats.pending = readInt64(row.at(0)).value_or(0);
        stats.analyzedHasIntro = readInt64(row.at(1)).value_or(0);
        stats.analyzedNoIntro = readInt64(row.at(2)).value_or(0);
        stats.failedTransient = readInt64(row.at(3)).value_or(0);
        stats.skippedIneligible = readInt64(row.at(4)).value_or(0);
        stats.failedPermanent = readInt64(row.at(5)).value_or(0);
        return stats;
    });
}

std::vector<IntroSeasonWorkItem> CatalogueStore::getSeasonsNeedingIntroAnalysis(
    int64_t algorithmVersion, int64_t limit, std::optional<IntroSeasonCursor> afterCursor) {
    return performRead("Failed to get seasons needing intro analysis: ", [&] {
        int64_t cursorShow = afterCursor ? afterCursor->showId : 0;
        int64_t cursorSeason = afterCursor ? afterCursor->seasonNumber : -1;
        // limit x 100 rows, at least 1; a product past 64 bits is capped.
        int64_t cap = limit > std::numeric_limits<int64_t>::max() / 100 ? std::numeric_limits<int64_t>::max()
                                                                        : std::max<int64_t>(limit * 100, 1);
        auto rows = query(
            "WITH qualifying AS (SELECT DISTINCT e.show_id, e.season_number FROM episodes e "
            "WHERE e.duration_seconds > 300 AND e.intro_detection_status != 5 AND (e.intro_detection_status "
            "= 0 "
            "OR NOT EXISTS (SELECT 1 FROM episode_fingerprints fp WHERE fp.episode_id = e.id) "
            "OR EXISTS (SELECT 1 FROM episode_fingerprints fp WHERE fp.episode_id = e.id AND "
            "fp.algorithm_version < ?)) "
            "AND (e.show_id > ? OR (e.show_id = ? AND e.season_number > ?))) "
            "SELECT e.show_id, e.season_number, e.id FROM episodes e JOIN qualifying q ON q.show_id = "
            "e.show_id "
            "AND q.season_number = e.season_number WHERE e.duration_seconds > 300 "
            "AND e.intro_detection_status NOT IN (4, 5) "
            "ORDER BY e.show_id ASC, e.season_number ASC, e.episode_number ASC LIMIT ?",
            {algorithmVersion, cursorShow, cursorShow, cursorSeason, cap});
        std::vector<IntroSeasonWorkItem> result;
        std::optional<IntroSeasonWorkItem> current;
        bool full = false;
        for (const auto& row : rows) {
            auto show = readInt64(row.at(0));
            auto season = readInt64(row.at(1));
            auto episode = readInt64(row.at(2));
            if (!show || !season || !episode) continue;
            if (!current || current->showId != *show || current->seasonNumber != *season) {
                if (current) result.push_back(std::move(*current));
                current.reset();
                if (static_cast<int64_t>(result.size()) >= limit) {
                    full = true;
                    break;
                }
                current = IntroSeasonWorkItem{*show, *season, {}};
            }
            current->episodeIds.push_back(*episode);
        }
        if (!full && current && static_cast<int64_t>(result.size()) < limit)
            result.push_back(std::move(*current));
        return result;
    });
}

std::optional<StoredEpisodeFingerprint> CatalogueStore::loadEpisodeFingerprint(int64_t episodeID) {
    return performRead(
        "Failed to load episode fingerprint: ", [&]() -> std::optional<StoredEpisodeFingerprint> {
            auto rows =
                query("SELECT fingerprint, algorithm_version FROM episode_fingerprints WHERE episode_id = ?",
                      {episodeID});
            if (rows.empty()) return std::nullopt;
            auto bytes = readBytes(rows.front().at(0));
            if (!bytes) return std::nullopt;
            return StoredEpisodeFingerprint{std::move(*bytes), readInt64(rows.front().at(1)).value_or(0)};
        });
}

void CatalogueStore::saveEpisodeFingerprint(int64_t episodeID, const std::vector<uint8_t>& fingerprint,
                                            int64_t algorithmVersion) {
    perform("Failed to save episode fingerprint: ", [&] {
        run("INSERT INTO episode_fingerprints (episode_id, fingerprint, algorithm_version, computed_at) "
            "VALUES (?, ?, ?, strftime('%s','now')) ON CONFLICT(episode_id) DO UPDATE SET "
            "fingerprint = excluded.fingerprint, algorithm_version = excluded.algorithm_version, "
            "computed_at = excluded.computed_at",
            {episodeID, fingerprint, algorithmVersion});
    });
}

void CatalogueStore::updateEpisodeIntroBoundaries(int64_t episodeID, IntroDetectionStatus status,
                                                  std::optional<double> introStartSeconds,
                                                  std::optional<double> introEndSeconds) {
    perform("Failed to update episode intro boundaries: ", [&] {
        std::string sql =
            status == IntroDetectionStatus::pending
                ? "UPDATE episodes SET intro_start_seconds = ?, intro_end_seconds = ?, "
                  "intro_detection_status = ? WHERE id = ?"
                : "UPDATE episodes SET intro_start_seconds = ?, intro_end_seconds = ?, "
                  "intro_detection_status = ?, intro_detected_at = strftime('%s','now') WHERE id = ?";
        run(sql, {bindValue(introStartSeconds), bindValue(introEndSeconds), static_cast<int64_t>(status),
                  episodeID});
    });
}

std::optional<EpisodeIntroBoundaries> CatalogueStore::getEpisodeIntroBoundaries(int64_t episodeID) {
    return performRead(
        "Failed to get episode intro boundaries: ", [&]() -> std::optional<EpisodeIntroBoundaries> {
            auto rows = query(
                "SELECT intro_detection_status, intro_start_seconds, intro_end_seconds FROM episodes "
                "WHERE id = ?",
                {episodeID});
            if (rows.empty()) return std::nullopt;
            const auto& row = rows.front();
            int64_t status = readInt64(row.at(0)).value_or(0);
            EpisodeIntroBoundaries boundaries;
            boundaries.status = (status >= 0 && status <= 5) ? static_cast<IntroDetectionStatus>(status)
                                                             : IntroDetectionStatus::pending;
            boundaries.introStartSeconds = readDouble(row.at(1));
            boundaries.introEndSeconds = readDouble(row.at(2));
            return boundaries;
        });
}

int64_t CatalogueStore::incrementEpisodeAnalysisAttempts(int64_t episodeID) {
    Access access(core_);
    std::vector<SQLRow> rows;
    try {
        rows = query(
            "UPDATE episodes SET intro_analysis_attempts = intro_analysis_attempts + 1 WHERE id = ? "
            "RETURNING intro_analysis_attempts",
            {episodeID});
    } catch (const DataStoreError&) {
        throw;
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger_.error("Failed to increment intro_analysis_attempts for #" + std::to_string(episodeID) + ": " +
                      description);
        throw DataStoreError::queryFailed("Failed to increment intro_analysis_attempts: " + description);
    }
    if (rows.empty())
        throw DataStoreError::queryFailed("episode " + std::to_string(episodeID) + " not found");
    return readInt64(rows.front().at(0)).value_or(0);
}

void CatalogueStore::resetEpisodeAnalysisAttempts(int64_t episodeID) {
    Access access(core_);
    try {
        run("UPDATE episodes SET intro_analysis_attempts = 0 WHERE id = ?", {episodeID});
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger_.error("Failed to reset intro_analysis_attempts for #" + std::to_string(episodeID) + ": " +
                      description);
        throw DataStoreError::queryFailed("Failed to reset intro_analysis_attempts: " + description);
    }
}

}  // namespace quillmoor
