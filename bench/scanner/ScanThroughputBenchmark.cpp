// Library scan throughput over a tree of small media files, no metadata providers, warm page
// cache. QUILLMOOR_BENCH_SCAN_TREE names an existing tree to scan (compare.sh builds one and
// times find plus gst-discoverer-1.0 over the same files); otherwise a tree of
// QUILLMOOR_BENCH_SCAN_FILES files (20,000 by default) is made in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "foundation/KeychainHelper.h"
#include "foundation/UserDefaults.h"
#include "library/ExcludedDirectoriesManager.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "library/scanner/LibraryScanner.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataExtractor.h"
#include "server/LibraryLocationSource.h"
#include "server/ScannerPathMapping.h"
#include "server/VirtualPathMapper.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerFolder = 100;

fs::path makeWorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillmoor-scan-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The tree: folders of 100 copies of one tiny Matroska file (5 frames of H.264).
int64_t makeTree(const fs::path& tree, int64_t count) {
    const fs::path sample = tree.parent_path() / "sample.mkv";
    const std::string command =
        "gst-launch-1.0 -q videotestsrc num-buffers=5 ! video/x-raw,width=64,height=36,framerate=10/1 ! "
        "x264enc speed-preset=ultrafast ! h264parse ! matroskamux ! filesink location='" +
        sample.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the sample file");
    for (int64_t i = 0; i < count; ++i) {
        const fs::path folder = tree / ("Folder " + std::to_string(i / kFilesPerFolder));
        if (i % kFilesPerFolder == 0) fs::create_directories(folder);
        fs::copy_file(sample, folder / ("Clip " + std::to_string(i) + ".mkv"));
    }
    return count;
}

int64_t countFiles(const fs::path& tree) {
    int64_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file()) ++count;
    return count;
}

struct Library {
    fs::path work = makeWorkFolder();
    fs::path tree;
    int64_t files = 0;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<KeychainHelper> keychain;
    std::shared_ptr<LocationsManager> locations;

    Library() {
        GStreamerInitializer::shared().initialize();
        if (const char* given = std::getenv("QUILLMOOR_BENCH_SCAN_TREE")) {
            tree = fs::canonical(given);
            files = countFiles(tree);
        } else {
            const char* count = std::getenv("QUILLMOOR_BENCH_SCAN_FILES");
            tree = fs::canonical(work) / "Library";
            files = makeTree(tree, count ? std::stoll(count) : 20'000);
        }
        defaults = std::make_unique<UserDefaults>(work / "settings.json");
        keychain = std::make_unique<KeychainHelper>(work / "secrets");
        locations = LocationsManager::create(*defaults, true, nullptr, keychain.get());
        locations->addLocation(tree.string(), LocationType::movies);
    }
    ~Library() {
        std::error_code error;
        fs::remove_all(work, error);  // a given tree lies elsewhere and stays
    }

    // A scanner over a fresh catalogue database.
    std::shared_ptr<LibraryScanner> scanner(const std::string& database) {
        auto store = std::make_shared<SQLiteDataStore>((work / database).string());
        store->initialize();
        return scanner(store);
    }
    std::shared_ptr<LibraryScanner> scanner(const std::shared_ptr<SQLiteDataStore>& store) {
        auto factory = std::make_shared<FileAccessProviderFactory>(locations, *keychain);
        auto mapper = std::make_shared<VirtualPathMapper>(std::make_shared<LibraryLocationSource>(locations));
        LibraryScanner::Collaborators collaborators;
        collaborators.dataStore = store;
        collaborators.locationsManager = locations;
        collaborators.excludedDirectoriesManager =
            std::make_shared<ExcludedDirectoriesManager>(*defaults, true);
        collaborators.fileAccessProviderFactory = factory;
        collaborators.metadataExtractor = std::make_shared<GStreamerMetadataExtractor>(
            GStreamerMetadataExtractor::Options{QUILLMOOR_PROBE_HELPER_PATH, std::chrono::seconds(20)});
        collaborators.pathMapper = std::make_shared<ScannerPathMapping>(mapper, factory);
        collaborators.completionDisplayTime = std::chrono::milliseconds(0);
        return LibraryScanner::create(std::move(collaborators));
    }
};

void reportRate(benchmark::State& state, int64_t files) {
    state.counters["files"] = static_cast<double>(files);
    state.counters["files_per_second"] = benchmark::Counter(
        static_cast<double>(files) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

Library& library() {
    static Library shared;
    return shared;
}

// A first scan: every file is discovered, probed for its playing time, recorded, and probed for
// its technical metadata after the item loop.
void BM_FirstScan(benchmark::State& state) {
    Library& lib = library();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scanner = lib.scanner("first-" + std::to_string(run++) + ".db");
        state.ResumeTiming();
        auto outcome = scanner->runScan(MaintenanceTrigger::scheduled);
        if (outcome.kind != LibraryScanOutcome::Kind::completed) state.SkipWithError("scan did not complete");
    }
    reportRate(state, lib.files);
}

// A rescan of an unchanged tree whose files the catalogue already holds (with their playing time
// and technical metadata): discovery, the fingerprint load and change detection. The catalogue is
// filled directly, so the benchmark does not wait for a first scan of the whole tree.
void BM_Rescan(benchmark::State& state) {
    Library& lib = library();
    auto store = std::make_shared<SQLiteDataStore>((lib.work / "rescan.db").string());
    store->initialize();
    const std::string locationId = lib.locations->locationUUID(lib.tree.string());
    for (const auto& entry : fs::recursive_directory_iterator(lib.tree)) {
        if (!entry.is_regular_file()) continue;
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        MediaFile file;
        file.locationId = locationId;
        file.path = fs::relative(entry.path(), lib.tree).string();
        file.durationSeconds = 0.5;
        file.fileSizeBytes = static_cast<int64_t>(info.st_size);
        file.fileModificationDate =
            static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        const MediaFile row = store->createOrGetFile(file);
        store->upsertFileMetadataProbeStatus(*row.id, file.fileModificationDate.value_or(0),
                                             FileMetadataProber::currentProbeVersion,
                                             FileMetadataProbeStatus::ok, std::string("mkv"));
    }
    auto scanner = lib.scanner(store);
    for (auto _ : state) {
        auto outcome = scanner->runScan(MaintenanceTrigger::scheduled);
        if (outcome.kind != LibraryScanOutcome::Kind::completed) state.SkipWithError("scan did not complete");
    }
    reportRate(state, lib.files);
}

BENCHMARK(BM_FirstScan)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Rescan)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillmoor
