// The running server, started in-process on a free port with its own folders, driven by a TLS
// WebSocket client through its own protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "protocol/RouterErrorCode.h"
#include "server/DevicesManager.h"
#include "server/EndToEndServer.h"
#include "server/FreePort.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/TestLocationSource.h"
#include "support/TestDirectories.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test::kPassword;

class EndToEndLoginTest : public test::EndToEndServerTest {};

TEST_F(EndToEndLoginTest, SignInThrottleRolesAndRequestAnswers) {
    settings->password.set(kPassword);
    settings->welcomeMessageText.set("  Welcome home  ");
    settings->welcomeMessageTimestampMs.set(1'700'000'000'123);
    startServer();

    test::TestWebSocketClient owner(port, true);

    // A wrong password is refused and slows the next attempt from this address.
    const pb::LoginResponse refused = login(owner, "Correct horse", "device-owner", "Owner Laptop");
    EXPECT_FALSE(refused.success());
    EXPECT_EQ(refused.error_message(), "Invalid password");
    EXPECT_EQ(refused.server_name(), "");
    EXPECT_EQ(refused.wss_port(), 0u);

    const auto started = Clock::now();
    const pb::LoginResponse accepted = login(owner, kPassword, "device-owner", "Owner Laptop");
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(900));
    ASSERT_TRUE(accepted.success()) << accepted.error_message();
    EXPECT_EQ(accepted.error_message(), "");
    EXPECT_FALSE(accepted.server_name().empty());
    EXPECT_EQ(accepted.wss_port(), port);
    EXPECT_EQ(accepted.plain_ws_port(), 0u);
    EXPECT_EQ(accepted.hls_port(), 0u);
    EXPECT_EQ(accepted.http_poll_port(), 0u);
    EXPECT_EQ(accepted.user_role(), "admin");  // the first device ever
    EXPECT_EQ(accepted.server_id(), settings->serverId.get());
    EXPECT_EQ(accepted.welcome_message_text(), "Welcome home");
    EXPECT_EQ(accepted.welcome_message_timestamp_ms(), 1'700'000'000'123);
    EXPECT_EQ(accepted.coordination_url(), "");
    EXPECT_EQ(accepted.tailnet_preauth_key(), "");
    // Server status is offered; no device-invite handler or native playback exists in this build.
    EXPECT_EQ(std::vector<std::string>(accepted.capabilities().begin(), accepted.capabilities().end()),
              std::vector<std::string>{"admin_server_status"});

    // A second device signs in as a plain user and is refused administrator requests.
    test::TestWebSocketClient guest(port, true);
    const pb::LoginResponse guestLogin = login(guest, kPassword, "device-guest", "Guest Phone");
    ASSERT_TRUE(guestLogin.success()) << guestLogin.error_message();
    EXPECT_EQ(guestLogin.user_role(), "user");

    const MessageEnvelope guestStatus = send(guest, "status-guest", pb::GetServerConnectionsRequest());
    EXPECT_EQ(guestStatus.getServerConnectionsResponse().error_message(), "Administrator access required");
    EXPECT_EQ(guestStatus.getServerConnectionsResponse().connections_size(), 0);
    const MessageEnvelope guestCancel = send(guest, "cancel-guest", pb::CancelLibraryScanRequest());
    EXPECT_FALSE(guestCancel.cancelLibraryScanResponse().accepted());
    EXPECT_EQ(guestCancel.cancelLibraryScanResponse().error_message(), "Administrator access required");

    // The administrator sees both connections, itself first.
    const MessageEnvelope ownerStatus = send(owner, "status-owner", pb::GetServerConnectionsRequest());
    const auto& connections = ownerStatus.getServerConnectionsResponse();
    EXPECT_EQ(connections.error_message(), "");
    ASSERT_EQ(connections.connections_size(), 2);
    EXPECT_EQ(connections.connections(0).display_name(), "Owner Laptop");
    EXPECT_TRUE(connections.connections(0).is_admin());
    EXPECT_EQ(connections.connections(1).device_identifier(), "device-guest");
    EXPECT_FALSE(connections.connections(1).is_admin());
    const MessageEnvelope ownerCancel = send(owner, "cancel-owner", pb::CancelLibraryScanRequest());
    EXPECT_EQ(ownerCancel.cancelLibraryScanResponse().error_message(), "Library maintenance is not available");

    // A request whose handler is not part of the build gets the router's error envelope.
    const MessageEnvelope unsupported = send(owner, "recent-1", pb::GetRecentlyAddedRequest());
    EXPECT_EQ(unsupported.messageCase(), pb::MessageEnvelope::MESSAGE_NOT_SET);
    EXPECT_EQ(unsupported.errorCode(), RouterErrorCode::handlerFailed);
    EXPECT_EQ(unsupported.errorMessage(), "Unsupported request: GetRecentlyAddedRequest");

    // The retired seek request is answered by the dispatcher itself.
    pb::SeekRequest seek;
    seek.set_session_id("session-7");
    const MessageEnvelope seekReply = send(owner, "seek-1", seek);
    EXPECT_EQ(seekReply.seekResponse().session_id(), "session-7");
    EXPECT_EQ(seekReply.seekResponse().error_message(),
              "Seek is no longer supported. Use StopPlaybackRequest followed by StartPlaybackRequest with "
              "offset_seconds.");

    // An envelope without a payload gets the router's invalid-request error.
    owner.sendEnvelope(request("empty-1"));
    const MessageEnvelope empty = owner.readEnvelope();
    EXPECT_EQ(empty.correlationID(), "empty-1");
    EXPECT_EQ(empty.errorCode(), RouterErrorCode::invalidRequest);
    EXPECT_EQ(empty.errorMessage(), "Message routing failed: No message in envelope");

    // Both devices are remembered with a profile each, and the administrator flag persists.
    const auto devices = lifecycle->devicesManager()->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0].isAdmin);
    EXPECT_TRUE(devices[0].defaultProfileId.has_value());
    EXPECT_TRUE(devices[1].defaultProfileId.has_value());
    EXPECT_NE(devices[0].defaultProfileId, devices[1].defaultProfileId);
}

