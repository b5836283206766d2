#pragma once

#include <optional>
#include <string>

namespace quillmoor {

class UserDefaults;

inline constexpr const char* kDefaultServerDisplayName = "Quillmoor Server";

// The server's display name (notifications, invitations, advertisements): the owner's custom
// name, else the computer's name, else "Quillmoor Server". Read anew at every call.
std::string currentServerName();
std::string currentServerName(const UserDefaults& userDefaults);
// The same choice with the computer's name given (none when the system has none).
std::string currentServerName(const UserDefaults& userDefaults, const std::optional<std::string>& computerName);

// The computer's name as the system gives it (the host name); none when it has none.
std::optional<std::string> computerName();

}  // namespace quillmoor
