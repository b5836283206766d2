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

#include "bench/support/GeneratedCatalogue.h"

namespace {

using namespace quillmoor;

using bench::kMovies;
using bench::kShows;
using bench::kWords;

std::filesystem::path benchFolder() {
    if (const char* dir = std::getenv("QUILLMOOR_BENCH_DIR")) return dir;
    return std::filesystem::temp_directory_path() / "quillmoor-catalogue-bench";
}

SQLiteDataStore& store() {
    static std::unique_ptr<SQLiteDataStore> instance = [] {
        std::filesystem::path folder = benchFolder();
        std::filesystem::create_directories(folder);
        setenv("QUILLMOOR_CACHE_DIR", (folder / "cache").c_str(), 0);
        setenv("QUILLMOOR_LOG_LEVEL", "error", 0);
        std::string path = (folder / "media.db").string();
        if (!std::filesystem::exists(path)) bench::generate(path);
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
        keys.emplace_back(text::sortTitle(statement.getColumn(0).getString()),
                          statement.getColumn(1).getInt64());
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
