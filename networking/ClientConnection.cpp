#include "networking/ClientConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <random>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/error.hpp>

#include "networking/RequestCorrelator.h"
#include "networking/WebSocketServerError.h"
#include "protocol/MessageSerializerError.h"

namespace quillmoor {
namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

std::int64_t monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string firstEight(const std::string& text) { return text.substr(0, 8); }

// "15" for 15 seconds, "0.4" for 400 milliseconds.
std::string seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(duration).count());
    return text;
}

// Smallest and largest piece of a message read at once.
constexpr std::size_t kMinimumReadChunk = 64 * 1024;
constexpr std::size_t kMaximumReadChunk = 4 * 1024 * 1024;

}  // namespace

std::shared_ptr<ClientConnection> ClientConnection::create(std::string identifier,
                                                           std::unique_ptr<WebSocketTransport> transport,
                                                           std::shared_ptr<RequestCorrelator> correlator,
                                                           ClientConnectionDelegate* delegate,
                                                           std::optional<std::string> remoteIP, Options options) {
    return std::shared_ptr<ClientConnection>(new ClientConnection(std::move(identifier), std::move(transport),
                                                                  std::move(correlator), delegate,
                                                                  std::move(remoteIP), options));
}

std::shared_ptr<ClientConnection> ClientConnection::create(std::string identifier,
                                                           std::unique_ptr<WebSocketTransport> transport,
                                                           std::shared_ptr<RequestCorrelator> correlator,
                                                           ClientConnectionDelegate* delegate,
                                                           std::optional<std::string> remoteIP) {
    return create(std::move(identifier), std::move(transport), std::move(correlator), delegate, std::move(remoteIP),
                  Options{});
}

ClientConnection::ClientConnection(std::string identifier, std::unique_ptr<WebSocketTransport> transport,
                                   std::shared_ptr<RequestCorrelator> correlator,
                                   ClientConnectionDelegate* delegate, std::optional<std::string> remoteIP,
                                   Options options)
    : identifier_(std::move(identifier)),
      isTLS_(transport->isTLS()),
      remoteIP_(std::move(remoteIP)),
      options_(options),
      transport_(std::move(transport)),
      strand_(transport_->executor()),
      correlator_(std::move(correlator)),
      delegate_(delegate),
      logger_(std::string(AppLogger::kSubsystem), "ClientConnection[" + firstEight(identifier_) + "]"),
      handshakeDeadlineTimer_(strand_),
      livenessTimer_(strand_),
      pingTimer_(strand_),
      pingSalt_(std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32)) {
    if (auto remote = transport_->remoteEndpoint()) {
        remoteEndpointDescription_ = addressText(remote->address()) + ":" + std::to_string(remote->port());
    } else {
        remoteEndpointDescription_ = "unknown endpoint";
    }
    if (auto local = transport_->localEndpoint()) localIPAddress_ = addressText(local->address());
    transport_->setControlFrameHandler(
        [this](WebSocketTransport::ControlFrame frame, std::string_view payload) {
            handleControlFrame(frame, payload);
        });
}

ClientConnection::~ClientConnection() = default;

std::string ClientConnection::addressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::string ClientConnection::remoteEndpointDescription() const { return remoteEndpointDescription_; }

std::optional<std::string> ClientConnection::localIPAddress() const { return localIPAddress_; }

ClientConnectionState ClientConnection::state() const {
    std::lock_guard guard(stateLock_);
    return state_;
}

bool ClientConnection::post(std::function<void()> work) {
    auto& context = static_cast<asio::io_context&>(asio::query(strand_, asio::execution::context));
    if (context.stopped()) return false;
    asio::post(strand_, [self = shared_from_this(), work = std::move(work)] { work(); });
    return true;
}

bool ClientConnection::isOnStrand() const {
    const auto* strand = strand_.target<Strand>();
    return strand != nullptr && strand->running_in_this_thread();
}

std::string ClientConnection::transportStateName(TransportState state) {
    switch (state) {
        case TransportState::setup:
            return "setup";
        case TransportState::preparing:
            return "preparing";
        case TransportState::ready:
            return "ready";
        case TransportState::failed:
            return "failed";
        case TransportState::cancelled:
            return "cancelled";
    }
    return "unknown";
}

