// The host media URLs name: the client's local address when another machine can reach it, else
// an interface address, else the ".local" name, else the address given, else loopback.

#include <gtest/gtest.h>

#include "server/ServerMediaHostResolver.h"

namespace quillmoor {
namespace {

TEST(ServerMediaHostResolverTests, ChoosesTheFirstUsableHost) {
    struct Case {
        std::optional<std::string> local;
        std::vector<std::string> interfaces;
        std::string hostName;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {" 192.168.1.20\n", {"10.0.0.2"}, "box", "192.168.1.20"},
        {"2001:db8::5", {"10.0.0.2"}, "box", "2001:db8::5"},
        {"127.0.0.1", {"127.0.0.1", "169.254.3.4", "10.0.0.2"}, "box", "10.0.0.2"},
        {"fe80::1", {"127.0.0.1"}, "box", "box.local"},
        {"::ffff:127.0.0.1", {}, "box.local", "box.local"},
        {"127.0.0.1", {}, "box.example.org", "127.0.0.1"},
        {std::nullopt, {}, "", "127.0.0.1"},
        {"::1", {}, "", "::1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServerMediaHostResolver::resolveHost(c.local, c.interfaces, c.hostName), c.expected)
            << c.local.value_or("(none)");
    }
    EXPECT_FALSE(ServerMediaHostResolver::resolveHost(std::nullopt).empty());
}

}  // namespace
}  // namespace quillmoor
