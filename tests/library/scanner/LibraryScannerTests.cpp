#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "RecordingProcessors.h"
#include "foundation/KeychainHelper.h"
#include "foundation/UserDefaults.h"
#include "library/ExcludedDirectoriesManager.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "library/scanner/LibraryScanner.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/MediaTestSupport.h"
#include "server/LibraryLocationSource.h"
#include "server/ScannerPathMapping.h"
#include "server/VirtualPathMapper.h"
#include "store/SQLiteDataStore.h"
#include "tests/library/SambaServer.h"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class CopyOnWriteFixtures {
  public:
    static void copy(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
};

struct FixedActivity final : CleanupActivity, ValidationActivity {
    bool cleanup = false, confirming = false, validation = false;
    bool isCleanupActive() const override { return cleanup; }
    bool isCleanupConfirming() const override { return confirming; }
    bool isValidationRunning() const override { return validation; }
};

// A library of real folders and tiny media files, its locations, exclusions and a real catalogue
// database, scanned by a scanner whose processors record what they are handed.
class LibraryScannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GStreamerInitializer::shared().initialize();
        root_ = fs::canonical(folder_.path());
        defaults_ = std::make_unique<UserDefaults>(root_ / "settings.json");
        keychain_ = std::make_unique<KeychainHelper>(root_ / "secrets");
        locations_ = LocationsManager::create(*defaults_, true, nullptr, keychain_.get());
        exclusions_ = std::make_shared<ExcludedDirectoriesManager>(*defaults_, true);
        store_ = std::make_shared<SQLiteDataStore>((root_ / "media.db").string());
        store_->initialize();
        factory_ = std::make_shared<FileAccessProviderFactory>(locations_, *keychain_);
        mapper_ = std::make_shared<VirtualPathMapper>(std::make_shared<LibraryLocationSource>(locations_));
        locations_->setVirtualPathCacheInvalidator([weakMapper = std::weak_ptr<VirtualPathMapper>(mapper_)] {
            if (auto mapper = weakMapper.lock()) mapper->invalidateCache();
        });
        extractor_ = std::make_shared<GStreamerMetadataExtractor>(
            GStreamerMetadataExtractor::Options{QUILLMOOR_PROBE_HELPER_PATH, 20s});

        LibraryScanner::Collaborators collaborators;
        collaborators.dataStore = store_;
        collaborators.locationsManager = locations_;
        collaborators.excludedDirectoriesManager = exclusions_;
        collaborators.fileAccessProviderFactory = factory_;
        collaborators.metadataExtractor = extractor_;
        collaborators.pathMapper = std::make_shared<ScannerPathMapping>(mapper_, factory_);
        collaborators.clearFileFacetSeedCache = [this] { ++facetCacheClears_; };
        collaborators.completionDisplayTime = 0ms;
        scanner_ = LibraryScanner::create(collaborators);
        scanner_->setProcessors(
            ScanProcessors{processors_, processors_, processors_, processors_, processors_, processors_});
        progressSubscription_ =
            scanner_->currentProgress.subscribe([this](const std::optional<ScanProgress>& value) {
                std::lock_guard lock(progressMutex_);
                progress_.push_back(value);
            });
    }

    void video(const fs::path& path) {
        CopyOnWriteFixtures::copy(testing::MediaFixtures::shared().mkv(), path);
    }
    void touch(const fs::path& path, const std::string& bytes = "x") {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string uuid(const fs::path& folder) { return locations_->locationUUID(folder.string()); }
    // Stored paths of the files of a location, with whether each has a playing time.
    std::map<std::string, bool> storedFiles(const fs::path& folder) {
        std::map<std::string, bool> files;
        const std::string id = uuid(folder);
        for (const auto& [key, fingerprint] : store_->getAllFileScanFingerprints())
            if (key.locationId == id) files[key.path] = fingerprint.hasDuration;
        return files;
    }
    std::vector<std::optional<ScanProgress>> progress() {
        std::lock_guard lock(progressMutex_);
        return progress_;
    }

    test::TemporaryFolder folder_;
    fs::path root_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<KeychainHelper> keychain_;
    std::shared_ptr<LocationsManager> locations_;
    std::shared_ptr<ExcludedDirectoriesManager> exclusions_;
    std::shared_ptr<SQLiteDataStore> store_;
    std::shared_ptr<FileAccessProviderFactory> factory_;
    std::shared_ptr<VirtualPathMapper> mapper_;
    std::shared_ptr<GStreamerMetadataExtractor> extractor_;
    std::shared_ptr<RecordingProcessors> processors_ = std::make_shared<RecordingProcessors>();
    std::shared_ptr<LibraryScanner> scanner_;
    std::atomic<int> facetCacheClears_{0};
    std::mutex progressMutex_;
    std::vector<std::optional<ScanProgress>> progress_;
    Observable<std::optional<ScanProgress>>::Subscription progressSubscription_;
};

