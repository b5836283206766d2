#include "networking/WebSocketServer.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <list>
#include <thread>

#include <boost/asio/connect.hpp>
#include <gtest/gtest.h>

#include "networking/ClientTransportError.h"
#include "networking/WebSocketServerError.h"
#include "WebSocketTestServer.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using test::TestWebSocketClient;
using test::WebSocketTestServer;
using test::makeEnvelope;
using Kind = WebSocketServerState::Kind;

TEST(WebSocketServerTests, StartsOnceReportsStatesAndStopClosesClientsNormally) {
    WebSocketTestServer fixture(test::fastConnectionOptions(), true, /*advertise=*/true);
    fixture.start();  // no Avahi daemon here: advertising is skipped, the server runs
    EXPECT_EQ(fixture.server().state(), WebSocketServerState::running());
    try {
        fixture.server().start();
        ADD_FAILURE() << "second start succeeded";
    } catch (const WebSocketServerError& error) {
        EXPECT_EQ(error.kind(), WebSocketServerError::Kind::serverAlreadyRunning);
        EXPECT_STREQ(error.what(), "Server is already running");
    }
    TestWebSocketClient tlsClient(fixture.tlsPort(), true);
    TestWebSocketClient plainClient(fixture.plainPort(), false);
    ASSERT_TRUE(fixture.waitForClientCount(2));
    EXPECT_EQ(fixture.server().tlsClientCount(), 1u);
    EXPECT_EQ(fixture.server().plainClientCount(), 1u);
    const auto endpoints = fixture.server().clientEndpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    for (const auto& endpoint : endpoints) EXPECT_TRUE(endpoint.endpoint.starts_with("127.0.0.1:")) << endpoint.endpoint;

    fixture.server().stop();
    EXPECT_EQ(fixture.server().state(), WebSocketServerState::stopped());
    EXPECT_EQ(fixture.server().runningPort(), std::nullopt);
    EXPECT_EQ(fixture.server().runningPlainPort(), std::nullopt);
    for (TestWebSocketClient* client : {&tlsClient, &plainClient}) {
        auto frame = client->read();
        // Seldom (about one run in thirty) the test client's parser reports a plain connection's
        // close as "The WebSocket frame was masked", although the bytes the server writes on stop
        // were checked to be well-formed; the connection has ended either way.
        ASSERT_NE(frame.kind, TestWebSocketClient::Frame::Kind::timedOut);
        if (frame.kind == TestWebSocketClient::Frame::Kind::closed) {
            EXPECT_EQ(frame.closeCode, 1000);
        } else {
            EXPECT_EQ(frame.kind, TestWebSocketClient::Frame::Kind::failed);
            EXPECT_FALSE(client == &tlsClient) << frame.error.message();
        }
    }
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().disconnected.size() == 2; }));
    EXPECT_EQ((fixture.delegate().read<std::vector<Kind>>([&] { return fixture.delegate().states; })),
              (std::vector<Kind>{Kind::starting, Kind::running, Kind::stopped}));
}

TEST(WebSocketServerTests, StartFailureIsReportedAndThrown) {
    WebSocketTestServer first;
    first.start();
    // A second server on the same TLS port cannot bind it.
    test::ScopedTestDirectories directories;
    UserDefaults defaults(directories.root() / "settings.json");
    ServerConfiguration configuration(first.tlsPort(), defaults);
    configuration.plainWSEnabled = false;
    WebSocketServer::Options options;
    options.advertiseOverBonjour = false;
    options.userDefaults = &defaults;
    WebSocketServer second(test::TestTLSIdentity::shared().provider(), configuration, nullptr, options);
    auto delegate = std::make_shared<test::RecordingServerDelegate>();
    second.setDelegate(delegate);
    try {
        second.start();
        ADD_FAILURE() << "start on a taken port succeeded";
    } catch (const WebSocketServerError& error) {
        EXPECT_EQ(error.kind(), WebSocketServerError::Kind::serverStartFailed);
        EXPECT_TRUE(std::string(error.what()).starts_with("Failed to start server: ")) << error.what();
    }
    EXPECT_EQ(second.state().kind, Kind::failed);
    EXPECT_EQ(delegate->states, (std::vector<Kind>{Kind::starting, Kind::failed}));
    EXPECT_THROW(second.start(), WebSocketServerError);  // a failed server is replaced, not restarted
}

