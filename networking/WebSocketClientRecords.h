#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace quillmoor {

// Value records of a client-side transport that speaks the server's envelope protocol: its
// configuration, connection states, errors and diagnostics, with their texts. The transport
// itself is not part of the server.

struct WebSocketClientConfiguration {
    std::string host;
    uint16_t port = 0;
    int maxReconnectAttempts = 0;
    bool autoReconnectEnabled = false;
    double initialBackoffDelay = 0;  // seconds
    double maxBackoffDelay = 0;      // seconds
    double minPongTimeout = 0;       // seconds
    bool useTLS = false;
    std::optional<std::string> certificatePinKey;

    bool operator==(const WebSocketClientConfiguration&) const = default;
};

struct SOCKSProxyConfig {
    std::string host;
    uint16_t port = 0;
    std::string credential;

    bool operator==(const SOCKSProxyConfig&) const = default;
};

// The state of a client transport's connection.
struct ConnectionState {
    enum class Kind { waiting, failed, reconnecting, disconnected, connecting, connected, cancelled };

    Kind kind = Kind::disconnected;
    std::string message;     // waiting, failed
    int attempt = 0;         // reconnecting
    double nextRetryIn = 0;  // reconnecting, seconds

    static ConnectionState waiting(std::string message) { return {Kind::waiting, std::move(message), 0, 0}; }
    static ConnectionState failed(std::string message) { return {Kind::failed, std::move(message), 0, 0}; }
    static ConnectionState reconnecting(int attempt, double nextRetryIn) {
        return {Kind::reconnecting, {}, attempt, nextRetryIn};
    }
    static ConnectionState disconnected() { return {Kind::disconnected, {}, 0, 0}; }
    static ConnectionState connecting() { return {Kind::connecting, {}, 0, 0}; }
    static ConnectionState connected() { return {Kind::connected, {}, 0, 0}; }
    static ConnectionState cancelled() { return {Kind::cancelled, {}, 0, 0}; }

    // The same case with equal values of that case.
    bool operator==(const ConnectionState& other) const;

    std::string description() const;
    bool isConnected() const { return kind == Kind::connected; }
    bool isConnecting() const { return kind == Kind::connecting || kind == Kind::reconnecting; }
};

enum class ConnectionLifecycleTaskID {
    connectionStateMonitor,
    incomingMessageMonitor,
    receiveLoop,
    reconnect,
    pingLoop
};

// One observation of a client transport, for diagnostics.
struct TransportDiagnosticsSnapshot {
    boost::uuids::uuid id{};
    std::chrono::system_clock::time_point observedAt{};
    std::string context;
    std::string endpoint;
    bool usesTLS = false;
    bool usesSOCKSProxy = false;
    std::optional<std::string> proxyEndpoint;
    std::string connectionState;
    std::optional<double> lastRTTMs;
    std::optional<double> ewmaRTTMs;
    int rttSampleCount = 0;
    int consecutivePingTimeouts = 0;
    double pongTimeoutSeconds = 0;
    std::optional<std::string> lastError;

    bool operator==(const TransportDiagnosticsSnapshot&) const = default;
};

// An error of a client transport; `what()` is its description. Cases with an underlying error
// carry that error's description.
class WebSocketClientError : public std::runtime_error {
  public:
    enum class Kind {
        connectionFailed,
        sendFailed,
        receiveFailed,
        serializationFailed,
        connectionCancelled,
        connectionTimeout,
        requestTimeout,
        notConnected,
    };

    static WebSocketClientError connectionFailed(const std::string& cause) {
        return {Kind::connectionFailed, cause};
    }
    static WebSocketClientError sendFailed(const std::string& cause) { return {Kind::sendFailed, cause}; }
    static WebSocketClientError receiveFailed(const std::string& cause) {
        return {Kind::receiveFailed, cause};
    }
    static WebSocketClientError serializationFailed(const std::string& cause) {
        return {Kind::serializationFailed, cause};
    }
    static WebSocketClientError connectionCancelled() { return {Kind::connectionCancelled, {}}; }
    static WebSocketClientError connectionTimeout() { return {Kind::connectionTimeout, {}}; }
    static WebSocketClientError requestTimeout() { return {Kind::requestTimeout, {}}; }
    static WebSocketClientError notConnected() { return {Kind::notConnected, {}}; }

    Kind kind() const noexcept { return kind_; }

  private:
    WebSocketClientError(Kind kind, const std::string& cause);

    Kind kind_;
};

}  // namespace quillmoor
