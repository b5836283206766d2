#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/AppLogger.h"
#include "networking/ClientConnectionDelegate.h"
#include "networking/ClientConnectionState.h"
#include "networking/PendingStreamSend.h"
#include "networking/SendTimingAccumulator.h"
#include "networking/WebSocketTransport.h"
#include "protocol/MessageEnvelope.h"
#include "protocol/MessageSerializer.h"

namespace quillmoor {

class RequestCorrelator;

// The server's side of one client's WebSocket connection. Created by the WebSocket server for
// every admitted connection and started once. It holds the client to the handshake deadline,
// turns every binary WebSocket message (at most 16,777,216 bytes; an empty one is an empty
// envelope) into one envelope for its delegate, pings the client and drops it when no pong
// answering one of its pings came for too long, and writes envelopes, pre-serialised stream
// data, pings and the close message one at a time in the order they were handed over.
//
// A hostile or stuck client cannot hold the server's memory or workers: every delivered
// envelope comes with a request token, and while `maximumRequestsInFlight` tokens are alive the
// connection stops reading its socket (the client's own TCP window then holds it back). Writes
// waiting for the client count against `maximumQueuedBytes`; a client whose queue stays over
// that bound for `outboundStallTimeout` (or grows past four times it) is disconnected.
//
// All state lives on the transport's strand; the public operations are safe from any thread.
// The blocking ones (`send`, `sendStreamData`, `PendingStreamSend::completion`) must not be called
// from the connection's own delegate callbacks.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    static constexpr std::uint64_t kMaximumMessageSize = 16'777'216;
    static constexpr std::size_t kTimedSendMinimumBytes = 1024;

