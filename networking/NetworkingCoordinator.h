#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "foundation/AppLogger.h"
#include "foundation/Observable.h"
#include "foundation/ServerConfiguration.h"
#include "networking/CoordinatedListener.h"
#include "networking/CoordinatorState.h"
#include "networking/MessageRouter.h"
#include "networking/WebSocketServer.h"
#include "networking/WebSocketServerDelegate.h"
#include "protocol/MessageEnvelope.h"

namespace quillmoor {

class CertificateGenerator;
class ClientSessionManager;
class KeychainHelper;
class KeychainManager;
class PerClientRateLimiter;
class PollClientTransport;
class RequestCorrelator;
class TLSConfigurationProvider;
class UserDefaults;

// One entry of the list of connected WebSocket clients.
struct ClientConnectionInfo {
    std::string clientID;
    // "host:port", or the tailnet address of a client that came in through a remote-access bridge.
    std::optional<std::string> remoteEndpoint;
    bool isRemote = false;
    bool isTLS = false;

    bool operator==(const ClientConnectionInfo&) const = default;
};

// Owns every listener the clients talk to and the traffic between them and the request handlers.
// It starts the WebSocket server (and the listeners added with addListener) in a retry loop with
// exponential back-off, publishes its state, routes every received envelope through its message
// router on a worker pool and sends the reply back over the connection it came on, lets the rest
// of the server send to a client by identifier, and cleans up after a client that left.
//
// Create with create(); every public operation is safe from any thread. Start and stop run one
// at a time; everything else runs concurrently with them.
class NetworkingCoordinator : public WebSocketServerDelegate,
                              public std::enable_shared_from_this<NetworkingCoordinator> {
  public:
    static constexpr uint16_t kDefaultPort = ServerConfiguration::kDefaultPort;
    static constexpr double kMaximumRetryDelay = 30;

    struct Options {
        // Settings read at each start attempt; the standard store when null.
        UserDefaults* userDefaults = nullptr;
        // Holds the TLS identity; the shared secrets store when null.
        KeychainHelper* keychain = nullptr;
        // Passed to every WebSocket server the coordinator creates.
        WebSocketServer::Options webSocketServer;
        // Threads that run request handlers and client clean-up.
        std::size_t workerThreadCount = 16;
    };

    // Stops the sessions of a client that left (playback) or cancels its transfers and returns how
    // many there were (source-file streams).
    using ClientPlaybackStopper = std::function<void(const std::string& clientID)>;
    using ClientStreamCanceller = std::function<std::size_t(const std::string& clientID)>;
    // Removes a playback session by its identifier.
    using PlaybackSessionRemover = std::function<void(const std::string& sessionID)>;
    // The tailnet address of the peer that a remote-access bridge accepted, by the local port of
    // the bridge's loopback connection; none when unknown.
    using TailnetPeerLookup = std::function<std::optional<std::string>(uint16_t localPort)>;

    static std::shared_ptr<NetworkingCoordinator> create();
    static std::shared_ptr<NetworkingCoordinator> create(Options options);
    // Cancels the retry loop, stops the WebSocket server and waits for running handlers.
    ~NetworkingCoordinator() override;

    NetworkingCoordinator(const NetworkingCoordinator&) = delete;
    NetworkingCoordinator& operator=(const NetworkingCoordinator&) = delete;

    // --- State -------------------------------------------------------------------------------

    CoordinatorState currentState() const { return state_.get(); }
    // Subscribers hear every change of the state (not repeats of an equal state).
    Observable<CoordinatorState>& state() { return state_; }
    // The port of the last successful WebSocket start; never cleared.
    std::optional<uint16_t> runningServerPort() const;
    // The port the plain listener of the running server listens on, when it runs.
    std::optional<uint16_t> runningPlainPort() const;

    // --- Collaborators, set during start-up ----------------------------------------------------

    void setClientSessionManager(std::shared_ptr<ClientSessionManager> manager);
    void setInboundRateLimiter(std::shared_ptr<PerClientRateLimiter> limiter);
    void setClientPlaybackStopper(ClientPlaybackStopper stopper);
    void setClientStreamCanceller(ClientStreamCanceller canceller);
    void setPlaybackSessionRemover(PlaybackSessionRemover remover);
    void setTailnetPeerLookup(TailnetPeerLookup lookup);
    // A listener started after the WebSocket server in every attempt, in the order added.
    void addListener(std::shared_ptr<CoordinatedListener> listener);
    // The long-poll transport asked for clients the WebSocket server does not know; held weakly.
    void setPollTransport(std::weak_ptr<PollClientTransport> transport);
    // A poll client's session ended: its playback and transfers are released as for a WebSocket
    // client that left.
    void pollClientDidDisconnect(const std::string& clientID);

    // --- Start and stop --------------------------------------------------------------------------

    // Starts the servers in a retry loop and returns at once. Without a port, the stored
    // "com.obrik.Quillmoor.serverPort" (default 18080). A failed attempt is retried after 1, 2, 4,
    // 8, 16 and then every 30 seconds, without limit, until one succeeds or the loop is cancelled
    // by the next call, cancelRetry() or stopServer().
    void startServerWithRetry(std::optional<uint16_t> port = std::nullopt);
    void cancelRetry();
    // One start attempt: stops the running listeners, makes sure the TLS identity exists, starts
    // a new WebSocket server, then the added listeners. Throws NetworkingCoordinatorError.
    void startServer(std::optional<uint16_t> port = std::nullopt);
    // Cancels the retry loop, stops the listeners that stay up across attempts, then the WebSocket
    // server (closing every client with code 1000), then the others.
    void stopServer();

    // The user-facing text of a start failure description.
    static std::string userFacingStartFailureMessage(const std::string& description);
    // Seconds before retry attempt `attempt` + 1 after attempt `attempt` failed: 1, 2, 4, 8, 16, 30...
    static double retryDelay(int attempt);

    // --- Traffic ---------------------------------------------------------------------------------

    // Registers the handler of a message type in the coordinator's router. The request handlers
    // register their control-request dispatcher for MESSAGE_TYPE_CONTROL_REQUEST.
    void registerServerHandler(pb::MessageType type, MessageRouter::Handler handler);
    MessageRouter& router() { return *router_; }
    // The server's TLS identity, shared by every TLS listener.
    TLSConfigurationProvider& tlsProvider() { return *tlsProvider_; }
    // The correlator of requests the server sends to clients; the connections hand it every
    // control response they receive.
    RequestCorrelator& correlator() { return *correlator_; }

    // Delivers the envelope to a client and waits until it was written. Throws
    // ClientTransportError::clientNotFound when no transport knows the client,
    // NetworkingCoordinatorError::serverNotStarted when no transport runs, and the connection's
    // own WebSocketServerError on a failed write.
    void send(const MessageEnvelope& envelope, const std::string& clientID);
    // The same without waiting: `completion` gets null once the envelope was written, else the
    // error (the errors send() throws). It runs on the client's connection or, for a client no
    // transport knows, on the calling thread before this returns; it must not block. Sends
    // started one after the other from one thread reach the client in that order.
    void sendAsync(const MessageEnvelope& envelope, const std::string& clientID,
                   std::function<void(std::exception_ptr)> completion);
    // Where request handlers may run work that must not hold up the caller (the worker pool).
    boost::asio::thread_pool::executor_type workerExecutor() { return workers_.get_executor(); }
    std::vector<ClientConnectionInfo> connectedClients() const;
    // The running WebSocket server; none before the listeners started.
    std::shared_ptr<WebSocketServer> server() const { return currentServer(); }
    std::size_t connectedClientCount() const;
    // The client's remote address (the tailnet peer's for a remote-access client), or none.
    std::optional<std::string> clientIPAddress(const std::string& clientID) const;
    // The local address the client connected to, or none.
    std::optional<std::string> localIPAddress(const std::string& clientID) const;
    // Releases the playback session of a native playback start response that never reached its
    // client.
    void cleanupUndeliveredNativePlaybackStartResponse(const MessageEnvelope& envelope,
                                                       const std::string& clientID,
                                                       const std::string& sendError);

    // WebSocketServerDelegate.
    void serverDidChangeState(WebSocketServer& server, const WebSocketServerState& state) override;
    void serverDidAcceptConnection(WebSocketServer& server,
                                   const std::shared_ptr<ClientConnection>& connection) override;
    void serverClientDidDisconnect(WebSocketServer& server, const std::string& clientID) override;
    void serverDidReceiveMessage(WebSocketServer& server, const MessageEnvelope& envelope,
                                 const std::string& clientID, std::shared_ptr<void> token) override;

  private:
    struct RetryLoop {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    explicit NetworkingCoordinator(Options options);

    UserDefaults& userDefaults() const;
    void updateState(CoordinatorState state);
    void publishClientCount();
    void runRetryLoop(std::stop_token stop, uint16_t port);
    // One start attempt; the caller holds startMutex_.
    void startServerLocked(std::optional<uint16_t> port);
    void ensureCertificateInitialized();
    void stopExistingListenersForRestart();
    void startListeners(const ServerConfiguration& configuration);
    std::shared_ptr<WebSocketServer> currentServer() const;
    // The current server when it is `server`, else null (a server being replaced or stopped).
    std::shared_ptr<WebSocketServer> currentServerIf(const WebSocketServer& server) const;
    std::shared_ptr<PollClientTransport> pollTransport() const;
    // The tailnet peer of a loopback endpoint "127.0.0.1:<port>", when remote access knows it.
    std::optional<std::string> tailnetPeer(const std::string& endpoint) const;
    // Routing of one envelope and sending of its reply, started on the worker pool. The request
    // token is held until the reply was written.
    void routeAndReply(const MessageEnvelope& envelope, const std::string& clientID,
                       const std::weak_ptr<WebSocketServer>& server, std::shared_ptr<void> token);
    // A reply that could not be delivered: logged, and its playback session released.
    void replyFailed(const MessageEnvelope& request, const MessageEnvelope& reply,
                     const std::string& clientID, const std::string& error);
    void cleanUpAfterClient(const std::string& clientID);

    const Options options_;
    AppLogger logger_{"NetworkingCoordinator"};
    std::unique_ptr<KeychainManager> keychainManager_;
    std::unique_ptr<CertificateGenerator> certificateGenerator_;
    std::unique_ptr<TLSConfigurationProvider> tlsProvider_;
    const std::shared_ptr<MessageRouter> router_;
    const std::shared_ptr<RequestCorrelator> correlator_;
    Observable<CoordinatorState> state_;

    // Start attempts and stops, one at a time.
    std::mutex startMutex_;
    bool certificateInitialized_ = false;  // under startMutex_

    // Everything below is under mutex_.
    mutable std::mutex mutex_;
    std::shared_ptr<WebSocketServer> server_;
    std::optional<uint16_t> runningServerPort_;
    std::vector<std::shared_ptr<CoordinatedListener>> listeners_;
    std::vector<std::shared_ptr<CoordinatedListener>> startedListeners_;
    std::shared_ptr<ClientSessionManager> clientSessionManager_;
    std::shared_ptr<PerClientRateLimiter> inboundRateLimiter_;
    ClientPlaybackStopper playbackStopper_;
    ClientStreamCanceller streamCanceller_;
    PlaybackSessionRemover playbackSessionRemover_;
    TailnetPeerLookup tailnetPeerLookup_;
    std::weak_ptr<PollClientTransport> pollTransport_;
    std::optional<RetryLoop> retryLoop_;
    std::vector<RetryLoop> cancelledRetryLoops_;

    // Declared last: destroyed (joined) first, while the members its tasks use still exist.
    boost::asio::thread_pool workers_;
};

}  // namespace quillmoor
