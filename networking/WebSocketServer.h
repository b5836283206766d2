#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "foundation/AppLogger.h"
#include "foundation/ServerConfiguration.h"
#include "networking/ClientConnection.h"
#include "networking/ClientConnectionDelegate.h"
#include "networking/WebSocketServerDelegate.h"
#include "networking/WebSocketServerState.h"
#include "protocol/MessageEnvelope.h"

namespace quillmoor {

class BonjourAdvertiser;
class RequestCorrelator;
class TLSConfigurationProvider;
class UserDefaults;

// Accepts the clients of the message protocol: a TLS WebSocket listener on the configured port on
// every interface (advertised over Bonjour as "_quillmoor._tcp") and, when enabled, a plain
// WebSocket listener on the plain port for loopback connections only. Each accepted connection is
// admitted or refused at TCP accept (100 clients in all, 5 per non-loopback address), registered
// under a new client identifier and started as a ClientConnection.
//
// Network I/O runs on the server's own io_context and thread pool; every connection on its own
// strand. Public operations are safe from any thread. The server is started once (a failed
// server is replaced by a new one). Destroy it from a thread that is not one of its I/O threads
// (never from inside a delegate call): the destructor stops everything and joins the threads.
class WebSocketServer : public ClientConnectionDelegate {
public:
    static constexpr std::size_t kMaxConnections = 100;
    static constexpr std::size_t kMaxConnectionsPerIP = 5;
    static constexpr std::string_view kServiceType = "_quillmoor._tcp";
    static constexpr std::string_view kServerUUIDKey = "com.obrik.Quillmoor.serverUUID";

    struct Options {
        ClientConnection::Options connection;
        // I/O threads: half the cores, at least 1 and at most 8.
        std::size_t threadCount = defaultThreadCount();
        // Where the TLS listener listens: every interface by default ("::", dual stack, falling
        // back to "0.0.0.0" where IPv6 is missing).
        std::string tlsBindAddress = "::";
        bool advertiseOverBonjour = true;
        // Settings store for the server identifier and name; the standard one when null.
        UserDefaults* userDefaults = nullptr;
    };

    // One entry of clientEndpoints().
    struct ClientEndpoint {
        std::string clientID;
        std::string endpoint;  // remote host and port joined by ":"
        bool isTLS = false;
    };

    enum class Admission { admitted, maxConnectionsReached, perIPLimitReached };

    // `tlsProvider` must outlive the server; `correlator` may be null.
    WebSocketServer(TLSConfigurationProvider& tlsProvider, ServerConfiguration configuration,
                    std::shared_ptr<RequestCorrelator> correlator);
    WebSocketServer(TLSConfigurationProvider& tlsProvider, ServerConfiguration configuration,
                    std::shared_ptr<RequestCorrelator> correlator, Options options);
    ~WebSocketServer() override;

    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // The delegate is held weakly.
    void setDelegate(std::weak_ptr<WebSocketServerDelegate> delegate);
    WebSocketServerState state() const;

    // Starts the TLS listener (with Bonjour), then the plain listener when enabled. Throws
    // WebSocketServerError: serverAlreadyRunning unless stopped, serverStartFailed on failure.
    void start();
    // Closes every client with a close message (code 1000), waiting up to a second for the closing
    // handshakes, and stops both listeners.
    void stop();

    // Sends one envelope to a registered client and waits until it was written. Throws
    // ClientTransportError::clientNotFound for an unknown identifier, else what
    // ClientConnection::send throws.
    void send(const MessageEnvelope& envelope, const std::string& clientID);
    // The same without waiting: `completion` runs on the client's connection once the envelope
    // was written or failed. Throws ClientTransportError::clientNotFound for an unknown identifier.
    void sendAsync(const MessageEnvelope& envelope, const std::string& clientID,
                   ClientConnection::SendCompletion completion);
    // Sends a close message to a registered client; it stays registered until its connection ends.
    void disconnectClient(const std::string& clientID);

    // The registered connection of a client (for stream sends, its address and its send timing).
    std::shared_ptr<ClientConnection> connection(const std::string& clientID) const;
    std::vector<ClientEndpoint> clientEndpoints() const;
    std::size_t tlsClientCount() const;
    std::size_t plainClientCount() const;
    // Ports the listeners are bound to (useful with port 0); absent when not listening.
    std::optional<uint16_t> runningPort() const;
    std::optional<uint16_t> runningPlainPort() const;

    // Admission of a new connection from `address` (absent when not an IP endpoint), given the
    // remote addresses of the registered clients.
    static Admission checkAdmission(const std::vector<std::optional<std::string>>& registeredAddresses,
                                    const std::optional<std::string>& address);
    static bool isLoopbackAddress(std::string_view address);
    // min(8, cores / 2), at least 1.
    static std::size_t defaultThreadCount();
    // The host name advertised in the TXT record: trimmed; none when empty or containing a space;
    // unchanged when it contains a dot; else with ".local" appended.
    static std::optional<std::string> advertisedHostName(std::string_view hostName);
    // The persistent server identifier under "com.obrik.Quillmoor.serverUUID", made and stored
    // (uppercase UUID) when absent or empty.
    static std::string serverIdentifier(UserDefaults& userDefaults);
    // The server's display name: the custom server name, else the host name, else "Quillmoor Server".
    static std::string currentServerName(const UserDefaults& userDefaults);

    // ClientConnectionDelegate (called by the connections).
    void connectionDidReceiveMessage(ClientConnection& connection, const MessageEnvelope& envelope,
                                     std::shared_ptr<void> token) override;
    void connectionDidChangeState(ClientConnection& connection, const ClientConnectionState& state) override;

private:
    using tcp = boost::asio::ip::tcp;
    struct Listener;

    UserDefaults& userDefaults() const;
    void setState(WebSocketServerState state);
    void notifyDelegateOfState();
    std::shared_ptr<WebSocketServerDelegate> delegate() const;
    void startTLSListener();
    void startPlainListener();
    void startBonjour(uint16_t port);
    std::shared_ptr<Listener> openListener(const std::string& address, uint16_t port, bool isTLS,
                                           std::shared_ptr<boost::asio::ssl::context> tls);
    void accept(const std::shared_ptr<Listener>& listener);
    void handleNewConnection(tcp::socket socket, const Listener& listener);
    void removeClient(const std::string& clientID);
    void closeListeners();
    void shutDownThreads();

    TLSConfigurationProvider& tlsProvider_;
    const ServerConfiguration configuration_;
    const std::shared_ptr<RequestCorrelator> correlator_;
    const Options options_;
    AppLogger logger_{"WebSocketServer"};

    std::shared_ptr<boost::asio::io_context> ioContext_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;
    std::vector<std::jthread> threads_;
    // I/O threads whose run() has not returned yet.
    struct RunningThreads {
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t count = 0;
    };
    std::shared_ptr<RunningThreads> running_ = std::make_shared<RunningThreads>();

    mutable std::mutex lock_;
    WebSocketServerState state_;
    std::weak_ptr<WebSocketServerDelegate> delegate_;
    std::map<std::string, std::shared_ptr<ClientConnection>> clients_;
    // Every connection made, so that the destructor can end those still running.
    std::vector<std::weak_ptr<ClientConnection>> allConnections_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Listener> plainListener_;
    std::optional<uint16_t> runningPort_;
    std::optional<uint16_t> runningPlainPort_;
    std::unique_ptr<BonjourAdvertiser> bonjour_;
};

}  // namespace quillmoor
