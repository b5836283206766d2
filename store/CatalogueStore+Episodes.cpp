#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

std::string column(std::optional<std::string_view> alias, std::string_view name) {
    if (!alias || alias->empty()) return std::string(name);
    return std::string(*alias) + "." + std::string(name);
}

}  // namespace

std::string youTubeEpisodePredicate(std::optional<std::string_view> alias) {
    return column(alias, "youtube_video_id") + " IS NOT NULL AND " +
           column(alias, "youtube_subscription_id") + " IS NOT NULL";
}

std::string activePodcastEpisodePredicate(std::optional<std::string_view> alias) {
    return column(alias, "podcast_subscription_id") + " > 0\n" + "AND length(trim(" +
           column(alias, "podcast_guid") +
           ", ' ' || char(9) || char(10) || char(11) || char(12) || char(13))) > 0\n" +
           "AND EXISTS (SELECT 1 FROM podcast_subscriptions active_podcast_subscription "
           "WHERE active_podcast_subscription.id = " +
           column(alias, "podcast_subscription_id") + ")";
}

std::string shortsVisibleInDiscoveryPredicate(std::optional<std::string_view> alias) {
    return "NOT (COALESCE(" + column(alias, "youtube_media_type") +
           ", '') = 'short' AND EXISTS (SELECT 1 FROM youtube_subscriptions discovery_subscription "
           "WHERE discovery_subscription.id = " +
           column(alias, "youtube_subscription_id") +
           " AND discovery_subscription.include_shorts_in_discovery = 0))";
}

std::optional<Episode> CatalogueStore::getEpisode(int64_t id) {
    return performRead("Failed to get episode: ", [&]() -> std::optional<Episode> {
        auto rows = query("SELECT " + episodeColumns("e") + " FROM episodes e WHERE e.id = ?", {id});
        if (rows.empty()) return std::nullopt;
        return episodeFromRow(rows.front());
    });
}

std::vector<Episode> CatalogueStore::getEpisodes(int64_t showId) {
    return performRead("Failed to get episodes: ", [&] {
        auto rows = query(
            "SELECT " + episodeColumns("e") +
                " FROM episodes e WHERE e.show_id = ? ORDER BY e.season_number ASC, e.episode_number ASC",
            {showId});
        std::vector<Episode> episodes;
        episodes.reserve(rows.size());
        for (const auto& row : rows) episodes.push_back(episodeFromRow(row));
        return episodes;
    });
}

Episode CatalogueStore::createEpisode(const Episode& episode) {
    return perform("Failed to create episode: ", [&] {
        run("INSERT INTO episodes (show_id, season_number, episode_number, title, duration_seconds, "
            "overview, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {episode.showId, episode.seasonNumber, episode.episodeNumber, bindValue(episode.title),
             bindValue(episode.durationSeconds), bindValue(episode.overview),
             storedSeconds(episode.createdAt), storedSeconds(episode.updatedAt)});
        Episode created = episode;
        created.id = lastInsertRowId();
        logger_.info("Created episode: S" + std::to_string(episode.seasonNumber) + "E" +
                     std::to_string(episode.episodeNumber) + " for show " + std::to_string(episode.showId) +
                     " (id: " + std::to_string(*created.id) + ")");
        return created;
    });
}

void CatalogueStore::updateEpisode(const Episode& episode) {
    if (!episode.id) throw DataStoreError::invalidData("Cannot update episode without ID");
    perform("Failed to update episode: ", [&] {
        run("UPDATE episodes SET show_id = ?, season_number = ?, episode_number = ?, title = ?, "
            "duration_seconds = ?, "
            "overview = ?, updated_at = ? WHERE id = ?",
            {episode.showId, episode.seasonNumber, episode.episodeNumber, bindValue(episode.title),
             bindValue(episode.durationSeconds), bindValue(episode.overview), nowSeconds(), *episode.id});
    });
}

void CatalogueStore::deleteEpisode(int64_t id) {
    perform("Failed to delete episode: ", [&] {
        run("DELETE FROM episodes WHERE id = ?", {id});
        logger_.info("Deleted episode (id: " + std::to_string(id) + ")");
    });
}

std::optional<int64_t> CatalogueStore::getShowId(int64_t episodeId) {
    return performRead("Failed to get show ID for episode: ", [&]() -> std::optional<int64_t> {
        auto rows = query("SELECT show_id FROM episodes WHERE id = ?", {episodeId});
        if (rows.empty() || rows.front().empty()) return std::nullopt;
        return readInt64(rows.front()[0]);
    });
}

int64_t CatalogueStore::getEpisodeCount(int64_t showId) {
    return performRead("Failed to get episode count for show: ", [&]() -> int64_t {
        auto rows = query("SELECT COUNT(*) FROM episodes WHERE show_id = ?", {showId});
        if (rows.empty() || rows.front().empty()) return 0;
        return readInt64(rows.front()[0]).value_or(0);
    });
}

std::unordered_map<int64_t, int64_t> CatalogueStore::getAverageEpisodeRuntimeBatch(
    const std::vector<int64_t>& showIds) {
    if (showIds.empty()) return {};
    return performRead("Failed to batch get average episode runtime for shows: ", [&] {
        std::vector<SQLValue> bindings(showIds.begin(), showIds.end());
        auto rows = query(
            "SELECT show_id, AVG(duration_seconds) AS avg_duration_seconds FROM episodes "
            "WHERE show_id IN (" +
                placeholders(showIds.size()) +
                ") AND duration_seconds IS NOT NULL AND duration_seconds > 0 GROUP BY show_id",
            bindings);
        std::unordered_map<int64_t, int64_t> result;
        for (const auto& row : rows) {
            auto showId = readInt64(row.at(0));
            if (!showId) continue;
            std::optional<double> average = readDouble(row.at(1));
            if (!average) {
                if (auto integer = readInt64(row.at(1))) average = static_cast<double>(*integer);
            }
            if (!average || !(*average > 0)) continue;
            result[*showId] = static_cast<int64_t>(*average / 60.0);
        }
        return result;
    });
}

}  // namespace quillmoor
