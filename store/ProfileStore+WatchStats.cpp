#include "store/SQLiteDataStore.h"

namespace quillmoor {

void ProfileStore::incrementWatchStats(const std::string& profileID, const std::string& mediaType,
                                       double watchTimeSeconds) {
    std::string countColumn;
    std::string timeColumn;
    if (mediaType == "movie") {
        countColumn = "movies_watched";
        timeColumn = "movie_time_seconds";
    } else if (mediaType == "show") {
        countColumn = "episodes_watched";
        timeColumn = "episode_time_seconds";
    } else if (mediaType == "music") {
        countColumn = "songs_listened";
        timeColumn = "song_time_seconds";
    } else {
        logger_.warning("Unknown media type for watch stats: '" + mediaType + "'");
        return;
    }
    perform("Failed to increment watch stats: ", [&] {
        // One statement, so two plays finishing together are both counted.
        run("INSERT INTO watch_stats (profile_id, " + countColumn + ", " + timeColumn +
                ")\nVALUES (?, 1, ?)\nON CONFLICT(profile_id) DO UPDATE SET\n\t" + countColumn + " = " +
                countColumn + " + 1,\n\t" + timeColumn + " = " + timeColumn + " + ?",
            {profileID, watchTimeSeconds, watchTimeSeconds});
    });
}

std::optional<WatchStatsRecord> ProfileStore::getWatchStats(const std::string& profileID) {
    return performRead("Failed to fetch watch stats: ", [&]() -> std::optional<WatchStatsRecord> {
        auto rows = query(
            "SELECT movies_watched, episodes_watched, songs_listened, movie_time_seconds, "
            "episode_time_seconds, song_time_seconds FROM watch_stats WHERE profile_id = ? LIMIT 1",
            {profileID});
        if (rows.empty()) return std::nullopt;
        const auto& row = rows.front();
        WatchStatsRecord record;
        record.moviesWatched = sqliteInt(row.at(0)).value_or(0);
        record.episodesWatched = sqliteInt(row.at(1)).value_or(0);
        record.songsListened = sqliteInt(row.at(2)).value_or(0);
        record.movieTimeSeconds = sqliteDouble(row.at(3)).value_or(0);
        record.episodeTimeSeconds = sqliteDouble(row.at(4)).value_or(0);
        record.songTimeSeconds = sqliteDouble(row.at(5)).value_or(0);
        return record;
    });
}

std::optional<std::string> ProfileStore::getMediaTypeForFile(const std::string& profileID,
                                                             const std::string& virtualPath) {
    return performRead("Failed to fetch media type for file: ", [&]() -> std::optional<std::string> {
        auto rows =
            query("SELECT media_type FROM play_history WHERE profile_id = ? AND file_path = ? LIMIT 1",
                  {profileID, virtualPath});
        if (rows.empty()) return std::nullopt;
        return readText(rows.front().at(0));
    });
}

}  // namespace quillmoor
