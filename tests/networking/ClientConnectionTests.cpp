#include "networking/ClientConnection.h"

#include <atomic>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

#include "networking/ClientTransportError.h"
#include "networking/PendingStreamSend.h"
#include "networking/SendTimingAccumulator.h"
#include "networking/WebSocketServerError.h"
#include "WebSocketTestServer.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using test::TestWebSocketClient;
using test::WebSocketTestServer;
using test::makeEnvelope;
using Frame = TestWebSocketClient::Frame;

// An envelope whose encoding is exactly `size` bytes (the payload field of a big envelope takes
// one tag byte and a four-byte length).
MessageEnvelope envelopeOfEncodedSize(std::size_t size) {
    MessageEnvelope envelope;
    envelope.setPayload(std::string(size - 5, 'x'));
    return envelope;
}

class ClientConnectionTests : public ::testing::TestWithParam<bool> {
protected:
    bool tls() const { return GetParam(); }
};

TEST_P(ClientConnectionTests, EnvelopeReachesDelegateAndAnswerComesBack) {
    WebSocketTestServer fixture;
    fixture.start();
    fixture.delegate().onMessage = [](WebSocketServer& server, const MessageEnvelope& request, const std::string& clientID) {
        // Answer from another thread, as the coordinator's workers do.
        std::thread([&server, request, clientID] {
            MessageEnvelope reply = makeEnvelope("reply", pb::MESSAGE_TYPE_CONTROL_RESPONSE, "pong:" + request.payload());
            reply.setCorrelationID(request.requestID());
            server.send(reply, clientID);
        }).detach();
    };
    TestWebSocketClient client(fixture.port(tls()), tls());
    client.sendEnvelope(makeEnvelope("REQ-1", pb::MESSAGE_TYPE_CONTROL_REQUEST, "ping"));
    MessageEnvelope reply = client.readEnvelope();
    EXPECT_EQ(reply.correlationID(), "REQ-1");
    EXPECT_EQ(reply.payload(), "pong:ping");

    auto connection = fixture.readyConnection();
    EXPECT_EQ(connection->isTLS(), tls());
    EXPECT_EQ(connection->remoteIP(), "127.0.0.1");
    EXPECT_EQ(connection->localIPAddress(), "127.0.0.1");
    EXPECT_TRUE(connection->remoteEndpointDescription().starts_with("127.0.0.1:"));
    EXPECT_EQ(connection->identifier().size(), 36u);
    EXPECT_EQ(connection->identifier(), [&] {
        std::string upper = connection->identifier();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    const auto& messages = fixture.delegate().messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].clientID, connection->identifier());

    client.close();
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().disconnected.size() == 1; }));
    EXPECT_TRUE(fixture.waitForClientCount(0));
    EXPECT_EQ(connection->state().kind, ClientConnectionState::Kind::cancelled);
}

TEST_P(ClientConnectionTests, TextAndUndecodableMessagesAreSkippedAndTheConnectionStays) {
    WebSocketTestServer fixture;
    fixture.start();
    TestWebSocketClient client(fixture.port(tls()), tls());
    client.sendEnvelope(makeEnvelope("first"));
    client.sendText("not part of the protocol");
    client.sendBinary(std::string("\xff\xff\xff\xff", 4));
    client.sendEnvelope(makeEnvelope("second"));
    ASSERT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().messages.size() == 2; }));
    EXPECT_EQ(fixture.delegate().messages[0].envelope.requestID(), "first");
    EXPECT_EQ(fixture.delegate().messages[1].envelope.requestID(), "second");
    EXPECT_EQ(fixture.readyConnection()->state().kind, ClientConnectionState::Kind::ready);
    EXPECT_TRUE(fixture.delegate().disconnected.empty());
}

