#include <algorithm>
#include <filesystem>

#include "store/SQLiteBinding.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

const std::string kUpsertPlayHistory =
    "INSERT INTO play_history (profile_id, media_type, file_path, offset_seconds, played_at, movie_id, "
    "show_id, "
    "episode_id, artist_id, album_id, song_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(profile_id, file_path) DO UPDATE SET media_type = excluded.media_type, "
    "offset_seconds = excluded.offset_seconds, played_at = excluded.played_at, movie_id = excluded.movie_id, "
    "show_id = excluded.show_id, episode_id = excluded.episode_id, artist_id = excluded.artist_id, "
    "album_id = excluded.album_id, song_id = excluded.song_id";

// The history rows with every title field (20 columns). A "youtube:" row without an episode id
// finds its episode through the pseudo path.
const std::string kHistorySelect =
    "SELECT ph.id, ph.file_path, ph.media_type, ph.offset_seconds, ph.played_at, ph.movie_id, "
    "COALESCE(ph.show_id, e.show_id) AS show_id, COALESCE(ph.episode_id, e.id) AS episode_id, ph.artist_id, "
    "ph.album_id, ph.song_id, m.title AS movie_title, m.year AS movie_year, s.title AS show_title, "
    "e.season_number, e.episode_number, ar.name AS artist_name, al.title AS album_title, so.title AS "
    "song_title, "
    "e.title AS episode_title FROM play_history ph "
    "LEFT JOIN movies m ON ph.movie_id = m.id "
    "LEFT JOIN episodes e ON e.id = COALESCE(ph.episode_id, CASE WHEN ph.file_path GLOB 'youtube:[0-9]*' "
    "THEN CAST(substr(ph.file_path, 9) AS INTEGER) END) AND (ph.episode_id IS NOT NULL "
    "OR (ph.file_path = ('youtube:' || e.id) AND e.youtube_video_id IS NOT NULL "
    "AND e.youtube_subscription_id IS NOT NULL)) "
    "LEFT JOIN shows s ON COALESCE(ph.show_id, e.show_id) = s.id "
    "LEFT JOIN artists ar ON ph.artist_id = ar.id "
    "LEFT JOIN albums al ON ph.album_id = al.id "
    "LEFT JOIN songs so ON ph.song_id = so.id";

const std::string kLiveYouTubeFilter =
    "(ph.file_path NOT GLOB 'youtube:*' OR (e.youtube_video_id IS NOT NULL AND e.youtube_subscription_id IS "
    "NOT "
    "NULL))";

SQLValue linkValue(int64_t id) {
    return id > 0 ? SQLValue(id) : SQLValue(std::monostate{});
}

std::string nonEmpty(const SQLValue& value) {
    return readText(value).value_or("");
}

PlayHistoryRecord historyRecordFromRow(const SQLRow& row) {
    PlayHistoryRecord record;
    record.id = sqliteInt64(row.at(0)).value_or(0);
    record.filePath = nonEmpty(row.at(1));
    record.mediaType = nonEmpty(row.at(2));
    record.offsetSeconds = sqliteDouble(row.at(3)).value_or(0);
    record.playedAt = sqliteDouble(row.at(4)).value_or(0);
    record.movieID = sqliteInt64(row.at(5));
    record.showID = sqliteInt64(row.at(6));
    record.episodeID = sqliteInt64(row.at(7));
    record.artistID = sqliteInt64(row.at(8));
    record.albumID = sqliteInt64(row.at(9));
    record.songID = sqliteInt64(row.at(10));
    std::string movieTitle = nonEmpty(row.at(11));
    record.year = sqliteInt(row.at(12));
    record.showTitle = nonEmpty(row.at(13));
    record.seasonNumber = sqliteInt(row.at(14));
    record.episodeNumber = sqliteInt(row.at(15));
    record.artistName = nonEmpty(row.at(16));
    record.albumTitle = nonEmpty(row.at(17));
    record.songTitle = nonEmpty(row.at(18));
    std::string episodeTitle = nonEmpty(row.at(19));

    std::string title;
    if (record.mediaType == "movie") {
        title = movieTitle;
    } else if (record.mediaType == "show") {
        title = !episodeTitle.empty() ? episodeTitle : record.showTitle;
    } else if (record.mediaType == "music") {
        title = record.songTitle;
    }
    if (title.empty()) title = std::filesystem::path(record.filePath).filename().string();
    if (title.empty()) title = record.filePath;
    record.title = std::move(title);
    return record;
}

}  // namespace

