#include "networking/NetworkingCoordinator.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/KeychainHelper.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/ClientTransportError.h"
#include "networking/NetworkingCoordinatorError.h"
#include "networking/PerClientRateLimiter.h"
#include "networking/RequestCorrelator.h"
#include "protocol/MessageSerializer.h"
#include "support/TestDirectories.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Polls `condition` until it holds or the time is up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

uint16_t freeLoopbackPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

MessageEnvelope controlRequest(const std::string& requestID) {
    MessageEnvelope envelope;
    envelope.setRequestID(requestID);
    envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
    return envelope;
}

// A coordinator with its own settings and secrets, listening on loopback ports only.
class CoordinatorFixture : public ::testing::Test {
protected:
    CoordinatorFixture() : defaults_(folder_.path() / "settings.json"), keychain_(folder_.path() / "secrets") {
        defaults_.set(ServerConfiguration::kPlainWSPortKey, freeLoopbackPort());
        defaults_.set(ServerConfiguration::kHLSEnabledKey, false);
        NetworkingCoordinator::Options options;
        options.userDefaults = &defaults_;
        options.keychain = &keychain_;
        options.webSocketServer.tlsBindAddress = "127.0.0.1";
        options.webSocketServer.advertiseOverBonjour = false;
        options.webSocketServer.userDefaults = &defaults_;
        options.workerThreadCount = 4;
        coordinator_ = NetworkingCoordinator::create(options);
    }

    ~CoordinatorFixture() override {
        if (coordinator_) coordinator_->stopServer();
    }

    void startAndWait() {
        coordinator_->startServerWithRetry(0);
        ASSERT_TRUE(eventually([&] {
            return coordinator_->currentState().kind == CoordinatorState::Kind::serverRunning &&
                   coordinator_->runningPlainPort().has_value();
        }, 20000ms)) << coordinator_->currentState().description();
    }

    // Answers every control request with its own request identifier and the client identifier
    // in the error text.
    void registerEchoHandler() {
        coordinator_->registerServerHandler(
            pb::MESSAGE_TYPE_CONTROL_REQUEST, [](const MessageEnvelope& request, const std::string& clientID) {
                MessageEnvelope reply;
                reply.setCorrelationID(request.requestID());
                reply.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
                reply.setErrorMessage("echo " + clientID);
                return std::optional<MessageEnvelope>(reply);
            });
    }

    // One request answered by the echo handler: the client's connection is registered and ready
    // for the server's own sends after it.
    static void roundTrip(test::TestWebSocketClient& client) {
        client.sendEnvelope(controlRequest("hello"));
        ASSERT_EQ(client.readEnvelope().correlationID(), "hello");
    }

    test::TemporaryFolder folder_;
    UserDefaults defaults_;
    KeychainHelper keychain_;
    std::shared_ptr<NetworkingCoordinator> coordinator_;
};

TEST_F(CoordinatorFixture, RegisteredHandlerAnswersOverTLSAndPlain) {
    registerEchoHandler();
    startAndWait();
    ASSERT_TRUE(coordinator_->runningServerPort());

    test::TestWebSocketClient tlsClient(*coordinator_->runningServerPort(), true);
    test::TestWebSocketClient plainClient(*coordinator_->runningPlainPort(), false);
    ASSERT_TRUE(eventually([&] { return coordinator_->connectedClientCount() == 2; }));
    EXPECT_TRUE(eventually([&] { return coordinator_->currentState() == CoordinatorState::serverRunning(2); }));

    const auto clients = coordinator_->connectedClients();
    ASSERT_EQ(clients.size(), 2u);
    for (const auto& client : clients) {
        EXPECT_FALSE(client.isRemote);
        ASSERT_TRUE(client.remoteEndpoint);
        EXPECT_TRUE(client.remoteEndpoint->starts_with("127.0.0.1:")) << *client.remoteEndpoint;
        EXPECT_EQ(coordinator_->clientIPAddress(client.clientID), std::optional<std::string>("127.0.0.1"));
        EXPECT_EQ(coordinator_->localIPAddress(client.clientID), std::optional<std::string>("127.0.0.1"));
    }

    for (auto* client : {&tlsClient, &plainClient}) {
        client->sendEnvelope(controlRequest("request-1"));
        const MessageEnvelope reply = client->readEnvelope();
        EXPECT_EQ(reply.correlationID(), "request-1");
        EXPECT_TRUE(reply.errorMessage().starts_with("echo ")) << reply.errorMessage();
    }
    const auto tlsEntry = std::find_if(clients.begin(), clients.end(), [](const auto& c) { return c.isTLS; });
    ASSERT_NE(tlsEntry, clients.end());

    // A handler failure reaches the client as the router's error response.
    coordinator_->registerServerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST,
                                        [](const MessageEnvelope&, const std::string&) -> std::optional<MessageEnvelope> {
                                            throw std::runtime_error("handler broke");
                                        });
    tlsClient.sendEnvelope(controlRequest("request-2"));
    const MessageEnvelope failure = tlsClient.readEnvelope();
    EXPECT_EQ(failure.correlationID(), "request-2");
    EXPECT_EQ(failure.errorMessage(), "handler broke");
    EXPECT_EQ(failure.errorCode(), 1);
}

