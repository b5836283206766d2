#include "foundation/ServerConfiguration.h"

#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"

namespace quillmoor {

ServerConfiguration::ServerConfiguration(std::optional<uint16_t> port)
    : ServerConfiguration(port, UserDefaults::standard()) {}

ServerConfiguration::ServerConfiguration(std::optional<uint16_t> givenPort, const UserDefaults& userDefaults)
    : port(givenPort ? *givenPort : readPort(userDefaults, kServerPortKey, kDefaultPort)),
      plainWSEnabled(readSwitchOnByDefault(userDefaults, kPlainWSEnabledKey)),
      plainPort(readPort(userDefaults, kPlainWSPortKey, kDefaultPlainPort)),
      hlsEnabled(readSwitchOnByDefault(userDefaults, kHLSEnabledKey)),
      hlsPort(readPort(userDefaults, kHLSPortKey, kDefaultHLSPort)),
      httpEnabled(userDefaults.boolForKey(kHTTPPollEnabledKey)),
      httpPort(readPort(userDefaults, kHTTPPollPortKey, kDefaultHTTPPort)),
      remoteAccessEnabled(readSwitchOnByDefault(userDefaults, kRemoteAccessEnabledKey)) {}

uint16_t ServerConfiguration::readPort(const UserDefaults& userDefaults, std::string_view key, uint16_t fallback) {
    const int64_t stored = userDefaults.integerForKey(key);
    if (stored >= kLowestPort && stored <= UINT16_MAX) return static_cast<uint16_t>(stored);
    // An absent key simply means the default; a stored value that is not a usable port is an
    // owner's mistake worth a line.
    if (const auto value = userDefaults.objectForKey(key)) {
        static const AppLogger logger("ServerConfiguration");
        logger.warning("The stored " + std::string(key) + " value " + value->dump() + " is not a port from " +
                       std::to_string(kLowestPort) + " to 65535; using the default " +
                       std::to_string(fallback));
    }
    return fallback;
}

bool ServerConfiguration::readSwitchOnByDefault(const UserDefaults& userDefaults, std::string_view key) {
    if (!userDefaults.hasKey(key)) return true;
    return userDefaults.boolForKey(key);
}

}  // namespace quillmoor
