#pragma once

#include <string>

namespace quillmoor {

// The networking coordinator's published state. Equal when the case and its value are equal.
struct CoordinatorState {
    enum class Kind { idle, serverStarting, serverRunning, serverFailed };

    Kind kind = Kind::idle;
    // For serverRunning: WebSocket clients plus long-poll sessions.
    int clientCount = 0;
    // For serverFailed: the user-facing failure text.
    std::string failureMessage;

    static CoordinatorState idle() { return {}; }
    static CoordinatorState serverStarting() { return {Kind::serverStarting, 0, {}}; }
    static CoordinatorState serverRunning(int clientCount) { return {Kind::serverRunning, clientCount, {}}; }
    static CoordinatorState serverFailed(std::string message) { return {Kind::serverFailed, 0, std::move(message)}; }

    // "Idle", "Server Starting", "Server Running (3 clients)", "Server Failed: <text>".
    std::string description() const;

    bool operator==(const CoordinatorState&) const = default;
};

}  // namespace quillmoor
