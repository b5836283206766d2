#include "networking/NetworkingCoordinator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>

#include "foundation/CertificateGenerator.h"
#include "foundation/DecimalText.h"
#include "foundation/KeychainHelper.h"
#include "foundation/KeychainManager.h"
#include "foundation/TLSConfigurationProvider.h"
#include "foundation/UserDefaults.h"
#include "networking/NetworkingCoordinatorError.h"
#include "networking/RequestCorrelator.h"

namespace quillmoor {

namespace {

// "%.1f" whatever the process locale.
std::string oneDecimal(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

std::string lowercasedASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// Waits `seconds` on the steady clock; false when the stop token ended the wait.
bool sleepUnlessStopped(double seconds, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; }) &&
           !stop.stop_requested();
}

}  // namespace

std::shared_ptr<NetworkingCoordinator> NetworkingCoordinator::create() { return create(Options{}); }

std::shared_ptr<NetworkingCoordinator> NetworkingCoordinator::create(Options options) {
    return std::shared_ptr<NetworkingCoordinator>(new NetworkingCoordinator(std::move(options)));
}

NetworkingCoordinator::NetworkingCoordinator(Options options)
    : options_(std::move(options)),
      router_(std::make_shared<MessageRouter>("Server")),
      correlator_(std::make_shared<RequestCorrelator>(RequestCorrelator::Configuration{30})),
      state_(CoordinatorState::idle()),
      workers_(std::max<std::size_t>(1, options_.workerThreadCount)) {
    KeychainHelper& keychain = options_.keychain ? *options_.keychain : KeychainHelper::shared();
    keychainManager_ = std::make_unique<KeychainManager>(keychain);
    certificateGenerator_ = std::make_unique<CertificateGenerator>(keychain);
    tlsProvider_ = std::make_unique<TLSConfigurationProvider>(*keychainManager_, *certificateGenerator_);
}

NetworkingCoordinator::~NetworkingCoordinator() {
    std::vector<RetryLoop> loops;
    {
        std::lock_guard lock(mutex_);
        if (retryLoop_) loops.push_back(std::move(*retryLoop_));
        retryLoop_.reset();
        for (auto& loop : cancelledRetryLoops_) loops.push_back(std::move(loop));
        cancelledRetryLoops_.clear();
    }
    for (auto& loop : loops) {
        loop.thread.request_stop();
        if (loop.thread.joinable()) loop.thread.join();
    }
    // Routing and clean-up tasks use this object: let them finish while it is whole.
    workers_.join();
}

UserDefaults& NetworkingCoordinator::userDefaults() const {
    return options_.userDefaults ? *options_.userDefaults : UserDefaults::standard();
}

std::optional<uint16_t> NetworkingCoordinator::runningServerPort() const {
    std::lock_guard lock(mutex_);
    return runningServerPort_;
}

std::optional<uint16_t> NetworkingCoordinator::runningPlainPort() const {
    const auto server = currentServer();
    return server ? server->runningPlainPort() : std::nullopt;
}

std::shared_ptr<WebSocketServer> NetworkingCoordinator::currentServer() const {
    std::lock_guard lock(mutex_);
    return server_;
}

std::shared_ptr<WebSocketServer> NetworkingCoordinator::currentServerIf(const WebSocketServer& server) const {
    std::lock_guard lock(mutex_);
    return server_.get() == &server ? server_ : nullptr;
}

// --- Collaborators ---------------------------------------------------------------------------------

void NetworkingCoordinator::setClientSessionManager(std::shared_ptr<ClientSessionManager> manager) {
    std::lock_guard lock(mutex_);
    clientSessionManager_ = std::move(manager);
}

void NetworkingCoordinator::setInboundRateLimiter(std::shared_ptr<PerClientRateLimiter> limiter) {
    {
        std::lock_guard lock(mutex_);
        inboundRateLimiter_ = std::move(limiter);
    }
    logger_.info("Inbound rate limiter registered with NetworkingCoordinator");
}

void NetworkingCoordinator::setClientPlaybackStopper(ClientPlaybackStopper stopper) {
    std::lock_guard lock(mutex_);
    playbackStopper_ = std::move(stopper);
}

void NetworkingCoordinator::setClientStreamCanceller(ClientStreamCanceller canceller) {
    std::lock_guard lock(mutex_);
    streamCanceller_ = std::move(canceller);
}

void NetworkingCoordinator::setPlaybackSessionRemover(PlaybackSessionRemover remover) {
    std::lock_guard lock(mutex_);
    playbackSessionRemover_ = std::move(remover);
}

