#include "networking/WebSocketClientRecords.h"

#include <cstdio>

namespace quillmoor {

bool ConnectionState::operator==(const ConnectionState& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::waiting:
        case Kind::failed:
            return message == other.message;
        case Kind::reconnecting:
            return attempt == other.attempt && nextRetryIn == other.nextRetryIn;
        default:
            return true;
    }
}

std::string ConnectionState::description() const {
    switch (kind) {
        case Kind::waiting:
            return "Waiting: " + message;
        case Kind::failed:
            return "Failed: " + message;
        case Kind::reconnecting: {
            char delay[64];
            std::snprintf(delay, sizeof delay, "%.1f", nextRetryIn);
            return "Reconnecting (attempt " + std::to_string(attempt) + ", retry in " + delay + "s)";
        }
        case Kind::disconnected:
            return "Disconnected";
        case Kind::connecting:
            return "Connecting";
        case Kind::connected:
            return "Connected";
        case Kind::cancelled:
            return "Cancelled";
    }
    return {};
}

namespace {

std::string errorDescription(WebSocketClientError::Kind kind, const std::string& cause) {
    using Kind = WebSocketClientError::Kind;
    switch (kind) {
        case Kind::connectionFailed:
            return "Connection failed: " + cause;
        case Kind::sendFailed:
            return "Failed to send message: " + cause;
        case Kind::receiveFailed:
            return "Failed to receive message: " + cause;
        case Kind::serializationFailed:
            return "Serialization failed: " + cause;
        case Kind::connectionCancelled:
            return "Connection was cancelled";
        case Kind::connectionTimeout:
            return "Connection timed out";
        case Kind::requestTimeout:
            return "Request timed out waiting for response";
        case Kind::notConnected:
            return "Not connected to server";
    }
    return {};
}

}  // namespace

WebSocketClientError::WebSocketClientError(Kind kind, const std::string& cause)
    : std::runtime_error(errorDescription(kind, cause)), kind_(kind) {}

}  // namespace quillmoor