TEST_F(LibraryScannerTest, ScansEveryLocationAndRoutesEachFileByItsLocationType) {
    const fs::path movies = root_ / "Movies", tv = root_ / "TV", music = root_ / "Music";
    const fs::path general = movies / "Nested", pictures = root_ / "Snapshots";
    video(movies / "Alien (1979)" / "alien.mkv");
    touch(movies / "Alien (1979)" / "alien.nfo", "<id>tt0078748</id>");
    video(movies / "Loose.Film.2001.mkv");
    video(movies / "Pictures" / "holiday.mkv");
    video(movies / ".hidden" / "secret.mkv");
    video(movies / "Excluded" / "skip.mkv");
    touch(movies / "cover.jpg");
    touch(movies / "notes.txt");
    CopyOnWriteFixtures::copy(testing::MediaFixtures::shared().mp3(), movies / "stray.mp3");
    touch(movies / "Disc" / "BDMV" / "index.bdmv");
    touch(movies / "Disc" / "BDMV" / "STREAM" / "00000.m2ts");
    video(general / "Heat (1995)" / "Heat.mkv");
    video(general / "Some Show" / "Season 2" / "Some Show - 05.mkv");
    video(tv / "Show" / "Season 1" / "Show S01E02.mkv");
    video(tv / "Show S01E03.mkv");
    video(tv / "Show" / "Season 1" / "Pilot" / "making-of.mkv");
    CopyOnWriteFixtures::copy(testing::MediaFixtures::shared().mp3(),
                              music / "Ann" / "Record" / "01 - Song.mp3");
    video(music / "clip.mkv");
    video(pictures / "ignored.mkv");

    locations_->addLocation(movies.string(), LocationType::movies);
    locations_->addLocation(tv.string(), LocationType::shows);
    locations_->addLocation(music.string(), LocationType::music);
    locations_->addLocation(general.string(), LocationType::general);
    locations_->addLocation(pictures.string(), LocationType::pictures);
    exclusions_->addExclusion((movies / "Excluded").string());
    fs::create_directories(root_ / "Gone");
    locations_->addLocation((root_ / "Gone").string(), LocationType::movies);
    fs::remove(root_ / "Gone");  // an unplugged disk

    std::vector<std::pair<LibraryScanOutcome::Kind, double>> manualOutcomes;
    scanner_->setManualOutcomeHandler(
        [&](const LibraryScanOutcome& outcome, std::chrono::duration<double> took) {
            manualOutcomes.emplace_back(outcome.kind, took.count());
        });

    const LibraryScanOutcome outcome = scanner_->runScan(MaintenanceTrigger::manual);
    ASSERT_EQ(outcome.kind, LibraryScanOutcome::Kind::completed) << outcome.message;
    EXPECT_EQ(outcome.value->unreachableLocations, Calls{"Gone"});

    const std::string m = movies.string(), t = tv.string(), g = general.string();
    EXPECT_EQ(processors_->sortedCalls(),
              (Calls{
                  "backfill",
                  "bluray " + m + "/Disc | movies",
                  "episode " + g + "/Some Show/Season 2/Some Show - 05.mkv | Some Show | - | 2 | 5",
                  "episode " + t + "/Show S01E03.mkv | TV | - | 1 | 3",
                  "episode " + t + "/Show/Season 1/Show S01E02.mkv | Show | - | 1 | 2",
                  "infer music " + music.string() + "/Ann/Record/01 - Song.mp3 | Ann/Record/01 - Song.mp3",
                  "movie " + m + "/Alien (1979)/alien.mkv | Alien | 1979 | tt0078748",
                  "movie " + m + "/Loose.Film.2001.mkv | Loose Film | 2001 | -",
                  "movie " + g + "/Heat (1995)/Heat.mkv | Heat | 1995 | -",
                  "music " + music.string() +
                      "/Ann/Record/01 - Song.mp3 | Ann/Record/01 - Song.mp3 | Artist | Title",
              }));

    // Video files get rows with their playing time (also the episode without a number); images,
    // stray audio, excluded, hidden, photo and nested-location files get none here.
    EXPECT_EQ(storedFiles(movies),
              (std::map<std::string, bool>{{"Alien (1979)/alien.mkv", true}, {"Loose.Film.2001.mkv", true}}));
    EXPECT_EQ(storedFiles(tv).size(), 3u);
    EXPECT_EQ(storedFiles(music), (std::map<std::string, bool>{}));
    EXPECT_EQ(storedFiles(pictures), (std::map<std::string, bool>{}));

    // Probing after the scan filled the technical metadata of every row.
    EXPECT_EQ(store_->countFileMetadataProbeCandidates(), 0);
    auto alien = store_->getFile(FileKey{uuid(movies), "Alien (1979)/alien.mkv"});
    ASSERT_TRUE(alien && alien->id);
    auto metadata = store_->getFileMetadata(*alien->id);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->status, FileMetadataProbeStatus::ok);
    EXPECT_EQ(metadata->videoCodec, "h264");
    EXPECT_EQ(scanner_->failedFileMetadataProbeCount.get(), 0);

    // Progress: the probing phase, then the completion value, then nothing.
    const auto values = progress();
    ASSERT_GE(values.size(), 3u);
    EXPECT_FALSE(values.back());
    const auto& completion = values[values.size() - 2];
    ASSERT_TRUE(completion);
    // Twelve items: the image and the stray audio file are discovered, then dropped by routing.
    EXPECT_EQ(*completion, (ScanProgress{"", 12, 12, true, std::nullopt}));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](const auto& value) {
        return value &&
               value->statusText == std::optional<std::string>(LibraryScanner::kReadingFileMetadataStatus) &&
               value->filesScanned == value->totalFiles;
    }));

    EXPECT_TRUE(scanner_->lastScanDate.get());
    EXPECT_FALSE(scanner_->isScanActive());
    EXPECT_FALSE(scanner_->scanLifecycleInProgress.get());
    ASSERT_EQ(manualOutcomes.size(), 1u);
    EXPECT_EQ(manualOutcomes[0].first, LibraryScanOutcome::Kind::completed);
    EXPECT_GE(processors_->resets(), 2);  // before and after the run
    EXPECT_GE(facetCacheClears_.load(), 1);
}