void NetworkingCoordinator::setTailnetPeerLookup(TailnetPeerLookup lookup) {
    std::lock_guard lock(mutex_);
    tailnetPeerLookup_ = std::move(lookup);
}

void NetworkingCoordinator::addListener(std::shared_ptr<CoordinatedListener> listener) {
    if (!listener) return;
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

// --- State -----------------------------------------------------------------------------------------

void NetworkingCoordinator::updateState(CoordinatorState state) {
    const std::string description = state.description();
    state_.set(std::move(state));
    logger_.info("Coordinator state changed to: " + description);
}

void NetworkingCoordinator::publishClientCount() {
    updateState(CoordinatorState::serverRunning(static_cast<int>(connectedClientCount())));
}

std::string NetworkingCoordinator::userFacingStartFailureMessage(const std::string& description) {
    const std::string lower = lowercasedASCII(description);
    const auto contains = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (contains("address already in use") || contains("eaddrinuse")) {
        return "Port already in use. Another application may be using this port.";
    }
    if (contains("permission denied") || contains("eperm")) {
        return "Network permission denied. Please check System Preferences.";
    }
    if (contains("network down") || contains("enetdown")) {
        return "Network is unavailable. Please check your connection.";
    }
    if (contains("connection refused") || contains("econnrefused")) {
        return "Connection refused. The server may not be running.";
    }
    return "Server failed to start: " + description;
}

double NetworkingCoordinator::retryDelay(int attempt) {
    if (attempt >= 6) return kMaximumRetryDelay;
    return std::min(kMaximumRetryDelay, std::pow(2.0, std::max(0, attempt - 1)));
}

// --- Start with retry --------------------------------------------------------------------------------

void NetworkingCoordinator::cancelRetry() {
    logger_.info("Cancelling server retry");
    std::lock_guard lock(mutex_);
    // Loops that ended are joined now; a loop still inside an attempt finishes it and is joined
    // later (here or at destruction), so that no caller waits for an attempt.
    std::erase_if(cancelledRetryLoops_, [](RetryLoop& loop) {
        if (!loop.finished->load()) return false;
        loop.thread.join();
        return true;
    });
    if (!retryLoop_) return;
    retryLoop_->thread.request_stop();
    cancelledRetryLoops_.push_back(std::move(*retryLoop_));
    retryLoop_.reset();
}

void NetworkingCoordinator::startServerWithRetry(std::optional<uint16_t> port) {
    cancelRetry();
    const uint16_t chosen =
        port ? *port : ServerConfiguration::readPort(userDefaults(), ServerConfiguration::kServerPortKey, kDefaultPort);
    logger_.info("Starting server with retry on port " + decimalText(chosen));

    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    if (retryLoop_) {
        // Another call started a loop in between: that one gives way to this one.
        retryLoop_->thread.request_stop();
        cancelledRetryLoops_.push_back(std::move(*retryLoop_));
    }
    // The loop refers to this object; the destructor stops and joins it before anything goes.
    retryLoop_ = RetryLoop{std::jthread([this, chosen, finished](std::stop_token stop) {
                               runRetryLoop(stop, chosen);
                               finished->store(true);
                           }),
                           finished};
}

void NetworkingCoordinator::runRetryLoop(std::stop_token stop, uint16_t port) {
    for (int attempt = 1;; ++attempt) {
        {
            std::unique_lock lock(startMutex_);
            // Checked under the start lock, so that no attempt begins after a stop.
            if (stop.stop_requested()) {
                logger_.info("Retry loop ended due to cancellation");
                return;
            }
            try {
                startServerLocked(port);
                logger_.info("Server started successfully after " + decimalText(attempt) + " attempt(s)");
                return;
            } catch (const std::exception& error) {
                logger_.warning("Server start failed (attempt " + decimalText(attempt) + "): " + error.what());
            }
        }
        if (stop.stop_requested()) {
            logger_.info("Retry cancelled during start attempt");
            return;
        }
        const double delay = retryDelay(attempt);
        logger_.info("Retrying in " + oneDecimal(delay) + " seconds...");
        if (!sleepUnlessStopped(delay, stop)) {
            logger_.info("Retry sleep cancelled");
            return;
        }
    }
}

// --- One start attempt -----------------------------------------------------------------------------

void NetworkingCoordinator::startServer(std::optional<uint16_t> port) {
    std::lock_guard lock(startMutex_);
    startServerLocked(port);
}

void NetworkingCoordinator::startServerLocked(std::optional<uint16_t> port) {
    logger_.info("Starting WebSocket server");
    updateState(CoordinatorState::serverStarting());
    stopExistingListenersForRestart();
    ensureCertificateInitialized();

    const ServerConfiguration configuration(port.value_or(kDefaultPort), userDefaults());
    auto server =
        std::make_shared<WebSocketServer>(*tlsProvider_, configuration, correlator_, options_.webSocketServer);
    server->setDelegate(weak_from_this());
    try {
        server->start();
    } catch (const std::exception& error) {
        const std::string description = error.what();
        logger_.error("Failed to start server: " + description);
        updateState(CoordinatorState::serverFailed(userFacingStartFailureMessage(description)));
        throw NetworkingCoordinatorError::serverStartFailed(description);
    }

    const uint16_t boundPort = server->runningPort().value_or(configuration.port);
    const auto clients = server->tlsClientCount() + server->plainClientCount();
    {
        std::lock_guard lock(mutex_);
        server_ = server;
        runningServerPort_ = boundPort;
    }
    updateState(CoordinatorState::serverRunning(static_cast<int>(clients)));
    logger_.info("WebSocket server started on port " + decimalText(boundPort));
    startListeners(configuration);
}

void NetworkingCoordinator::ensureCertificateInitialized() {
    if (certificateInitialized_) {
        logger_.debug("Certificate already initialized");
        return;
    }
    logger_.info("Initializing TLS certificate");
    try {
        tlsProvider_->ensureCertificateExists();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to initialize certificate: ") + error.what());
        throw NetworkingCoordinatorError::certificateInitializationFailed(error.what());
    }
    certificateInitialized_ = true;
    logger_.info("TLS certificate initialized successfully");
}

void NetworkingCoordinator::stopExistingListenersForRestart() {
    std::shared_ptr<WebSocketServer> server;
    std::vector<std::shared_ptr<CoordinatedListener>> stopping;
    {
        std::lock_guard lock(mutex_);
        server = std::move(server_);
        server_.reset();
        std::erase_if(startedListeners_, [&](const auto& listener) {
            if (!listener->stopsBeforeRestart()) return false;
            stopping.push_back(listener);
            return true;
        });
    }
    if (server) {
        logger_.info("Stopping existing WebSocket server before restart");
        server->stop();
    }
    for (const auto& listener : stopping) listener->stop();
}

void NetworkingCoordinator::startListeners(const ServerConfiguration& configuration) {
    std::vector<std::shared_ptr<CoordinatedListener>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) {
        if (!listener->isEnabled(configuration)) continue;
        try {
            const uint16_t port = listener->start(configuration);
            logger_.info(listener->startedLogLine(port));
            std::lock_guard lock(mutex_);
            if (std::find(startedListeners_.begin(), startedListeners_.end(), listener) == startedListeners_.end()) {
                startedListeners_.push_back(listener);
            }
        } catch (const std::exception& error) {
            logger_.error("Failed to start " + listener->listenerName() + ": " + error.what());
        }
    }
}

