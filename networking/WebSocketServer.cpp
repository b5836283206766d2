#include "networking/WebSocketServer.h"

#include <unistd.h>

#include <limits.h>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "foundation/CustomServerName.h"
#include "foundation/TLSConfigurationProvider.h"
#include "foundation/UserDefaults.h"
#include "foundation/WebSocketListenerParameters.h"
#include "foundation/WhitespaceTrimming.h"
#include "networking/BonjourAdvertiser.h"
#include "networking/ClientTransportError.h"
#include "networking/OwnedThreads.h"
#include "networking/RequestCorrelator.h"
#include "networking/WebSocketServerError.h"
#include "networking/WebSocketTransport.h"

namespace quillmoor {
namespace {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

std::string firstEight(const std::string& text) { return text.substr(0, 8); }

std::string newUppercaseUUID() {
    std::string text = boost::uuids::to_string(boost::uuids::random_generator()());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// How long the destructor lets connections finish before it stops the I/O threads.
constexpr std::chrono::seconds kShutdownGrace{2};
// How long stop() waits for the close messages to be written.
constexpr std::chrono::seconds kCloseMessageGrace{1};

}  // namespace

struct WebSocketServer::Listener {
    Listener(asio::io_context& context, bool isTLS, std::shared_ptr<asio::ssl::context> tls)
        : acceptor(asio::make_strand(context)), isTLS(isTLS), tls(std::move(tls)) {}

