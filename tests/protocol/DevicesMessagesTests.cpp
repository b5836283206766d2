#include "devices.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(DevicesMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::DeviceInfo::default_instance(),
        &pb::GetDevicesRequest::default_instance(),
        &pb::GetDevicesResponse::default_instance(),
        &pb::GenerateDeviceInviteRequest::default_instance(),
        &pb::GenerateDeviceInviteResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetDevicesRequest::default_instance()});
}

TEST(DevicesMessages, WireFormat)
{
    pb::GetDevicesResponse refused;
    refused.set_error_message("Administrator access required");
    refused.set_is_signed_in(false);
    refused.set_fully_reachable(false);

    pb::GenerateDeviceInviteResponse beforeEpoch;
    beforeEpoch.set_expires_at_unix_ms(-1);

    pb::GenerateDeviceInviteRequest blankAlias;
    blankAlias.set_device_alias("  ");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"request encodes to nothing", pb::GetDevicesRequest().SerializeAsString(), ""},
        {"refusal carries field 1 only", refused.SerializeAsString(), "\x0A\x1D" "Administrator access required"},
        {"time before 1970 takes ten bytes", beforeEpoch.SerializeAsString(),
         "\x20\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"white-space alias is still written", blankAlias.SerializeAsString(), "\x0A\x02  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

} // namespace
} // namespace quillmoor