// MARK: - Start and handshake deadline

void ClientConnection::start() {
    post([this] { startOnStrand(); });
}

void ClientConnection::startOnStrand() {
    if (started_) return;
    started_ = true;
    logger_.info("Starting client connection (control: true, listener-accepted: true, current state: " +
                 transportStateName(transportState_) + ")");
    switch (transportState_) {
        case TransportState::setup:
            logger_.debug("Listener-accepted connection in setup state, calling start()");
            reportTransportState(TransportState::preparing);
            transport_->asyncHandshake([self = shared_from_this()](boost::system::error_code error) {
                if (self->transportState_ == TransportState::failed ||
                    self->transportState_ == TransportState::cancelled) {
                    return;
                }
                if (error) {
                    self->reportTransportState(TransportState::failed, error);
                } else {
                    self->reportTransportState(TransportState::ready);
                }
            });
            break;
        case TransportState::preparing:
        case TransportState::ready:
            logger_.debug("Listener-accepted connection already started (state: " +
                          transportStateName(transportState_) + "), monitoring only");
            break;
        case TransportState::failed:
        case TransportState::cancelled:
            logger_.warning("Listener-accepted connection already in failed/cancelled state: " +
                            transportStateName(transportState_));
            break;
    }
    if (transportState_ != TransportState::failed && transportState_ != TransportState::ready &&
        transportState_ != TransportState::cancelled) {
        startHandshakeDeadline();
    }
}

void ClientConnection::startHandshakeDeadline() {
    if (handshakeDeadlineArmed_) return;
    handshakeDeadlineArmed_ = true;
    const std::uint64_t generation = ++handshakeGeneration_;
    handshakeDeadlineTimer_.expires_after(options_.handshakeDeadline);
    handshakeDeadlineTimer_.async_wait(
        [weak = weak_from_this(), generation](boost::system::error_code error) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted) return;
            if (!self->handshakeDeadlineArmed_ || self->handshakeGeneration_ != generation) return;
            self->handleHandshakeDeadlineExpiry();
        });
}

void ClientConnection::cancelHandshakeDeadline() {
    if (!handshakeDeadlineArmed_) return;
    handshakeDeadlineArmed_ = false;
    ++handshakeGeneration_;
    handshakeDeadlineTimer_.cancel();
}

void ClientConnection::handleHandshakeDeadlineExpiry() {
    handshakeDeadlineArmed_ = false;
    const ClientConnectionState current = state();
    if (isTorndown_ || current.kind == ClientConnectionState::Kind::ready) return;
    logger_.warning("Handshake not completed within " + seconds(options_.handshakeDeadline) + "s (state: " +
                    current.description() + "); cancelling connection to free its slot");
    cancelOnStrand();
}

void ClientConnection::cancel() {
    post([this] { cancelOnStrand(); });
}

void ClientConnection::cancelOnStrand() {
    logger_.info("Cancelling client connection");
    isReceiving_ = false;
    if (receiveLoopRunning_) receiveLoopCancelled_ = true;
    livenessRunning_ = false;
    pingRunning_ = false;
    stopTimers();
    cancelTransport();
}

void ClientConnection::stopTimers() {
    livenessTimer_.cancel();
    pingTimer_.cancel();
    cancelHandshakeDeadline();
}

// MARK: - Transport states

void ClientConnection::reportTransportState(TransportState state, std::optional<boost::system::error_code> error) {
    transportState_ = state;
    // Like any transport report, the state reaches the connection in a step of its own.
    asio::post(strand_, [weak = weak_from_this(), state, error] {
        if (auto self = weak.lock()) self->handleStateChange(state, error);
    });
}

void ClientConnection::cancelTransport() {
    if (transportState_ == TransportState::cancelled) return;
    transport_->cancel();
    reportTransportState(TransportState::cancelled);
}

