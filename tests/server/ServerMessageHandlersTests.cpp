#include "server/ServerMessageHandlers.h"

#include <gtest/gtest.h>

#include "foundation/KeychainHelper.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/MessageRouter.h"
#include "protocol/RouterErrorCode.h"
#include "server/DevicesManager.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

// The dispatcher and helpers of the handler set, driven through a message router as the
// coordinator drives them, without a network.
class ServerMessageHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerMessageHandlers::Dependencies dependencies;
        dependencies.sessionManager = sessions;
        dependencies.settingsManager = settings;
        dependencies.devicesManager = devices;
        dependencies.userDefaults = &defaults;
        dependencies.serverNameProvider = [] { return std::string("Test Server"); };
        // The request limit's clock stands still unless a test moves it.
        dependencies.requestLimitClock = [this] { return now; };
        handlers = ServerMessageHandlers::create(std::move(dependencies));
        router.registerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST,
                               [this](const MessageEnvelope& envelope, const std::string& clientID) {
                                   return handlers->handleControlRequest(envelope, clientID);
                               });
    }

    template <class Payload>
    std::optional<MessageEnvelope> route(Payload payload, const std::string& clientID = "client-1",
                                         const std::string& requestID = "request-1") {
        MessageEnvelope envelope;
        envelope.setRequestID(requestID);
        envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
        envelope.set(std::move(payload));
        return router.routeMessage(envelope, clientID);
    }

    // A signed-in session on a known device.
    void signIn(const std::string& clientID, const std::string& deviceID) {
        KnownDevice device;
        device.id = deviceID;
        device.identifier = deviceID;
        device.name = deviceID;
        devices->addDevice(device, std::nullopt);
        sessions->createSession(clientID, deviceID, deviceID);
    }

    std::chrono::steady_clock::time_point now =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    std::shared_ptr<ClientSessionManager> sessions = std::make_shared<ClientSessionManager>();
    std::shared_ptr<SettingsManager> settings = std::make_shared<SettingsManager>(defaults, keychain, defaults);
    std::shared_ptr<DevicesManager> devices = std::make_shared<DevicesManager>(defaults);
    std::shared_ptr<ServerMessageHandlers> handlers;
    MessageRouter router{"test"};
};

TEST_F(ServerMessageHandlersTest, ResponseEnvelopeCarriesANewIdentifierAndTheRequestsCorrelation) {
    MessageEnvelope request;
    request.setRequestID("abc");
    request.setPayload("left behind");
    pb::SeekResponse payload;
    payload.set_session_id("s");
    const MessageEnvelope first = ServerMessageHandlers::makeResponseEnvelope(request, payload);
    const MessageEnvelope second = ServerMessageHandlers::makeResponseEnvelope(request, payload);
    EXPECT_NE(first.requestID(), second.requestID());
    EXPECT_EQ(first.requestID().size(), 36u);
    EXPECT_EQ(first.correlationID(), "abc");
    EXPECT_EQ(first.messageType(), pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    EXPECT_TRUE(first.isEof());
    EXPECT_TRUE(first.payload().empty());
    EXPECT_EQ(first.seekResponse().session_id(), "s");
    EXPECT_EQ(ServerMessageHandlers::makeResponseEnvelope(MessageEnvelope(), payload).correlationID(), "");
}

TEST_F(ServerMessageHandlersTest, RetiredRequestsIgnoredKindsAndUnsupportedRequests) {
    pb::ResumePlaybackRequest resume;
    resume.set_session_id("s-1");
    const auto resumed = route(resume);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->resumePlaybackResponse().session_id(), "s-1");
    EXPECT_EQ(resumed->resumePlaybackResponse().error_message(),
              "Resume is no longer supported. Use StartPlaybackRequest with offset_seconds instead.");

    // Responses, stream data and notifications sent by a client get no answer.
    EXPECT_FALSE(route(pb::LoginResponse()));
    EXPECT_FALSE(route(pb::VideoFrameData()));
    EXPECT_FALSE(route(pb::ServerUpdateNotification()));

    // Requests without a handler in this build, including pause (served by the stop handler).
    for (const auto& [reply, name] :
         {std::pair{route(pb::PausePlaybackRequest()), "PausePlaybackRequest"},
          std::pair{route(pb::GetIPTVProvidersRequest()), "GetIPTVProvidersRequest"}}) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->errorCode(), RouterErrorCode::handlerFailed);
        EXPECT_EQ(reply->errorMessage(), std::string("Unsupported request: ") + name);
        EXPECT_EQ(reply->correlationID(), "request-1");
    }

    // The external-subtitle requests check the session first.
    const auto resolve = route(pb::ResolveExternalSubtitleRequest());
    ASSERT_TRUE(resolve);
    EXPECT_EQ(resolve->resolveExternalSubtitleResponse().error_message(), "Not authenticated");
}

