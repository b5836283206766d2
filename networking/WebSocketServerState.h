#pragma once

#include <string>

namespace quillmoor {

// The published state of the WebSocket server. States compare by case only; two `failed` states
// are equal whatever their errors.
struct WebSocketServerState {
    enum class Kind { stopped, starting, running, failed };

    Kind kind = Kind::stopped;
    // The error's description, for `failed`.
    std::string errorDescription;

    static WebSocketServerState stopped() { return {Kind::stopped, {}}; }
    static WebSocketServerState starting() { return {Kind::starting, {}}; }
    static WebSocketServerState running() { return {Kind::running, {}}; }
    static WebSocketServerState failed(std::string errorDescription) { return {Kind::failed, std::move(errorDescription)}; }

    bool operator==(const WebSocketServerState& other) const { return kind == other.kind; }
};

}  // namespace quillmoor
