// Catalogue store latency on a generated library: 100,000 movies, 100,000 episodes (5,000 shows),
// 300,000 indexed files, genres and cast. Each benchmark reports the median and the 99th
// percentile of single-operation latency (counters p50_ms and p99_ms), measured after a few
// untimed warm-up calls.
//
// The generated database is kept in QUILLMOOR_BENCH_DIR (default: a folder in the temporary
// directory) and reused by later runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/AuxiliarySchema.h"
#include "store/SQLiteDataStore.h"

namespace {

using namespace quillmoor;

constexpr int kMovies = 100000;
constexpr int kShows = 5000;
constexpr int kEpisodesPerShow = 20;
constexpr int kExtraFiles = 100000;

const char* const kWords[] = {"Matrix",   "Alien",  "Shadow", "River",   "Night",    "Empire",
                              "Garden",   "Storm",  "Silent", "Golden",  "Winter",   "Dream",
                              "Ocean",    "Broken", "Hidden", "Crimson", "Échappée", "Café",
                              "Northern", "Lights", "Paper",  "Moon",    "Iron",     "Glass"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string title(std::mt19937& random) {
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

std::filesystem::path benchFolder() {
    if (const char* dir = std::getenv("QUILLMOOR_BENCH_DIR")) return dir;
    return std::filesystem::temp_directory_path() / "quillmoor-catalogue-bench";
}

void generate(const std::string& path) {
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
            "updated_at) VALUES (?, ?, ?, ?, 1, 0, ?, ?)",
            {title(random), int64_t{1950 + static_cast<int64_t>(random() % 75)}, std::to_string(m),
             "An overview of " + title(random), created + m, created + m});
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
            "INSERT INTO shows (title, metadata_version, manually_matched, created_at, updated_at) "
            "VALUES (?, 1, 0, ?, ?)",
            {title(random), created + s, created + s});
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

SQLiteDataStore& store() {
    static std::unique_ptr<SQLiteDataStore> instance = [] {
        std::filesystem::path folder = benchFolder();
        std::filesystem::create_directories(folder);
        setenv("QUILLMOOR_CACHE_DIR", (folder / "cache").c_str(), 0);
        setenv("QUILLMOOR_LOG_LEVEL", "error", 0);
        std::string path = (folder / "media.db").string();
        if (!std::filesystem::exists(path)) generate(path);
        auto s = std::make_unique<SQLiteDataStore>(path);
        s->initialize();
        return s;
    }();
    return *instance;
}

// Runs `operation` a few times untimed, then once per iteration timing each call, and reports
// median and p99 in ms.
template <class Operation>
void measure(benchmark::State& state, Operation&& operation, int warmUp = 5) {
    for (int i = 0; i < warmUp; ++i) operation();
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        operation();
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

// Every word of the vocabulary, folded and accented forms, words inside words and several words.
void BM_SearchLibrary(benchmark::State& state) {
    auto& s = store();
    std::vector<std::string> queries;
    for (const char* word : kWords) queries.emplace_back(word);
    for (const char* extra : {"golden river", "river golden", "cafe", "CAFÉ", "echappee", "the night", "zzz",
                              "atri", "storm 12", "iron glass moon"}) {
        queries.emplace_back(extra);
    }
    size_t i = 0;
    measure(state, [&] { benchmark::DoNotOptimize(s.searchLibrary(queries[i++ % queries.size()], 31, 50)); });
}
BENCHMARK(BM_SearchLibrary)->Iterations(68)->Unit(benchmark::kMillisecond);

// Tokens of one and two characters, which no index serves: the scan.
void BM_SearchLibraryShortTokens(benchmark::State& state) {
    auto& s = store();
    const char* queries[] = {"m", "ow", "ri go", "zz"};
    size_t i = 0;
    measure(
        state, [&] { benchmark::DoNotOptimize(s.searchLibrary(queries[i++ % 4], 31, 50)); }, 2);
}
BENCHMARK(BM_SearchLibraryShortTokens)->Iterations(16)->Unit(benchmark::kMillisecond);

void BM_MovieListPageStart(benchmark::State& state) {
    auto& s = store();
    measure(state, [&] { benchmark::DoNotOptimize(s.getMovieListPage(std::nullopt, 80)); });
}
BENCHMARK(BM_MovieListPageStart)->Iterations(50)->Unit(benchmark::kMillisecond);

// The cursor of a page about 500 rows before the end of the movie list, worked out from the
// titles the same way the list orders them (sort title, ASCII case folded, then identifier).
LibraryPageCursor nearEndMovieCursor() {
    std::filesystem::path path = benchFolder() / "media.db";
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    std::vector<std::pair<std::string, int64_t>> keys;
    SQLite::Statement statement(db, "SELECT title, id FROM movies");
    while (statement.executeStep()) {
        keys.emplace_back(text::sortTitle(statement.getColumn(0).getString()), statement.getColumn(1).getInt64());
    }
    auto folded = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        std::string fa = folded(a.first), fb = folded(b.first);
        if (fa != fb) return fa < fb;
        return a.second < b.second;
    });
    const auto& entry = keys.at(keys.size() - std::min<size_t>(keys.size(), 500));
    return LibraryPageCursor{entry.first, entry.second};
}

void BM_MovieListPageNearEnd(benchmark::State& state) {
    auto& s = store();
    static const LibraryPageCursor cursor = nearEndMovieCursor();
    measure(state, [&] { benchmark::DoNotOptimize(s.getMovieListPage(cursor, 80)); });
}
BENCHMARK(BM_MovieListPageNearEnd)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_RecentlyAddedFirstPage(benchmark::State& state) {
    auto& s = store();
    measure(state, [&] { benchmark::DoNotOptimize(s.getRecentlyAdded(std::nullopt, 50, "all")); });
}
BENCHMARK(BM_RecentlyAddedFirstPage)->Iterations(50)->Unit(benchmark::kMillisecond);

// Walks pages 2 to 10 of "all" and starts again, each call one cursor page.
void BM_RecentlyAddedCursorPages(benchmark::State& state) {
    auto& s = store();
    std::vector<RecentlyAddedCursor> cursors;
    std::optional<RecentlyAddedCursor> cursor;
    for (int page = 0; page < 9; ++page) {
        auto records = s.getRecentlyAdded(cursor, 50, "all");
        if (records.empty()) break;
        cursor = RecentlyAddedCursor{records.back().createdAt, records.back().itemId};
        cursors.push_back(*cursor);
    }
    size_t i = 0;
    measure(state,
            [&] { benchmark::DoNotOptimize(s.getRecentlyAdded(cursors[i++ % cursors.size()], 50, "all")); });
}
BENCHMARK(BM_RecentlyAddedCursorPages)->Iterations(54)->Unit(benchmark::kMillisecond);

void BM_MovieDetail(benchmark::State& state) {
    auto& s = store();
    std::mt19937 random(7);
    measure(state, [&] { benchmark::DoNotOptimize(s.getMovieDetail(1 + random() % kMovies)); });
}
BENCHMARK(BM_MovieDetail)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ShowDetail(benchmark::State& state) {
    auto& s = store();
    std::mt19937 random(9);
    measure(state, [&] { benchmark::DoNotOptimize(s.getShowDetail(1 + random() % kShows)); });
}
BENCHMARK(BM_ShowDetail)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The scan path: one pass of createOrGetFile over 10,000 files already indexed and unchanged.
void BM_ScanPassUnchanged(benchmark::State& state) {
    auto& s = store();
    std::vector<MediaFile> files;
    for (int m = 1; m <= 10000; ++m) {
        MediaFile f;
        f.locationId = "loc";
        f.path = "Movies/" + std::to_string(m) + "/movie.mkv";
        f.fileSizeBytes = 1000000 + m;
        f.fileModificationDate = 1600000000;
        files.push_back(f);
    }
    size_t i = 0;
    measure(state, [&] { benchmark::DoNotOptimize(s.createOrGetFile(files[i++ % files.size()])); });
}
BENCHMARK(BM_ScanPassUnchanged)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// The scan path for new files: 10,000 inserts, each committed on its own. Each run draws its own
// folder name from a seed that differs between runs, so a reused database never holds the files.
void BM_ScanPassNewFiles(benchmark::State& state) {
    auto& s = store();
    static const std::string runFolder = [] {
        std::random_device device;
        std::mt19937_64 random(
            (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device()) ^
            static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
        return "Run-" + std::to_string(random());
    }();
    static int n = 0;
    measure(state, [&] {
        MediaFile f;
        f.locationId = "bench-new";
        f.path = runFolder + "/" + std::to_string(n++) + ".mkv";
        f.fileSizeBytes = 1;
        benchmark::DoNotOptimize(s.createOrGetFile(f));
    });
}
BENCHMARK(BM_ScanPassNewFiles)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
