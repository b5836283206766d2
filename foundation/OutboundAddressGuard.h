#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// Refusal test for the host of an outbound URL that a user or a remote catalogue supplied: true
// for single-label names, local and internal names, cloud metadata names, and loopback, private,
// link-local, shared, documentation, benchmarking, multicast and reserved addresses (IPv4 in every
// inet_aton spelling, IPv6 with or without brackets and zone). Purely lexical: no DNS lookup, so
// HttpClient also applies it to the address each connection actually uses.
// When the test-only loopback switch is on, loopback hosts pass.
bool isDisallowedRemoteHost(std::string_view host);

// True when the host is a loopback, private or link-local address or a local-network name.
bool isPrivateOrLocalHost(std::string_view host);

// The test-only loopback switch: QUILLMOOR_TEST_ALLOW_LOOPBACK=1 in the environment, read on first
// use (a warning is logged then when it is on). Every host rule of the server honours it so that
// tests can stand a local server in for a remote one. Production never sets it.
class OutboundAddressGuard {
  public:
    static constexpr const char* kTestAllowLoopbackVariable = "QUILLMOOR_TEST_ALLOW_LOOPBACK";

    static bool isLoopbackAllowedForTesting();
    // Overrides the switch in-process (test suites that check both sides of a rule).
    static void setLoopbackAllowedForTesting(bool allowed);

    // True when `host` (name or address literal, normalised like the host tests do) is a loopback
    // host: localhost, *.localhost, 127.0.0.0/8, ::1 or ::ffff:127.x.y.z.
    static bool isLoopbackHost(std::string_view host);

    // Address rule for connections: true when the numeric address `address` may be contacted by a
    // fetch that isDisallowedRemoteHost governs.
    static bool isPublicAddress(const std::string& address);
};

}  // namespace quillmoor