void ClientConnection::handleStateChange(TransportState transportState, std::optional<boost::system::error_code> error) {
    if (isTorndown_) {
        logger_.debug("Ignoring late state " + transportStateName(transportState) + " after teardown");
        return;
    }
    ClientConnectionState recorded;
    auto record = [this, &recorded](ClientConnectionState state) {
        recorded = state;
        std::lock_guard guard(stateLock_);
        state_ = state;
    };
    switch (transportState) {
        case TransportState::setup:
            record(ClientConnectionState::setup());
            break;
        case TransportState::preparing:
            logger_.info("Connection preparing");
            record(ClientConnectionState::waiting());
            logTLSMetadata("preparing");
            break;
        case TransportState::ready:
            logger_.info("Connection ready");
            record(ClientConnectionState::ready());
            cancelHandshakeDeadline();
            startReceiveLoop();
            break;
        case TransportState::failed:
            logFailure(error.value_or(boost::system::error_code()));
            record(ClientConnectionState::failed(error));
            logTLSMetadata("failed");
            isReceiving_ = false;
            isTorndown_ = true;
            stopTimers();
            break;
        case TransportState::cancelled:
            logger_.info("Connection cancelled");
            record(ClientConnectionState::cancelled());
            isReceiving_ = false;
            isTorndown_ = true;
            stopTimers();
            break;
    }
    asio::post(strand_, [self = shared_from_this(), recorded] {
        if (self->delegate_) self->delegate_->connectionDidChangeState(*self, recorded);
    });
}

void ClientConnection::logFailure(const boost::system::error_code& error) {
    logger_.error("Connection failed: " + error.message());
    logger_.error("Connection failure details - Domain: " + std::string(error.category().name()) +
                  ", Code: " + std::to_string(error.value()));
    if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category()) {
        const char* name = ::strerrorname_np(error.value());
        logger_.error("POSIX error code: " + std::to_string(error.value()) + " (" + (name ? name : "unknown") + ")");
        if (error.value() == ENOTCONN) {
            logger_.error(
                "ENOTCONN: client disconnected during TLS handshake. The client may have rejected the server's "
                "certificate, or a network device sent a TCP RST during TLS negotiation.");
        }
    } else if (error.category() == asio::error::get_ssl_category() ||
               error.category() == asio::ssl::error::get_stream_category()) {
        logger_.error("TLS error status: " + std::to_string(error.value()) +
                      " — see openssl/err.h and openssl/sslerr.h for OpenSSL error codes");
    }
}

void ClientConnection::logTLSMetadata(const std::string& label) {
    const auto metadata = transport_->tlsMetadata();
    if (!metadata) {
        logger_.debug("TLS metadata (" + label + "): no TLS metadata available");
        return;
    }
    logger_.info("TLS metadata (" + label + "): negotiated version = " + std::to_string(metadata->protocolVersion));
    logger_.info("TLS metadata (" + label + "): cipher suite = " + std::to_string(metadata->cipherSuite));
    if (metadata->peerCertificateSubjects.empty()) {
        logger_.info("TLS metadata (" + label + "): no peer certificates (client didn't send cert, which is expected)");
        return;
    }
    for (std::size_t index = 0; index < metadata->peerCertificateSubjects.size(); ++index) {
        logger_.info("TLS metadata (" + label + "): peer cert[" + std::to_string(index) +
                     "] = " + metadata->peerCertificateSubjects[index]);
    }
}

// MARK: - Receive loop, liveness and pings

void ClientConnection::touchLiveness() { lastLivenessSignal_.store(monotonicNow()); }

void ClientConnection::handleControlFrame(WebSocketTransport::ControlFrame frame, std::string_view payload) {
    // Only a pong that echoes one of our own pings shows that the client reads what it is sent:
    // a client's own pings and unsolicited pongs can be written without ever reading.
    if (frame != WebSocketTransport::ControlFrame::pong) return;
    if (std::find(outstandingPings_.begin(), outstandingPings_.end(), payload) == outstandingPings_.end())
        return;
    touchLiveness();
}

bool ClientConnection::isWaitingOnlyForHandlers() const {
    // Reading is paused for our own slow handlers while the client takes everything we write;
    // its pongs simply wait in the socket until reading resumes.
    return readPausedForRequests_ && outgoing_.empty() && !currentWrite_;
}

ClientConnection::RequestToken ClientConnection::makeRequestToken() {
    ++requestsInFlight_;
    return RequestToken(static_cast<void*>(nullptr), [weak = weak_from_this()](void*) {
        if (auto self = weak.lock()) self->post([self = self.get()] { self->releaseRequestSlot(); });
    });
}

