#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quillmoor {

// One signed-in client connected over WebSocket, as the status pane lists it.
struct SocketConnectionInfo {
    std::string id;
    std::string deviceName;
    // The connection's remote address, "Unknown" when the coordinator has none.
    std::string clientAddress;
    // The client's sign-in.
    std::chrono::system_clock::time_point connectedAt{};
    std::optional<std::string> deviceIdentifier;
    // Reached through the remote-access bridge.
    bool isRemote = false;
    // "WSS" on the TLS listener, "WS" on the plain one.
    std::string transportLabel;

    bool operator==(const SocketConnectionInfo&) const = default;
};

}  // namespace quillmoor
