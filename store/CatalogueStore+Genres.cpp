#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

std::vector<std::string> textColumn(const std::vector<SQLRow>& rows) {
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const auto& row : rows) {
        if (auto name = readText(row.at(0))) names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace

int64_t CatalogueStore::getOrCreateGenre(const std::string& name) {
    return perform("Failed to get or create genre: ", [&] {
        auto rows = query("SELECT id FROM genres WHERE name = ?", {name});
        if (!rows.empty()) {
            if (auto id = readInt64(rows.front().at(0))) return *id;
        }
        run("INSERT INTO genres (name) VALUES (?)", {name});
        int64_t id = lastInsertRowId();
        logger_.debug("Created genre: " + name + " (id: " + std::to_string(id) + ")");
        return id;
    });
}

void CatalogueStore::linkGenres(std::string_view linkTable, std::string_view itemColumn,
                                std::string_view itemWord, int64_t itemId,
                                const std::vector<std::string>& names, std::string_view failurePrefix) {
    perform(failurePrefix, [&] {
        std::string sql = "INSERT OR IGNORE INTO " + std::string(linkTable) + " (" + std::string(itemColumn) +
                          ", genre_id) VALUES (?, ?)";
        for (const auto& name : names) {
            if (name.empty()) continue;
            int64_t genreId = getOrCreateGenre(name);
            run(sql, {itemId, genreId});
        }
        logger_.debug("Linked " + std::to_string(names.size()) + " genre(s) to " + std::string(itemWord) +
                      " " + std::to_string(itemId));
    });
}

void CatalogueStore::linkGenresToMovie(int64_t movieId, const std::vector<std::string>& genreNames) {
    linkGenres("movie_genres", "movie_id", "movie", movieId, genreNames, "Failed to link genres to movie: ");
}

void CatalogueStore::linkGenresToShow(int64_t showId, const std::vector<std::string>& genreNames) {
    linkGenres("show_genres", "show_id", "show", showId, genreNames, "Failed to link genres to show: ");
}

void CatalogueStore::linkGenresToSong(int64_t songId, const std::vector<std::string>& genreNames) {
    linkGenres("song_genres", "song_id", "song", songId, genreNames, "Failed to link genres to song: ");
}

std::vector<std::string> CatalogueStore::getGenresForMovie(int64_t movieId) {
    return performRead("Failed to get genres for movie: ", [&] {
        return textColumn(
            query("SELECT g.name FROM genres g JOIN movie_genres mg ON g.id = mg.genre_id "
                  "WHERE mg.movie_id = ? ORDER BY g.name",
                  {movieId}));
    });
}

std::vector<std::string> CatalogueStore::getGenresForShow(int64_t showId) {
    return performRead("Failed to get genres for show: ", [&] {
        return textColumn(
            query("SELECT g.name FROM genres g JOIN show_genres sg ON g.id = sg.genre_id "
                  "WHERE sg.show_id = ? ORDER BY g.name",
                  {showId}));
    });
}

std::unordered_map<int64_t, std::vector<std::string>> CatalogueStore::getGenresBatchForMovies(
    const std::vector<int64_t>& movieIds) {
    if (movieIds.empty()) return {};
    return performRead("Failed to batch get genres for movies: ", [&] {
        std::vector<SQLValue> bindings(movieIds.begin(), movieIds.end());
        return namesByItemId(
            query("SELECT mg.movie_id, g.name FROM movie_genres mg INNER JOIN genres g ON mg.genre_id = g.id "
                  "WHERE mg.movie_id IN (" +
                      placeholders(movieIds.size()) + ") ORDER BY mg.movie_id, g.name",
                  bindings));
    });
}

std::unordered_map<int64_t, std::vector<std::string>> CatalogueStore::getGenresBatchForShows(
    const std::vector<int64_t>& showIds) {
    if (showIds.empty()) return {};
    return performRead("Failed to batch get genres for shows: ", [&] {
        std::vector<SQLValue> bindings(showIds.begin(), showIds.end());
        return namesByItemId(
            query("SELECT sg.show_id, g.name FROM show_genres sg INNER JOIN genres g ON sg.genre_id = g.id "
                  "WHERE sg.show_id IN (" +
                      placeholders(showIds.size()) + ") ORDER BY sg.show_id, g.name",
                  bindings));
    });
}

std::vector<std::string> CatalogueStore::getMovieGenres() {
    return performRead("Failed to get movie genres: ", [&] {
        auto names =
            textColumn(query("SELECT DISTINCT g.name FROM genres g WHERE EXISTS (SELECT 1 FROM movie_genres mg "
                             "WHERE mg.genre_id = g.id) ORDER BY g.name"));
        logger_.debug("Retrieved " + std::to_string(names.size()) + " movie genres");
        return names;
    });
}

std::vector<std::string> CatalogueStore::getShowGenres() {
    return performRead("Failed to get show genres: ", [&] {
        auto names =
            textColumn(query("SELECT DISTINCT g.name FROM genres g WHERE EXISTS (SELECT 1 FROM show_genres sg "
                             "WHERE sg.genre_id = g.id) ORDER BY g.name"));
        logger_.debug("Retrieved " + std::to_string(names.size()) + " show genres");
        return names;
    });
}

void CatalogueStore::deleteMovieGenres(int64_t movieId) {
    perform("Failed to delete movie genres: ", [&] {
        run("DELETE FROM movie_genres WHERE movie_id = ?", {movieId});
        logger_.info("Deleted genres for movie " + std::to_string(movieId));
    });
}

void CatalogueStore::deleteShowGenres(int64_t showId) {
    perform("Failed to delete show genres: ", [&] {
        run("DELETE FROM show_genres WHERE show_id = ?", {showId});
        logger_.info("Deleted genres for show " + std::to_string(showId));
    });
}

}  // namespace quillmoor
