#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

std::vector<SQLValue> showValues(const Show& show) {
    return {
        show.title,
        bindValue(show.tmdbId),
        bindValue(show.omdbId),
        bindValue(show.posterUrl),
        bindValue(show.backdropUrl),
        show.rating ? SQLValue(std::string(rawValue(*show.rating))) : SQLValue(std::monostate{}),
        bindValue(show.overview),
        bindValue(show.voteAverage),
        static_cast<int64_t>(show.metadataVersion),
        static_cast<int64_t>(show.manuallyMatched ? 1 : 0),
        bindValue(show.youtubeId),
    };
}

constexpr size_t kVirtualReadStateChunk = 400;

}  // namespace

std::optional<Show> CatalogueStore::getShow(int64_t id) {
    return performRead("Failed to get show: ", [&]() -> std::optional<Show> {
        auto rows = query("SELECT " + showColumns() + " FROM shows WHERE id = ?", {id});
        if (rows.empty()) return std::nullopt;
        return showFromRow(rows.front());
    });
}

Show CatalogueStore::createShow(const Show& show) {
    return perform("Failed to create show: ", [&] {
        auto values = showValues(show);
        values.push_back(storedSeconds(show.createdAt));
        values.push_back(storedSeconds(show.updatedAt));
        run("INSERT INTO shows (title, tmdb_id, omdb_id, poster_url, backdrop_url, rating, overview, "
            "vote_average, "
            "metadata_version, manually_matched, youtube_id, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            values);
        Show created = show;
        created.id = lastInsertRowId();
        logger_.info("Created show: " + created.title + " (id: " + std::to_string(*created.id) + ")");
        return created;
    });
}

void CatalogueStore::updateShow(const Show& show) {
    if (!show.id) throw DataStoreError::invalidData("Cannot update show without ID");
    perform("Failed to update show: ", [&] {
        auto values = showValues(show);
        values.push_back(nowSeconds());
        values.push_back(*show.id);
        run("UPDATE shows SET title = ?, tmdb_id = ?, omdb_id = ?, poster_url = ?, backdrop_url = ?, rating "
            "= ?, "
            "overview = ?, vote_average = ?, metadata_version = ?, manually_matched = ?, youtube_id = ?, "
            "updated_at = ? WHERE id = ?",
            values);
    });
}

void CatalogueStore::deleteShow(int64_t id) {
    perform("Failed to delete show: ", [&] {
        run("DELETE FROM shows WHERE id = ?", {id});
        logger_.info("Deleted show (id: " + std::to_string(id) + ")");
    });
}

std::optional<Show> CatalogueStore::findShowByTmdbId(const std::string& tmdbId) {
    return performRead("Failed to find show by tmdb_id: ", [&]() -> std::optional<Show> {
        auto rows = query("SELECT " + showColumns() + " FROM shows WHERE tmdb_id = ? LIMIT 1", {tmdbId});
        if (rows.empty()) return std::nullopt;
        return showFromRow(rows.front());
    });
}

std::optional<Show> CatalogueStore::findShowByOmdbId(const std::string& omdbId) {
    return performRead("Failed to find show by omdb_id: ", [&]() -> std::optional<Show> {
        auto rows = query("SELECT " + showColumns() + " FROM shows WHERE omdb_id = ? LIMIT 1", {omdbId});
        if (rows.empty()) return std::nullopt;
        return showFromRow(rows.front());
    });
}

std::optional<Show> CatalogueStore::findShowByYoutubeId(const std::string& youtubeId) {
    return performRead("Failed to find show by youtube_id: ", [&]() -> std::optional<Show> {
        auto rows =
            query("SELECT " + showColumns() + " FROM shows WHERE youtube_id = ? LIMIT 1", {youtubeId});
        if (rows.empty()) return std::nullopt;
        return showFromRow(rows.front());
    });
}

std::optional<Show> CatalogueStore::findShowByExactTitle(const std::string& title) {
    return performRead("Failed to find show by exact title: ", [&]() -> std::optional<Show> {
        auto rows =
            query("SELECT " + showColumns() + " FROM shows WHERE title = ? COLLATE NOCASE LIMIT 1", {title});
        if (rows.empty()) return std::nullopt;
        return showFromRow(rows.front());
    });
}

std::vector<Show> CatalogueStore::getShowsByPersonId(int64_t personId, const std::string& role) {
    return performRead("Failed to get shows by person id: ", [&] {
        auto rows = query("SELECT DISTINCT " + showColumns("s") +
                              " FROM shows s INNER JOIN show_people sp ON sp.show_id = s.id "
                              "WHERE sp.person_id = ? AND sp.role = ? ORDER BY s.title COLLATE NOCASE",
                          {personId, role});
        std::vector<Show> shows;
        shows.reserve(rows.size());
        for (const auto& row : rows) shows.push_back(showFromRow(row));
        return shows;
    });
}

std::vector<Show> CatalogueStore::searchShows(std::optional<std::string> title,
                                              std::optional<int64_t> /*year*/,
                                              std::optional<std::vector<std::string>> genres, int64_t limit) {
    // Shows have no year: a given year neither filters nor fails.
    return performRead("Failed to search shows: ", [&] {
        bool byGenre = genres && !genres->empty();
        std::string sql = "SELECT DISTINCT " + showColumns("s") + " FROM shows s";
        if (byGenre) {
            sql +=
                " INNER JOIN show_genres sg ON s.id = sg.show_id INNER JOIN genres g ON sg.genre_id = g.id";
        }
        sql += " WHERE 1=1";
        std::vector<SQLValue> bindings;
        if (title) {
            // Titles are matched literally: wildcard characters in the text match themselves.
            sql += " AND s.title LIKE ? ESCAPE '\\'";
            bindings.push_back("%" + escapeLikePattern(*title) + "%");
        }
        if (byGenre) {
            sql += " AND g.name IN (" + placeholders(genres->size()) + ")";
            for (const auto& name : *genres) bindings.push_back(name);
        }
        sql += " LIMIT ?";
        bindings.push_back(limit);
        auto rows = query(sql, bindings);
        std::vector<Show> shows;
        shows.reserve(rows.size());
        for (const auto& row : rows) shows.push_back(showFromRow(row));
        return shows;
    });
}

void CatalogueStore::updateShowMetadataVersion(int64_t showId, int64_t version) {
    perform("Failed to update show metadata version: ", [&] {
        run("UPDATE shows SET metadata_version = ?, updated_at = ? WHERE id = ?",
            {version, nowSeconds(), showId});
    });
}

std::vector<std::pair<int64_t, std::string>> CatalogueStore::getShowsNeedingMetadataRefresh(
    int64_t currentVersion, int64_t limit) {
    return performRead("Failed to get shows needing metadata refresh: ", [&] {
        auto rows = query(
            "SELECT id, tmdb_id FROM shows WHERE metadata_version < ? AND tmdb_id IS NOT NULL "
            "AND manually_matched = 0 LIMIT ?",
            {currentVersion, limit});
        std::vector<std::pair<int64_t, std::string>> result;
        for (const auto& row : rows) {
            auto id = readInt64(row.at(0));
            auto tmdb = readText(row.at(1));
            if (id && tmdb) result.emplace_back(*id, *tmdb);
        }
        return result;
    });
}

std::vector<std::pair<int64_t, std::string>> CatalogueStore::getUnmatchedShowsForRematch(
    int64_t currentVersion, int64_t limit) {
    return performRead("Failed to get unmatched shows for rematch: ", [&] {
        auto rows = query(
            "SELECT s.id, s.title FROM shows s WHERE s.metadata_version < ? AND s.tmdb_id IS NULL "
            "AND s.manually_matched = 0 AND s.youtube_id IS NULL "
            "AND NOT EXISTS (SELECT 1 FROM youtube_subscriptions ys WHERE ys.show_id = s.id) LIMIT ?",
            {currentVersion, limit});
        std::vector<std::pair<int64_t, std::string>> result;
        for (const auto& row : rows) {
            auto id = readInt64(row.at(0));
            auto title = readText(row.at(1));
            if (id && title) result.emplace_back(*id, *title);
        }
        return result;
    });
}

std::unordered_map<int64_t, ShowVirtualReadState> CatalogueStore::getShowVirtualReadStates(
    const std::vector<int64_t>& showIDs) {
    std::set<int64_t> unique(showIDs.begin(), showIDs.end());
    if (unique.empty()) return {};
    std::vector<int64_t> sorted(unique.begin(), unique.end());
    return performRead("Failed to get virtual read state for shows: ", [&] {
        std::unordered_map<int64_t, ShowVirtualReadState> states;
        for (size_t start = 0; start < sorted.size(); start += kVirtualReadStateChunk) {
            size_t count = std::min(kVirtualReadStateChunk, sorted.size() - start);
            std::string list = placeholders(count);
            std::string sql =
                "WITH virtual_candidates AS (\n"
                "SELECT e.show_id, e.id, 0 AS source_kind, COALESCE(e.published_at, e.created_at) AS "
                "source_date, "
                "(" +
                shortsVisibleInDiscoveryPredicate("e") +
                ") AS thumbnail_eligible FROM episodes e "
                "WHERE e.show_id IN (" +
                list + ") AND " + youTubeEpisodePredicate("e") +
                "\nUNION ALL\n"
                "SELECT e.show_id, e.id, 1 AS source_kind, COALESCE(e.published_at, e.created_at) AS "
                "source_date, "
                "1 AS thumbnail_eligible FROM episodes e WHERE e.show_id IN (" +
                list + ") AND " + activePodcastEpisodePredicate("e") +
                "\n), ranked_candidates AS (\n"
                "SELECT show_id, id, source_kind, thumbnail_eligible, ROW_NUMBER() OVER (PARTITION BY "
                "show_id, "
                "source_kind ORDER BY thumbnail_eligible DESC, source_date DESC, id DESC) AS source_rank "
                "FROM virtual_candidates\n)\n"
                "SELECT show_id, id, source_kind, thumbnail_eligible FROM ranked_candidates WHERE "
                "source_rank = 1 "
                "ORDER BY show_id, source_kind";
            std::vector<SQLValue> bindings;
            bindings.reserve(count * 2);
            for (int pass = 0; pass < 2; ++pass) {
                for (size_t i = 0; i < count; ++i) bindings.push_back(sorted[start + i]);
            }
            for (const auto& row : query(sql, bindings)) {
                auto showId = sqliteInt64(row.at(0));
                auto episodeId = sqliteInt64(row.at(1));
                auto kind = sqliteInt64(row.at(2));
                if (!showId || !episodeId || !kind) continue;
                ShowVirtualReadState& state = states[*showId];
                if (*kind != 0) {
                    state.podcastThumbnailPath = "podcast:" + std::to_string(*episodeId);
                } else {
                    state.hasYouTubeEpisodes = true;
                    if (sqliteInt64(row.at(3)) == std::optional<int64_t>(1)) {
                        state.youtubeThumbnailPath = "youtube:" + std::to_string(*episodeId);
                    }
                }
            }
        }
        return states;
    });
}

// ---------------------------------------------------------------------------------------------
// Subscription episode numbering.

std::optional<UTCDate> utcYearMonthDay(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970)) return std::nullopt;
    double floored = std::floor(secondsSince1970);
    if (floored < -6.0e13 || floored > 6.0e13) return std::nullopt;
    time_t seconds = static_cast<time_t>(floored);
    struct tm parts {};
    if (gmtime_r(&seconds, &parts) == nullptr) return std::nullopt;
    return UTCDate{static_cast<int64_t>(parts.tm_year) + 1900, parts.tm_mon + 1, parts.tm_mday};
}

