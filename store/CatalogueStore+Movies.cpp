#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

std::vector<SQLValue> movieValues(const Movie& movie) {
    return {
        movie.title,
        bindValue(movie.year),
        bindValue(movie.tmdbId),
        bindValue(movie.omdbId),
        bindValue(movie.posterUrl),
        bindValue(movie.backdropUrl),
        bindValue(movie.rottenTomatoesScore),
        movie.rating ? SQLValue(std::string(rawValue(*movie.rating))) : SQLValue(std::monostate{}),
        bindValue(movie.overview),
        bindValue(movie.voteAverage),
        bindValue(movie.runtimeMinutes),
        static_cast<int64_t>(movie.metadataVersion),
        static_cast<int64_t>(movie.manuallyMatched ? 1 : 0),
        bindValue(movie.trailerYoutubeID),
    };
}

std::vector<std::pair<int64_t, std::string>> idTextPairs(const std::vector<SQLRow>& rows) {
    std::vector<std::pair<int64_t, std::string>> result;
    for (const auto& row : rows) {
        auto id = readInt64(row.at(0));
        auto text = readText(row.at(1));
        if (id && text) result.emplace_back(*id, *text);
    }
    return result;
}

}  // namespace

std::optional<Movie> CatalogueStore::getMovie(int64_t id) {
    return performRead("Failed to get movie: ", [&]() -> std::optional<Movie> {
        auto rows = query("SELECT " + movieColumns() + " FROM movies WHERE id = ?", {id});
        if (rows.empty()) return std::nullopt;
        return movieFromRow(rows.front());
    });
}

Movie CatalogueStore::createMovie(const Movie& movie) {
    return perform("Failed to create movie: ", [&] {
        auto values = movieValues(movie);
        values.push_back(storedSeconds(movie.createdAt));
        values.push_back(storedSeconds(movie.updatedAt));
        run("INSERT INTO movies (title, year, tmdb_id, omdb_id, poster_url, backdrop_url, "
            "rotten_tomatoes_score, "
            "rating, overview, vote_average, runtime_minutes, metadata_version, manually_matched, "
            "trailer_youtube_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?)",
            values);
        Movie created = movie;
        created.id = lastInsertRowId();
        logger_.info("Created movie: " + created.title + " (id: " + std::to_string(*created.id) + ")");
        return created;
    });
}

void CatalogueStore::updateMovie(const Movie& movie) {
    if (!movie.id) throw DataStoreError::invalidData("Cannot update movie without ID");
    perform("Failed to update movie: ", [&] {
        auto values = movieValues(movie);
        values.push_back(nowSeconds());
        values.push_back(*movie.id);
        run("UPDATE movies SET title = ?, year = ?, tmdb_id = ?, omdb_id = ?, poster_url = ?, backdrop_url = "
            "?, "
            "rotten_tomatoes_score = ?, rating = ?, overview = ?, vote_average = ?, runtime_minutes = ?, "
            "metadata_version = ?, manually_matched = ?, trailer_youtube_id = ?, updated_at = ? WHERE id = ?",
            values);
    });
}

void CatalogueStore::deleteMovie(int64_t id) {
    perform("Failed to delete movie: ", [&] {
        run("DELETE FROM movies WHERE id = ?", {id});
        logger_.info("Deleted movie (id: " + std::to_string(id) + ")");
    });
}

std::optional<Movie> CatalogueStore::findMovieByTmdbId(const std::string& tmdbId) {
    return performRead("Failed to find movie by tmdb_id: ", [&]() -> std::optional<Movie> {
        auto rows = query("SELECT " + movieColumns() + " FROM movies WHERE tmdb_id = ? LIMIT 1", {tmdbId});
        if (rows.empty()) return std::nullopt;
        return movieFromRow(rows.front());
    });
}

std::optional<Movie> CatalogueStore::findMovieByOmdbId(const std::string& omdbId) {
    return performRead("Failed to find movie by omdb_id: ", [&]() -> std::optional<Movie> {
        auto rows = query("SELECT " + movieColumns() + " FROM movies WHERE omdb_id = ? LIMIT 1", {omdbId});
        if (rows.empty()) return std::nullopt;
        return movieFromRow(rows.front());
    });
}

std::optional<Movie> CatalogueStore::findMovieByExactTitleAndYear(const std::string& title,
                                                                  std::optional<int64_t> year) {
    return performRead("Failed to find movie by exact title and year: ", [&]() -> std::optional<Movie> {
        std::vector<SQLRow> rows;
        if (year) {
            rows = query("SELECT " + movieColumns() +
                             " FROM movies WHERE title = ? COLLATE NOCASE AND year = ? LIMIT 1",
                         {title, *year});
        } else {
            rows = query("SELECT " + movieColumns() +
                             " FROM movies WHERE title = ? COLLATE NOCASE AND year IS NULL LIMIT 1",
                         {title});
        }
        if (rows.empty()) return std::nullopt;
        return movieFromRow(rows.front());
    });
}