TEST_F(ServerMessageHandlersTest, InboundLimitDropsTheOverflowButNeverALogin) {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(route(pb::SeekRequest(), "busy")) << i;
    EXPECT_FALSE(route(pb::SeekRequest(), "busy"));
    EXPECT_FALSE(route(pb::ResumePlaybackRequest(), "busy"));
    // Another client is not affected, and a login of the busy client is still answered.
    EXPECT_TRUE(route(pb::SeekRequest(), "calm"));
    const auto login = route(pb::LoginRequest(), "busy");
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->loginResponse().success());
}

TEST_F(ServerMessageHandlersTest, EnvelopeWithoutPayloadIsAnInvalidRequest) {
    MessageEnvelope envelope;
    envelope.setRequestID("r");
    envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
    const auto reply = router.routeMessage(envelope, "client-1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->errorCode(), RouterErrorCode::invalidRequest);
    EXPECT_EQ(reply->errorMessage(), "Message routing failed: No message in envelope");
}

TEST_F(ServerMessageHandlersTest, AdministratorChecksOfCancelAndStatusRequests) {
    signIn("admin-client", "admin-device");  // the first device becomes administrator
    signIn("user-client", "user-device");
    EXPECT_TRUE(handlers->isAdmin("admin-client"));
    EXPECT_FALSE(handlers->isAdmin("user-client"));
    EXPECT_FALSE(handlers->isAdmin("nobody"));
    EXPECT_FALSE(handlers->isAdminDevice("unknown-device"));

    EXPECT_EQ(route(pb::CancelLibraryCleanupScanRequest(), "user-client")->cancelLibraryCleanupScanResponse().error_message(),
              "Administrator access required");
    EXPECT_EQ(route(pb::CancelLibraryCleanupScanRequest(), "admin-client")->cancelLibraryCleanupScanResponse().error_message(),
              "Library maintenance is not available");
    EXPECT_EQ(route(pb::GetServerStreamingSessionsRequest(), "user-client")
                  ->getServerStreamingSessionsResponse()
                  .error_message(),
              "Administrator access required");
    // No status snapshot provider in this handler set.
    EXPECT_EQ(route(pb::GetServerConnectionsRequest(), "admin-client")->getServerConnectionsResponse().error_message(),
              "Server status is not available");
}

TEST_F(ServerMessageHandlersTest, LoginWithoutADataStoreRemovesTheSessionButKeepsTheDevice) {
    settings->password.set("pw");
    pb::LoginRequest login;
    login.set_password("pw");
    login.set_device_identifier("dev-1");
    login.set_device_name("Den TV");
    const auto reply = route(login, "client-9");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->loginResponse().success());
    EXPECT_EQ(reply->loginResponse().error_message(), "Failed to initialize profile for this device");
    EXPECT_FALSE(sessions->session("client-9"));
    ASSERT_EQ(devices->devices().size(), 1u);
    EXPECT_EQ(devices->devices()[0].name, "Den TV");
}

TEST(ServerMessageHandlersHelpers, PasswordComparison) {
    EXPECT_TRUE(ServerMessageHandlers::passwordsMatch("Secret", "Secret"));
    EXPECT_FALSE(ServerMessageHandlers::passwordsMatch("secret", "Secret"));
    EXPECT_FALSE(ServerMessageHandlers::passwordsMatch("Secret ", "Secret"));
    EXPECT_FALSE(ServerMessageHandlers::passwordsMatch("", "Secret"));
    // Composed and decomposed forms of the same text are equal.
    EXPECT_TRUE(ServerMessageHandlers::passwordsMatch("caf\xC3\xA9", "cafe\xCC\x81"));
}

TEST(ServerMessageHandlersHelpers, YearFromTitle) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"Batman Begins (2005)", 2005},
        {"(1999) and (2003)", 1999},
        {"Heat (1995) Director's Cut", 1995},
        {"Old (1899)", std::nullopt},
        {"Future (2100)", std::nullopt},
        {"No parentheses 2005", std::nullopt},
        {"Other digits (20\xD9\xA3\xD9\xA4)", std::nullopt},
    };
    for (const auto& [title, year] : cases) EXPECT_EQ(ServerMessageHandlers::yearFromTitle(title), year) << title;
}

TEST_F(ServerMessageHandlersTest, WatchStatsMarksAreGivenOnce) {
    EXPECT_TRUE(handlers->markWatchStatsRecorded("s-1"));
    EXPECT_FALSE(handlers->markWatchStatsRecorded("s-1"));
    EXPECT_TRUE(handlers->markWatchStatsRecorded("s-2"));
}

}  // namespace
}  // namespace quillmoor
