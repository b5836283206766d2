#include "foundation/OutboundAddressGuard.h"

#include "foundation/AppLogger.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace quillmoor {
namespace {

using IPv6Bytes = std::array<uint8_t, 16>;

std::string normaliseHost(std::string_view host) {
    if (auto zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
    std::string out;
    out.reserve(host.size());
    for (char c : host) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// One part of a BSD inet_aton address: decimal, octal with a leading 0, hex with a leading 0x.
std::optional<uint64_t> parseAtonPart(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        if (part.empty()) return std::nullopt;
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (digit >= base) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > 0xffffffffULL) return std::nullopt;
    }
    return value;
}

// Parses the classic inet_aton forms: a, a.b, a.b.c, a.b.c.d, the last part filling the rest.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view host) {
    std::array<uint64_t, 4> parts{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        size_t dot = host.find('.', start);
        std::string_view piece =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) return std::nullopt;
        auto value = parseAtonPart(piece);
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i)
        if (parts[i] > 255) return std::nullopt;
    const uint64_t lastLimit = count == 1   ? 0xffffffffULL
                               : count == 2 ? 0xffffffULL
                               : count == 3 ? 0xffffULL
                                            : 0xffULL;
    if (parts[count - 1] > lastLimit) return std::nullopt;
    uint32_t address = 0;
    for (size_t i = 0; i + 1 < count; ++i) address |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
    address |= static_cast<uint32_t>(parts[count - 1]);
    return std::array<uint8_t, 4>{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                                  static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

std::optional<IPv6Bytes> parseIPv6(std::string_view host) {
    if (!host.empty() && host.front() == '[') host.remove_prefix(1);
    if (!host.empty() && host.back() == ']') host.remove_suffix(1);
    std::string text(host);
    IPv6Bytes bytes{};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

bool isDisallowedIPv4(const std::array<uint8_t, 4>& ip) {
    const unsigned a = ip[0], b = ip[1], c = ip[2];
    if (a == 0 || a == 10 || a == 127) return true;
    if (a == 100 && b >= 64 && b <= 127) return true;
    if (a == 169 && b == 254) return true;
    if (a == 172 && b >= 16 && b <= 31) return true;
    if (a == 192 && b == 0 && (c == 0 || c == 2)) return true;
    if (a == 192 && b == 168) return true;
    if (a == 198 && (b == 18 || b == 19)) return true;
    if (a == 198 && b == 51 && c == 100) return true;
    if (a == 203 && b == 0 && c == 113) return true;
    return a >= 224;
}

bool isPrivateIPv4(const std::array<uint8_t, 4>& ip) {
    const unsigned a = ip[0], b = ip[1];
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
}

bool allZero(const IPv6Bytes& bytes, size_t from, size_t to) {
    for (size_t i = from; i <= to; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

bool isMappedIPv4(const IPv6Bytes& bytes) {
    return allZero(bytes, 0, 9) && bytes[10] == 0xff && bytes[11] == 0xff;
}

std::array<uint8_t, 4> mappedIPv4(const IPv6Bytes& bytes) {
    return {bytes[12], bytes[13], bytes[14], bytes[15]};
}

bool isLoopbackIPv6(const IPv6Bytes& bytes) {
    return allZero(bytes, 0, 14) && bytes[15] == 1;
}

bool isDisallowedIPv6(const IPv6Bytes& bytes) {
    if (allZero(bytes, 0, 15)) return true;
    if (isLoopbackIPv6(bytes)) return true;
    if (isMappedIPv4(bytes)) return isDisallowedIPv4(mappedIPv4(bytes));
    if (bytes[0] == 0) return false;
    if (bytes[0] == 0xfe && bytes[1] >= 0x80 && bytes[1] <= 0xbf) return true;
    if (bytes[0] == 0xfc || bytes[0] == 0xfd) return true;
    if (bytes[0] == 0xff) return true;
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && (bytes[2] == 0x00 || bytes[2] == 0x01)) return true;
    if (bytes[0] == 0x01 && allZero(bytes, 1, 7)) return true;
    return false;
}

bool isDisallowedNormalisedHost(const std::string& host) {
    if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
    if (endsWith(host, ".local") || endsWith(host, ".localhost") || host == "localhost" ||
        endsWith(host, ".internal") || host == "metadata" || endsWith(host, ".home.arpa") ||
        host == "169.254.169.254" || host == "metadata.google.internal")
        return true;
    if (auto ipv4 = parseIPv4(host)) return isDisallowedIPv4(*ipv4);
    if (auto ipv6 = parseIPv6(host)) return isDisallowedIPv6(*ipv6);
    return false;
}

bool isLoopbackNormalisedHost(const std::string& host) {
    if (host == "localhost" || endsWith(host, ".localhost")) return true;
    if (auto ipv4 = parseIPv4(host)) return (*ipv4)[0] == 127;
    if (auto ipv6 = parseIPv6(host))
        return isLoopbackIPv6(*ipv6) || (isMappedIPv4(*ipv6) && (*ipv6)[12] == 127);
    return false;
}

std::atomic<int>& loopbackSwitch() {
    // -1: not read yet.
    static std::atomic<int> value{-1};
    return value;
}

}  // namespace

bool isDisallowedRemoteHost(std::string_view host) {
    const std::string normalised = normaliseHost(host);
    if (!isDisallowedNormalisedHost(normalised)) return false;
    return !(OutboundAddressGuard::isLoopbackAllowedForTesting() && isLoopbackNormalisedHost(normalised));
}

bool isPrivateOrLocalHost(std::string_view host) {
    const std::string normalised = normaliseHost(host);
    if (normalised == "localhost" || endsWith(normalised, ".localhost") || endsWith(normalised, ".local") ||
        endsWith(normalised, ".home.arpa"))
        return true;
    if (auto ipv4 = parseIPv4(normalised)) return isPrivateIPv4(*ipv4);
    auto ipv6 = parseIPv6(normalised);
    if (!ipv6) return false;
    const IPv6Bytes& b = *ipv6;
    if (isLoopbackIPv6(b)) return true;
    if (b[0] == 0xfe && b[1] >= 0x80 && b[1] <= 0xbf) return true;
    if (b[0] == 0xfc || b[0] == 0xfd) return true;
    return isMappedIPv4(b) && isPrivateIPv4(mappedIPv4(b));
}

bool OutboundAddressGuard::isLoopbackAllowedForTesting() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* value = std::getenv(kTestAllowLoopbackVariable);
        const bool on = value != nullptr && std::string_view(value) == "1";
        int expected = -1;
        loopbackSwitch().compare_exchange_strong(expected, on ? 1 : 0);
        if (on) {
            AppLogger logger("OutboundAddressGuard");
            logger.warning(
                "Test-only loopback switch QUILLMOOR_TEST_ALLOW_LOOPBACK is on: outbound requests may reach "
                "this machine. Never set it in production.");
        }
    });
    return loopbackSwitch().load() == 1;
}

void OutboundAddressGuard::setLoopbackAllowedForTesting(bool allowed) {
    (void)isLoopbackAllowedForTesting();
    loopbackSwitch().store(allowed ? 1 : 0);
}

bool OutboundAddressGuard::isLoopbackHost(std::string_view host) {
    return isLoopbackNormalisedHost(normaliseHost(host));
}

bool OutboundAddressGuard::isPublicAddress(const std::string& address) {
    return !isDisallowedRemoteHost(address);
}

}  // namespace quillmoor