TEST_F(CoordinatorFixture, DisconnectRemovesTheClientsSessionAndBucket) {
    auto sessions = std::make_shared<ClientSessionManager>();
    auto limiter = std::make_shared<PerClientRateLimiter>(100, 200, 300);
    std::mutex mutex;
    std::vector<std::string> stoppedPlayback;
    coordinator_->setClientSessionManager(sessions);
    coordinator_->setInboundRateLimiter(limiter);
    coordinator_->setClientPlaybackStopper([&](const std::string& clientID) {
        std::lock_guard lock(mutex);
        stoppedPlayback.push_back(clientID);
    });
    // Signing in: the handler creates the session of the client that asked.
    coordinator_->registerServerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST,
                                        [&](const MessageEnvelope& request, const std::string& clientID) {
                                            limiter->tryConsume(clientID);
                                            sessions->createSession(clientID, "device-1", "Test Device");
                                            MessageEnvelope reply;
                                            reply.setCorrelationID(request.requestID());
                                            reply.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
                                            return std::optional<MessageEnvelope>(reply);
                                        });
    startAndWait();

    auto client = std::make_unique<test::TestWebSocketClient>(*coordinator_->runningPlainPort(), false);
    client->sendEnvelope(controlRequest("login"));
    EXPECT_EQ(client->readEnvelope().correlationID(), "login");
    const auto clientIDs = sessions->clientIDs("device-1");
    ASSERT_EQ(clientIDs.size(), 1u);
    const std::string clientID = clientIDs.front();
    EXPECT_TRUE(limiter->hasEntry(clientID));

    client->close();
    client.reset();
    EXPECT_TRUE(eventually([&] { return !sessions->session(clientID).has_value(); }));
    EXPECT_TRUE(eventually([&] { return !limiter->hasEntry(clientID); }));
    EXPECT_TRUE(eventually([&] { return coordinator_->currentState() == CoordinatorState::serverRunning(0); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(stoppedPlayback, std::vector<std::string>{clientID});
}

TEST_F(CoordinatorFixture, ClientAnswerToAServerRequestReachesTheCorrelatorOnce) {
    registerEchoHandler();
    startAndWait();
    test::TestWebSocketClient client(*coordinator_->runningServerPort(), true);
    ASSERT_NO_FATAL_FAILURE(roundTrip(client));
    ASSERT_EQ(coordinator_->connectedClients().size(), 1u);
    const std::string clientID = coordinator_->connectedClients().front().clientID;

    std::atomic<int> ordinaryAnswers{0};
    std::atomic<int> streamChunks{0};
    coordinator_->correlator().registerRequest("server-request", [&](const MessageEnvelope&) { ++ordinaryAnswers; });
    coordinator_->correlator().registerStreamingRequest("server-stream", [&](const MessageEnvelope&) { ++streamChunks; });

    MessageEnvelope request = controlRequest("server-request");
    coordinator_->send(request, clientID);
    EXPECT_EQ(client.readEnvelope().requestID(), "server-request");

    for (const auto& [correlationID, isEof] : std::vector<std::pair<std::string, bool>>{
             {"server-request", false}, {"server-stream", false}, {"server-stream", true}}) {
        MessageEnvelope answer;
        answer.setCorrelationID(correlationID);
        answer.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
        answer.setIsEof(isEof);
        client.sendEnvelope(answer);
    }
    // Envelopes of one client are handled in order: once this request is answered, the answers
    // before it have been handled.
    client.sendEnvelope(controlRequest("after"));
    EXPECT_EQ(client.readEnvelope().correlationID(), "after");

    EXPECT_EQ(ordinaryAnswers.load(), 1);
    EXPECT_EQ(streamChunks.load(), 2);
    const auto counts = coordinator_->correlator().diagnosticCounts();
    EXPECT_EQ(counts.droppedResponseCount, 0u);
    EXPECT_EQ(counts.droppedStreamingChunkCount, 0u);
    // The control responses got no reply of their own.
    EXPECT_EQ(client.read(300ms).kind, test::TestWebSocketClient::Frame::Kind::timedOut);
}

TEST_F(CoordinatorFixture, SendingReportsUnknownClientsAndAStoppedServer) {
    EXPECT_THROW(
        {
            try {
                coordinator_->send(controlRequest("x"), "nobody");
            } catch (const NetworkingCoordinatorError& error) {
                EXPECT_EQ(error.kind(), NetworkingCoordinatorError::Kind::serverNotStarted);
                EXPECT_STREQ(error.what(), "Server is not started");
                throw;
            }
        },
        NetworkingCoordinatorError);
    startAndWait();
    EXPECT_THROW(coordinator_->send(controlRequest("x"), "nobody"), ClientTransportError);
    EXPECT_FALSE(coordinator_->clientIPAddress("nobody").has_value());

    coordinator_->stopServer();
    EXPECT_THROW(coordinator_->send(controlRequest("x"), "nobody"), NetworkingCoordinatorError);
    EXPECT_TRUE(eventually([&] { return coordinator_->currentState() == CoordinatorState::idle(); }));
}

TEST_F(CoordinatorFixture, RemoteAccessClientsAreListedWithTheirTailnetPeer) {
    registerEchoHandler();
    startAndWait();
    test::TestWebSocketClient client(*coordinator_->runningPlainPort(), false);
    ASSERT_NO_FATAL_FAILURE(roundTrip(client));
    const auto plain = coordinator_->connectedClients();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain.front().isRemote);
    const std::string endpoint = *plain.front().remoteEndpoint;
    const auto localPort = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));

    // The bridge's loopback connection of this port belongs to a tailnet peer.
    coordinator_->setTailnetPeerLookup([localPort](uint16_t port) -> std::optional<std::string> {
        if (port == localPort) return "100.64.0.7";
        return std::nullopt;
    });
    const auto remote = coordinator_->connectedClients();
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_TRUE(remote.front().isRemote);
    EXPECT_FALSE(remote.front().isTLS);
    EXPECT_EQ(remote.front().remoteEndpoint, std::optional<std::string>("100.64.0.7"));
    EXPECT_EQ(coordinator_->clientIPAddress(remote.front().clientID), std::optional<std::string>("100.64.0.7"));

    coordinator_->setTailnetPeerLookup([](uint16_t) { return std::optional<std::string>(); });
    EXPECT_EQ(coordinator_->connectedClients(), plain);
    EXPECT_EQ(coordinator_->clientIPAddress(plain.front().clientID), std::optional<std::string>("127.0.0.1"));
}

