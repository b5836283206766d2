#include "server/ServerMediaHostResolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

// The IPv4 addresses of the interfaces that are up, in the order the system lists them.
std::vector<std::string> interfaceIPv4Addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
        std::array<char, INET_ADDRSTRLEN> text{};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()))
            addresses.emplace_back(text.data());
    }
    freeifaddrs(list);
    return addresses;
}

std::string machineHostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) return "";
    return name.data();
}

}  // namespace

bool ServerMediaHostResolver::isUsable(std::string_view address) {
    if (address.empty() || address == "::1" || address.starts_with("127.") ||
        address.starts_with("::ffff:127."))
        return false;
    if (address.starts_with("fe80:") || address.starts_with("FE80:") || address.starts_with("169.254."))
        return false;
    return address != "localhost";
}

std::string ServerMediaHostResolver::resolveHost(const std::optional<std::string>& localAddress) {
    return resolveHost(localAddress, interfaceIPv4Addresses(), machineHostName());
}

std::string ServerMediaHostResolver::resolveHost(const std::optional<std::string>& localAddress,
                                                 const std::vector<std::string>& interfaceAddresses,
                                                 const std::string& hostName) {
    const std::string trimmed = localAddress ? trimmingWhitespaceAndNewlines(*localAddress) : std::string();
    if (isUsable(trimmed)) return trimmed;
    for (const std::string& address : interfaceAddresses) {
        if (isUsable(address)) return address;
    }
    if (!hostName.empty()) {
        if (hostName.ends_with(".local")) return hostName;
        if (hostName.find('.') == std::string::npos) return hostName + ".local";
    }
    if (!trimmed.empty()) return trimmed;
    return "127.0.0.1";
}

}  // namespace quillmoor