void ClientConnection::releaseRequestSlot() {
    if (requestsInFlight_ > 0) --requestsInFlight_;
    if (!readPausedForRequests_ || requestsInFlight_ >= options_.maximumRequestsInFlight) return;
    readPausedForRequests_ = false;
    if (!isReceiving_) {
        endReceiveLoop();
        return;
    }
    receiveMessage();
}

void ClientConnection::startReceiveLoop() {
    if (isReceiving_) return;
    isReceiving_ = true;
    touchLiveness();
    startLivenessMonitor();
    startServerPing();
    receiveLoopRunning_ = true;
    receiveLoopCancelled_ = false;
    receiveNextMessage();
}

void ClientConnection::startLivenessMonitor() {
    livenessRunning_ = true;
    scheduleLivenessCheck();
}

void ClientConnection::scheduleLivenessCheck() {
    livenessTimer_.expires_after(options_.livenessCheckInterval);
    livenessTimer_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted) return;
        if (!self->livenessRunning_ || !self->isReceiving_) {
            self->livenessRunning_ = false;
            return;
        }
        if (self->enforceOutboundBound()) return;
        if (self->isWaitingOnlyForHandlers()) self->touchLiveness();
        if (self->currentWrite_ && self->currentWrite_->kind == OutgoingKind::close) {
            // The closing handshake has begun; its own timeout ends it.
            self->scheduleLivenessCheck();
            return;
        }
        const double elapsed = static_cast<double>(monotonicNow() - self->lastLivenessSignal_.load()) / 1e9;
        if (elapsed > std::chrono::duration<double>(self->options_.livenessTimeout).count()) {
            char elapsedText[32];
            std::snprintf(elapsedText, sizeof elapsedText, "%.0f", elapsed);
            self->logger_.warning("No client pong received in " + std::string(elapsedText) +
                                  "s (timeout: " + seconds(self->options_.livenessTimeout) +
                                  "s) — connection presumed dead, cancelling");
            self->livenessRunning_ = false;
            self->cancelTransport();
            return;
        }
        self->scheduleLivenessCheck();
    });
}

void ClientConnection::startServerPing() {
    pingRunning_ = true;
    scheduleServerPing();
}

void ClientConnection::scheduleServerPing() {
    pingTimer_.expires_after(options_.pingInterval);
    pingTimer_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted) return;
        if (!self->pingRunning_ || !self->isReceiving_) {
            self->pingRunning_ = false;
            return;
        }
        // Each ping carries a payload the client cannot guess without reading it.
        std::string payload =
            std::to_string(self->pingSalt_ ^ (++self->pingSequence_ * 0x9E3779B97F4A7C15ULL));
        self->outstandingPings_.push_back(payload);
        if (self->outstandingPings_.size() > 8) self->outstandingPings_.pop_front();
        self->enqueue(Outgoing{OutgoingKind::ping, std::move(payload), [](boost::system::error_code) {}});
        self->scheduleServerPing();
    });
}

void ClientConnection::receiveNextMessage() {
    if (!isReceiving_) {
        endReceiveLoop();
        return;
    }
    if (requestsInFlight_ >= options_.maximumRequestsInFlight) {
        // Back-pressure: nothing more is read until a request slot is released.
        if (!readPausedForRequests_) {
            logger_.debug("Pausing reads: " + std::to_string(requestsInFlight_) + " requests in flight");
        }
        readPausedForRequests_ = true;
        return;
    }
    receiveMessage();
}

void ClientConnection::endReceiveLoop() {
    if (!receiveLoopRunning_) return;
    receiveLoopRunning_ = false;
    if (receiveLoopCancelled_) return;
    logger_.info("Receive loop ended, cancelling connection");
    // A close message in flight finishes the closing handshake (and the TLS shutdown) first; its
    // completion cancels the transport.
    if (currentWrite_ && currentWrite_->kind == OutgoingKind::close) return;
    cancelTransport();
}

void ClientConnection::receiveMessage() {
    readBuffer_.clear();
    readMessagePart();
}