TEST_P(ClientConnectionTests, LargestMessageIsAcceptedAndOneByteMoreEndsTheConnection) {
    ClientConnection::Options options = test::fastConnectionOptions();
    options.livenessTimeout = 60s;  // the client does not read (and answer pings) while it writes
    WebSocketTestServer fixture(options);
    fixture.start();
    const MessageEnvelope largest = envelopeOfEncodedSize(ClientConnection::kMaximumMessageSize);
    const std::string largestBytes = MessageSerializer().serialize(largest);
    ASSERT_EQ(largestBytes.size(), 16'777'216u);
    const std::string oversizeBytes = MessageSerializer().serialize(envelopeOfEncodedSize(16'777'217));
    ASSERT_EQ(oversizeBytes.size(), 16'777'217u);

    TestWebSocketClient client(fixture.port(tls()), tls());
    client.sendBinary(largestBytes);
    ASSERT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().messages.size() == 1; }, 20s));
    EXPECT_EQ(fixture.delegate().messages[0].envelope.payload().size(), largest.payload().size());

    try {
        client.sendBinary(oversizeBytes);
    } catch (const boost::system::system_error&) {
        // The server may end the connection before the client finished writing.
    }
    EXPECT_TRUE(client.waitForServerClose(10s));
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().disconnected.size() == 1; }));
    EXPECT_EQ(fixture.delegate().messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TLSAndPlain, ClientConnectionTests, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TLS" : "Plain"; });

// A TCP client that never starts the handshake.
struct SilentTCPClient {
    explicit SilentTCPClient(uint16_t port) : socket(context) { socket.connect(TestWebSocketClient::endpoint(port)); }

    // Whether the server closed the connection within `timeout`.
    bool closedByServer(std::chrono::milliseconds timeout) {
        socket.non_blocking(false);
        timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        boost::system::error_code error;
        socket.read_some(boost::asio::buffer(&byte, 1), error);
        return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
    }

    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket;
};

TEST(ClientConnectionHandshakeTests, ConnectionWithoutHandshakeIsCancelledAtTheDeadlineAndCannotBeSentTo) {
    ClientConnection::Options options = test::fastConnectionOptions();
    options.livenessTimeout = 60s;  // the late client below does not read
    WebSocketTestServer fixture(options);
    fixture.start();
    for (bool tls : {true, false}) {
        SilentTCPClient silent(fixture.port(tls));
        auto connection = fixture.lastAccepted();
        fixture.delegate().read<int>([&] {
            fixture.delegate().accepted.clear();
            return 0;
        });
        // Not ready: nothing can be sent yet.
        while (connection->state().kind == ClientConnectionState::Kind::setup) std::this_thread::sleep_for(1ms);
        try {
            connection->send(makeEnvelope("early"));
            ADD_FAILURE() << "send before the handshake succeeded";
        } catch (const WebSocketServerError& error) {
            EXPECT_EQ(error.kind(), WebSocketServerError::Kind::connectionFailed);
            EXPECT_STREQ(error.what(), "Connection failed: Connection not ready");
        }
        EXPECT_EQ(connection->state().kind, ClientConnectionState::Kind::waiting);
        EXPECT_TRUE(silent.closedByServer(3000ms)) << (tls ? "TLS" : "plain");
        EXPECT_TRUE(fixture.waitForClientCount(0));
        EXPECT_EQ(connection->state().kind, ClientConnectionState::Kind::cancelled);
    }
    // A client that completes the handshake outlives the deadline.
    TestWebSocketClient client(fixture.plainPort(), false);
    std::this_thread::sleep_for(test::fastConnectionOptions().handshakeDeadline * 2);
    client.sendEnvelope(makeEnvelope("late"));
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().messages.size() == 1; }));
}

TEST(ClientConnectionLivenessTests, ClientThatAnswersPingsStaysAndSilentClientIsDropped) {
    // Long enough that the answering client, which only starts reading after it is set up, is never
    // dropped on a busy machine; short enough to keep the test quick.
    ClientConnection::Options options = test::fastConnectionOptions();
    options.livenessTimeout = 1500ms;
    WebSocketTestServer fixture(options);
    fixture.start();
    TestWebSocketClient silent(fixture.plainPort(), false);  // never reads, so never answers pings
    ASSERT_TRUE(fixture.waitForClientCount(1));
    const std::string silentID = fixture.readyConnection()->identifier();
    TestWebSocketClient answering(fixture.plainPort(), false);
    ASSERT_TRUE(fixture.waitForClientCount(2));
    // The client count can rise before the delegate has recorded the second connection.
    ASSERT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().accepted.size() == 2; }));
    auto answeringConnection = fixture.readyConnection();
    ASSERT_NE(answeringConnection->identifier(), silentID);

    // Sent well after the liveness timeout: it arrives only if the reader was kept on.
    std::thread later([&] {
        std::this_thread::sleep_for(2500ms);
        try {
            answeringConnection->send(makeEnvelope("still-here"));
        } catch (...) {
        }
    });
    Frame frame = answering.read(8000ms);
    later.join();
    ASSERT_EQ(frame.kind, Frame::Kind::binary);
    EXPECT_EQ(MessageSerializer().deserialize(frame.bytes).requestID(), "still-here");

    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().disconnected.size() == 1; }));
    EXPECT_EQ(fixture.delegate().disconnected[0], silentID);
    EXPECT_EQ(fixture.server().plainClientCount(), 1u);
    // Binary data alone does not keep a client alive: without pongs, the server's pings stay unanswered.
    EXPECT_TRUE(silent.waitForServerClose(5000ms));
}

