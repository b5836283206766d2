#include "server/ServerMediaHostResolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

std::vector<std::string> machineIPv4Addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

std::string machineHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

bool ServerMediaHostResolver::isUsableAddress(const std::string& address) {
    if (address.empty()) return false;
    const std::string lowered = text::lowercase(address);
    if (lowered == "::1" || lowered.starts_with("127.") || lowered == "localhost") return false;
    return !lowered.starts_with("fe80:") && !lowered.starts_with("169.254.");
}

std::string ServerMediaHostResolver::resolveHost(const std::optional<std::string>& localAddress) {
    return resolveHost(localAddress, {machineIPv4Addresses, machineHostName});
}

std::string ServerMediaHostResolver::resolveHost(const std::optional<std::string>& localAddress,
                                                 const Machine& machine) {
    const std::string trimmed = localAddress ? trimmingWhitespaceAndNewlines(*localAddress) : "";
    if (isUsableAddress(trimmed)) return trimmed;
    if (machine.interfaceIPv4Addresses) {
        for (const std::string& address : machine.interfaceIPv4Addresses())
            if (isUsableAddress(address)) return address;
    }
    if (machine.hostName) {
        const std::string name = machine.hostName();
        // The multicast DNS name: the first label of the host name.
        const std::string label = name.substr(0, name.find('.'));
        if (!label.empty()) return label + ".local";
    }
    if (!trimmed.empty()) return trimmed;
    return "127.0.0.1";
}

}  // namespace quillmoor
