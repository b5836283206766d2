#include <gtest/gtest.h>

#include "foundation/KeychainHelper.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/ServerStatusSnapshotProviding.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using Clock = std::chrono::system_clock;

class FixedRows final : public ServerStatusSnapshotProviding {
public:
    std::vector<TranscodingSession> transcodingSessions() override { return sessions; }
    std::vector<SocketConnectionInfo> socketConnections() override { return connections; }
    std::vector<TranscodingSession> sessions;
    std::vector<SocketConnectionInfo> connections;
};

SocketConnectionInfo connection(const std::string& id, std::optional<std::string> device, const std::string& name) {
    SocketConnectionInfo info;
    info.id = id;
    info.deviceIdentifier = std::move(device);
    info.deviceName = name;
    info.clientAddress = "10.0.0.1:5000";
    info.transportLabel = "WSS";
    info.connectedAt = Clock::time_point(std::chrono::microseconds(1'062'500));
    return info;
}

class ServerStatusRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [id, name] : {std::pair{"admin-10", "Admin 10"}, {"admin-2", "Admin 2"}, {"aaa", "Aardvark"}}) {
            KnownDevice device;
            device.id = device.identifier = id;
            device.name = name;
            devices->addDevice(device, std::nullopt);
        }
        devices->updateDeviceAdmin("admin-2", true);
        devices->updateDeviceAlias("aaa", "Alias A");
        sessions->createSession("me", "admin-10", "Admin 10");

        ServerMessageHandlers::Dependencies dependencies;
        dependencies.sessionManager = sessions;
        dependencies.settingsManager = std::make_shared<SettingsManager>(defaults, keychain, defaults);
        dependencies.devicesManager = devices;
        dependencies.serverStatusSnapshotProvider = rows;
        dependencies.userDefaults = &defaults;
        handlers = ServerMessageHandlers::create(std::move(dependencies));
    }

    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    std::shared_ptr<ClientSessionManager> sessions = std::make_shared<ClientSessionManager>();
    std::shared_ptr<DevicesManager> devices = std::make_shared<DevicesManager>(defaults);
    std::shared_ptr<FixedRows> rows = std::make_shared<FixedRows>();
    std::shared_ptr<ServerMessageHandlers> handlers;
};

TEST_F(ServerStatusRequestTest, ConnectionsAdministratorsFirstInFileBrowserOrder) {
    rows->connections = {connection("c1", "aaa", "Sent name"), connection("c2", "admin-10", "x"),
                         connection("c3", std::nullopt, "Browser"), connection("c4", "admin-2", "y")};
    const auto reply = handlers->handleGetServerConnectionsRequest({}, MessageEnvelope(), "me");
    const auto& response = reply.getServerConnectionsResponse();
    EXPECT_EQ(response.error_message(), "");
    std::vector<std::string> order;
    for (const auto& row : response.connections()) order.push_back(row.display_name());
    EXPECT_EQ(order, (std::vector<std::string>{"Admin 2", "Admin 10", "Alias A", "Browser"}));
    const auto& anonymous = response.connections(3);
    EXPECT_EQ(anonymous.device_identifier(), "");
    EXPECT_EQ(anonymous.icon_name(), "laptopcomputer");
    EXPECT_FALSE(anonymous.is_admin());
    EXPECT_EQ(anonymous.connected_at_unix_ms(), 1063);
    EXPECT_EQ(anonymous.transport_label(), "WSS");
}

TEST_F(ServerStatusRequestTest, SessionsKeepTheProvidersOrder) {
    TranscodingSession first;
    first.id = "s1";
    first.deviceIdentifier = "aaa";
    first.deviceName = "Sent name";
    first.startedAt = Clock::time_point(std::chrono::microseconds(-1'062'500));
    TranscodingSession second;
    second.id = "s2";
    second.deviceName = "Unknown Device";
    rows->sessions = {first, second};
    const auto reply = handlers->handleGetServerStreamingSessionsRequest({}, MessageEnvelope(), "me");
    const auto& response = reply.getServerStreamingSessionsResponse();
    ASSERT_EQ(response.sessions_size(), 2);
    EXPECT_EQ(response.sessions(0).device_name(), "Alias A");
    EXPECT_EQ(response.sessions(0).started_at_unix_ms(), -1063);
    EXPECT_EQ(response.sessions(1).device_name(), "Unknown Device");
    EXPECT_EQ(response.sessions(1).started_at_unix_ms(), 0);
}

}  // namespace
}  // namespace quillmoor