TEST_F(CoordinatorFixture, UndeliveredNativePlaybackStartReleasesOnlyARealSession) {
    std::vector<std::string> removed;
    coordinator_->setPlaybackSessionRemover([&](const std::string& sessionID) { removed.push_back(sessionID); });
    const auto response = [](const std::string& sessionID, const std::string& error) {
        MessageEnvelope envelope;
        envelope.modifyStartNativePlaybackResponse([&](pb::StartNativePlaybackResponse& message) {
            message.set_session_id(sessionID);
            message.set_error_message(error);
        });
        return envelope;
    };
    coordinator_->cleanupUndeliveredNativePlaybackStartResponse(response("session-1", "No such file"), "c", "gone");
    coordinator_->cleanupUndeliveredNativePlaybackStartResponse(response(" \n\t", ""), "c", "gone");
    coordinator_->cleanupUndeliveredNativePlaybackStartResponse(controlRequest("other"), "c", "gone");
    EXPECT_TRUE(removed.empty());
    coordinator_->cleanupUndeliveredNativePlaybackStartResponse(response("  session-2\n", ""), "c", "gone");
    EXPECT_EQ(removed, std::vector<std::string>{"session-2"});
}

TEST_F(CoordinatorFixture, RetriesUntilThePortIsFree) {
    asio::io_context io;
    auto blocker = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t port = blocker->local_endpoint().port();

    coordinator_->startServerWithRetry(port);
    ASSERT_TRUE(eventually([&] { return coordinator_->currentState().kind == CoordinatorState::Kind::serverFailed; },
                           20000ms));
    EXPECT_EQ(coordinator_->currentState().description(),
              "Server Failed: Port already in use. Another application may be using this port.");
    EXPECT_FALSE(coordinator_->runningServerPort().has_value());

    blocker.reset();  // the next attempt, a second later, finds the port free
    ASSERT_TRUE(eventually([&] { return coordinator_->currentState().kind == CoordinatorState::Kind::serverRunning; },
                           5000ms));
    EXPECT_EQ(coordinator_->runningServerPort(), std::optional<uint16_t>(port));
}

