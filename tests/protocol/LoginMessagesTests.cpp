#include "login.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(LoginMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::LoginRequest::default_instance(),
        &pb::LoginResponse::default_instance(),
        &pb::ServerUpdateNotification::default_instance(),
    });
}

TEST(LoginMessages, WireFormat)
{
    pb::LoginResponse failure;
    failure.set_error_message("Invalid password");

    pb::LoginResponse ports;
    ports.set_wss_port(65535);

    pb::LoginResponse negativeTimestamp;
    negativeTimestamp.set_welcome_message_timestamp_ms(-1);

    pb::LoginRequest passwordOnly;
    passwordOnly.set_password("pw");
    passwordOnly.set_invite_code("");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"empty response", pb::LoginResponse().SerializeAsString(), ""},
        {"failure answer writes field 2 alone", failure.SerializeAsString(), "\x12\x10Invalid password"},
        {"port 65535 is a three-byte varint", ports.SerializeAsString(), "\x20\xFF\xFF\x03"},
        {"negative timestamp takes ten bytes", negativeTimestamp.SerializeAsString(),
         std::string("\x80\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 12)},
        {"request with only a password", passwordOnly.SerializeAsString(), "\x0A\x02pw"},
        {"empty update notice", pb::ServerUpdateNotification().SerializeAsString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(LoginMessages, LargePortsAndCapabilityListsComeBackUnchanged)
{
    pb::LoginResponse response;
    response.set_http_poll_port(70000);
    for (const char* word : {"admin_server_status", "native_playback_v1", "admin_server_status"}) {
        response.add_capabilities(word);
    }
    pb::LoginResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(response.SerializeAsString()));
    EXPECT_EQ(decoded.http_poll_port(), 70000u);
    ASSERT_EQ(decoded.capabilities_size(), 3);
    EXPECT_EQ(decoded.capabilities(0), "admin_server_status");
    EXPECT_EQ(decoded.capabilities(1), "native_playback_v1");
    EXPECT_EQ(decoded.capabilities(2), "admin_server_status");
}

} // namespace
} // namespace quillmoor