TEST(ClientConnectionSendingTests, ConcurrentSendersKeepEachSendersOrder) {
    WebSocketTestServer fixture;
    fixture.start();
    TestWebSocketClient client(fixture.plainPort(), false);
    auto connection = fixture.readyConnection();
    constexpr int kSenders = 8;
    constexpr int kPerSender = 200;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            std::vector<std::shared_ptr<PendingStreamSend>> pending;
            for (int index = 0; index < kPerSender; ++index) {
                MessageEnvelope envelope = makeEnvelope(std::to_string(sender) + ":" + std::to_string(index));
                // Mix envelopes, awaited stream data and stream data kept in flight.
                if (index % 3 == 0) {
                    connection->send(envelope);
                } else if (index % 3 == 1) {
                    connection->sendStreamData(MessageSerializer().serialize(envelope));
                } else {
                    pending.push_back(connection->beginStreamDataSend(MessageSerializer().serialize(envelope)));
                }
            }
            for (auto& handle : pending) handle->completion();
        });
    }
    std::vector<int> next(kSenders, 0);
    for (int received = 0; received < kSenders * kPerSender; ++received) {
        const std::string id = client.readEnvelope().requestID();
        const int sender = std::stoi(id.substr(0, id.find(':')));
        const int index = std::stoi(id.substr(id.find(':') + 1));
        ASSERT_EQ(index, next[sender]) << "sender " << sender;
        ++next[sender];
    }
    for (auto& thread : senders) thread.join();
}

TEST(ClientConnectionSendingTests, CloseFrameEndsTheConnectionWithNormalClosure) {
    WebSocketTestServer fixture;
    fixture.start();
    TestWebSocketClient client(fixture.port(true), true);
    auto connection = fixture.readyConnection();
    connection->send(makeEnvelope("before-close"));
    connection->sendCloseFrame();
    EXPECT_EQ(client.readEnvelope().requestID(), "before-close");
    Frame frame = client.read();
    EXPECT_EQ(frame.kind, Frame::Kind::closed);
    EXPECT_EQ(frame.closeCode, 1000);
    EXPECT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().disconnected.size() == 1; }));
    // After the end nothing can be sent; a stream-data send reports the transport's failure.
    EXPECT_THROW(connection->send(makeEnvelope("after")), WebSocketServerError);
    auto pending = connection->beginStreamDataSend(std::string(10, 'x'));
    EXPECT_THROW(pending->completion(), WebSocketServerError);
    EXPECT_THROW(pending->completion(), WebSocketServerError);
}

TEST(ClientConnectionSendingTests, StreamDataOfAtLeast1024BytesIsTimed) {
    WebSocketTestServer fixture;
    fixture.start();
    TestWebSocketClient client(fixture.plainPort(), false);
    auto connection = fixture.readyConnection();
    connection->sendStreamData(std::string(1023, 'a'));
    EXPECT_EQ(connection->sendTimingAccumulator().counters().lastLogTime, 0);
    connection->beginStreamDataSend(std::string(1024, 'b'))->completion();
    // The first timed send of a connection always writes the summary line.
    EXPECT_GT(connection->sendTimingAccumulator().counters().lastLogTime, 0);
    EXPECT_GT(connection->sendTimingAccumulator().takeABRMaxDurationMs(), 0);
    EXPECT_EQ(connection->sendTimingAccumulator().takeABRMaxDurationMs(), 0);
    EXPECT_EQ(client.read().bytes.size(), 1023u);
    EXPECT_EQ(client.read().bytes.size(), 1024u);
}