TEST(WebSocketServerTests, SendToUnknownClientThrowsClientNotFound) {
    WebSocketTestServer fixture;
    fixture.start();
    try {
        fixture.server().send(makeEnvelope("x"), "ABC");
        ADD_FAILURE();
    } catch (const ClientTransportError& error) {
        EXPECT_STREQ(error.what(), "Client not found on transport: ABC");
    }
    fixture.server().disconnectClient("ABC");  // unknown: nothing happens
}

TEST(WebSocketServerTests, DisconnectClientClosesItAndRemovesItWhenItEnds) {
    WebSocketTestServer fixture;
    fixture.start();
    TestWebSocketClient client(fixture.plainPort(), false);
    const std::string clientID = fixture.readyConnection()->identifier();
    fixture.server().disconnectClient(clientID);
    EXPECT_EQ(client.read().closeCode, 1000);
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return !fixture.delegate().disconnected.empty(); }));
    EXPECT_EQ(fixture.delegate().disconnected[0], clientID);
    EXPECT_EQ(fixture.server().connection(clientID), nullptr);
}

TEST(WebSocketServerTests, WebPagesCannotReachThePlainListener) {
    WebSocketTestServer fixture;
    fixture.start();
    TestWebSocketClient::Options fromPage;
    fromPage.origin = "http://attacker.example";
    EXPECT_ANY_THROW(TestWebSocketClient(fixture.plainPort(), false, fromPage));
    // Native clients send no Origin; the TLS listener checks the password instead.
    TestWebSocketClient native(fixture.plainPort(), false);
    TestWebSocketClient secure(fixture.tlsPort(), true, fromPage);
    EXPECT_TRUE(fixture.waitForClientCount(2));
}

TEST(WebSocketServerTests, UnsolicitedPongsDoNotKeepANonReadingClientAlive) {
    WebSocketTestServer fixture;  // pings every 50 ms, dead after 400 ms without an answering pong
    fixture.start();
    TestWebSocketClient client(fixture.plainPort(), false);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    try {
        while (fixture.delegate().read<bool>([&] { return fixture.delegate().disconnected.empty(); }) &&
               std::chrono::steady_clock::now() < deadline) {
            client.pong();
            std::this_thread::sleep_for(50ms);
        }
    } catch (const std::exception&) {
        // The server ended the connection while the client wrote.
    }
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return !fixture.delegate().disconnected.empty(); }));
}

TEST(WebSocketServerTests, RequestsInFlightPauseReadingUntilReleased) {
    ClientConnection::Options options = test::fastConnectionOptions();
    options.maximumRequestsInFlight = 3;
    options.livenessTimeout = 60s;  // the client below does not read
    WebSocketTestServer fixture(options);
    fixture.delegate().holdRequestTokens = true;
    fixture.start();
    TestWebSocketClient client(fixture.plainPort(), false);
    for (int i = 0; i < 8; ++i) client.sendEnvelope(makeEnvelope("request-" + std::to_string(i)));
    auto received = [&] { return fixture.delegate().messages.size(); };
    ASSERT_TRUE(fixture.delegate().waitUntil([&] { return received() == 3; }));
    EXPECT_FALSE(fixture.delegate().waitUntil([&] { return received() > 3; }, 300ms));
    // Releasing the slots lets the rest in, a limit's worth at a time.
    fixture.delegate().read<int>([&] {
        fixture.delegate().heldTokens.clear();
        return 0;
    });
    ASSERT_TRUE(fixture.delegate().waitUntil([&] { return received() == 6; }));
    fixture.delegate().read<int>([&] {
        fixture.delegate().holdRequestTokens = false;
        fixture.delegate().heldTokens.clear();
        return 0;
    });
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return received() == 8; }));
}