    // Timings of the connection; the defaults are the protocol's.
    struct Options {
        std::chrono::milliseconds handshakeDeadline{15'000};
        std::chrono::milliseconds pingInterval{5'000};
        std::chrono::milliseconds livenessCheckInterval{10'000};
        std::chrono::milliseconds livenessTimeout{30'000};
        std::uint64_t maximumMessageSize = kMaximumMessageSize;
        // Envelopes handed to the delegate whose request tokens are still alive; past this the
        // socket is not read until one of them is released.
        std::size_t maximumRequestsInFlight = 4;
        // Bytes waiting to be written to the client.
        std::uint64_t maximumQueuedBytes = 2 * kMaximumMessageSize;
        std::chrono::milliseconds outboundStallTimeout{10'000};
    };

    // Held for as long as the handling of one received envelope (and the write of its reply)
    // lasts; releasing the last copy frees the envelope's slot. Safe to release on any thread.
    using RequestToken = std::shared_ptr<void>;

    // Called with null on success, else with the WebSocketServerError of the send.
    using SendCompletion = std::function<void(std::exception_ptr)>;

    // `delegate` may be null and must outlive the connection's activity (the WebSocket server
    // joins its I/O threads before it goes). `correlator` may be null.
    static std::shared_ptr<ClientConnection> create(std::string identifier,
                                                    std::unique_ptr<WebSocketTransport> transport,
                                                    std::shared_ptr<RequestCorrelator> correlator,
                                                    ClientConnectionDelegate* delegate,
                                                    std::optional<std::string> remoteIP, Options options);
    static std::shared_ptr<ClientConnection> create(std::string identifier,
                                                    std::unique_ptr<WebSocketTransport> transport,
                                                    std::shared_ptr<RequestCorrelator> correlator,
                                                    ClientConnectionDelegate* delegate,
                                                    std::optional<std::string> remoteIP);
    ~ClientConnection();

    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Fixed at creation; readable from any thread.
    const std::string& identifier() const { return identifier_; }
    bool isControlConnection() const { return true; }
    bool isTLS() const { return isTLS_; }
    // The remote host as text (IPv4-mapped IPv6 addresses as plain IPv4), without the port.
    const std::optional<std::string>& remoteIP() const { return remoteIP_; }
    SendTimingAccumulator& sendTimingAccumulator() { return sendTimingAccumulator_; }
    // Remote host and port joined by ":" ("192.168.1.20:51234", "[fe80::1]:51234" style is not
    // used: IPv6 hosts are printed bare, then ":" and the port).
    std::string remoteEndpointDescription() const;
    // The local address the client reached, absent when unknown.
    std::optional<std::string> localIPAddress() const;
    // The most recently recorded state.
    ClientConnectionState state() const;

    // The text form of an address; IPv4-mapped IPv6 addresses become plain IPv4 text.
    static std::string addressText(const boost::asio::ip::address& address);

    // Starts the handshake, arms the handshake deadline. Once.
    void start();
    // Stops the loops and cancels the transport; the connection then records `cancelled`.
    void cancel();

    // Sends one envelope as one binary message and waits until it was written. Throws
    // WebSocketServerError: connectionFailed("Connection not ready") unless the connection is ready,
    // sendFailed on encoding or transport failure.
    void send(const MessageEnvelope& envelope);
    // The same without waiting; `completion` runs on the connection's executor. Sends started
    // one after the other from one thread are written in that order.
    void sendAsync(const MessageEnvelope& envelope, SendCompletion completion);
    // Sends already serialised bytes unchanged, in any state, and waits until they were written.
    // Throws WebSocketServerError::sendFailed. Timing of sends of 1,024 bytes or more is recorded.
    void sendStreamData(std::string bytes);
    // The same, returning at once with a handle to wait on; timing is recorded even for failed sends.
    std::shared_ptr<PendingStreamSend> beginStreamDataSend(std::string bytes);
    // Queues a close message (code 1000) and returns; the transport is cancelled once it was written.
    void sendCloseFrame();
    // The same; `written` runs once the close message was written or failed (on the connection's
    // executor, or at once when the connection no longer runs).
    void sendCloseFrame(std::function<void()> written);

  private:
    enum class TransportState { setup, preparing, ready, failed, cancelled };
    enum class OutgoingKind { envelope, streamData, ping, close };
    struct Outgoing {
        OutgoingKind kind;
        std::string bytes;
        std::function<void(boost::system::error_code)> written;
    };
    // Outcome of one whole-message read.
    struct Received {
        std::optional<MessageEnvelope> envelope;
        std::exception_ptr error;
    };

    ClientConnection(std::string identifier, std::unique_ptr<WebSocketTransport> transport,
                     std::shared_ptr<RequestCorrelator> correlator, ClientConnectionDelegate* delegate,
                     std::optional<std::string> remoteIP, Options options);

    static std::string transportStateName(TransportState state);
    // Runs `work` on the strand; false when the I/O context no longer runs.
    bool post(std::function<void()> work);
    bool isOnStrand() const;
    void cancelHandshakeDeadline();
    void stopTimers();

    // Receiving side (ClientConnection.cpp); everything below runs on the strand.
    void startOnStrand();
    void startHandshakeDeadline();
    void handleHandshakeDeadlineExpiry();
    void cancelOnStrand();
    void reportTransportState(TransportState state, std::optional<boost::system::error_code> error = std::nullopt);
    void cancelTransport();
    void handleStateChange(TransportState state, std::optional<boost::system::error_code> error);
    void logFailure(const boost::system::error_code& error);
    void logTLSMetadata(const std::string& label);
    void startReceiveLoop();
    void startLivenessMonitor();
    void scheduleLivenessCheck();
    void startServerPing();
    void scheduleServerPing();
    void receiveNextMessage();
    void receiveMessage();
    void readMessagePart();
    void handleReadError(const boost::system::error_code& error);
    void finishMessage();
    void handleReceived(Received received);
    void endReceiveLoop();
    void touchLiveness();
    void handleControlFrame(WebSocketTransport::ControlFrame frame, std::string_view payload);
    RequestToken makeRequestToken();
    void releaseRequestSlot();
    bool isWaitingOnlyForHandlers() const;

    // Sending side (ClientConnection+Sending.cpp).
    void enqueue(Outgoing outgoing);
    void writeNext();
    std::exception_ptr sendError(const boost::system::error_code& error) const;
    void recordTiming(std::size_t bytes, std::chrono::steady_clock::time_point start);
    // Disconnects a client that does not take its messages; true when it did.
    bool enforceOutboundBound();

    const std::string identifier_;
    const bool isTLS_;
    const std::optional<std::string> remoteIP_;
    const Options options_;
    std::unique_ptr<WebSocketTransport> transport_;
    const boost::asio::any_io_executor strand_;
    const MessageSerializer serializer_;
    const std::shared_ptr<RequestCorrelator> correlator_;
    ClientConnectionDelegate* const delegate_;
    AppLogger logger_;
    SendTimingAccumulator sendTimingAccumulator_;
    std::string remoteEndpointDescription_;
    std::optional<std::string> localIPAddress_;

    // The recorded state; written on the strand, read anywhere.
    mutable std::mutex stateLock_;
    ClientConnectionState state_;

    // Strand-only state.
    bool started_ = false;
    TransportState transportState_ = TransportState::setup;
    bool isReceiving_ = false;
    bool isTorndown_ = false;
    bool receiveLoopRunning_ = false;
    boost::asio::steady_timer handshakeDeadlineTimer_;
    bool handshakeDeadlineArmed_ = false;
    std::uint64_t handshakeGeneration_ = 0;
    bool receiveLoopCancelled_ = false;
    boost::asio::steady_timer livenessTimer_;
    bool livenessRunning_ = false;
    boost::asio::steady_timer pingTimer_;
    bool pingRunning_ = false;
    std::string readBuffer_;
    std::string discardBuffer_;
    std::deque<Outgoing> outgoing_;
    std::optional<Outgoing> currentWrite_;
    // Bytes in `outgoing_` and `currentWrite_`, and since when they exceed the bound.
    std::uint64_t queuedBytes_ = 0;
    std::optional<std::chrono::steady_clock::time_point> overBoundSince_;
    std::size_t requestsInFlight_ = 0;
    bool readPausedForRequests_ = false;
    // Payloads of the most recent pings; only a pong echoing one of them proves the client reads.
    std::deque<std::string> outstandingPings_;
    std::uint64_t pingSequence_ = 0;
    const std::uint64_t pingSalt_;

    // Monotonic time of the last pong answering one of our pings (nanoseconds), or of the
    // receive loop's start.
    std::atomic<std::int64_t> lastLivenessSignal_{0};
};

}  // namespace quillmoor