void ProfileStore::writePlayHistoryRow(const std::string& profileID, const std::string& mediaType,
                                       const std::string& filePath, double offsetSeconds,
                                       const PlayHistoryLinks& links) {
    run(kUpsertPlayHistory, {profileID, mediaType, filePath, offsetSeconds, nowSeconds(),
                             linkValue(links.movieID), linkValue(links.showID), linkValue(links.episodeID),
                             linkValue(links.artistID), linkValue(links.albumID), linkValue(links.songID)});
}

void ProfileStore::upsertPlayHistory(const std::string& profileID, const std::string& filePath,
                                     const std::string& mediaType, double offsetSeconds,
                                     const PlayHistoryLinks& links) {
    if (filePath.starts_with("trailer:")) {
        logger_.error("upsertPlayHistory received a trailer pseudo-path (" + filePath +
                      "); caller should have filtered before this point");
        throw DataStoreError::invalidData("trailer pseudo-paths must not reach upsertPlayHistory");
    }
    perform("Failed to upsert play history: ", [&] {
        if (mediaType == "music" && links.albumID > 0) {
            // One entry per album: the track played last.
            run("DELETE FROM play_history WHERE profile_id = ? AND media_type = 'music' AND album_id = ? "
                "AND file_path != ?",
                {profileID, links.albumID, filePath});
        }
        writePlayHistoryRow(profileID, mediaType, filePath, offsetSeconds, links);
    });
}

bool ProfileStore::upsertGuardedVirtualEpisodeHistory(std::string_view failurePrefix, bool podcast,
                                                      const std::string& profileID, int64_t episodeID,
                                                      int64_t expectedShowID, int64_t expectedSubscriptionID,
                                                      const std::string& expectedIdentity,
                                                      double offsetSeconds) {
    return perform(failurePrefix, [&] {
        bool written = false;
        inTransaction(TransactionMode::immediate, [&] {
            std::string sql =
                podcast
                    ? "SELECT EXISTS (SELECT 1 FROM episodes e INNER JOIN podcast_subscriptions ps "
                      "ON ps.id = e.podcast_subscription_id WHERE e.id = ? AND e.show_id = ? "
                      "AND e.podcast_subscription_id = ? AND e.podcast_guid = ? AND ps.show_id = e.show_id)"
                    : "SELECT EXISTS (SELECT 1 FROM episodes e INNER JOIN youtube_subscriptions ys "
                      "ON ys.id = e.youtube_subscription_id WHERE e.id = ? AND e.show_id = ? "
                      "AND e.youtube_subscription_id = ? AND e.youtube_video_id = ? AND ys.show_id = "
                      "e.show_id)";
            auto rows = query(sql, {episodeID, expectedShowID, expectedSubscriptionID, expectedIdentity});
            auto live = rows.empty() ? std::nullopt : readInt64(rows.front().at(0));
            if (!live || *live == 0) return;
            PlayHistoryLinks links;
            links.showID = expectedShowID;
            links.episodeID = episodeID;
            writePlayHistoryRow(profileID, "show",
                                (podcast ? "podcast:" : "youtube:") + std::to_string(episodeID),
                                offsetSeconds, links);
            written = true;
        });
        return written;
    });
}

bool ProfileStore::upsertPlayHistoryForActivePodcastEpisode(const std::string& profileID, int64_t episodeID,
                                                            int64_t expectedShowID,
                                                            int64_t expectedSubscriptionID,
                                                            const std::string& expectedGUID,
                                                            double offsetSeconds) {
    return upsertGuardedVirtualEpisodeHistory("Failed to upsert guarded podcast play history: ", true,
                                              profileID, episodeID, expectedShowID, expectedSubscriptionID,
                                              expectedGUID, offsetSeconds);
}

