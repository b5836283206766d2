#include "foundation/HttpClient.h"

#include "foundation/CancellationError.h"
#include "support/LoopbackSwitch.h"
#include "support/TestCertificate.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using test::ScopedLoopbackSwitch;
using test::TestHttpServer;

class HttpClientTest : public ::testing::Test {
  protected:
    // Runs `request` and expects it to fail with `kind`.
    void expectFailure(const HttpRequest& request, HttpError::Kind kind) {
        try {
            client_.send(request);
            ADD_FAILURE() << "expected an HttpError for " << request.url;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), kind) << request.url << ": " << error.what();
        }
    }

    ScopedLoopbackSwitch loopback_{true};
    TestHttpServer server_;
    HttpClient client_;
};

TEST_F(HttpClientTest, SendsHeadersAndBodyAndReadsResponse) {
    server_.route(
        "/echo", [](const TestHttpServer::Request& request, TestHttpServer::Connection& connection) {
            connection.write(TestHttpServer::response(
                201, request.method + " " + request.body, "text/plain",
                {{"X-Agent", request.headers.count("user-agent") ? request.headers.at("user-agent") : ""}}));
        });
    HttpRequest request;
    request.method = "POST";
    request.url = server_.url("/echo?x=1");
    request.body = "payload";
    request.headers.set("User-Agent", "Quillmoor-Test/1");
    request.headers.set("Content-Type", "text/plain");
    const HttpResponse response = client_.send(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "POST payload");
    EXPECT_EQ(response.headers.value("x-agent"), "Quillmoor-Test/1");
    EXPECT_EQ(response.contentLength(), 12u);
    EXPECT_EQ(response.remoteAddress, "127.0.0.1");
}

TEST_F(HttpClientTest, FollowsRedirectsItselfAndTurnsSeeOtherIntoGet) {
    server_.serve("/a", 303, "", "text/plain", {{"Location", "/b"}});
    server_.route("/b", [](const TestHttpServer::Request& request, TestHttpServer::Connection& connection) {
        connection.write(TestHttpServer::response(200, request.method + ":" + request.body));
    });
    HttpRequest request;
    request.method = "POST";
    request.url = server_.url("/a");
    request.body = "form";
    const HttpResponse response = client_.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "GET:");
    EXPECT_EQ(response.url, server_.url("/b"));

    server_.serve("/loop", 302, "", "text/plain", {{"Location", "/loop"}});
    request.url = server_.url("/loop");
    request.maxRedirects = 3;
    expectFailure(request, HttpError::Kind::tooManyRedirects);
    EXPECT_EQ(server_.requestCount("/loop"), 4);

    request.maxRedirects = 0;
    EXPECT_EQ(client_.send(request).status, 302);
}

TEST_F(HttpClientTest, StreamsChunksAndCapsBufferedBody) {
    server_.route("/chunks", [](const TestHttpServer::Request&, TestHttpServer::Connection& connection) {
        connection.write(TestHttpServer::headOnly(200));
        for (int i = 0; i < 5; ++i) {
            connection.write(std::string(1000, static_cast<char>('a' + i)));
            connection.sleepFor(10ms);
        }
    });
    HttpRequest request;
    request.url = server_.url("/chunks");
    std::string streamed;
    int heads = 0;
    client_.stream(
        request,
        [&](const HttpResponseHead& head) {
            ++heads;
            EXPECT_EQ(head.status, 200);
        },
        [&](std::string_view chunk) { streamed.append(chunk); });
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(streamed.size(), 5000u);

    request.maxBodyBytes = 4999;
    expectFailure(request, HttpError::Kind::bodyTooLarge);
    request.maxBodyBytes = 5000;
    EXPECT_EQ(client_.send(request).body.size(), 5000u);
}