void NetworkingCoordinator::stopServer() {
    cancelRetry();
    std::lock_guard startLock(startMutex_);
    std::shared_ptr<WebSocketServer> server;
    std::vector<std::shared_ptr<CoordinatedListener>> persistent;
    std::vector<std::shared_ptr<CoordinatedListener>> others;
    {
        std::lock_guard lock(mutex_);
        server = std::move(server_);
        server_.reset();
        for (const auto& listener : startedListeners_) {
            (listener->stopsBeforeRestart() ? others : persistent).push_back(listener);
        }
        startedListeners_.clear();
    }
    for (const auto& listener : persistent) listener->stop();
    if (server) server->stop();
    for (const auto& listener : others) listener->stop();
}

// --- WebSocket server state ----------------------------------------------------------------------------

void NetworkingCoordinator::serverDidChangeState(WebSocketServer& server, const WebSocketServerState& state) {
    switch (state.kind) {
        case WebSocketServerState::Kind::stopped:
            updateState(CoordinatorState::idle());
            break;
        case WebSocketServerState::Kind::starting:
            updateState(CoordinatorState::serverStarting());
            break;
        case WebSocketServerState::Kind::running:
            // A new server reports running from inside start(), before it is the coordinator's
            // server; the attempt publishes the running state itself once the server and its port
            // are recorded, so that an observer of the state finds them.
            if (currentServerIf(server)) publishClientCount();
            break;
        case WebSocketServerState::Kind::failed:
            updateState(CoordinatorState::serverFailed(userFacingStartFailureMessage(state.errorDescription)));
            break;
    }
}

}  // namespace quillmoor