TEST_F(LibraryScannerTest, RescanHandlesOnlyNewAndChangedFilesAndLeavesRemovedRows) {
    const fs::path movies = root_ / "Movies";
    video(movies / "Alien (1979)" / "alien.mkv");
    video(movies / "Heat (1995)" / "heat.mkv");
    video(movies / "Se7en (1995)" / "se7en.mkv");
    locations_->addLocation(movies.string(), LocationType::movies);
    ASSERT_EQ(scanner_->runScan(MaintenanceTrigger::scheduled).kind, LibraryScanOutcome::Kind::completed);
    ASSERT_EQ(processors_->sortedCalls().size(), 4u);  // three movies and the backfill
    processors_->clear();

    // Changed (another size), new, and removed.
    std::ofstream(movies / "Heat (1995)" / "heat.mkv", std::ios::app | std::ios::binary) << "more bytes";
    video(movies / "Up (2009)" / "up.mkv");
    fs::remove(movies / "Se7en (1995)" / "se7en.mkv");
    ASSERT_EQ(scanner_->runScan(MaintenanceTrigger::scheduled).kind, LibraryScanOutcome::Kind::completed);

    const std::string m = movies.string();
    EXPECT_EQ(processors_->sortedCalls(),
              (Calls{"backfill", "movie " + m + "/Heat (1995)/heat.mkv | Heat | 1995 | -",
                     "movie " + m + "/Up (2009)/up.mkv | Up | 2009 | -"}));
    const auto files = storedFiles(movies);
    EXPECT_EQ(files.size(), 4u);
    EXPECT_TRUE(files.count("Se7en (1995)/se7en.mkv"));  // left to the library cleaner
    auto heat = store_->getFile(FileKey{uuid(movies), "Heat (1995)/heat.mkv"});
    ASSERT_TRUE(heat);
    EXPECT_EQ(heat->fileSizeBytes, static_cast<int64_t>(fs::file_size(movies / "Heat (1995)" / "heat.mkv")));
}

