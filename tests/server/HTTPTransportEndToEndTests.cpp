// Browsers and restricted clients over the HTTPS listener: the web client and its configuration,
// sign-in sharing the WebSocket sign-in's throttle, "/send" and the framed long poll.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "networking/ClientTransportError.h"
#include "protocol/MessageSerializer.h"
#include "server/EndToEndServer.h"

namespace quillmoor {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using test::kPassword;

struct Reply {
    int status = 0;
    std::string contentType;
    std::string connection;
    std::string body;
};

// One request over a new TLS connection with Beast's client.
Reply httpsRequest(uint16_t port, http::verb method, const std::string& target,
                   const std::map<std::string, std::string>& headers = {}, const std::string& body = {}) {
    asio::io_context context;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(context, tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(40));
    beast::get_lowest_layer(stream).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) request.set(name, value);
    if (method == http::verb::post) {
        request.body() = body;
        request.prepare_payload();
    }
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return {static_cast<int>(response.result_int()), std::string(response[http::field::content_type]),
            std::string(response[http::field::connection]), response.body()};
}

std::string basic(const std::string& device, const std::string& password) {
    return "Basic " + base64Encode(device + ":" + password);
}

// The envelopes of a poll body: each after its 4-byte big-endian length.
std::vector<MessageEnvelope> pollFrames(const std::string& body) {
    std::vector<MessageEnvelope> envelopes;
    std::size_t offset = 0;
    while (offset < body.size()) {
        EXPECT_LE(offset + 4, body.size());
        const auto byte = [&](std::size_t at) {
            return static_cast<uint32_t>(static_cast<unsigned char>(body[at]));
        };
        const uint32_t length =
            byte(offset) << 24 | byte(offset + 1) << 16 | byte(offset + 2) << 8 | byte(offset + 3);
        offset += 4;
        EXPECT_LE(offset + length, body.size());
        envelopes.push_back(MessageSerializer().deserialize(std::string_view(body).substr(offset, length)));
        offset += length;
    }
    return envelopes;
}

MessageEnvelope notice(const std::string& id, std::string padding = {}) {
    MessageEnvelope envelope;
    envelope.setRequestID(id);
    envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    envelope.setErrorMessage(std::move(padding));
    return envelope;
}

class HTTPTransportEndToEndTest : public test::EndToEndServerTest {
  protected:
    void startWithHTTP() {
        ::setenv("QUILLMOOR_RESOURCE_DIR", QUILLMOOR_BUILD_RESOURCE_DIR, 0);
        httpPort = test::freePort();
        defaults.set(ServerConfiguration::kHTTPPollEnabledKey, true);
        defaults.set(ServerConfiguration::kHTTPPollPortKey, httpPort);
        settings->password.set(kPassword);
        startServer();
        // The listeners after the WebSocket server start a moment later: wait until the port answers.
        ASSERT_TRUE(test::waitForListener(httpPort)) << "the HTTP listener did not start";
    }

    nlohmann::json login(const std::string& device, const std::string& password, int expectedStatus,
                         const std::string& body = R"({"deviceName":"Kitchen Browser"})") {
        const Reply reply = httpsRequest(httpPort, http::verb::post, "/login",
                                         {{"Authorization", basic(device, password)}}, body);
        EXPECT_EQ(reply.status, expectedStatus) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json");
        EXPECT_EQ(reply.connection, "close");
        return nlohmann::json::parse(reply.body);
    }

    uint16_t httpPort = 0;
};

