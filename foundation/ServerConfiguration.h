#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmoor {

class UserDefaults;

// The listener ports and switches as stored in the settings, read afresh whenever the servers
// start. A stored port is used only from 1024 to 65,535; anything else (absent, 0, negative,
// below 1024, above 65,535) gives the port's default.
struct ServerConfiguration {
    static constexpr std::string_view kServerPortKey = "com.obrik.Quillmoor.serverPort";
    static constexpr std::string_view kPlainWSEnabledKey = "com.obrik.Quillmoor.plainWSEnabled";
    static constexpr std::string_view kPlainWSPortKey = "com.obrik.Quillmoor.plainWSPort";
    static constexpr std::string_view kHLSEnabledKey = "com.obrik.Quillmoor.hlsEnabled";
    static constexpr std::string_view kHLSPortKey = "com.obrik.Quillmoor.hlsPort";
    static constexpr std::string_view kHTTPPollEnabledKey = "com.obrik.Quillmoor.httpPollEnabled";
    static constexpr std::string_view kHTTPPollPortKey = "com.obrik.Quillmoor.httpPollPort";
    static constexpr std::string_view kRemoteAccessEnabledKey = "com.obrik.Quillmoor.remoteAccessEnabled";

    static constexpr uint16_t kDefaultPort = 18080;
    static constexpr uint16_t kDefaultPlainPort = 18081;
    static constexpr uint16_t kDefaultHLSPort = 18082;
    static constexpr uint16_t kDefaultHTTPPort = 18083;
    static constexpr int64_t kLowestPort = 1024;

    // Reads the standard settings; a given port is taken as it is, without the range check.
    explicit ServerConfiguration(std::optional<uint16_t> port = std::nullopt);
    ServerConfiguration(std::optional<uint16_t> port, const UserDefaults& userDefaults);

    // A port key: its value when it lies from 1024 to 65,535, else `fallback`.
    static uint16_t readPort(const UserDefaults& userDefaults, std::string_view key, uint16_t fallback);
    // A switch that is on unless stored otherwise: true when the key is absent, else the key read
    // as a bool.
    static bool readSwitchOnByDefault(const UserDefaults& userDefaults, std::string_view key);

    uint16_t port;
    bool plainWSEnabled;
    uint16_t plainPort;
    bool hlsEnabled;
    uint16_t hlsPort;
    bool httpEnabled;
    uint16_t httpPort;
    bool remoteAccessEnabled;
};

}  // namespace quillmoor
