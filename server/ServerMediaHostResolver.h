#pragma once

// The host that media URLs handed to a client name: the local address the client reached this
// server on when another machine can use it, else an address of this machine's interfaces, else
// its ".local" name, else the address given, else "127.0.0.1". Never empty, never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

class ServerMediaHostResolver {
  public:
    static std::string resolveHost(const std::optional<std::string>& localAddress);
    // The same over given interface addresses and host name (what resolveHost reads from the
    // machine).
    static std::string resolveHost(const std::optional<std::string>& localAddress,
                                   const std::vector<std::string>& interfaceIPv4Addresses,
                                   const std::string& hostName);
    // Not empty, not loopback, not link-local.
    static bool isUsable(std::string_view address);
};

}  // namespace quillmoor