bool ProfileStore::upsertPlayHistoryForActiveYouTubeEpisode(const std::string& profileID, int64_t episodeID,
                                                            int64_t expectedShowID,
                                                            int64_t expectedSubscriptionID,
                                                            const std::string& expectedVideoID,
                                                            double offsetSeconds) {
    return upsertGuardedVirtualEpisodeHistory("Failed to upsert guarded YouTube play history: ", false,
                                              profileID, episodeID, expectedShowID, expectedSubscriptionID,
                                              expectedVideoID, offsetSeconds);
}

std::vector<PlayHistoryRecord> ProfileStore::getPlayHistory(const std::string& profileID,
                                                            const std::optional<std::string>& mediaType,
                                                            int64_t limit) {
    return performRead("Failed to fetch play history: ", [&] {
        int64_t effectiveLimit = std::clamp<int64_t>(limit, 1, 100);
        std::string sql = kHistorySelect;
        std::vector<SQLValue> bindings{profileID};
        if (mediaType) {
            sql += " WHERE ph.profile_id = ? AND ph.media_type = ? AND ";
            bindings.push_back(*mediaType);
        } else {
            sql += " WHERE ph.profile_id = ? AND ";
        }
        sql += kLiveYouTubeFilter + " ORDER BY ph.played_at DESC LIMIT ?";
        bindings.push_back(effectiveLimit);
        std::vector<PlayHistoryRecord> records;
        for (const auto& row : query(sql, bindings)) records.push_back(historyRecordFromRow(row));
        return records;
    });
}

std::optional<PlayHistoryRecord> ProfileStore::getPlayHistoryItem(const std::string& profileID,
                                                                  const std::string& filePath) {
    return performRead("Failed to fetch play history item: ", [&]() -> std::optional<PlayHistoryRecord> {
        auto rows = query(kHistorySelect + " WHERE ph.profile_id = ? AND ph.file_path = ? AND " +
                              kLiveYouTubeFilter + " LIMIT 1",
                          {profileID, filePath});
        if (rows.empty()) return std::nullopt;
        return historyRecordFromRow(rows.front());
    });
}

bool ProfileStore::deletePlayHistory(const std::string& profileID, const std::string& filePath) {
    return perform("Failed to delete play history row: ", [&] {
        run("DELETE FROM play_history WHERE profile_id = ? AND file_path = ?", {profileID, filePath});
        return changes() > 0;
    });
}

bool ProfileStore::updatePlaybackOffset(const std::string& profileID, const std::string& filePath,
                                        double offsetSeconds) {
    return perform("Failed to update playback offset: ", [&] {
        run("UPDATE play_history SET offset_seconds = ?, played_at = ? WHERE profile_id = ? AND file_path = "
            "?",
            {offsetSeconds, nowSeconds(), profileID, filePath});
        return changes() > 0;
    });
}

std::unordered_map<int64_t, double> ProfileStore::getEpisodeWatchProgress(const std::string& profileID,
                                                                          int64_t showID) {
    return performRead("Failed to fetch episode watch progress: ", [&] {
        logger_.debug("[WATCH_PROGRESS] Query: profileID=" + profileID +
                      ", showID=" + std::to_string(showID));
        std::unordered_map<int64_t, double> progress;
        auto rows = query(
            "SELECT ph.episode_id, ph.offset_seconds FROM play_history ph "
            "INNER JOIN episodes e ON ph.episode_id = e.id "
            "WHERE ph.profile_id = ? AND e.show_id = ? AND ph.media_type = 'show'",
            {profileID, showID});
        for (const auto& row : rows) {
            auto episodeID = sqliteInt64(row.at(0));
            auto offset = sqliteDouble(row.at(1));
            if (!episodeID || !offset) continue;
            progress[*episodeID] = *offset;
            logger_.debug("[WATCH_PROGRESS] Found: episodeID=" + std::to_string(*episodeID) +
                          ", offset=" + std::to_string(*offset) + "s");
        }
        logger_.debug("[WATCH_PROGRESS] Result: " + std::to_string(progress.size()) +
                      " episodes with progress");
        return progress;
    });
}

}  // namespace quillmoor