TEST_F(EndToEndLoginTest, WithoutAUsablePasswordEveryLoginIsRefused) {
    struct Case {
        const char* name;
        bool unreadable;
        const char* expected;
    };
    for (const Case& c : {Case{"no password", false, ServerMessageHandlers::kNoPasswordSet},
                          Case{"unreadable password", true, ServerMessageHandlers::kPasswordUnreadable}}) {
        SCOPED_TRACE(c.name);
        settings->password.set("");
        settings->passwordUnreadable.set(c.unreadable);
        if (!lifecycle) startServer();
        test::TestWebSocketClient client(port, true);
        for (const char* attempt : {"", "anything"}) {
            const pb::LoginResponse response = login(client, attempt, "device-x", "Device X");
            EXPECT_FALSE(response.success());
            EXPECT_EQ(response.error_message(), c.expected);
        }
        EXPECT_TRUE(lifecycle->devicesManager()->devices().empty());
    }
}

TEST_F(EndToEndLoginTest, ZeroLengthMessageIsAnsweredAsAnEmptyEnvelope) {
    settings->password.set(kPassword);
    startServer();
    test::TestWebSocketClient client(port, true);
    client.sendBinary("");
    const MessageEnvelope reply = client.readEnvelope();
    EXPECT_EQ(reply.messageType(), pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    EXPECT_EQ(reply.errorCode(), RouterErrorCode::invalidRequest);
    EXPECT_EQ(reply.errorMessage(), "Message routing failed: No message in envelope");
    // The connection stays up and keeps answering.
    EXPECT_FALSE(send(client, "after-empty", pb::SeekRequest()).seekResponse().error_message().empty());
}

TEST_F(EndToEndLoginTest, AClientThatNeverReadsDoesNotStallOthers) {
    settings->password.set(kPassword);
    startServer();
    std::promise<void> hostileConnected;
    // Requests whose answers echo a 1 MiB session identifier, sent without ever reading: the
    // answers pile up on this connection only. The writes block once the server stops reading.
    std::jthread hostile([&] {
        test::TestWebSocketClient client(port, true);
        hostileConnected.set_value();
        pb::SeekRequest seek;
        seek.set_session_id(std::string(1 << 20, 's'));
        try {
            for (int i = 0; i < 200; ++i) {
                MessageEnvelope envelope = request("flood-" + std::to_string(i));
                envelope.set(seek);
                client.sendEnvelope(envelope);
            }
        } catch (const std::exception&) {
            // The server ended the connection.
        }
    });
    hostileConnected.get_future().wait();
    // Give the flood time to fill every buffer on the way (the old server blocked all its workers).
    std::this_thread::sleep_for(std::chrono::seconds(2));

    test::TestWebSocketClient other(port, true);
    const auto started = Clock::now();
    for (int i = 0; i < 5; ++i) {
        const MessageEnvelope reply = send(other, "calm-" + std::to_string(i), pb::SeekRequest());
        EXPECT_FALSE(reply.seekResponse().error_message().empty());
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    // Ends the hostile connection, so its writer returns.
    coordinator->stopServer();
}

TEST_F(EndToEndLoginTest, PipelinedWrongLoginsDoNotDelayAnotherAddress) {
    settings->password.set(kPassword);
    startServer();
    test::TestWebSocketClient guesser(port, true);
    for (int i = 0; i < 10; ++i)
        guesser.sendEnvelope(loginRequest("wrong", "guesser-" + std::to_string(i), "Guesser"));
    // The first guess is answered at once; the second waits 1 s, the third 2 s more.
    EXPECT_FALSE(guesser.readEnvelope().loginResponse().success());

    test::TestWebSocketClient::Options elsewhere;
    elsewhere.sourceAddress = "127.0.0.2";
    test::TestWebSocketClient owner(port, true, elsewhere);
    const auto started = Clock::now();
    const pb::LoginResponse accepted = login(owner, kPassword, "device-owner", "Owner Laptop");
    EXPECT_TRUE(accepted.success()) << accepted.error_message();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    // Meanwhile the guesses from the other address are still being made to wait.
    EXPECT_FALSE(guesser.readEnvelope(std::chrono::milliseconds(15000)).loginResponse().success());
    EXPECT_FALSE(guesser.readEnvelope(std::chrono::milliseconds(15000)).loginResponse().success());
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(2900));
}

TEST_F(EndToEndLoginTest, ParallelGuessesFromOneAddressEachPayTheFullDelay) {
    settings->password.set(kPassword);
    startServer();
    test::TestWebSocketClient first(port, true);
    EXPECT_FALSE(login(first, "wrong", "guess-0", "Guesser").success());  // now 1 failure: 1 s

    test::TestWebSocketClient second(port, true);
    test::TestWebSocketClient third(port, true);
    const auto started = Clock::now();
    second.sendEnvelope(loginRequest("wrong", "guess-1", "Guesser"));
    third.sendEnvelope(loginRequest("wrong", "guess-2", "Guesser"));
    // One of them waits 1 s, the other that and then 2 s for the failure before it.
    std::vector<Clock::duration> answered;
    for (test::TestWebSocketClient* client : {&second, &third}) {
        EXPECT_FALSE(client->readEnvelope(std::chrono::milliseconds(15000)).loginResponse().success());
        answered.push_back(Clock::now() - started);
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_GE(answered[0], std::chrono::milliseconds(900));
    EXPECT_GE(answered[1], std::chrono::milliseconds(2900));
}

TEST_F(EndToEndLoginTest, UpdateNoticeFollowsTheLoginAnswer) {
    settings->password.set(kPassword);
    defaults.set(ServerMessageHandlers::kAppReviewUpdateAvailableKey, true);
    defaults.set(ServerMessageHandlers::kAppReviewLatestProdVersionKey, std::string("9.9"));
    startServer();
    test::TestWebSocketClient client(port, true);
    EXPECT_TRUE(login(client, kPassword, "device-owner", "Owner Laptop").success());
    const MessageEnvelope notice = client.readEnvelope();
    ASSERT_EQ(notice.messageCase(), PayloadCase<pb::ServerUpdateNotification>::fieldNumber);
    EXPECT_EQ(notice.serverUpdateNotification().title(), "Server Update Available");
}

}  // namespace
}  // namespace quillmoor
