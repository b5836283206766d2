#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// The host written into media addresses handed to a client.
class ServerMediaHostResolver {
  public:
    // The machine's own addresses and host name; the real ones by default.
    struct Machine {
        std::function<std::vector<std::string>()> interfaceIPv4Addresses;
        std::function<std::string()> hostName;
    };

    // The trimmed local address when it is usable (not loopback, not link-local); else an IPv4
    // address of one of the machine's interfaces; else the machine's ".local" name; else the
    // trimmed address itself when not empty; else "127.0.0.1". Never empty.
    static std::string resolveHost(const std::optional<std::string>& localAddress);
    static std::string resolveHost(const std::optional<std::string>& localAddress, const Machine& machine);

    static bool isUsableAddress(const std::string& address);
};

}  // namespace quillmoor
