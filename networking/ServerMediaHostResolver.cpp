#include "networking/ServerMediaHostResolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

bool ServerMediaHostResolver::isUsable(const std::string& address) {
    if (address.empty() || address == "127.0.0.1" || address == "::1") return false;
    if (address.starts_with("127.")) return false;
    return !address.starts_with("fe80:") && !address.starts_with("169.254.");
}

std::string ServerMediaHostResolver::resolveHost(const std::optional<std::string>& localAddress) {
    const std::string given = localAddress ? trimmingWhitespaceAndNewlines(*localAddress) : std::string();
    if (isUsable(given)) return given;
    ifaddrs* interfaces = nullptr;
    std::string found;
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs* item = interfaces; item && found.empty(); item = item->ifa_next) {
            if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
            if ((item->ifa_flags & IFF_UP) == 0 || (item->ifa_flags & IFF_LOOPBACK) != 0) continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) && isUsable(text)) found = text;
        }
        freeifaddrs(interfaces);
    }
    if (!found.empty()) return found;
    if (!given.empty()) return given;
    return "127.0.0.1";
}

}  // namespace quillmoor