TEST_F(LibraryScannerTest, FailedProbesAreCountedRoutedAgainAndRetriedOnRequest) {
    const fs::path movies = root_ / "Movies";
    video(movies / "Alien (1979)" / "alien.mkv");
    touch(movies / "Heat (1995)" / "heat.mkv", std::string(4096, '\x42'));  // unreadable media
    locations_->addLocation(movies.string(), LocationType::movies);
    std::vector<std::optional<FileMetadataIndexingProgress>> retryProgress;
    auto subscription = scanner_->fileMetadataIndexingProgress.subscribe(
        [&](const std::optional<FileMetadataIndexingProgress>& value) { retryProgress.push_back(value); });

    ASSERT_EQ(scanner_->runScan(MaintenanceTrigger::scheduled).kind, LibraryScanOutcome::Kind::completed);
    // The unreadable file keeps a row without playing time and counts as a failed probe.
    EXPECT_EQ(storedFiles(movies), (std::map<std::string, bool>{{"Alien (1979)/alien.mkv", true},
                                                                {"Heat (1995)/heat.mkv", false}}));
    EXPECT_EQ(scanner_->failedFileMetadataProbeCount.get(), 1);

    // Without a playing time the file is routed again on the next scan; the other is not.
    processors_->clear();
    ASSERT_EQ(scanner_->runScan(MaintenanceTrigger::scheduled).kind, LibraryScanOutcome::Kind::completed);
    EXPECT_EQ(processors_->sortedCalls(),
              (Calls{"backfill", "movie " + movies.string() + "/Heat (1995)/heat.mkv | Heat | 1995 | -"}));

    // Once readable, the retry probes it again and the failure count drops. The progress names
    // the file the way the prober answers: by its virtual path.
    video(movies / "Heat (1995)" / "heat.mkv");
    scanner_->retryFailedFileMetadata();
    EXPECT_EQ(scanner_->failedFileMetadataProbeCount.get(), 0);
    const auto heat = store_->getFile(FileKey{uuid(movies), "Heat (1995)/heat.mkv"});
    ASSERT_TRUE(heat);
    EXPECT_EQ(store_->getFileMetadata(*heat->id)->status, FileMetadataProbeStatus::ok);
    EXPECT_EQ(
        retryProgress,
        (std::vector<std::optional<FileMetadataIndexingProgress>>{
            FileMetadataIndexingProgress{0, 1, std::nullopt},
            FileMetadataIndexingProgress{1, 0, std::string("/Movies/Heat (1995)/heat.mkv")}, std::nullopt}));
    // Nothing left to retry: no progress at all.
    scanner_->retryFailedFileMetadata();
    EXPECT_EQ(retryProgress.size(), 3u);
}

TEST_F(LibraryScannerTest, RefusalsComeInTheirOrderAndLeaveNothingBehind) {
    using Kind = LibraryScannerError::Kind;
    auto refusal = [&] {
        try {
            scanner_->runScan(MaintenanceTrigger::manual);
        } catch (const LibraryScannerError& error) {
            return std::optional(std::pair(error.kind(), std::string(error.what())));
        }
        return std::optional<std::pair<Kind, std::string>>();
    };
    EXPECT_EQ(refusal(),
              std::pair(Kind::noLocationsConfigured, std::string("No library locations are configured")));

    auto activity = std::make_shared<FixedActivity>();
    activity->cleanup = activity->validation = true;
    scanner_->setLibraryCleaner(activity);
    scanner_->setLibraryValidator(activity);
    EXPECT_EQ(refusal(), std::pair(Kind::validationInProgress,
                                   std::string("Cannot start scan while library validation is running")));
    activity->validation = false;
    EXPECT_EQ(refusal(), std::pair(Kind::cleanupInProgress,
                                   std::string("Cannot start scan while cleanup is in progress")));
    activity->cleanup = false;
    activity->confirming = true;
    EXPECT_EQ(refusal()->first, Kind::cleanupInProgress);
    EXPECT_FALSE(scanner_->isScanActive());
}

