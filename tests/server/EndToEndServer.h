// A running server for end-to-end tests: started in-process on a free port with its own
// folders, driven by TLS WebSocket clients through its own protocol.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/FreePort.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "server/TestLocationSource.h"
#include "support/TestDirectories.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor::test {

inline constexpr const char* kPassword = "correct horse";

class EndToEndServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = freePort();
        defaults.set(ServerConfiguration::kServerPortKey, port);
        defaults.set(ServerConfiguration::kPlainWSEnabledKey, false);
        defaults.set(ServerConfiguration::kHLSEnabledKey, false);
        defaults.set(ServerConfiguration::kHTTPPollEnabledKey, false);
        NetworkingCoordinator::Options options;
        options.userDefaults = &defaults;
        options.keychain = &keychain;
        options.workerThreadCount = 4;
        coordinator = NetworkingCoordinator::create(options);
        settings = std::make_shared<SettingsManager>(defaults, keychain, defaults);
    }
    void TearDown() override { coordinator->stopServer(); }

    // With `useTestLocations` off the server keeps its own locations manager (saved in `defaults`).
    void startServer() {
        ServerLifecycleManager::Collaborators collaborators;
        collaborators.mainActor = std::make_shared<MainActor>();
        collaborators.coordinator = coordinator;
        collaborators.userDefaults = &defaults;
        collaborators.settingsManager = settings;
        collaborators.sessionManager = std::make_shared<ClientSessionManager>();
        if (useTestLocations) collaborators.locationsManager = locations;
        collaborators.dataDirectory = folder.path() / "data";
        collaborators.providerManager = providerManager;
        lifecycle = ServerLifecycleManager::create(std::move(collaborators));
        lifecycle->initialize();
        ASSERT_EQ(coordinator->runningServerPort(), port);
    }

    static MessageEnvelope request(const std::string& id) {
        MessageEnvelope envelope;
        envelope.setRequestID(id);
        envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
        return envelope;
    }

    static MessageEnvelope loginRequest(const std::string& password, const std::string& deviceIdentifier,
                                        const std::string& deviceName) {
        MessageEnvelope envelope = request("login-" + deviceIdentifier);
        pb::LoginRequest login;
        login.set_password(password);
        login.set_device_name(deviceName);
        login.set_device_identifier(deviceIdentifier);
        login.set_device_model_identifier("Linux1,1");
        login.set_app_bundle_identifier("org.example.test");
        login.set_app_version("1.0");
        envelope.setLoginRequest(login);
        return envelope;
    }

    static pb::LoginResponse login(TestWebSocketClient& client, const std::string& password,
                                   const std::string& deviceIdentifier, const std::string& deviceName) {
        const MessageEnvelope envelope = loginRequest(password, deviceIdentifier, deviceName);
        client.sendEnvelope(envelope);
        const MessageEnvelope reply = client.readEnvelope(std::chrono::milliseconds(15000));
        EXPECT_EQ(reply.correlationID(), envelope.requestID());
        EXPECT_EQ(reply.messageType(), pb::MESSAGE_TYPE_CONTROL_RESPONSE);
        EXPECT_EQ(reply.messageCase(), PayloadCase<pb::LoginResponse>::fieldNumber);
        return reply.loginResponse();
    }

    template <class Request>
    static MessageEnvelope send(TestWebSocketClient& client, const std::string& id, Request payload) {
        MessageEnvelope envelope = request(id);
        envelope.set(std::move(payload));
        client.sendEnvelope(envelope);
        MessageEnvelope reply = client.readEnvelope();
        EXPECT_EQ(reply.correlationID(), id);
        return reply;
    }

    static pb::ThumbnailRequest thumbnailRequest(const std::string& path, double offset, int width = 160,
                                                 int height = 90, int quality = 70) {
        pb::ThumbnailRequest thumbnail;
        thumbnail.set_path(path);
        thumbnail.set_offset_seconds(offset);
        thumbnail.set_max_width(width);
        thumbnail.set_max_height(height);
        thumbnail.set_quality(quality);
        return thumbnail;
    }

    // Every answer of a batch of 160x90 frames at quality 70, up to the one that ends the stream.
    static std::vector<MessageEnvelope> askBatchThumbnails(TestWebSocketClient& client, const std::string& id,
                                                           const std::string& path,
                                                           const std::vector<double>& offsets,
                                                           bool cacheOnly) {
        pb::BatchThumbnailRequest batch;
        batch.set_path(path);
        for (double offset : offsets) batch.add_offset_seconds(offset);
        batch.set_max_width(160);
        batch.set_max_height(90);
        batch.set_quality(70);
        batch.set_cache_only(cacheOnly);
        MessageEnvelope envelope = request(id);
        envelope.set(batch);
        client.sendEnvelope(envelope);
        std::vector<MessageEnvelope> answers;
        while (answers.empty() || !answers.back().isEof()) {
            answers.push_back(client.readEnvelope(std::chrono::milliseconds(30000)));
            EXPECT_EQ(answers.back().correlationID(), id);
            if (answers.size() > offsets.size() + 1) break;
        }
        return answers;
    }

    TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    uint16_t port = 0;
    std::shared_ptr<NetworkingCoordinator> coordinator;
    std::shared_ptr<SettingsManager> settings;
    std::shared_ptr<ServerLifecycleManager> lifecycle;
    // The library locations the server's path mapper sees.
    std::shared_ptr<TestLocationSource> locations = std::make_shared<TestLocationSource>();
    // Off: the server keeps its locations in the settings, like the real program.
    bool useTestLocations = true;
    // Handed to the server when set before startServer().
    std::shared_ptr<ProviderManager> providerManager;
};

}  // namespace quillmoor::test