TEST_F(HTTPTransportEndToEndTest, WebClientAndConfigurationAreServed) {
    startWithHTTP();
    const Reply config = httpsRequest(httpPort, http::verb::get, "/api/config?x=1");
    ASSERT_EQ(config.status, 200);
    EXPECT_EQ(config.contentType, "application/json");
    EXPECT_EQ(config.connection, "keep-alive");
    const auto document = nlohmann::json::parse(config.body);
    EXPECT_EQ(document["wssPort"], port);
    EXPECT_EQ(document["wsPort"], 0);  // the plain listener is off
    EXPECT_EQ(document["httpPort"], httpPort);
    EXPECT_EQ(document["capabilities"], nlohmann::json({"web_hls_playback_v1", "web_hls_transcode_v1"}));

    const Reply index = httpsRequest(httpPort, http::verb::get, "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.contentType, "text/html");
    EXPECT_NE(index.body.find("app.js"), std::string::npos);
    EXPECT_EQ(httpsRequest(httpPort, http::verb::get, "/app.js").contentType, "application/javascript");

    // Percent-encoded dot segments cannot leave the web client folder.
    EXPECT_EQ(httpsRequest(httpPort, http::verb::get, "/%2e%2e/%2e%2e/etc/passwd").status, 403);
    EXPECT_EQ(httpsRequest(httpPort, http::verb::get, "/missing.js").status, 404);
    EXPECT_EQ(httpsRequest(httpPort, http::verb::head, "/index.html").status, 404);
    EXPECT_EQ(httpsRequest(httpPort, http::verb::post, "/api/config").status, 404);
    // An unregistered web media session is refused like a wrong token.
    EXPECT_EQ(httpsRequest(httpPort, http::verb::get, "/media/web/s/token/file.m3u8").status, 403);
}

TEST_F(HTTPTransportEndToEndTest, SignInSendAndFramedLongPoll) {
    startWithHTTP();

    // Credential errors, then a wrong password that slows the WebSocket sign-in from this address.
    EXPECT_EQ(httpsRequest(httpPort, http::verb::post, "/login").status, 401);
    EXPECT_EQ(login("browser-1", "", 401, "")["errorMessage"], "Invalid password");
    EXPECT_EQ(httpsRequest(httpPort, http::verb::post, "/login",
                           {{"Authorization", "Basic  " + base64Encode("a:b")}})
                  .body,
              R"({"errorMessage":"Invalid Base64 credentials","success":false})");
    EXPECT_EQ(login("browser-1", "wrong", 401)["errorMessage"], "Invalid password");
    {
        test::TestWebSocketClient socket(port, true);
        const auto started = Clock::now();
        EXPECT_TRUE(test::EndToEndServerTest::login(socket, kPassword, "socket-device", "Socket").success());
        EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(900));
    }

    const auto accepted = login("browser-1", kPassword, 200);
    ASSERT_TRUE(accepted["success"].get<bool>());
    const std::string token = accepted["token"];
    const std::string clientID = accepted["clientID"];
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(accepted["userRole"], "user");  // the WebSocket device came first
    EXPECT_FALSE(accepted["serverName"].get<std::string>().empty());
    const std::map<std::string, std::string> bearer{{"Authorization", "Bearer " + token}};

    // A request envelope gets its reply in the "/send" response.
    MessageEnvelope status = request("status-1");
    status.set(pb::GetServerConnectionsRequest());
    const Reply sent =
        httpsRequest(httpPort, http::verb::post, "/send", bearer, MessageSerializer().serialize(status));
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(sent.contentType, "application/x-protobuf");
    const MessageEnvelope reply = MessageSerializer().deserialize(sent.body);
    EXPECT_EQ(reply.correlationID(), "status-1");
    EXPECT_EQ(reply.getServerConnectionsResponse().error_message(), "Administrator access required");
    EXPECT_EQ(httpsRequest(httpPort, http::verb::post, "/send", bearer, "\xff\xff\xff").body,
              "Invalid protobuf message");

    // A parked poll is answered by the next message the server sends the client.
    auto parked = std::async(std::launch::async,
                             [&] { return httpsRequest(httpPort, http::verb::get, "/poll", bearer); });
    ASSERT_NE(parked.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
    coordinator->send(notice("n-1"), clientID);
    const Reply first = parked.get();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.contentType, "application/octet-stream");
    auto frames = pollFrames(first.body);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].requestID(), "n-1");

    // Messages sent while no poll waits are collected together, in order.
    coordinator->send(notice("n-2"), clientID);
    coordinator->send(notice("n-3", std::string(300, 'x')), clientID);
    const Reply batch = httpsRequest(httpPort, http::verb::get, "/poll", bearer);
    frames = pollFrames(batch.body);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].requestID(), "n-2");
    EXPECT_EQ(frames[1].requestID(), "n-3");
    EXPECT_EQ(frames[1].errorMessage().size(), 300u);
    EXPECT_EQ(static_cast<unsigned char>(batch.body[0]), 0u);  // big-endian: high bytes first

    // Signing in again ends the first session: its token is refused, its client is unknown.
    const auto again = login("browser-1", kPassword, 200);
    EXPECT_NE(again["token"], token);
    const Reply stale = httpsRequest(httpPort, http::verb::get, "/poll", bearer);
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(nlohmann::json::parse(stale.body)["errorMessage"], "Invalid or expired token");
    EXPECT_THROW(coordinator->send(notice("n-4"), clientID), ClientTransportError);

    // A client that lets more than 1 MiB wait loses its session.
    const std::string newClientID = again["clientID"];
    const std::map<std::string, std::string> newBearer{
        {"Authorization", "Bearer " + again["token"].get<std::string>()}};
    coordinator->send(notice("n-5", std::string(600'000, 'y')), newClientID);
    EXPECT_THROW(coordinator->send(notice("n-6", std::string(600'000, 'z')), newClientID),
                 ClientTransportError);
    EXPECT_EQ(httpsRequest(httpPort, http::verb::get, "/poll", newBearer).status, 401);
}

}  // namespace
}  // namespace quillmoor
