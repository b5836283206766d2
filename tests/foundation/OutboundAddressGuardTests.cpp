#include "foundation/OutboundAddressGuard.h"

#include "foundation/HttpClient.h"
#include "foundation/SSRFRedirectValidator.h"
#include "foundation/URLComponents.h"
#include "support/LoopbackSwitch.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor {
namespace {

using test::ScopedLoopbackSwitch;
using test::TestHttpServer;

TEST(OutboundAddressGuard, RefusesLocalPrivateAndReservedHosts) {
    ScopedLoopbackSwitch off(false);
    const std::vector<std::string> refused = {
        // names
        "LOCALHOST.", "localhost..", "nas", "", "printer.local", "a.localhost", "db.internal", "x.home.arpa",
        "metadata", "metadata.google.internal", "169.254.169.254",
        // IPv4 in every inet_aton spelling
        "10.1.2.3", "127.0.0.1", "127.1", "0x7f.1", "0x7f.0.0.1", "0177.0.0.1", "2130706433", "100.64.0.1",
        "172.31.255.255", "192.168.0.1", "192.0.0.8", "192.0.2.7", "198.19.0.1", "198.51.100.3",
        "203.0.113.9", "224.0.0.251", "255.255.255.255", "0.0.0.0",
        // IPv6 forms, mapped IPv4, zones and brackets
        "::1", "[::1]", "::", "fe80::1%en0", "[fe80::1%25en0]", "fe80::1", "FEBF::1", "fd12::1", "fc00::1",
        "ff02::1", "::ffff:192.168.1.1", "[::ffff:127.0.0.1]", "::ffff:7f00:1", "2001:1ff::1", "2001::1",
        "100::1"};
    for (const auto& host : refused) EXPECT_TRUE(isDisallowedRemoteHost(host)) << "host '" << host << "'";

    const std::vector<std::string> allowed = {
        "example.com", "example.com.",    "cdn.example.org..", "local.example.com", "100.63.255.255",
        "100.128.0.1", "172.15.0.1",      "172.32.0.1",        "192.0.1.1",         "198.20.0.1",
        "8.8.8.8",     "223.255.255.255", "fec0::1",           "::ffff:8.8.8.8",    "2001:db8::1",
        "2001:200::1", "100:0:0:1::",     "3fff::1",           "[2606:4700::1111]", "::8.8.8.8"};
    for (const auto& host : allowed) EXPECT_FALSE(isDisallowedRemoteHost(host)) << "host '" << host << "'";
}

TEST(OutboundAddressGuard, PrivateOrLocalHosts) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"router", false},         {"nas.local", true},     {"NAS.LOCAL.", true},
        {"x.localhost", true},     {"box.home.arpa", true}, {"192.168.0.10", true},
        {"10.0.0.1", true},        {"127.0.0.1", true},     {"169.254.1.1", true},
        {"172.16.0.1", true},      {"100.64.0.1", false},   {"0.0.0.0", false},
        {"8.8.8.8", false},        {"::", false},           {"::1", true},
        {"fd00::1", true},         {"[fe80::1%en0]", true}, {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false}, {"example.com", false}};
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(isPrivateOrLocalHost(host), expected) << "host '" << host << "'";
}

TEST(OutboundAddressGuard, TestSwitchAllowsOnlyLoopback) {
    ScopedLoopbackSwitch on(true);
    for (const char* host : {"127.0.0.1", "localhost", "::1", "[::1]", "::ffff:127.0.0.1", "127.1"})
        EXPECT_FALSE(isDisallowedRemoteHost(host)) << host;
    for (const char* host : {"10.0.0.1", "192.168.1.1", "169.254.169.254", "fd00::1", "nas", "metadata"})
        EXPECT_TRUE(isDisallowedRemoteHost(host)) << host;
}

TEST(SSRFRedirectValidator, RefusedTargetReportsHostOrNil) {
    std::vector<std::string> refusedHosts;
    SSRFRedirectValidator validator(
        [](const std::string& url) { return url.starts_with("https://good.example/"); },
        [&](const std::string& host) { refusedHosts.push_back(host); });
    EXPECT_TRUE(validator.willPerformHTTPRedirection("https://good.example/a.png"));
    EXPECT_FALSE(validator.willPerformHTTPRedirection("http://127.0.0.1/x"));
    EXPECT_FALSE(validator.willPerformHTTPRedirection(std::nullopt));
    EXPECT_EQ(refusedHosts, (std::vector<std::string>{"127.0.0.1", "<nil>"}));
}

// Every hop passes the rule: a redirect to a refused host is not followed and the 3xx is final.
TEST(SSRFRedirectValidator, RedirectToRefusedHostIsNotFollowed) {
    ScopedLoopbackSwitch on(true);
    TestHttpServer server;
    server.serve("/start", 302, "moved", "text/plain", {{"Location", "http://10.0.0.1/secret"}});
    server.serve("/hop", 302, "", "text/plain", {{"Location", "/start"}});

    std::vector<std::string> refusedHosts;
    HttpRequest request;
    request.url = server.url("/hop");
    request.redirectValidator = std::make_shared<SSRFRedirectValidator>(
        [](const std::string& url) {
            auto parts = URLComponents::parse(url);
            return parts && !isDisallowedRemoteHost(parts->host);
        },
        [&](const std::string& host) { refusedHosts.push_back(host); });
    const HttpResponse response = HttpClient().send(request);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(response.url, server.url("/start"));
    EXPECT_EQ(refusedHosts, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(server.requestCount("/start"), 1);
}

}  // namespace
}  // namespace quillmoor
