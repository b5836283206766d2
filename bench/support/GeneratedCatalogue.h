// The generated library of the catalogue benchmarks: 100,000 movies, 100,000 episodes in 5,000
// shows, 300,000 indexed files, 20 genres and 5,000 people with cast links. Titles are drawn from
// a small vocabulary with a fixed seed, so every generation gives the same library.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/AuxiliarySchema.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor::bench {

inline constexpr int kMovies = 100000;
inline constexpr int kShows = 5000;
inline constexpr int kEpisodesPerShow = 20;
inline constexpr int kExtraFiles = 100000;
inline const char* const kMovieRatings[] = {"G", "PG", "PG-13", "R"};
inline const char* const kShowRatings[] = {"TV-Y", "TV-PG", "TV-14", "TV-MA"};

inline const char* const kWords[] = {"Matrix",   "Alien",  "Shadow", "River",   "Night",    "Empire",
                                     "Garden",   "Storm",  "Silent", "Golden",  "Winter",   "Dream",
                                     "Ocean",    "Broken", "Hidden", "Crimson", "Échappée", "Café",
                                     "Northern", "Lights", "Paper",  "Moon",    "Iron",     "Glass"};
inline constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

inline std::string title(std::mt19937& random) {
    static const char* const articles[] = {"", "The ", "A ", ""};
    std::string out = articles[random() % 4];
    int words = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < words; ++i) {
        if (i > 0) out += ' ';
        out += kWords[random() % kWordCount];
    }
    out += ' ';
    out += std::to_string(random() % 1000);
    return out;
}

// Writes the library into a new database at `path`. With `ratings`, movies and shows get
// certifications drawn in turn (movies G, PG, PG-13, R; shows TV-Y, TV-PG, TV-14, TV-MA), so a
// restricted profile sees about half of the movies and a quarter of the shows.
inline void generate(const std::string& path, bool ratings = false) {
    {
        SQLiteDataStore store(path);
        store.initialize();
    }
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    // The rows go in without the store's auxiliary indexes and search tables, which the next
    // opening builds in one pass over the library.
    registerStoreFunctions(db);
    dropAuxiliarySchema(db);
    std::mt19937 random(42);
    SQLite::Transaction transaction(db);
    auto insert = [&](const std::string& sql, const std::vector<SQLValue>& values) {
        fetchAllRows(sql, values, db);
    };
    for (int g = 0; g < 20; ++g)
        insert("INSERT INTO genres (name) VALUES (?)", {"Genre " + std::to_string(g)});
    for (int p = 0; p < 5000; ++p) {
        insert("INSERT INTO people (name, photo_url) VALUES (?, ?)",
               {"Person " + std::to_string(p), "https://img.example/" + std::to_string(p) + ".jpg"});
    }
    int64_t fileId = 0;
    double created = 1600000000;
    for (int m = 1; m <= kMovies; ++m) {
        insert(
            "INSERT INTO movies (title, year, tmdb_id, overview, metadata_version, manually_matched, "
            "created_at, "
            "updated_at, rating) VALUES (?, ?, ?, ?, 1, 0, ?, ?, ?)",
            {title(random), int64_t{1950 + static_cast<int64_t>(random() % 75)}, std::to_string(m),
             "An overview of " + title(random), created + m, created + m,
             ratings ? SQLValue(std::string(kMovieRatings[m % 4])) : SQLValue()});
        insert(
            "INSERT INTO files (location_id, path, duration_seconds, file_size_bytes, "
            "file_modification_date, "
            "created_at, updated_at) VALUES ('loc', ?, 6000, ?, ?, ?, ?)",
            {"Movies/" + std::to_string(m) + "/movie.mkv", int64_t{1000000 + m}, created, created, created});
        ++fileId;
        insert("INSERT INTO movie_files (movie_id, file_id) VALUES (?, ?)", {int64_t{m}, fileId});
        insert("INSERT OR IGNORE INTO movie_genres (movie_id, genre_id) VALUES (?, ?), (?, ?)",
               {int64_t{m}, int64_t{1 + m % 20}, int64_t{m}, int64_t{1 + (m * 7) % 20}});
        for (int c = 0; c < 3; ++c) {
            insert(
                "INSERT OR IGNORE INTO movie_people (movie_id, person_id, role, character_name, cast_order) "
                "VALUES (?, ?, 'cast', 'Role', ?)",
                {int64_t{m}, int64_t{1 + static_cast<int64_t>(random() % 5000)}, int64_t{c}});
        }
    }
    int64_t episodeId = 0;
    for (int s = 1; s <= kShows; ++s) {
        insert(
            "INSERT INTO shows (title, metadata_version, manually_matched, created_at, updated_at, rating) "
            "VALUES (?, 1, 0, ?, ?, ?)",
            {title(random), created + s, created + s,
             ratings ? SQLValue(std::string(kShowRatings[s % 4])) : SQLValue()});
        for (int e = 1; e <= kEpisodesPerShow; ++e) {
            insert(
                "INSERT INTO episodes (show_id, season_number, episode_number, title, overview, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {int64_t{s}, int64_t{1 + (e - 1) / 10}, int64_t{e}, title(random), "Episode overview",
                 created + s, created + s});
            ++episodeId;
            insert(
                "INSERT INTO files (location_id, path, duration_seconds, file_size_bytes, created_at, "
                "updated_at) "
                "VALUES ('loc', ?, 2400, 500000, ?, ?)",
                {"Shows/" + std::to_string(s) + "/" + std::to_string(e) + ".mkv", created, created});
            ++fileId;
            insert("INSERT INTO episode_files (episode_id, file_id) VALUES (?, ?)", {episodeId, fileId});
        }
    }
    for (int x = 0; x < kExtraFiles; ++x) {
        insert(
            "INSERT INTO files (location_id, path, file_size_bytes, created_at, updated_at) "
            "VALUES ('extra', ?, 100, ?, ?)",
            {"Extras/" + std::to_string(x) + ".jpg", created, created});
    }
    transaction.commit();
}

}  // namespace quillmoor::bench
