#include "networking/WebSocketClientRecords.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(WebSocketClientRecords, ConnectionStateTexts) {
    const std::vector<std::pair<ConnectionState, std::string>> cases{
        {ConnectionState::waiting(""), "Waiting: "},
        {ConnectionState::failed("refused"), "Failed: refused"},
        {ConnectionState::reconnecting(3, 2.26), "Reconnecting (attempt 3, retry in 2.3s)"},
        {ConnectionState::reconnecting(1, 4), "Reconnecting (attempt 1, retry in 4.0s)"},
        {ConnectionState::disconnected(), "Disconnected"},
        {ConnectionState::connecting(), "Connecting"},
        {ConnectionState::connected(), "Connected"},
        {ConnectionState::cancelled(), "Cancelled"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(state.description(), text);
}

TEST(WebSocketClientRecords, ConnectionStateEqualityAndFlags) {
    EXPECT_NE(ConnectionState::waiting(""), ConnectionState::failed(""));
    EXPECT_NE(ConnectionState::reconnecting(2, 1.0), ConnectionState::reconnecting(2, 1.5));
    EXPECT_EQ(ConnectionState::reconnecting(2, 1.0), ConnectionState::reconnecting(2, 1.0));
    EXPECT_EQ(ConnectionState::failed("x"), ConnectionState::failed("x"));
    EXPECT_TRUE(ConnectionState::connected().isConnected());
    EXPECT_FALSE(ConnectionState::connecting().isConnected());
    EXPECT_TRUE(ConnectionState::connecting().isConnecting());
    EXPECT_TRUE(ConnectionState::reconnecting(1, 1).isConnecting());
    EXPECT_FALSE(ConnectionState::waiting("w").isConnecting());
}

TEST(WebSocketClientRecords, ErrorTexts) {
    EXPECT_STREQ(WebSocketClientError::connectionFailed("host unreachable").what(),
                 "Connection failed: host unreachable");
    EXPECT_STREQ(WebSocketClientError::sendFailed("broken pipe").what(),
                 "Failed to send message: broken pipe");
    EXPECT_STREQ(WebSocketClientError::receiveFailed("reset").what(), "Failed to receive message: reset");
    EXPECT_STREQ(WebSocketClientError::serializationFailed("bad").what(), "Serialization failed: bad");
    EXPECT_STREQ(WebSocketClientError::connectionCancelled().what(), "Connection was cancelled");
    EXPECT_STREQ(WebSocketClientError::connectionTimeout().what(), "Connection timed out");
    EXPECT_STREQ(WebSocketClientError::requestTimeout().what(), "Request timed out waiting for response");
    EXPECT_STREQ(WebSocketClientError::notConnected().what(), "Not connected to server");
    EXPECT_EQ(WebSocketClientError::notConnected().kind(), WebSocketClientError::Kind::notConnected);
}

TEST(WebSocketClientRecords, SnapshotEqualityCoversOptionalFields) {
    TransportDiagnosticsSnapshot a;
    a.endpoint = "host:8443";
    TransportDiagnosticsSnapshot b = a;
    EXPECT_EQ(a, b);
    b.lastRTTMs = 0.0;
    EXPECT_NE(a, b);  // absent and present differ
    a.lastRTTMs = 0.0;
    EXPECT_EQ(a, b);
    EXPECT_NE((SOCKSProxyConfig{"p", 1080, "a"}), (SOCKSProxyConfig{"p", 1080, "b"}));
}

}  // namespace
}  // namespace quillmoor