// A listener that records what the coordinator does with it.
struct RecordingListener : CoordinatedListener {
    RecordingListener(std::string name, bool persistent, bool fails) : name(std::move(name)), persistent(persistent), fails(fails) {}
    std::string listenerName() const override { return name; }
    bool isEnabled(const ServerConfiguration& configuration) const override { return name != "HLS" || configuration.hlsEnabled; }
    uint16_t start(const ServerConfiguration&) override {
        ++starts;
        if (fails) throw std::runtime_error("no usable port");
        return 1;
    }
    void stop() override { ++stops; }
    bool stopsBeforeRestart() const override { return !persistent; }

    std::string name;
    bool persistent;
    bool fails;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

TEST_F(CoordinatorFixture, AddedListenersStartAfterTheWebSocketServerAndStopAsTheyAsk) {
    auto hls = std::make_shared<RecordingListener>("HLS", false, false);  // disabled in the settings
    auto restartable = std::make_shared<RecordingListener>("long poll", false, false);
    auto failing = std::make_shared<RecordingListener>("broken", false, true);
    auto persistent = std::make_shared<RecordingListener>("native media", true, false);
    for (const auto& listener : {hls, restartable, failing, persistent}) coordinator_->addListener(listener);

    coordinator_->startServer(0);  // a failing listener does not fail the attempt
    EXPECT_EQ(coordinator_->currentState().kind, CoordinatorState::Kind::serverRunning);
    EXPECT_EQ(hls->starts.load(), 0);
    EXPECT_EQ(restartable->starts.load(), 1);
    EXPECT_EQ(failing->starts.load(), 1);
    EXPECT_EQ(persistent->starts.load(), 1);

    coordinator_->startServer(0);  // a restart stops the restartable one first; the persistent one only restarts
    EXPECT_EQ(restartable->stops.load(), 1);
    EXPECT_EQ(restartable->starts.load(), 2);
    EXPECT_EQ(failing->stops.load(), 0);
    EXPECT_EQ(persistent->stops.load(), 0);
    EXPECT_EQ(persistent->starts.load(), 2);

    coordinator_->stopServer();
    EXPECT_EQ(persistent->stops.load(), 1);
    EXPECT_EQ(restartable->stops.load(), 2);
}

TEST(NetworkingCoordinator, StartFailureTextsAndRetryDelays) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"bind: Address already in use", "Port already in use. Another application may be using this port."},
        {"EADDRINUSE", "Port already in use. Another application may be using this port."},
        {"Permission denied", "Network permission denied. Please check System Preferences."},
        {"network down", "Network is unavailable. Please check your connection."},
        {"ECONNREFUSED", "Connection refused. The server may not be running."},
        {"Operation not permitted", "Server failed to start: Operation not permitted"},
    };
    for (const auto& [description, expected] : cases) {
        EXPECT_EQ(NetworkingCoordinator::userFacingStartFailureMessage(description), expected) << description;
    }
    std::vector<double> delays;
    for (int attempt = 1; attempt <= 8; ++attempt) delays.push_back(NetworkingCoordinator::retryDelay(attempt));
    EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 30, 30, 30}));

    EXPECT_EQ(CoordinatorState::idle().description(), "Idle");
    EXPECT_EQ(CoordinatorState::serverStarting().description(), "Server Starting");
    EXPECT_EQ(CoordinatorState::serverRunning(3).description(), "Server Running (3 clients)");
    EXPECT_EQ(CoordinatorState::serverFailed("x").description(), "Server Failed: x");
    EXPECT_NE(CoordinatorState::serverRunning(1), CoordinatorState::serverRunning(2));
}

}  // namespace
}  // namespace quillmoor
