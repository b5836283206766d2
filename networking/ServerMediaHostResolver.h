#pragma once

#include <optional>
#include <string>

namespace quillmoor {

// The host to put into media URLs for a client: the client's local address when it is usable
// (not loopback, not link-local), else an IPv4 address of one of this machine's interfaces, else
// the given address, else "127.0.0.1". Never empty.
class ServerMediaHostResolver {
  public:
    static std::string resolveHost(const std::optional<std::string>& localAddress);
    static bool isUsable(const std::string& address);
};

}  // namespace quillmoor
