#pragma once

// A running WebSocketServer for tests: a TLS identity and settings in a temporary data folder,
// both listeners on ephemeral ports (TLS on 127.0.0.1), short connection timings, and a delegate
// that records what the server reports.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CertificateGenerator.h"
#include "foundation/KeychainHelper.h"
#include "foundation/KeychainManager.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/TLSConfigurationProvider.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientConnection.h"
#include "networking/RequestCorrelator.h"
#include "networking/WebSocketServer.h"
#include "networking/WebSocketServerDelegate.h"
#include "support/TestDirectories.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor::test {

using namespace std::chrono_literals;

// Records the server's reports; waits for them with a time limit.
class RecordingServerDelegate : public WebSocketServerDelegate {
public:
    struct Message {
        std::string clientID;
        MessageEnvelope envelope;
    };

    // Runs for every received envelope, on the connection's thread.
    std::function<void(WebSocketServer&, const MessageEnvelope&, const std::string&)> onMessage;

    void serverDidChangeState(WebSocketServer&, const WebSocketServerState& state) override {
        std::lock_guard guard(mutex_);
        states.push_back(state.kind);
        changed_.notify_all();
    }
    void serverDidAcceptConnection(WebSocketServer&, const std::shared_ptr<ClientConnection>& connection) override {
        std::lock_guard guard(mutex_);
        accepted.push_back(connection);
        changed_.notify_all();
    }
    void serverClientDidDisconnect(WebSocketServer&, const std::string& clientID) override {
        std::lock_guard guard(mutex_);
        disconnected.push_back(clientID);
        changed_.notify_all();
    }
    void serverDidReceiveMessage(WebSocketServer& server, const MessageEnvelope& envelope,
                                 const std::string& clientID, std::shared_ptr<void> token) override {
        if (onMessage) onMessage(server, envelope, clientID);
        std::lock_guard guard(mutex_);
        if (holdRequestTokens) heldTokens.push_back(std::move(token));
        messages.push_back({clientID, envelope});
        changed_.notify_all();
    }

    // Waits until `condition` (checked under the lock) holds.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, timeout, condition);
    }
    template <class T>
    T read(const std::function<T()>& reader) {
        std::lock_guard guard(mutex_);
        return reader();
    }

    std::vector<WebSocketServerState::Kind> states;
    std::vector<std::shared_ptr<ClientConnection>> accepted;
    std::vector<std::string> disconnected;
    std::vector<Message> messages;
    // When set, every request stays in flight until the test clears `heldTokens`.
    bool holdRequestTokens = false;
    std::vector<std::shared_ptr<void>> heldTokens;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The TLS identity is made once for the test program.
class TestTLSIdentity {
public:
    static TestTLSIdentity& shared() {
        static TestTLSIdentity identity;
        return identity;
    }
    TLSConfigurationProvider& provider() { return provider_; }

private:
    TestTLSIdentity() = default;
    TemporaryFolder folder_;
    KeychainHelper keychain_{folder_.path() / "secrets"};
    KeychainManager manager_{keychain_};
    CertificateGenerator generator_{keychain_};
    TLSConfigurationProvider provider_{manager_, generator_};
};

// Short timings so that deadlines and liveness run out quickly.
inline ClientConnection::Options fastConnectionOptions() {
    ClientConnection::Options options;
    options.handshakeDeadline = 400ms;
    options.pingInterval = 50ms;
    options.livenessCheckInterval = 100ms;
    options.livenessTimeout = 400ms;
    return options;
}

class WebSocketTestServer {
public:
    explicit WebSocketTestServer(ClientConnection::Options connectionOptions = fastConnectionOptions(),
                                 bool plainEnabled = true, bool advertise = false)
        : defaults_(directories_.root() / "settings.json"), correlator_(std::make_shared<RequestCorrelator>()) {
        ServerConfiguration configuration(uint16_t{0}, defaults_);
        configuration.port = 0;
        configuration.plainWSEnabled = plainEnabled;
        configuration.plainPort = 0;
        WebSocketServer::Options options;
        options.connection = connectionOptions;
        options.threadCount = 4;
        options.tlsBindAddress = "::";
        options.advertiseOverBonjour = advertise;
        options.userDefaults = &defaults_;
        server_ = std::make_unique<WebSocketServer>(TestTLSIdentity::shared().provider(), configuration, correlator_,
                                                    options);
        delegate_ = std::make_shared<RecordingServerDelegate>();
        server_->setDelegate(delegate_);
    }

    void start() { server_->start(); }

    WebSocketServer& server() { return *server_; }
    RecordingServerDelegate& delegate() { return *delegate_; }
    RequestCorrelator& correlator() { return *correlator_; }
    UserDefaults& defaults() { return defaults_; }
    uint16_t tlsPort() { return server_->runningPort().value(); }
    uint16_t plainPort() { return server_->runningPlainPort().value(); }
    uint16_t port(bool tls) { return tls ? tlsPort() : plainPort(); }

    // Waits until `count` clients are registered.
    bool waitForClientCount(std::size_t count, std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (server_->tlsClientCount() + server_->plainClientCount() == count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The only connection the server accepted so far.
    std::shared_ptr<ClientConnection> lastAccepted() {
        delegate_->waitUntil([&] { return !delegate_->accepted.empty(); });
        return delegate_->read<std::shared_ptr<ClientConnection>>([&] { return delegate_->accepted.back(); });
    }

    // Waits until the last accepted connection is ready.
    std::shared_ptr<ClientConnection> readyConnection() {
        auto connection = lastAccepted();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (connection->state().kind != ClientConnectionState::Kind::ready &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        return connection;
    }

private:
    ScopedTestDirectories directories_;
    UserDefaults defaults_;
    std::shared_ptr<RequestCorrelator> correlator_;
    std::shared_ptr<RecordingServerDelegate> delegate_;
    std::unique_ptr<WebSocketServer> server_;
};

inline MessageEnvelope makeEnvelope(const std::string& requestID, pb::MessageType type = pb::MESSAGE_TYPE_CONTROL_REQUEST,
                                    std::string payload = {}) {
    MessageEnvelope envelope;
    envelope.setRequestID(requestID);
    envelope.setMessageType(type);
    envelope.setPayload(std::move(payload));
    return envelope;
}

}  // namespace quillmoor::test
