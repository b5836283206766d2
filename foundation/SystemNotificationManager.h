#pragma once

#include <chrono>
#include <string>

#include "foundation/AppLogger.h"

namespace quillmoor {

// The result of showing one local notification.
struct SystemNotificationPostOutcome {
    enum class Kind { posted, notAuthorized, failed };

    Kind kind = Kind::posted;
    // For `failed`: why the notification service refused the request.
    std::string message;

    static SystemNotificationPostOutcome posted() { return {Kind::posted, {}}; }
    static SystemNotificationPostOutcome notAuthorized() { return {Kind::notAuthorized, {}}; }
    static SystemNotificationPostOutcome failed(std::string message) {
        return {Kind::failed, std::move(message)};
    }
    bool operator==(const SystemNotificationPostOutcome&) const = default;
};

// One notification for the desktop's notification service.
struct SystemNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool playsDefaultSound = false;
};

// Shows local notifications on the server's desktop through `notify-send`. Without a desktop
// session bus nobody could see them, so notifications count as not allowed and are only logged.
class SystemNotificationManager {
  public:
    static constexpr const char* kNotifySend = "notify-send";
    static constexpr std::chrono::seconds kTimeLimit{10};

    static SystemNotificationManager& shared();

    // True when a desktop session bus is reachable (DBUS_SESSION_BUS_ADDRESS, or the bus socket in
    // XDG_RUNTIME_DIR).
    bool ensureAuthorized() const;
    // Hands the request to `notify-send` (found on PATH); throws std::runtime_error with the
    // reason when it cannot be run or refuses the request.
    void add(const SystemNotificationRequest& request) const;
    // Shows the notification at once. Never throws.
    SystemNotificationPostOutcome post(const std::string& identifier, const std::string& title,
                                       const std::string& body, bool sound) const;

    const AppLogger& logger() const { return logger_; }

  private:
    AppLogger logger_{"SystemNotificationManager"};
};

}  // namespace quillmoor