void ClientConnection::readMessagePart() {
    // A message is read in pieces; no more than one byte past the cap is ever read, so an
    // oversize message is noticed without holding it.
    const std::size_t cap = static_cast<std::size_t>(options_.maximumMessageSize);
    const std::size_t allowance = cap + 1 - readBuffer_.size();
    const std::size_t chunk =
        std::min(allowance, std::clamp(readBuffer_.size(), kMinimumReadChunk, kMaximumReadChunk));
    const std::size_t offset = readBuffer_.size();
    readBuffer_.resize(offset + chunk);
    transport_->asyncReadSome(
        asio::buffer(readBuffer_.data() + offset, chunk),
        [self = shared_from_this(), offset](boost::system::error_code error, std::size_t count) {
            self->readBuffer_.resize(offset + count);
            if (error) {
                self->handleReadError(error);
                return;
            }
            if (self->transport_->isTextMessage()) {
                // Text messages are not part of the protocol: skipped whole, silently.
                self->readBuffer_.resize(offset);
                if (self->transport_->isMessageDone()) {
                    self->receiveNextMessage();
                } else {
                    self->readMessagePart();
                }
                return;
            }
            const std::size_t cap = static_cast<std::size_t>(self->options_.maximumMessageSize);
            if (self->readBuffer_.size() > cap) {
                self->logger_.warning("Rejecting oversize WebSocket message: " + std::to_string(self->readBuffer_.size()) +
                                      " bytes (cap: " + std::to_string(cap) + ")");
                self->readBuffer_ = std::string();
                self->handleReceived({std::nullopt, std::make_exception_ptr(WebSocketServerError::streamClosed())});
                return;
            }
            if (!self->transport_->isMessageDone()) {
                self->readMessagePart();
                return;
            }
            self->finishMessage();
        });
}

void ClientConnection::handleReadError(const boost::system::error_code& error) {
    namespace websocket = boost::beast::websocket;
    Received received;
    if (transportState_ == TransportState::failed || transportState_ == TransportState::cancelled ||
        error == asio::error::operation_aborted) {
        received.error = std::make_exception_ptr(WebSocketServerError::streamClosed());
    } else if (error == websocket::error::closed) {
        logger_.info("Received WebSocket close frame");
        received.error = std::make_exception_ptr(WebSocketServerError::streamClosed());
    } else if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        // The client closed the TCP connection: the end of the stream.
        received.error = std::make_exception_ptr(WebSocketServerError::streamClosed());
    } else {
        // Anything else means the transport itself failed.
        reportTransportState(TransportState::failed, error);
        received.error = std::make_exception_ptr(WebSocketServerError::receiveFailed(error.message()));
        isReceiving_ = false;
    }
    handleReceived(std::move(received));
}

void ClientConnection::finishMessage() {
    Received received;
    // An empty message is the encoding of an all-default envelope and is decoded as one.
    try {
        received.envelope = serializer_.deserialize(readBuffer_);
    } catch (const MessageSerializerError& error) {
        received.error = std::make_exception_ptr(
            WebSocketServerError::receiveFailed(std::string("Failed to decode message: ") + error.what()));
    }
    if (readBuffer_.capacity() > kMaximumReadChunk) readBuffer_ = std::string();
    handleReceived(std::move(received));
}

void ClientConnection::handleReceived(Received received) {
    if (received.envelope) {
        const MessageEnvelope& envelope = *received.envelope;
        logger_.debug("Received message: type=" + std::to_string(static_cast<int>(envelope.messageType())) +
                      ", requestID=" + firstEight(envelope.requestID()));
        // A client's answer to a server request goes to the correlator here, once; the server's
        // delegate gets the envelope afterwards and must not offer it again.
        if (correlator_ && envelope.messageType() == pb::MESSAGE_TYPE_CONTROL_RESPONSE) {
            correlator_->handleResponse(envelope);
        }
        if (delegate_) delegate_->connectionDidReceiveMessage(*this, envelope, makeRequestToken());
    } else if (received.error && isReceiving_) {
        try {
            std::rethrow_exception(received.error);
        } catch (const WebSocketServerError& error) {
            if (error.kind() == WebSocketServerError::Kind::streamClosed) {
                logger_.info("Stream closed, stopping receive loop");
                isReceiving_ = false;
            } else {
                logger_.error(std::string("Receive error: ") + error.what());
            }
        }
    }
    receiveNextMessage();
}

}  // namespace quillmoor