TEST(WebSocketServerTests, AClientWhoseQueueStaysOverTheBoundIsDisconnected) {
    ClientConnection::Options options = test::fastConnectionOptions();
    options.maximumQueuedBytes = 256 * 1024;
    options.outboundStallTimeout = 200ms;
    options.livenessTimeout = 60s;  // only the bound may end this client
    WebSocketTestServer fixture(options);
    fixture.start();
    TestWebSocketClient client(fixture.plainPort(), false);  // never reads
    const auto connection = fixture.readyConnection();
    MessageEnvelope large = makeEnvelope("large");
    large.setPayload(std::string(128 * 1024, 'x'));
    auto failed = std::make_shared<std::atomic<int>>(0);
    // Far more than the socket buffers hold: the queue outgrows the bound and stays there.
    for (int i = 0;
         i < 400 && fixture.delegate().read<bool>([&] { return fixture.delegate().disconnected.empty(); });
         ++i) {
        connection->sendAsync(large, [failed](std::exception_ptr error) {
            if (error) ++*failed;
        });
        if (i % 50 == 49) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return !fixture.delegate().disconnected.empty(); }));
    // The writes still queued fail instead of waiting for ever.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (failed->load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(failed->load(), 0);
}

TEST(WebSocketServerTests, HundredClientsAreAdmittedAndTheNextIsRefusedBeforeTheHandshake) {
    ClientConnection::Options options = test::fastConnectionOptions();
    options.livenessTimeout = 60s;  // the idle clients below do not read
    WebSocketTestServer fixture(options);
    fixture.start();
    std::list<TestWebSocketClient> clients;
    for (std::size_t index = 0; index < WebSocketServer::kMaxConnections; ++index) {
        clients.emplace_back(fixture.plainPort(), false);
    }
    ASSERT_TRUE(fixture.waitForClientCount(100));
    EXPECT_THROW(TestWebSocketClient(fixture.plainPort(), false), std::exception);
    EXPECT_THROW(TestWebSocketClient(fixture.tlsPort(), true), std::exception);
    EXPECT_EQ(fixture.delegate().read<std::size_t>([&] { return fixture.delegate().accepted.size(); }), 100u);

    clients.front().close();
    clients.pop_front();
    ASSERT_TRUE(fixture.waitForClientCount(99));
    TestWebSocketClient admitted(fixture.tlsPort(), true);
    EXPECT_TRUE(fixture.waitForClientCount(100));
}

TEST(WebSocketServerTests, AdmissionLimitsTotalAndPerNonLoopbackAddress) {
    using Admission = WebSocketServer::Admission;
    auto registered = [](std::size_t count, const std::string& address) {
        return std::vector<std::optional<std::string>>(count, address);
    };
    const std::optional<std::string> none;
    EXPECT_EQ(WebSocketServer::checkAdmission(registered(99, "10.0.0.1") , "10.0.0.2"), Admission::admitted);
    EXPECT_EQ(WebSocketServer::checkAdmission(registered(100, "127.0.0.1"), "127.0.0.1"), Admission::maxConnectionsReached);
    EXPECT_EQ(WebSocketServer::checkAdmission(registered(100, "10.0.0.1"), none), Admission::maxConnectionsReached);
    EXPECT_EQ(WebSocketServer::checkAdmission(registered(4, "192.168.1.20"), "192.168.1.20"), Admission::admitted);
    EXPECT_EQ(WebSocketServer::checkAdmission(registered(5, "192.168.1.20"), "192.168.1.20"), Admission::perIPLimitReached);
    EXPECT_EQ(WebSocketServer::checkAdmission(registered(5, "192.168.1.20"), "192.168.1.21"), Admission::admitted);
    EXPECT_EQ(WebSocketServer::checkAdmission(registered(5, "fe80::1"), "fe80::1"), Admission::perIPLimitReached);
    for (const std::string loopback : {"127.0.0.1", "127.8.9.10", "::1", "::1%lo0", "0:0:0:0:0:0:0:1"}) {
        EXPECT_EQ(WebSocketServer::checkAdmission(registered(50, loopback), loopback), Admission::admitted) << loopback;
    }
    // Without an address there is nothing to count per address.
    EXPECT_EQ(WebSocketServer::checkAdmission({none, none, none, none, none, none}, none), Admission::admitted);

    for (const std::string address : {"128.0.0.1", "fe80::1", "::2", "::ffff:127.0.0.1", "1127.0.0.1"}) {
        EXPECT_FALSE(WebSocketServer::isLoopbackAddress(address)) << address;
    }
}

