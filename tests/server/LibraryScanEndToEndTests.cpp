// The running server scans with every processor it builds at start-up: a movies, a shows and a
// music location of tiny media files made at test time, with TMDB stood in by a local server.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "foundation/ServerConfiguration.h"
#include "foundation/UserDefaults.h"
#include "library/LocationsManager.h"
#include "library/MetadataServiceStandIn.h"
#include "library/ProviderManager.h"
#include "library/scanner/FakeMovieDatabase.h"
#include "library/scanner/LibraryScanner.h"
#include "media/MediaTestSupport.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/FreePort.h"
#include "server/MainActor.h"
#include "server/ManualScan.h"
#include "server/ServerLifecycleManager.h"
#include "store/DataStore.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::FakeMovieDatabase;

void copyTo(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

TEST(LibraryScanEndToEndTest, StartedServerScansMoviesShowsAndMusicWithProviderDetails) {
    const auto& media = testing::MediaFixtures::shared();
    test::TemporaryFolder folder;
    const fs::path root = fs::canonical(folder.path());
    const fs::path movies = root / "Movies", shows = root / "Shows", music = root / "Music";
    copyTo(media.mkv(), movies / "Heat (1995)" / "Heat.mkv");
    copyTo(media.mkv(), shows / "Dark" / "Season 1" / "Dark S01E01.mkv");
    copyTo(media.mp4(), shows / "Dark" / "Season 1" / "Dark S01E02.mp4");
    copyTo(media.mp3(), music / "Ann" / "Record" / "03 Song.mp3");

    test::MetadataServiceStandIn standIn;
    FakeMovieDatabase services{standIn};
    services.movieSearch("Heat", {FakeMovieDatabase::movieResult(949, "Heat", 1995)});
    services.addMovie(
        949, "Heat", 1995,
        {{"overview", "A thief and a detective."}, {"genres", {{{"id", 80}, {"name", "Crime"}}}}});
    services.showSearch("Dark", {FakeMovieDatabase::showResult(70523, "Dark")});
    services.addShow(70523, "Dark", {{"overview", "A missing child."}});
    standIn.json("/3/tv/70523/season/1", 200,
                 R"({"episodes":[{"episode_number":1,"season_number":1,"name":"Secrets"},
                                 {"episode_number":2,"season_number":1,"name":"Lies"}]})");

    UserDefaults defaults{root / "settings.json"};
    const uint16_t port = test::freePort();
    defaults.set(ServerConfiguration::kServerPortKey, port);
    defaults.set(ServerConfiguration::kPlainWSEnabledKey, false);
    NetworkingCoordinator::Options options;
    options.userDefaults = &defaults;
    options.workerThreadCount = 2;
    auto coordinator = NetworkingCoordinator::create(options);
    auto mainActor = std::make_shared<MainActor>();
    ServerLifecycleManager::Collaborators collaborators;
    collaborators.mainActor = mainActor;
    collaborators.coordinator = coordinator;
    collaborators.userDefaults = &defaults;
    collaborators.sessionManager = std::make_shared<ClientSessionManager>();
    collaborators.dataDirectory = root / "data";
    auto server = ServerLifecycleManager::create(std::move(collaborators));
    server->initialize();

    const auto providers = server->providerManager.get();
    const auto scanner = server->libraryScanner.get();
    ASSERT_TRUE(providers);
    ASSERT_TRUE(scanner);
    mainActor->run([&] {
        ProviderConfiguration tmdb;
        tmdb.id = newProviderIdentifier();
        tmdb.type = ProviderType::tmdb;
        tmdb.apiKey = "tmdb-token";
        tmdb.requestsPerSecond = 100;
        providers->addProvider(tmdb);
    });
    auto locations = server->libraryLocations();
    locations->addLocation(movies.string(), LocationType::movies);
    locations->addLocation(shows.string(), LocationType::shows);
    locations->addLocation(music.string(), LocationType::music);

    const auto outcome = test::runManualScanOnceLocationsLoaded(*scanner);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, LibraryScanOutcome::Kind::completed) << outcome->message;

    auto store = server->dataStore.get();
    const auto heat = store->findMovieByTmdbId("949");
    ASSERT_TRUE(heat);
    EXPECT_EQ(heat->overview, "A thief and a detective.");
    EXPECT_EQ(store->getGenresForMovie(*heat->id), std::vector<std::string>{"Crime"});
    const auto movieFiles = store->getFilesForMovie(*heat->id);
    ASSERT_EQ(movieFiles.size(), 1u);
    EXPECT_EQ(movieFiles[0].path, "Heat (1995)/Heat.mkv");
    EXPECT_GT(movieFiles[0].durationSeconds.value_or(0), 0);

    const auto dark = store->findShowByExactTitle("Dark");
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->tmdbId, "70523");
    std::map<int64_t, std::optional<std::string>> episodes;
    for (const auto& episode : store->getEpisodes(*dark->id)) {
        EXPECT_EQ(episode.seasonNumber, 1);
        EXPECT_EQ(store->getFilesForEpisode(*episode.id).size(), 1u);
        episodes[episode.episodeNumber] = episode.title;
    }
    EXPECT_EQ(episodes, (std::map<int64_t, std::optional<std::string>>{{1, "Secrets"}, {2, "Lies"}}));

    const auto ann = store->findArtistByName("Ann");
    ASSERT_TRUE(ann);
    const auto record = store->findAlbumByArtistAndTitle(*ann->id, "Record");
    ASSERT_TRUE(record);
    EXPECT_TRUE(store->findSong(*record->id, *ann->id, "Song", 3, 2));
    coordinator->stopServer();
}

}  // namespace
}  // namespace quillmoor