void SubscriptionEpisodeNumberingState::markOccupied(int64_t season, int64_t episode) {
    occupiedBySeason[season].insert(episode);
    if (season != 0) {
        if (episode >= 10100) {
            DateKey key{season, episode / 100};
            int64_t suffix = episode % 100;
            auto& recorded = maxDisambiguatorByDate[key];
            recorded = std::max(recorded, suffix);
        }
    } else {
        maxDatelessEpisode = std::max(maxDatelessEpisode, episode);
    }
}

bool SubscriptionEpisodeNumberingState::claim(int64_t season, int64_t episode) {
    auto found = occupiedBySeason.find(season);
    if (found != occupiedBySeason.end() && found->second.count(episode) > 0) return false;
    markOccupied(season, episode);
    return true;
}

std::pair<int64_t, int64_t> SubscriptionEpisodeNumberingState::nextNumber(std::optional<double> publishedAt) {
    std::optional<UTCDate> date;
    if (publishedAt) date = utcYearMonthDay(*publishedAt);
    if (!date) {
        maxDatelessEpisode += 1;
        occupiedBySeason[0].insert(maxDatelessEpisode);
        return {0, maxDatelessEpisode};
    }
    int64_t year = date->year;
    int64_t mmdd = date->month * 100 + date->day;
    auto& occupied = occupiedBySeason[year];
    DateKey key{year, mmdd};
    auto recorded = maxDisambiguatorByDate.find(key);
    int64_t suffix = recorded == maxDisambiguatorByDate.end() ? 0 : recorded->second;
    if (occupied.count(mmdd) == 0 && suffix == 0) {
        occupied.insert(mmdd);
        return {year, mmdd};
    }
    int64_t n = suffix + 1;
    int64_t candidate = mmdd * 100 + n;
    while (occupied.count(candidate) > 0) {
        ++n;
        candidate = mmdd * 100 + n;
    }
    maxDisambiguatorByDate[key] = n;
    occupied.insert(candidate);
    return {year, candidate};
}

SubscriptionEpisodeNumberingState SubscriptionStore::loadEpisodeNumberingState(int64_t showID) {
    ReadAccess access(core_);
    SubscriptionEpisodeNumberingState state;
    for (const auto& row :
         query("SELECT season_number, episode_number FROM episodes WHERE show_id = ?", {showID})) {
        state.markOccupied(sqliteInt(row.at(0)).value_or(0), sqliteInt(row.at(1)).value_or(0));
    }
    return state;
}

}  // namespace quillmoor
