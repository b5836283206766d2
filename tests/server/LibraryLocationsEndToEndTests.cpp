// The production source of locations: the running server builds its locations manager on the
// settings, resolves the saved folders in the background, and its virtual path mapper and provider
// factory resolve the virtual paths of those folders.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/ServerConfiguration.h"
#include "foundation/UserDefaults.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/FreePort.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "server/VirtualPathMapper.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

TEST(LibraryLocationsEndToEndTest, RunningServerResolvesVirtualPathsOfSavedFolders) {
    test::TemporaryFolder folder;
    const fs::path films = folder.path() / "a" / "Films";
    const fs::path moreFilms = folder.path() / "b" / "Films";
    fs::create_directories(films / "Kids");
    fs::create_directories(moreFilms);
    std::ofstream(films / "Kids" / "a.mkv") << "matroska bytes";
    std::ofstream(moreFilms / "b.mkv") << "more bytes";

    UserDefaults defaults{folder.path() / "settings.json"};
    const uint16_t port = test::freePort();
    defaults.set(ServerConfiguration::kServerPortKey, port);
    defaults.set(ServerConfiguration::kPlainWSEnabledKey, false);
    {
        // The owner added both folders in an earlier run.
        auto earlier = LocationsManager::create(defaults, false);
        earlier->addLocation(films.string(), LocationType::movies);
        earlier->addLocation(moreFilms.string(), LocationType::movies);
    }

    NetworkingCoordinator::Options options;
    options.userDefaults = &defaults;
    auto coordinator = NetworkingCoordinator::create(options);
    ServerLifecycleManager::Collaborators collaborators;
    collaborators.mainActor = std::make_shared<MainActor>();
    collaborators.coordinator = coordinator;
    collaborators.userDefaults = &defaults;
    collaborators.sessionManager = std::make_shared<ClientSessionManager>();
    collaborators.dataDirectory = folder.path() / "data";
    auto server = ServerLifecycleManager::create(std::move(collaborators));
    ASSERT_TRUE(server->libraryLocations());
    server->initialize();
    ASSERT_EQ(coordinator->runningServerPort(), port);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->libraryLocations()->locations().size() < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server->libraryLocations()->locations().size(), 2u);
    auto mapper = server->virtualPathMapper.get();
    ASSERT_TRUE(mapper);
    // The cache may have been built before the background load finished; the load clears it.
    std::optional<std::string> absolute;
    while (!(absolute = mapper->virtualToAbsolute("/Films/Kids/a.mkv")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(absolute);
    EXPECT_EQ(*absolute, fs::canonical(films / "Kids" / "a.mkv").string());
    EXPECT_EQ(mapper->virtualToAbsolute("/Films (2)/b.mkv"), fs::canonical(moreFilms / "b.mkv").string());
    EXPECT_FALSE(mapper->virtualToAbsolute("/Films/../Films (2)/b.mkv"));

    auto factory = server->fileAccessProviderFactory.get();
    ASSERT_TRUE(factory);
    auto resolved = factory->resolve(*absolute);
    ASSERT_TRUE(resolved);
    const auto bytes = resolved->provider->readFile(resolved->providerPath);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "matroska bytes");
    coordinator->stopServer();
}

}  // namespace
}  // namespace quillmoor
