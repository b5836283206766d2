#include "status.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(StatusMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::GetServerConnectionsRequest::default_instance(),
        &pb::ServerConnectionInfo::default_instance(),
        &pb::GetServerConnectionsResponse::default_instance(),
        &pb::GetServerStreamingSessionsRequest::default_instance(),
        &pb::ServerStreamingSessionInfo::default_instance(),
        &pb::GetServerStreamingSessionsResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({
        &pb::GetServerConnectionsRequest::default_instance(),
        &pb::GetServerStreamingSessionsRequest::default_instance(),
    });
}

TEST(StatusMessages, WireFormat)
{
    pb::ServerStreamingSessionInfo session;
    session.set_current_position_seconds(12.5);
    session.set_duration_seconds(0.0);
    session.set_bitrate_bps(3'000'000'000);

    pb::GetServerConnectionsResponse refused;
    refused.set_error_message("Server status is not available");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"fractional position is a double, zero duration is left out, large bit rate is a varint",
         session.SerializeAsString(),
         std::string("\x31\x00\x00\x00\x00\x00\x00\x29\x40" "\x50\x80\xBC\xC1\x96\x0B", 15)},
        {"refusal carries field 1 only", refused.SerializeAsString(), "\x0A\x1EServer status is not available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

} // namespace
} // namespace quillmoor
