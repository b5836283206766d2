#include "server/ServerDisplayName.h"

#include <unistd.h>

#include <climits>

#include "foundation/CustomServerName.h"
#include "foundation/UserDefaults.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::optional<std::string> computerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) return std::nullopt;
    name[HOST_NAME_MAX] = '\0';
    return std::string(name);
}

std::string currentServerName(const UserDefaults& userDefaults, const std::optional<std::string>& computer) {
    std::string custom = storedCustomServerName(userDefaults);
    if (!custom.empty()) return custom;
    // The computer's name is returned as the system gives it, surrounding spaces included.
    if (computer && !trimmingWhitespaceAndNewlines(*computer).empty()) return *computer;
    return kDefaultServerDisplayName;
}

std::string currentServerName(const UserDefaults& userDefaults) {
    return currentServerName(userDefaults, computerName());
}

std::string currentServerName() { return currentServerName(UserDefaults::standard()); }

}  // namespace quillmoor