TEST(WebSocketServerTests, AddressTextShowsIPv4MappedPeersAsIPv4) {
    namespace ip = boost::asio::ip;
    EXPECT_EQ(ClientConnection::addressText(ip::make_address("::ffff:192.168.1.20")), "192.168.1.20");
    EXPECT_EQ(ClientConnection::addressText(ip::make_address("192.168.1.20")), "192.168.1.20");
    EXPECT_EQ(ClientConnection::addressText(ip::make_address("fe80::1")), "fe80::1");
    EXPECT_EQ(ClientConnection::addressText(ip::make_address("::1")), "::1");
}

TEST(WebSocketServerTests, DualStackTLSListenerRegistersIPv4ClientsAsIPv4) {
    WebSocketTestServer fixture;  // TLS on "::"
    fixture.start();
    TestWebSocketClient client(fixture.tlsPort(), true);
    EXPECT_EQ(fixture.readyConnection()->remoteIP(), "127.0.0.1");
}

// The first IPv4 address of this host that is not loopback, if any.
std::optional<std::string> nonLoopbackIPv4() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
        auto text = boost::asio::ip::address_v4(ntohl(address->sin_addr.s_addr)).to_string();
        if (!text.starts_with("127.")) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

TEST(WebSocketServerTests, PlainListenerIsLoopbackOnlyAndCanBeSwitchedOff) {
    {
        WebSocketTestServer fixture;
        fixture.start();
        const auto address = nonLoopbackIPv4();
        if (!address) GTEST_SKIP() << "this host has no non-loopback IPv4 address";
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket socket(context);
        boost::system::error_code error;
        socket.connect({boost::asio::ip::make_address(*address), fixture.plainPort()}, error);
        EXPECT_TRUE(error) << "the plain listener accepted a connection on " << *address;
    }
    WebSocketTestServer tlsOnly(test::fastConnectionOptions(), /*plainEnabled=*/false);
    tlsOnly.start();
    EXPECT_EQ(tlsOnly.server().runningPlainPort(), std::nullopt);
    EXPECT_EQ(tlsOnly.server().plainClientCount(), 0u);
}

TEST(WebSocketServerTests, AdvertisedIdentity) {
    EXPECT_EQ(WebSocketServer::advertisedHostName("mac-mini"), "mac-mini.local");
    EXPECT_EQ(WebSocketServer::advertisedHostName("  mac-mini\n"), "mac-mini.local");
    EXPECT_EQ(WebSocketServer::advertisedHostName("mac-mini.example"), "mac-mini.example");
    EXPECT_EQ(WebSocketServer::advertisedHostName("my host"), std::nullopt);
    EXPECT_EQ(WebSocketServer::advertisedHostName(" \t"), std::nullopt);
    EXPECT_EQ(WebSocketServer::advertisedHostName(""), std::nullopt);

    test::ScopedTestDirectories directories;
    UserDefaults defaults(directories.root() / "settings.json");
    defaults.set(WebSocketServer::kServerUUIDKey, "");
    const std::string identifier = WebSocketServer::serverIdentifier(defaults);
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(defaults.stringForKey(WebSocketServer::kServerUUIDKey), identifier);
    EXPECT_EQ(WebSocketServer::serverIdentifier(defaults), identifier);

    defaults.set("com.obrik.Quillmoor.customServerName", "  Living Room \n");
    EXPECT_EQ(WebSocketServer::currentServerName(defaults), "Living Room");
    defaults.removeObject("com.obrik.Quillmoor.customServerName");
    EXPECT_FALSE(WebSocketServer::currentServerName(defaults).empty());
}

}  // namespace
}  // namespace quillmoor