    tcp::acceptor acceptor;
    const bool isTLS;
    const std::shared_ptr<asio::ssl::context> tls;
    WebSocketListenerParameters parameters;
};

WebSocketServer::WebSocketServer(TLSConfigurationProvider& tlsProvider, ServerConfiguration configuration,
                                 std::shared_ptr<RequestCorrelator> correlator)
    : WebSocketServer(tlsProvider, configuration, std::move(correlator), Options{}) {}

WebSocketServer::WebSocketServer(TLSConfigurationProvider& tlsProvider, ServerConfiguration configuration,
                                 std::shared_ptr<RequestCorrelator> correlator, Options options)
    : tlsProvider_(tlsProvider),
      configuration_(configuration),
      correlator_(std::move(correlator)),
      options_(std::move(options)),
      ioContext_(std::make_shared<asio::io_context>(static_cast<int>(std::max<std::size_t>(options_.threadCount, 1)))) {
    workGuard_.emplace(asio::make_work_guard(*ioContext_));
    running_->count = std::max<std::size_t>(options_.threadCount, 1);
    for (std::size_t index = 0; index < std::max<std::size_t>(options_.threadCount, 1); ++index) {
        // The thread holds its context and a logger of its own, so it needs nothing of the server.
        threads_.emplace_back([context = ioContext_, logger = logger_, running = running_] {
            for (;;) {
                try {
                    context->run();
                    break;
                } catch (const std::exception& error) {
                    logger.error(std::string("Unexpected error on a network thread: ") + error.what());
                }
            }
            std::lock_guard guard(running->mutex);
            --running->count;
            running->finished.notify_all();
        });
    }
}

WebSocketServer::~WebSocketServer() {
    {
        std::lock_guard guard(lock_);
        delegate_.reset();
    }
    closeListeners();
    std::vector<std::shared_ptr<ClientConnection>> alive;
    {
        std::lock_guard guard(lock_);
        clients_.clear();
        for (auto& weak : allConnections_) {
            if (auto connection = weak.lock()) alive.push_back(std::move(connection));
        }
        allConnections_.clear();
    }
    for (auto& connection : alive) connection->cancel();
    alive.clear();
    shutDownThreads();
}

void WebSocketServer::shutDownThreads() {
    workGuard_.reset();
    {
        // The threads return once the last connection has ended, or are stopped after the grace.
        // A thread destroying the server is one that has not returned.
        const std::size_t self =
            std::any_of(threads_.begin(), threads_.end(),
                        [](const auto& thread) { return thread.get_id() == std::this_thread::get_id(); })
                ? 1
                : 0;
        std::unique_lock wait(running_->mutex);
        running_->finished.wait_for(wait, kShutdownGrace, [&] { return running_->count <= self; });
    }
    ioContext_->stop();
    for (auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            logger_.fault("WebSocketServer destroyed on one of its own network threads");
            keepThreadUntilExit(std::move(thread));
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

// MARK: - State and delegate

void WebSocketServer::setDelegate(std::weak_ptr<WebSocketServerDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<WebSocketServerDelegate> WebSocketServer::delegate() const {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

WebSocketServerState WebSocketServer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

void WebSocketServer::setState(WebSocketServerState state) {
    std::lock_guard guard(lock_);
    state_ = std::move(state);
}

void WebSocketServer::notifyDelegateOfState() {
    if (auto target = delegate()) target->serverDidChangeState(*this, state());
}

UserDefaults& WebSocketServer::userDefaults() const {
    return options_.userDefaults ? *options_.userDefaults : UserDefaults::standard();
}

// MARK: - Start and stop

void WebSocketServer::start() {
    {
        std::lock_guard guard(lock_);
        if (state_.kind != WebSocketServerState::Kind::stopped) throw WebSocketServerError::serverAlreadyRunning();
        state_ = WebSocketServerState::starting();
    }
    logger_.info("Starting WebSocket server on port " + std::to_string(configuration_.port));
    notifyDelegateOfState();
    try {
        startTLSListener();
    } catch (const std::exception& error) {
        const std::string description = error.what();
        logger_.error("Failed to start server: " + description);
        {
            std::lock_guard guard(lock_);
            if (listener_) {
                boost::system::error_code ignored;
                listener_->acceptor.close(ignored);
                listener_.reset();
            }
            runningPort_.reset();
            state_ = WebSocketServerState::failed(description);
        }
        notifyDelegateOfState();
        throw WebSocketServerError::serverStartFailed(description);
    }
    logger_.info("WebSocket server started successfully with Bonjour advertisement and signaling QoS");
    if (configuration_.plainWSEnabled) startPlainListener();
}

std::shared_ptr<WebSocketServer::Listener> WebSocketServer::openListener(const std::string& address, uint16_t port,
                                                                         bool isTLS,
                                                                         std::shared_ptr<asio::ssl::context> tls) {
    auto listener = std::make_shared<Listener>(*ioContext_, isTLS, std::move(tls));
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    listener->acceptor.open(endpoint.protocol());
    listener->acceptor.set_option(asio::socket_base::reuse_address(true));
    if (endpoint.address().is_v6()) listener->acceptor.set_option(asio::ip::v6_only(false));
    listener->acceptor.bind(endpoint);
    listener->acceptor.listen(asio::socket_base::max_listen_connections);
    return listener;
}

void WebSocketServer::startTLSListener() {
    WebSocketListenerParameters parameters = tlsProvider_.createTLSWebSocketParameters();
    std::shared_ptr<Listener> listener;
    try {
        listener = openListener(options_.tlsBindAddress, configuration_.port, true, parameters.tls);
    } catch (const boost::system::system_error& error) {
        // A host without IPv6 listens on every IPv4 interface instead.
        if (options_.tlsBindAddress != "::" || error.code() != asio::error::address_family_not_supported) throw;
        listener = openListener("0.0.0.0", configuration_.port, true, parameters.tls);
    }
    listener->parameters = parameters;
    const uint16_t port = listener->acceptor.local_endpoint().port();
    {
        std::lock_guard guard(lock_);
        listener_ = listener;
        runningPort_ = port;
    }
    if (options_.advertiseOverBonjour) startBonjour(port);
    accept(listener);
    logger_.info("TLS listener ready on port " + std::to_string(port));
    setState(WebSocketServerState::running());
    notifyDelegateOfState();
}

void WebSocketServer::startBonjour(uint16_t port) {
    UserDefaults& defaults = userDefaults();
    const std::string identifier = serverIdentifier(defaults);
    const std::string name = currentServerName(defaults);
    const std::optional<std::string> host = advertisedHostName(hostName());

    BonjourAdvertiser::Service service;
    service.name = name;
    service.type = std::string(kServiceType);
    service.port = port;
    service.txt = {{"serverID", identifier}, {"serverName", name}, {"serverPort", std::to_string(port)}};
    if (host) service.txt.emplace_back("serverHostname", *host);

    logger_.info("Configured Bonjour service: " + std::string(kServiceType) + " on port " + std::to_string(port));
    logger_.info("Server UUID: " + identifier);
    logger_.info("Server Name: " + name);
    if (host) logger_.info("Server Hostname: " + *host);

    auto advertiser = std::make_unique<BonjourAdvertiser>();
    advertiser->start(std::move(service));
    std::lock_guard guard(lock_);
    bonjour_ = std::move(advertiser);
}

void WebSocketServer::startPlainListener() {
    logger_.info("Starting plain WS listener on port " + std::to_string(configuration_.plainPort));
    WebSocketListenerParameters parameters = TLSConfigurationProvider::createPlainWebSocketParameters();
    std::shared_ptr<Listener> listener;
    try {
        // Loopback only: the plain listener never sees another host.
        listener = openListener("127.0.0.1", configuration_.plainPort, false, nullptr);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to start plain WS listener: ") + error.what());
        return;
    }
    listener->parameters = parameters;
    const uint16_t port = listener->acceptor.local_endpoint().port();
    {
        std::lock_guard guard(lock_);
        plainListener_ = listener;
        runningPlainPort_ = port;
    }
    accept(listener);
    logger_.info("Plain WS listener started on port " + std::to_string(port));
    logger_.info("Plain WS listener ready on port " + std::to_string(port));
}

void WebSocketServer::closeListeners() {
    std::shared_ptr<Listener> tls;
    std::shared_ptr<Listener> plain;
    std::unique_ptr<BonjourAdvertiser> bonjour;
    {
        std::lock_guard guard(lock_);
        tls = std::move(listener_);
        plain = std::move(plainListener_);
        bonjour = std::move(bonjour_);
        runningPort_.reset();
        runningPlainPort_.reset();
    }
    // The acceptors are closed on their own strands, where their accepts run.
    for (auto& listener : {tls, plain}) {
        if (!listener) continue;
        asio::post(listener->acceptor.get_executor(), [listener] {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
        });
    }
    if (tls) logger_.info("TLS listener cancelled");
    if (plain) logger_.info("Plain WS listener cancelled");
    bonjour.reset();
}

void WebSocketServer::stop() {
    logger_.info("Stopping WebSocket server");
    std::vector<std::shared_ptr<ClientConnection>> connections;
    {
        std::lock_guard guard(lock_);
        for (auto& [identifier, connection] : clients_) connections.push_back(connection);
    }
    // Every client gets a close message; stop() goes on once they were written (or failed), or
    // after a short grace for clients that do not take them.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t remaining = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->remaining = connections.size();
    for (auto& connection : connections) {
        connection->sendCloseFrame([pending] {
            std::lock_guard guard(pending->mutex);
            if (--pending->remaining == 0) pending->done.notify_all();
        });
    }
    {
        std::unique_lock wait(pending->mutex);
        pending->done.wait_for(wait, kCloseMessageGrace, [&] { return pending->remaining == 0; });
    }
    {
        std::lock_guard guard(lock_);
        clients_.clear();
    }
    closeListeners();
    setState(WebSocketServerState::stopped());
    notifyDelegateOfState();
    logger_.info("WebSocket server stopped, Bonjour advertisement cancelled");
}

// MARK: - Accepting and admission

void WebSocketServer::accept(const std::shared_ptr<Listener>& listener) {
    auto socket = std::make_shared<tcp::socket>(asio::make_strand(*ioContext_));
    listener->acceptor.async_accept(*socket, [this, listener, socket](boost::system::error_code error) {
        if (error == asio::error::operation_aborted || !listener->acceptor.is_open()) return;
        if (error) {
            logger_.warning("Accept failed: " + error.message());
        } else {
            handleNewConnection(std::move(*socket), *listener);
        }
        accept(listener);
    });
}

WebSocketServer::Admission WebSocketServer::checkAdmission(
    const std::vector<std::optional<std::string>>& registeredAddresses, const std::optional<std::string>& address) {
    if (registeredAddresses.size() >= kMaxConnections) return Admission::maxConnectionsReached;
    if (address && !isLoopbackAddress(*address)) {
        const auto sameAddress = std::count(registeredAddresses.begin(), registeredAddresses.end(), address);
        if (static_cast<std::size_t>(sameAddress) >= kMaxConnectionsPerIP) return Admission::perIPLimitReached;
    }
    return Admission::admitted;
}

std::size_t WebSocketServer::defaultThreadCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
}

bool WebSocketServer::isLoopbackAddress(std::string_view address) {
    const std::string_view host = address.substr(0, address.find('%'));
    return host == "::1" || host == "0:0:0:0:0:0:0:1" || host.starts_with("127.");
}

void WebSocketServer::handleNewConnection(tcp::socket socket, const Listener& listener) {
    boost::system::error_code endpointError;
    const tcp::endpoint remote = socket.remote_endpoint(endpointError);
    const std::optional<std::string> address =
        endpointError ? std::nullopt : std::optional<std::string>(ClientConnection::addressText(remote.address()));

    std::shared_ptr<ClientConnection> connection;
    Admission admission;
    {
        // Admission and registration in one step, so concurrent accepts are counted correctly.
        std::lock_guard guard(lock_);
        std::vector<std::optional<std::string>> registered;
        registered.reserve(clients_.size());
        for (const auto& [identifier, client] : clients_) registered.push_back(client->remoteIP());
        admission = checkAdmission(registered, address);
        if (admission == Admission::admitted) {
            const std::string identifier = newUppercaseUUID();
            if (auto error = listener.parameters.applyTo(socket)) {
                logger_.debug("Could not set socket options: " + error.message());
            }
            // The loopback plain listener is for native clients on this machine; a web page (any
            // browser request carries an Origin header) must not reach the server through it.
            auto transport =
                WebSocketTransport::make(std::move(socket), listener.tls, ioContext_, !listener.isTLS);
            connection = ClientConnection::create(identifier, std::move(transport), correlator_, this, address,
                                                  options_.connection);
            clients_[identifier] = connection;
            allConnections_.push_back(connection);
            std::erase_if(allConnections_, [](const auto& weak) { return weak.expired(); });
        }
    }
    if (admission == Admission::maxConnectionsReached) {
        logger_.warning("Rejecting connection: max connections (" + std::to_string(kMaxConnections) + ") reached");
    } else if (admission == Admission::perIPLimitReached) {
        logger_.warning("Rejecting connection from " + *address + ": per-IP limit (" +
                        std::to_string(kMaxConnectionsPerIP) + ") reached");
    }
    if (!connection) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    logger_.info(std::string("New ") + (listener.isTLS ? "TLS" : "plain") +
                 " control connection from client: " + firstEight(connection->identifier()));
    connection->start();
    if (auto target = delegate()) target->serverDidAcceptConnection(*this, connection);
}

void WebSocketServer::removeClient(const std::string& clientID) {
    std::size_t remaining = 0;
    {
        std::lock_guard guard(lock_);
        clients_.erase(clientID);
        remaining = clients_.size();
    }
    logger_.info("Client disconnected: " + firstEight(clientID) + ", active clients: " + std::to_string(remaining));
}

// MARK: - Clients

void WebSocketServer::send(const MessageEnvelope& envelope, const std::string& clientID) {
    std::shared_ptr<ClientConnection> target;
    std::string available;
    {
        std::lock_guard guard(lock_);
        auto found = clients_.find(clientID);
        if (found != clients_.end()) {
            target = found->second;
        } else {
            for (const auto& [identifier, connection] : clients_) {
                available += (available.empty() ? "\"" : ", \"") + identifier + "\"";
            }
        }
    }
    if (!target) {
        logger_.info("Could not find clientId = " + clientID + "; available clientIds = [" + available + "]");
        throw ClientTransportError::clientNotFound(clientID);
    }
    target->send(envelope);
}

void WebSocketServer::sendAsync(const MessageEnvelope& envelope, const std::string& clientID,
                                ClientConnection::SendCompletion completion) {
    auto target = connection(clientID);
    if (!target) {
        logger_.info("Could not find clientId = " + clientID);
        throw ClientTransportError::clientNotFound(clientID);
    }
    target->sendAsync(envelope, std::move(completion));
}

void WebSocketServer::disconnectClient(const std::string& clientID) {
    auto target = connection(clientID);
    if (!target) return;
    logger_.info("Force-disconnecting client " + firstEight(clientID) + " (device removed)");
    target->sendCloseFrame();
}

std::shared_ptr<ClientConnection> WebSocketServer::connection(const std::string& clientID) const {
    std::lock_guard guard(lock_);
    auto found = clients_.find(clientID);
    return found == clients_.end() ? nullptr : found->second;
}

std::vector<WebSocketServer::ClientEndpoint> WebSocketServer::clientEndpoints() const {
    std::vector<ClientEndpoint> endpoints;
    std::lock_guard guard(lock_);
    for (const auto& [identifier, connection] : clients_) {
        endpoints.push_back({identifier, connection->remoteEndpointDescription(), connection->isTLS()});
    }
    return endpoints;
}

std::size_t WebSocketServer::tlsClientCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(clients_.begin(), clients_.end(), [](const auto& entry) { return entry.second->isTLS(); }));
}

std::size_t WebSocketServer::plainClientCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(clients_.begin(), clients_.end(), [](const auto& entry) { return !entry.second->isTLS(); }));
}

std::optional<uint16_t> WebSocketServer::runningPort() const {
    std::lock_guard guard(lock_);
    return runningPort_;
}

std::optional<uint16_t> WebSocketServer::runningPlainPort() const {
    std::lock_guard guard(lock_);
    return runningPlainPort_;
}

// MARK: - Connection delegate

void WebSocketServer::connectionDidReceiveMessage(ClientConnection& connection,
                                                  const MessageEnvelope& envelope,
                                                  std::shared_ptr<void> token) {
    if (auto target = delegate()) {
        target->serverDidReceiveMessage(*this, envelope, connection.identifier(), std::move(token));
    }
}

void WebSocketServer::connectionDidChangeState(ClientConnection& connection, const ClientConnectionState& state) {
    if (!state.isEnded()) return;
    removeClient(connection.identifier());
    if (auto target = delegate()) target->serverClientDidDisconnect(*this, connection.identifier());
}

// MARK: - Advertised identity

std::optional<std::string> WebSocketServer::advertisedHostName(std::string_view name) {
    std::string trimmed = trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty() || trimmed.find(' ') != std::string::npos) return std::nullopt;
    if (trimmed.find('.') != std::string::npos) return trimmed;
    return trimmed + ".local";
}

std::string WebSocketServer::serverIdentifier(UserDefaults& userDefaults) {
    if (auto stored = userDefaults.stringForKey(kServerUUIDKey); stored && !stored->empty()) return *stored;
    std::string identifier = newUppercaseUUID();
    userDefaults.set(kServerUUIDKey, identifier);
    return identifier;
}

std::string WebSocketServer::currentServerName(const UserDefaults& userDefaults) {
    if (std::string custom = storedCustomServerName(userDefaults); !custom.empty()) return custom;
    if (std::string host = trimmingWhitespaceAndNewlines(hostName()); !host.empty()) return host;
    return "Quillmoor Server";
}

}  // namespace quillmoor