TEST_F(LibraryScannerTest, ASecondScanIsRefusedAndACancelledScanStopsAndClearsItsState) {
    const fs::path movies = root_ / "Movies";
    video(movies / "Alien (1979)" / "alien.mkv");
    video(movies / "Heat (1995)" / "heat.mkv");
    locations_->addLocation(movies.string(), LocationType::movies);
    bool handlerCalled = false;
    scanner_->setManualOutcomeHandler([&](const LibraryScanOutcome&, auto) { handlerCalled = true; });

    processors_->holdMovies();
    auto first =
        std::async(std::launch::async, [&] { return scanner_->runScan(MaintenanceTrigger::manual); });
    ASSERT_TRUE(processors_->waitUntilMovieHeld());
    EXPECT_TRUE(scanner_->isScanActive());
    try {
        scanner_->runScan(MaintenanceTrigger::manual);
        ADD_FAILURE() << "a second scan started";
    } catch (const LibraryScannerError& error) {
        EXPECT_EQ(error.kind(), LibraryScannerError::Kind::scanInProgress);
        EXPECT_STREQ(error.what(), "A library scan is already in progress");
    }
    scanner_->cancelScan();
    processors_->releaseMovies();
    EXPECT_EQ(first.get().kind, LibraryScanOutcome::Kind::cancelled);

    // The one movie that was under way is all that was handled; no manual event for a cancel.
    EXPECT_EQ(processors_->sortedCalls().size(), 1u);
    EXPECT_FALSE(handlerCalled);
    EXPECT_FALSE(scanner_->isScanActive());
    EXPECT_FALSE(scanner_->currentProgress.get());
    EXPECT_FALSE(scanner_->lastScanDate.get());
    scanner_->cancelScan();  // idle: only logs
    // The next scan runs normally.
    EXPECT_EQ(scanner_->runScan(MaintenanceTrigger::scheduled).kind, LibraryScanOutcome::Kind::completed);
}

TEST_F(LibraryScannerTest, ShowRoutingSearchesSeasonFoldersBelowTheRootOnly) {
    MediaFile row;
    row.id = 1;
    struct Case {
        const char* fileURL;
        const char* root;
        const char* expected;  // "" when no episode is handed over
    };
    const Case cases[] = {
        {"/srv/nas1/TV/Some Show/Season 2/Some Show S05E07.mkv", "/srv/nas1/TV", "Some Show | - | 2 | 7"},
        {"/srv/nas1/TV/Some Show/Season 2/05 - Pilot.mkv", "/srv/nas1/TV", "Some Show | - | 2 | 5"},
        {"/srv/nas1/TV/Some Show/Season 2/Some.Show.S02E07/video.mkv", "/srv/nas1/TV",
         "Some Show | - | 2 | 7"},
        {"/srv/nas1/TV/Some Show/Season 2/Bonus/making-of.mkv", "/srv/nas1/TV", ""},
        {"/srv/nas1/TV/Some Show (2005)/Some Show - 1x05.mkv", "/srv/nas1/TV", "Some Show | 2005 | 1 | 5"},
        {"/srv/nas1/TV/Miniseries/Miniseries Part 2.mkv", "/srv/nas1/TV", "Miniseries | - | 1 | 2"},
        {"/srv/nas1/TV/Some Show/Pilot.mkv", "/srv/nas1/TV", ""},
        // "srv" above the root would read as season 1 if folders above the root were searched.
        {"/srv/nas1/TV/Some Show/Pilot 03.mkv", "/srv/nas1/TV", ""},
        // Loose in the root: the root folder's own name is the show, locally and remotely.
        {"/srv/nas1/TV/Show S01E02.mkv", "/srv/nas1/TV", "TV | - | 1 | 2"},
        {"/Show S01E02.mkv", "/", "/ | - | 1 | 2"},
    };
    for (const auto& c : cases) {
        processors_->clear();
        scanner_->routeShowEpisode(c.fileURL, row, c.root);
        const Calls expected =
            *c.expected ? Calls{std::string("episode ") + c.fileURL + " | " + c.expected} : Calls{};
        EXPECT_EQ(processors_->sortedCalls(), expected) << c.fileURL;
    }

    // The general classification: a season folder, a season in the file name, else a movie.
    const MovieInfoScope scope{"/srv/nas1/Media", false};
    auto kind = [&](const std::vector<std::string>& components) {
        std::string url;
        for (std::size_t i = 1; i < components.size(); ++i) url += "/" + components[i];
        auto type = scanner_->inferMediaType(components, url, scope);
        if (!type) return std::string("none");
        if (type->kind == LibraryScanner::MediaType::Kind::movie) return "movie " + type->titles.front();
        return "show " + type->showName + " " + std::to_string(type->season) + "x" +
               std::to_string(type->episode);
    };
    EXPECT_EQ(kind({"/", "srv", "nas1", "Media", "Some Show", "Season 2", "Extras.mkv"}), "none");
    EXPECT_EQ(kind({"/", "srv", "nas1", "Media", "Some Show", "Some.Show.S03E04.mkv"}), "show Some Show 3x4");
    EXPECT_EQ(kind({"/", "srv", "nas1", "Media", "Heat (1995)", "Heat.mkv"}), "movie Heat");
    EXPECT_EQ(kind({"/", "srv", "nas1", "Media", "Se7en.mkv"}), "movie Se7en");
}