TEST(ClientConnectionCorrelatorTests, ControlResponseReachesTheCorrelatorOnceAndTheDelegate) {
    WebSocketTestServer fixture;
    fixture.start();
    std::atomic<int> handled{0};
    fixture.correlator().registerRequest("server-request", [&](const MessageEnvelope&) { ++handled; });
    TestWebSocketClient client(fixture.plainPort(), false);
    MessageEnvelope answer = makeEnvelope("client-answer", pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    answer.setCorrelationID("server-request");
    client.sendEnvelope(answer);
    // Other message types never go to the correlator.
    MessageEnvelope request = makeEnvelope("client-request", pb::MESSAGE_TYPE_CONTROL_REQUEST);
    request.setCorrelationID("server-request");
    client.sendEnvelope(request);
    ASSERT_TRUE(fixture.delegate().waitUntil([&] { return fixture.delegate().messages.size() == 2; }));
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(fixture.correlator().diagnosticCounts().droppedResponseCount, 0u);
    EXPECT_EQ(fixture.delegate().messages[0].envelope.requestID(), "client-answer");
}

TEST(PendingStreamSendTests, FirstResultWinsAndIsAnsweredAgain) {
    PendingStreamSend pending;
    EXPECT_FALSE(pending.isComplete());
    std::thread waiter([&] { EXPECT_NO_THROW(pending.completion()); });
    std::this_thread::sleep_for(20ms);
    pending.complete(nullptr);
    waiter.join();
    pending.complete(std::make_exception_ptr(WebSocketServerError::sendFailed("late")));
    EXPECT_NO_THROW(pending.completion());

    PendingStreamSend failed;
    failed.complete(std::make_exception_ptr(WebSocketServerError::sendFailed("Broken pipe")));
    for (int i = 0; i < 2; ++i) {
        try {
            failed.completion();
            ADD_FAILURE();
        } catch (const WebSocketServerError& error) {
            EXPECT_STREQ(error.what(), "Failed to send message: Broken pipe");
        }
    }
}

TEST(SendTimingAccumulatorTests, SummaryEveryTwoSecondsCountsTheTriggeringSend) {
    SendTimingAccumulator accumulator;
    AppLogger logger("SendTimingAccumulatorTests");
    accumulator.record(5000, 4.0, logger, 1000.0);  // first send: summary at once
    EXPECT_EQ(accumulator.counters().logCount, 0);
    EXPECT_EQ(accumulator.counters().lastLogTime, 1000.0);
    accumulator.record(1100, 1.0, logger, 1000.5);
    accumulator.record(2000, 2.0, logger, 1001.0);
    const auto pending = accumulator.counters();
    EXPECT_EQ(pending.logCount, 2);
    EXPECT_EQ(pending.logTotalBytes, 3100);
    accumulator.record(3000, 6.0, logger, 1002.0);  // 2 s after the last line: 3 sends 6100B avg=3.00ms max=6.00ms
    const auto after = accumulator.counters();
    EXPECT_EQ(after.logCount, 0);
    EXPECT_EQ(after.logTotalBytes, 0);
    EXPECT_EQ(after.logMaxDurationMs, 0);
    EXPECT_EQ(after.lastLogTime, 1002.0);
    EXPECT_EQ(accumulator.takeABRMaxDurationMs(), 6.0);
    EXPECT_EQ(accumulator.takeABRMaxDurationMs(), 0.0);
}

TEST(ConnectionErrorTests, Descriptions) {
    EXPECT_STREQ(ClientTransportError::clientNotFound("ABC").what(), "Client not found on transport: ABC");
    EXPECT_EQ(ClientTransportError::clientNotFound("ABC").clientID(), "ABC");
    const std::vector<std::pair<WebSocketServerError, std::string>> cases = {
        {WebSocketServerError::serverStartFailed("port in use"), "Failed to start server: port in use"},
        {WebSocketServerError::connectionFailed("x"), "Connection failed: x"},
        {WebSocketServerError::sendFailed("x"), "Failed to send message: x"},
        {WebSocketServerError::receiveFailed("x"), "Failed to receive message: x"},
        {WebSocketServerError::clientNotFound("x"), "Client not found: x"},
        {WebSocketServerError::serverAlreadyRunning(), "Server is already running"},
        {WebSocketServerError::streamClosed(), "Stream closed"},
    };
    for (const auto& [error, description] : cases) EXPECT_EQ(error.what(), description);
    EXPECT_EQ(WebSocketServerError::sendFailed("a"), WebSocketServerError::sendFailed("b"));
    EXPECT_FALSE(WebSocketServerError::sendFailed("a") == WebSocketServerError::receiveFailed("a"));
}

}  // namespace
}  // namespace quillmoor
