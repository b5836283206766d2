#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeMovieDatabase.h"
#include "foundation/KeychainHelper.h"
#include "foundation/UserDefaults.h"
#include "library/ExcludedDirectoriesManager.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "library/MetadataServiceStandIn.h"
#include "library/scanner/LibraryScanner.h"
#include "library/scanner/MovieRecords.h"
#include "library/scanner/RecognitionProcessors.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/MediaTestSupport.h"
#include "server/LibraryLocationSource.h"
#include "server/ScannerPathMapping.h"
#include "server/VirtualPathMapper.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A generated library of tiny media files scanned on a real database by a scanner with the real
// movie, music and metadata-phase processors, with TMDB and OMDb stood in by a local server.
class ScanRecognitionTest : public ::testing::Test {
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
        auto mapper =
            std::make_shared<VirtualPathMapper>(std::make_shared<LibraryLocationSource>(locations_));
        // Weakly: the mapper's location source holds the locations manager.
        locations_->setVirtualPathCacheInvalidator([weak = std::weak_ptr(mapper)] {
            if (auto mapper = weak.lock()) mapper->invalidateCache();
        });
        pathMapping_ = std::make_shared<ScannerPathMapping>(mapper, factory_);
        // The probe helper behind a script that counts its launches.
        probeLaunches_ = root_ / "probe-launches";
        const fs::path countingHelper = root_ / "counting-probe-helper";
        std::ofstream(countingHelper) << "#!/bin/sh\necho launch >> '" << probeLaunches_.string()
                                      << "'\nexec '" << QUILLMOOR_PROBE_HELPER_PATH << "' \"$@\"\n";
        fs::permissions(countingHelper, fs::perms::owner_all);
        extractor_ = std::make_shared<GStreamerMetadataExtractor>(
            GStreamerMetadataExtractor::Options{countingHelper, 20s});

        LibraryScanner::Collaborators collaborators;
        collaborators.dataStore = store_;
        collaborators.locationsManager = locations_;
        collaborators.excludedDirectoriesManager = exclusions_;
        collaborators.fileAccessProviderFactory = factory_;
        collaborators.metadataExtractor = extractor_;
        collaborators.pathMapper = pathMapping_;
        collaborators.completionDisplayTime = 0ms;
        scanner_ = LibraryScanner::create(collaborators);

        RecognitionServices services;
        services.dataStore = store_;
        services.providerManager =
            std::shared_ptr<ProviderManager>(std::shared_ptr<void>(), &providers_.manager);
        services.metadataExtractor = extractor_;
        services.pathResolver = pathMapping_;
        services.publishProgress = [weak = std::weak_ptr(scanner_)](const ScanProgress& progress) {
            if (auto scanner = weak.lock()) scanner->currentProgress.set(progress);
        };
        services.albumArtFolder = root_ / "AlbumArt";
        ScanProcessors processors;
        addRecognitionProcessors(processors, services);
        scanner_->setProcessors(processors);

