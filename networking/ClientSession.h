#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quillmoor {

// One signed-in client, always handed out as a copy. Only `profileId` changes after creation.
struct ClientSession {
    // The identifier the device sent at sign-in: the key of its known-device record and of the
    // per-device profile resolution. Several sessions may carry the same one.
    std::string deviceIdentifier;
    // The device name sent at sign-in (log lines, server status).
    std::string deviceName;
    bool isAuthenticated = false;
    std::chrono::system_clock::time_point authenticatedAt{};
    // The active profile; none while the session is new or locked behind a protected profile.
    std::optional<std::string> profileId;

    bool operator==(const ClientSession&) const = default;
};

}  // namespace quillmoor