// One Samba server for the remote-location tests: starting smbd takes a moment.
class LibraryScannerSMBTest : public LibraryScannerTest {
  protected:
    static void SetUpTestSuite() {
        server_ = new SambaServer(fs::temp_directory_path() /
                                  ("quillmoor-scan-samba-" + std::to_string(::getpid())));
        startFailure_ = new std::optional<std::string>(server_->start());
    }
    static void TearDownTestSuite() {
        const fs::path root = server_->plainFolder().parent_path();
        delete server_;
        delete startFailure_;
        fs::remove_all(root);
    }
    void SetUp() override {
        if (*startFailure_) GTEST_SKIP() << "Samba server unavailable: " << **startFailure_;
        LibraryScannerTest::SetUp();
    }
    // The share is served as the test user: its files must be readable by everyone.
    static void shareReadable() {
        for (const auto& entry : fs::recursive_directory_iterator(server_->plainFolder()))
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
    }

    static SambaServer* server_;
    static std::optional<std::string>* startFailure_;
};

SambaServer* LibraryScannerSMBTest::server_ = nullptr;
std::optional<std::string>* LibraryScannerSMBTest::startFailure_ = nullptr;

TEST_F(LibraryScannerSMBTest, RemoteFilesAreNamedBelowTheShareRootAndNeverReadSidecarsLocally) {
    const fs::path share = server_->plainFolder();
    video(share / "Alien (1979)" / "alien.mkv");
    touch(share / "Alien (1979)" / "alien.nfo", "tt0078748");
    video(share / "Show S01E02.mkv");
    video(share / "Pictures" / "holiday.mkv");
    CopyOnWriteFixtures::copy(testing::MediaFixtures::shared().mp3(), share / "song.mp3");
    shareReadable();
    const SMBLocationConfig config = server_->config("6B29FC40-CA47-1067-B31D-00DD010662DA", "plain");
    locations_->addSMBLocation(config, SambaServer::kPassword, LocationType::general);

    ASSERT_EQ(scanner_->runScan(MaintenanceTrigger::scheduled).kind, LibraryScanOutcome::Kind::completed);
    // Names are read below the share root: the loose episode's show is the root itself. Sidecars
    // of remote files are not read, so the movie has no IMDb id.
    EXPECT_EQ(processors_->sortedCalls(), (Calls{"backfill", "episode /Show S01E02.mkv | / | - | 1 | 2",
                                                 "movie /Alien (1979)/alien.mkv | Alien | 1979 | -"}));
    // Rows carry the path inside the share and the playing time read over SMB; remote audio and
    // photo folders leave none.
    std::map<std::string, bool> files;
    for (const auto& [key, fingerprint] : store_->getAllFileScanFingerprints())
        if (key.locationId == config.id) files[key.path] = fingerprint.hasDuration;
    EXPECT_EQ(files,
              (std::map<std::string, bool>{{"Alien (1979)/alien.mkv", true}, {"Show S01E02.mkv", true}}));

    // A rescan sees unchanged sizes and hands nothing over again.
    processors_->clear();
    ASSERT_EQ(scanner_->runScan(MaintenanceTrigger::scheduled).kind, LibraryScanOutcome::Kind::completed);
    EXPECT_EQ(processors_->sortedCalls(), Calls{"backfill"});
}

}  // namespace
}  // namespace quillmoor::test
