#include "server/ServerStatusSnapshotProvider.h"

#include <gtest/gtest.h>


#include "foundation/ServerConfiguration.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/FreePort.h"
#include "server/TestLocationSource.h"
#include "server/VirtualPathMapper.h"
#include "support/TestDirectories.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

class ServerStatusSnapshotProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetworkingCoordinator::Options options;
        options.userDefaults = &defaults;
        options.workerThreadCount = 1;
        coordinator = NetworkingCoordinator::create(options);
        fs::create_directories(films);
        locations->add({VirtualPathLocation::local(films), "Films", "uuid-films"});
    }
    void TearDown() override { coordinator->stopServer(); }

    std::shared_ptr<ServerStatusSnapshotProvider> makeProvider(ServerStatusSnapshotProvider::Clock clock = {}) {
        return std::make_shared<ServerStatusSnapshotProvider>(coordinator, sessions, mapper, nullptr, std::move(clock));
    }

    test::TemporaryFolder folder;
    fs::path films = fs::canonical(folder.path()) / "Films";
    UserDefaults defaults{folder.path() / "settings.json"};
    std::shared_ptr<NetworkingCoordinator> coordinator;
    std::shared_ptr<ClientSessionManager> sessions = std::make_shared<ClientSessionManager>();
    std::shared_ptr<test::TestLocationSource> locations = std::make_shared<test::TestLocationSource>();
    std::shared_ptr<VirtualPathMapper> mapper = std::make_shared<VirtualPathMapper>(locations);
};

TEST_F(ServerStatusSnapshotProviderTest, ConnectionRowsListSignedInClientsOnly) {
    auto provider = makeProvider();
    EXPECT_TRUE(provider->socketConnections().empty());  // no WebSocket server yet

    const uint16_t port = test::freePort();
    defaults.set(ServerConfiguration::kServerPortKey, port);
    defaults.set(ServerConfiguration::kPlainWSEnabledKey, false);
    coordinator->startServer(port);
    test::TestWebSocketClient signedIn(port, true), anonymous(port, true);
    std::vector<ClientConnectionInfo> clients;
    for (int i = 0; i < 100 && (clients = coordinator->connectedClients()).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(clients.size(), 2u);
    sessions->createSession(clients[1].clientID, "device-1", "Kitchen iPad");
    const auto session = sessions->session(clients[1].clientID);

    const auto rows = provider->socketConnections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, clients[1].clientID);
    EXPECT_EQ(rows[0].deviceName, "Kitchen iPad");
    EXPECT_EQ(rows[0].deviceIdentifier, "device-1");
    EXPECT_EQ(rows[0].clientAddress, clients[1].remoteEndpoint.value_or("Unknown"));
    EXPECT_EQ(rows[0].clientAddress.rfind("127.0.0.1", 0), 0u);
    EXPECT_EQ(rows[0].connectedAt, session->authenticatedAt);
    EXPECT_FALSE(rows[0].isRemote);
    EXPECT_EQ(rows[0].transportLabel, "WSS");

    EXPECT_EQ(provider->deviceIdentity(clients[1].clientID),
              (std::pair<std::string, std::optional<std::string>>{"Kitchen iPad", "device-1"}));
    EXPECT_EQ(provider->deviceIdentity(clients[0].clientID),
              (std::pair<std::string, std::optional<std::string>>{"Unknown Device", std::nullopt}));
}

TEST_F(ServerStatusSnapshotProviderTest, SessionRowsSortByDeviceThenFileInFileBrowserOrder) {
    auto row = [](std::string id, std::string device, std::string file) {
        TranscodingSession session;
        session.id = std::move(id);
        session.deviceName = std::move(device);
        session.fileName = std::move(file);
        return session;
    };
    std::vector<TranscodingSession> rows = {row("a", "iPad 10", "x"), row("b", "iPad 2", "Movie 10.mkv"),
                                            row("c", "iPad 2", "Movie 9.mkv"), row("d", "iPad 2", "Movie 9.mkv"),
                                            row("e", "Apple TV", "z")};
    ServerStatusSnapshotProvider::sortSessionRows(rows);
    std::string order;
    for (const auto& session : rows) order += session.id;
    EXPECT_EQ(order, "ecdba");  // ties keep their collection order
}

TEST_F(ServerStatusSnapshotProviderTest, LiveSessionsKeepTheirStartUntilASnapshotMissesThem) {
    auto now = Clock::time_point(std::chrono::seconds(1000));
    auto provider = makeProvider([&] { return now; });
    const auto first = provider->startedAt("live-1");
    now += std::chrono::seconds(5);
    EXPECT_EQ(provider->startedAt("live-1"), first);
    // This build has no playing sessions, so every collection comes back empty and drops the start.
    EXPECT_TRUE(provider->transcodingSessions().empty());
    EXPECT_EQ(provider->startedAt("live-1"), now);
}

TEST_F(ServerStatusSnapshotProviderTest, DisplayLocationsPreferTheStoredDisplayThenTheVirtualPath) {
    auto provider = makeProvider();
    const std::string heat = (films / "Drama" / "Heat.mkv").string();
    EXPECT_EQ(provider->displayLocation(TranscodingSessionStatusDisplay{"Podcasts", "Episode 4"}, heat),
              (std::pair<std::string, std::string>{"Podcasts", "Episode 4"}));
    EXPECT_EQ(provider->displayLocation(std::nullopt, heat),
              (std::pair<std::string, std::string>{"/Films/Drama", "Heat.mkv"}));
    EXPECT_EQ(provider->displayLocation(std::nullopt, "/elsewhere/clip.mp4"),
              (std::pair<std::string, std::string>{"", "clip.mp4"}));

    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"", {"", ""}},
        {"Movies", {"", "Movies"}},
        {"/Movies/Heat.mkv", {"/Movies", "Heat.mkv"}},
        {"/Movies/Action/Heat.mkv", {"/Movies/Action", "Heat.mkv"}},
        {"/Movies//Action/", {"/Movies", "Action"}},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(splitDisplayPath(path), expected) << path;
}

}  // namespace
}  // namespace quillmoor