        // The library: movies by folder, by file name and loose in the root; music by tags, and
        // by folders where a tag is missing.
        const auto& fixtures = testing::MediaFixtures::shared();
        movies_ = root_ / "Movies";
        music_ = root_ / "Music";
        copy(fixtures.mkv(), movies_ / "Heat (1995)" / "Heat.mkv");
        copy(fixtures.mp4(), movies_ / "The Matrix (1999)" / "The.Matrix.1999.mp4");
        copy(fixtures.mkv(), movies_ / "Loose.Film.2001.mkv");
        copy(fixtures.mp3(), music_ / "Somebody" / "Something" / "01 - Intro.mp3");
        copy(fixtures.flac(), music_ / "Folder Artist" / "Folder Album" / "02 - Tune.flac");
        locations_->addLocation(movies_.string(), LocationType::movies);
        locations_->addLocation(music_.string(), LocationType::music);
    }

    static void copy(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
    void serveMovies() {
        services_.movieSearch("Heat", {FakeMovieDatabase::movieResult(949, "Heat", 1995)});
        services_.addMovie(949, "Heat", 1995,
                           {{"overview", "A thief and a detective."},
                            {"vote_average", 7.9},
                            {"genres", {{{"id", 80}, {"name", "Crime"}}}},
                            {"credits", {{"cast", {{{"id", 1158}, {"name", "Al Pacino"}, {"order", 0}}}}}}});
        services_.movieSearch("The Matrix", {FakeMovieDatabase::movieResult(603, "The Matrix", 1999)});
        services_.addMovie(603, "The Matrix", 1999, {{"overview", "A hacker learns the truth."}});
    }
    std::optional<Movie> movieOfFile(const std::string& path) {
        auto file = store_->getFile(FileKey{locations_->locationUUID(movies_.string()), path});
        if (!file || !file->id) return std::nullopt;
        for (const auto& movie : store_->searchMovies(std::nullopt, std::nullopt, std::nullopt, 100)) {
            for (const auto& linked : store_->getFilesForMovie(*movie.id))
                if (linked.id == file->id) return movie;
        }
        return std::nullopt;
    }
    LibraryScanOutcome scan() { return scanner_->runScan(MaintenanceTrigger::manual); }
    int probeLaunches() const {
        std::ifstream in(probeLaunches_);
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    TemporaryFolder folder_;
    fs::path root_, movies_, music_, probeLaunches_;
    MetadataServiceStandIn standIn_;
    FakeMovieDatabase services_{standIn_};
    TestProviderManager providers_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<KeychainHelper> keychain_;
    std::shared_ptr<LocationsManager> locations_;
    std::shared_ptr<ExcludedDirectoriesManager> exclusions_;
    std::shared_ptr<SQLiteDataStore> store_;
    std::shared_ptr<FileAccessProviderFactory> factory_;
    std::shared_ptr<ScannerPathMapping> pathMapping_;
    std::shared_ptr<GStreamerMetadataExtractor> extractor_;
    std::shared_ptr<LibraryScanner> scanner_;
};

TEST_F(ScanRecognitionTest, ScanWithProvidersEnrichesTheCatalogue) {
    providers_.configure(ProviderType::tmdb, "tmdb-token", 1000);
    serveMovies();
    const auto outcome = scan();
    ASSERT_EQ(outcome.kind, LibraryScanOutcome::Kind::completed) << outcome.message;

    const auto heat = movieOfFile("Heat (1995)/Heat.mkv");
    ASSERT_TRUE(heat);
    EXPECT_EQ(heat->tmdbId, "949");
    EXPECT_EQ(heat->overview, "A thief and a detective.");
    EXPECT_EQ(heat->metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(store_->getGenresForMovie(*heat->id), std::vector<std::string>{"Crime"});
    EXPECT_EQ(store_->getCastMembersForMovie(*heat->id, "cast").size(), 1u);
    const auto matrix = movieOfFile("The Matrix (1999)/The.Matrix.1999.mp4");
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->tmdbId, "603");

    // The loose file is its own movie, named from its file name; nothing matched it, so the
    // metadata phase marked it current.
    const auto loose = movieOfFile("Loose.Film.2001.mkv");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->title, "Loose Film");
    EXPECT_EQ(loose->year, 2001);
    EXPECT_FALSE(loose->tmdbId);
    EXPECT_EQ(loose->metadataVersion, kCurrentMetadataVersion);

    // Music by tags, and by its folders where the tags have no album.
    const auto tagged = store_->findArtistByName("Ann");
    ASSERT_TRUE(tagged);
    const auto record = store_->findAlbumByArtistAndTitle(*tagged->id, "Record");
    ASSERT_TRUE(record);
    EXPECT_TRUE(store_->findSong(*record->id, *tagged->id, "Song", 3, 2));
    const auto bo = store_->findArtistByName("Bo");
    ASSERT_TRUE(bo);
    EXPECT_TRUE(store_->findAlbumByArtistAndTitle(*bo->id, "Folder Album"));
    EXPECT_EQ(store_->getAllArtists().size(), 2u);

    // Overviews got their embeddings in the metadata phase.
    EXPECT_TRUE(store_->getEmbedding("movie", *heat->id));

    // A second scan changes nothing and asks the services nothing new about known movies.
    const size_t requests = standIn_.server().requests().size();
    ASSERT_EQ(scan().kind, LibraryScanOutcome::Kind::completed);
    EXPECT_EQ(standIn_.server().requests().size(), requests);
    EXPECT_EQ(store_->searchMovies(std::nullopt, std::nullopt, std::nullopt, 100).size(), 3u);
}

TEST_F(ScanRecognitionTest, ScanWithoutProvidersCompletesAndLeavesRecordsUnmatched) {
    const auto outcome = scan();
    ASSERT_EQ(outcome.kind, LibraryScanOutcome::Kind::completed) << outcome.message;
    const auto movies = store_->searchMovies(std::nullopt, std::nullopt, std::nullopt, 100);
    ASSERT_EQ(movies.size(), 3u);
    for (const auto& movie : movies) {
        EXPECT_FALSE(movie.tmdbId) << movie.title;
        EXPECT_EQ(movie.metadataVersion, 0) << movie.title;  // left for a phase with providers
    }
    EXPECT_EQ(movieOfFile("Heat (1995)/Heat.mkv")->title, "Heat");
    EXPECT_EQ(store_->getAllArtists().size(), 2u);
    EXPECT_TRUE(standIn_.server().requests().empty());
}

// A new video is read once for its playing time, and the probing after the scan stores what that
// read found; audio files are read once, by that probing. An unchanged library is not read again.
TEST_F(ScanRecognitionTest, EachNewFileStartsTheProbeHelperOncePerScan) {
    ASSERT_EQ(scan().kind, LibraryScanOutcome::Kind::completed);
    EXPECT_EQ(probeLaunches(), 5) << "three videos and two audio files";
    const std::string moviesId = locations_->locationUUID(movies_.string());
    for (const char* path :
         {"Heat (1995)/Heat.mkv", "The Matrix (1999)/The.Matrix.1999.mp4", "Loose.Film.2001.mkv"}) {
        const auto file = store_->getFile(FileKey{moviesId, path});
        ASSERT_TRUE(file && file->id) << path;
        EXPECT_GT(file->durationSeconds.value_or(0), 0) << path;
        const auto metadata = store_->getFileMetadata(*file->id);
        ASSERT_TRUE(metadata) << path;
        EXPECT_EQ(metadata->status, FileMetadataProbeStatus::ok) << path;
        EXPECT_EQ(metadata->videoCodec, "h264") << path;
    }
    ASSERT_EQ(scan().kind, LibraryScanOutcome::Kind::completed);
    EXPECT_EQ(probeLaunches(), 5);
}

}  // namespace
}  // namespace quillmoor::test