TEST_F(HttpClientTest, IdleAndTotalTimeouts) {
    server_.route("/stall", [](const TestHttpServer::Request&, TestHttpServer::Connection& connection) {
        connection.write(TestHttpServer::headOnly(200));
        connection.write("x");
        connection.sleepFor(5s);
    });
    server_.route("/trickle", [](const TestHttpServer::Request&, TestHttpServer::Connection& connection) {
        connection.write(TestHttpServer::headOnly(200));
        for (int i = 0; i < 100 && connection.write("x"); ++i)
            if (!connection.sleepFor(50ms)) break;
    });
    HttpRequest request;
    request.url = server_.url("/stall");
    request.requestTimeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    expectFailure(request, HttpError::Kind::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // Bytes keep arriving, so only the total limit ends it.
    request.url = server_.url("/trickle");
    request.requestTimeout = 1s;
    request.resourceTimeout = 400ms;
    start = std::chrono::steady_clock::now();
    expectFailure(request, HttpError::Kind::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpClientTest, StopTokenCancelsAtOnce) {
    server_.route("/slow", [](const TestHttpServer::Request&, TestHttpServer::Connection& connection) {
        connection.write(TestHttpServer::headOnly(200));
        connection.sleepFor(5s);
    });
    HttpRequest request;
    request.url = server_.url("/slow");
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client_.send(request, stop.get_token()), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    canceller.join();
}

// The connected address is checked, not only the name: a public-looking name that resolves to
// loopback is refused while the test switch is off, on the first hop and after a redirect.
TEST_F(HttpClientTest, RefusesNameResolvingToLoopbackWhenSwitchIsOff) {
    const std::string port = std::to_string(server_.port());
    HttpClient::setTestOverrides({{"images.example.com:" + port + ":127.0.0.1"}, ""});
    struct Restore {
        ~Restore() { HttpClient::setTestOverrides({}); }
    } restore;
    server_.serve("/pic", 200, "ok");
    server_.serve("/bounce", 302, "", "text/plain",
                  {{"Location", "http://images.example.com:" + port + "/pic"}});

    HttpRequest request;
    request.url = "http://images.example.com:" + port + "/pic";
    EXPECT_EQ(client_.send(request).body, "ok");  // switch on: loopback allowed

    ScopedLoopbackSwitch off(false);
    expectFailure(request, HttpError::Kind::addressRefused);
    request.url = server_.url("/bounce");
    request.isAddressAllowed = HttpClient::anyAddress();
    EXPECT_EQ(client_.send(request).body, "ok");  // a feature's own rule replaces the default
    EXPECT_EQ(server_.requestCount("/pic"), 2);
}

// The address rule runs again on every redirect hop.
TEST_F(HttpClientTest, AddressRuleAppliesToEveryHop) {
    const std::string port = std::to_string(server_.port());
    HttpClient::setTestOverrides(
        {{"first.example.com:" + port + ":127.0.0.1", "second.example.com:" + port + ":127.0.0.2"}, ""});
    struct Restore {
        ~Restore() { HttpClient::setTestOverrides({}); }
    } restore;
    server_.serve("/go", 302, "", "text/plain", {{"Location", "http://second.example.com:" + port + "/go"}});
    HttpRequest request;
    request.url = "http://first.example.com:" + port + "/go";
    request.isAddressAllowed = [](const std::string& address) { return address == "127.0.0.1"; };
    expectFailure(request, HttpError::Kind::addressRefused);
    EXPECT_EQ(server_.requestCount("/go"), 1);
}

// A fixed public https name served from loopback: the test host map and extra CA file.
TEST(HttpClientTLS, TestHostMapAndExtraCAReachLocalStandIn) {
    ScopedLoopbackSwitch on(true);
    test::TestCertificate certificate({"api.example.com"});
    TestHttpServer server(&certificate);
    server.serve("/v1/ping", 200, "pong");
    const std::string port = std::to_string(server.port());
    struct Restore {
        ~Restore() { HttpClient::setTestOverrides({}); }
    } restore;

    HttpRequest request;
    request.url = "https://api.example.com:" + port + "/v1/ping";
    HttpClient::setTestOverrides({{"api.example.com:" + port + ":127.0.0.1"}, ""});
    try {
        HttpClient().send(request);
        ADD_FAILURE() << "an unknown CA must not be trusted";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::transport) << error.what();
    }

    HttpClient::setTestOverrides({{"api.example.com:" + port + ":127.0.0.1"}, certificate.caFile().string()});
    const HttpResponse response = HttpClient().send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "pong");
}

TEST_F(HttpClientTest, RejectsNonHttpURLs) {
    HttpRequest request;
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/x", "not a url"}) {
        request.url = url;
        expectFailure(request, HttpError::Kind::invalidURL);
    }
}

}  // namespace
}  // namespace quillmoor
