#pragma once

#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

namespace quillmoor {

// The state a client connection records from its transport.
struct ClientConnectionState {
    enum class Kind {
        setup,      // created, or the transport reported setup
        waiting,    // the transport waits (with its error) or prepares (no error)
        ready,      // the WebSocket handshake is complete
        failed,     // the transport failed
        cancelled,  // the transport was cancelled
    };

    Kind kind = Kind::setup;
    // Only for `waiting` and `failed`.
    std::optional<boost::system::error_code> error;

    static ClientConnectionState setup() { return {Kind::setup, std::nullopt}; }
    static ClientConnectionState waiting(std::optional<boost::system::error_code> error = std::nullopt) {
        return {Kind::waiting, error};
    }
    static ClientConnectionState ready() { return {Kind::ready, std::nullopt}; }
    static ClientConnectionState failed(std::optional<boost::system::error_code> error = std::nullopt) {
        return {Kind::failed, error};
    }
    static ClientConnectionState cancelled() { return {Kind::cancelled, std::nullopt}; }

    bool isEnded() const { return kind == Kind::failed || kind == Kind::cancelled; }

    // The case name, for `waiting` and `failed` followed by the error (or "nil") in parentheses:
    // "ready", "waiting(nil)", "failed(Connection reset by peer)".
    std::string description() const;

    bool operator==(const ClientConnectionState& other) const = default;
};

}  // namespace quillmoor