std::vector<Movie> CatalogueStore::getMoviesByPersonId(int64_t personId, const std::string& role) {
    return performRead("Failed to get movies by person id: ", [&] {
        auto rows =
            query("SELECT DISTINCT " + movieColumns("m") +
                      " FROM movies m INNER JOIN movie_people mp ON mp.movie_id = m.id "
                      "WHERE mp.person_id = ? AND mp.role = ? ORDER BY m.title COLLATE NOCASE, m.year",
                  {personId, role});
        std::vector<Movie> movies;
        movies.reserve(rows.size());
        for (const auto& row : rows) movies.push_back(movieFromRow(row));
        return movies;
    });
}

std::vector<Movie> CatalogueStore::searchMovies(std::optional<std::string> title, std::optional<int64_t> year,
                                                std::optional<std::vector<std::string>> genres,
                                                int64_t limit) {
    return performRead("Failed to search movies: ", [&] {
        bool byGenre = genres && !genres->empty();
        std::string sql = "SELECT DISTINCT " + movieColumns("m") + " FROM movies m";
        if (byGenre) {
            sql +=
                " INNER JOIN movie_genres mg ON m.id = mg.movie_id INNER JOIN genres g ON mg.genre_id = g.id";
        }
        sql += " WHERE 1=1";
        std::vector<SQLValue> bindings;
        if (title) {
            // Titles are matched literally: wildcard characters in the text match themselves.
            sql += " AND m.title LIKE ? ESCAPE '\\'";
            bindings.push_back("%" + escapeLikePattern(*title) + "%");
        }
        if (year) {
            sql += " AND m.year = ?";
            bindings.push_back(*year);
        }
        if (byGenre) {
            sql += " AND g.name IN (" + placeholders(genres->size()) + ")";
            for (const auto& name : *genres) bindings.push_back(name);
        }
        sql += " LIMIT ?";
        bindings.push_back(limit);
        auto rows = query(sql, bindings);
        std::vector<Movie> movies;
        movies.reserve(rows.size());
        for (const auto& row : rows) movies.push_back(movieFromRow(row));
        return movies;
    });
}

void CatalogueStore::updateMovieMetadataVersion(int64_t movieId, int64_t version) {
    perform("Failed to update movie metadata version: ", [&] {
        run("UPDATE movies SET metadata_version = ?, updated_at = ? WHERE id = ?",
            {version, nowSeconds(), movieId});
    });
}

std::vector<std::pair<int64_t, std::string>> CatalogueStore::getMoviesNeedingMetadataRefresh(
    int64_t currentVersion, int64_t limit) {
    return performRead("Failed to get movies needing metadata refresh: ", [&] {
        return idTextPairs(
            query("SELECT id, tmdb_id FROM movies WHERE metadata_version < ? AND tmdb_id IS NOT NULL "
                  "AND manually_matched = 0 LIMIT ?",
                  {currentVersion, limit}));
    });
}

std::vector<int64_t> CatalogueStore::getUnmatchedMoviesForRematch(int64_t currentVersion, int64_t limit) {
    return performRead("Failed to get unmatched movies for rematch: ", [&] {
        auto rows = query(
            "SELECT id FROM movies WHERE metadata_version < ? AND tmdb_id IS NULL "
            "AND manually_matched = 0 LIMIT ?",
            {currentVersion, limit});
        std::vector<int64_t> ids;
        for (const auto& row : rows) {
            if (auto id = readInt64(row.at(0))) ids.push_back(*id);
        }
        return ids;
    });
}

std::vector<std::pair<int64_t, std::string>> CatalogueStore::getMoviesNeedingTrailerBackfill(
    std::optional<int64_t> afterID, int64_t limit) {
    return performRead("Failed to get movies needing trailer backfill: ", [&] {
        return idTextPairs(
            query("SELECT id, tmdb_id FROM movies WHERE tmdb_id IS NOT NULL AND trailer_youtube_id IS NULL "
                  "AND id > ? ORDER BY id ASC LIMIT ?",
                  {afterID.value_or(0), limit}));
    });
}

void CatalogueStore::setMovieTrailerID(int64_t id, const std::string& youtubeID) {
    perform("Failed to set movie trailer ID: ", [&] {
        run("UPDATE movies SET trailer_youtube_id = ?, updated_at = ? WHERE id = ?",
            {youtubeID, nowSeconds(), id});
    });
}

void CatalogueStore::clearMovieTrailerID(int64_t id) {
    perform("Failed to clear movie trailer ID: ", [&] {
        run("UPDATE movies SET trailer_youtube_id = NULL, updated_at = ? WHERE id = ?", {nowSeconds(), id});
    });
}

}  // namespace quillmoor
