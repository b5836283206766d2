#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

std::optional<int64_t> firstId(const std::vector<SQLRow>& rows) {
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return readInt64(rows.front()[0]);
}

std::vector<KeywordEntry> keywordEntries(const std::vector<SQLRow>& rows) {
    std::vector<KeywordEntry> entries;
    for (const auto& row : rows) {
        auto id = readInt64(row.at(0));
        auto name = readText(row.at(1));
        if (!id || !name) continue;
        entries.push_back(KeywordEntry{*id, std::move(*name), readInt64(row.at(2))});
    }
    return entries;
}

}  // namespace

int64_t CatalogueStore::getOrCreateKeyword(const std::string& name, std::optional<int64_t> tmdbId) {
    Access access(core_);
    std::optional<int64_t> found;
    try {
        if (tmdbId) {
            if (auto id = firstId(query("SELECT id FROM keywords WHERE tmdb_id = ?", {*tmdbId}))) return *id;
        }
        if (auto id = firstId(query("SELECT id FROM keywords WHERE name = ?", {name}))) {
            if (tmdbId)
                run("UPDATE keywords SET tmdb_id = COALESCE(tmdb_id, ?) WHERE id = ?", {*tmdbId, *id});
            return *id;
        }
        if (tmdbId) {
            run("INSERT OR IGNORE INTO keywords (name, tmdb_id) VALUES (?, ?)", {name, *tmdbId});
            found = firstId(
                query("SELECT id FROM keywords WHERE tmdb_id = ? OR name = ? LIMIT 1", {*tmdbId, name}));
        } else {
            run("INSERT OR IGNORE INTO keywords (name) VALUES (?)", {name});
            found = firstId(query("SELECT id FROM keywords WHERE name = ? LIMIT 1", {name}));
        }
    } catch (const std::exception& error) {
        fail("Failed to get or create keyword: ", error, std::source_location::current());
    }
    if (!found) throw DataStoreError::queryFailed("Keyword insert/select returned no row for '" + name + "'");
    return *found;
}

void CatalogueStore::linkKeywords(std::string_view linkTable, std::string_view itemColumn,
                                  std::string_view itemWord, int64_t itemId,
                                  const std::vector<KeywordLinkInput>& keywords,
                                  std::string_view failurePrefix) {
    perform(failurePrefix, [&] {
        std::string sql = "INSERT OR IGNORE INTO " + std::string(linkTable) + " (" + std::string(itemColumn) +
                          ", keyword_id) VALUES (?, ?)";
        for (const auto& keyword : keywords) {
            if (keyword.name.empty()) continue;
            int64_t keywordId = getOrCreateKeyword(keyword.name, keyword.tmdbId);
            run(sql, {itemId, keywordId});
        }
        logger_.debug("Linked " + std::to_string(keywords.size()) + " keyword(s) to " +
                      std::string(itemWord) + " " + std::to_string(itemId));
    });
}

void CatalogueStore::linkKeywordsToMovie(int64_t movieId, const std::vector<KeywordLinkInput>& keywords) {
    linkKeywords("movie_keywords", "movie_id", "movie", movieId, keywords,
                 "Failed to link keywords to movie: ");
}

void CatalogueStore::linkKeywordsToShow(int64_t showId, const std::vector<KeywordLinkInput>& keywords) {
    linkKeywords("show_keywords", "show_id", "show", showId, keywords, "Failed to link keywords to show: ");
}

std::vector<KeywordEntry> CatalogueStore::getKeywordsForMovie(int64_t movieId) {
    return performRead("Failed to get keywords for movie: ", [&] {
        return keywordEntries(
            query("SELECT k.id, k.name, k.tmdb_id FROM keywords k INNER JOIN movie_keywords mk "
                  "ON k.id = mk.keyword_id WHERE mk.movie_id = ? ORDER BY k.name",
                  {movieId}));
    });
}

std::vector<KeywordEntry> CatalogueStore::getKeywordsForShow(int64_t showId) {
    return performRead("Failed to get keywords for show: ", [&] {
        return keywordEntries(
            query("SELECT k.id, k.name, k.tmdb_id FROM keywords k INNER JOIN show_keywords sk "
                  "ON k.id = sk.keyword_id WHERE sk.show_id = ? ORDER BY k.name",
                  {showId}));
    });
}

std::unordered_map<int64_t, std::vector<std::string>> CatalogueStore::getKeywordsBatchForMovies(
    const std::vector<int64_t>& movieIds) {
    if (movieIds.empty()) return {};
    return performRead("Failed to batch get keywords for movies: ", [&] {
        std::vector<SQLValue> bindings(movieIds.begin(), movieIds.end());
        return namesByItemId(
            query("SELECT mk.movie_id, k.name FROM movie_keywords mk INNER JOIN keywords k "
                  "ON mk.keyword_id = k.id WHERE mk.movie_id IN (" +
                      placeholders(movieIds.size()) + ") ORDER BY mk.movie_id, k.name",
                  bindings));
    });
}

std::unordered_map<int64_t, std::vector<std::string>> CatalogueStore::getKeywordsBatchForShows(
    const std::vector<int64_t>& showIds) {
    if (showIds.empty()) return {};
    return performRead("Failed to batch get keywords for shows: ", [&] {
        std::vector<SQLValue> bindings(showIds.begin(), showIds.end());
        return namesByItemId(
            query("SELECT sk.show_id, k.name FROM show_keywords sk INNER JOIN keywords k "
                  "ON sk.keyword_id = k.id WHERE sk.show_id IN (" +
                      placeholders(showIds.size()) + ") ORDER BY sk.show_id, k.name",
                  bindings));
    });
}

void CatalogueStore::deleteMovieKeywords(int64_t movieId) {
    perform("Failed to delete movie keywords: ", [&] {
        run("DELETE FROM movie_keywords WHERE movie_id = ?", {movieId});
        logger_.info("Deleted keywords for movie " + std::to_string(movieId));
    });
}

void CatalogueStore::deleteShowKeywords(int64_t showId) {
    perform("Failed to delete show keywords: ", [&] {
        run("DELETE FROM show_keywords WHERE show_id = ?", {showId});
        logger_.info("Deleted keywords for show " + std::to_string(showId));
    });
}

}  // namespace quillmoor
