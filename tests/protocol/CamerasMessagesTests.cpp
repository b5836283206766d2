#include "cameras.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(CamerasMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::CameraInfo::default_instance(),
        &pb::GetCamerasRequest::default_instance(),
        &pb::GetCamerasResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetCamerasRequest::default_instance()});
}

TEST(CamerasMessages, WireFormat)
{
    pb::CameraInfo zeroSize;
    zeroSize.set_width(0);
    zeroSize.set_height(0);
    zeroSize.set_preview_updated_at(0.0);
    zeroSize.set_has_audio(true);

    pb::CameraInfo preview;
    preview.set_preview_updated_at(1700000000.25);

    pb::GetCamerasResponse refused;
    refused.set_error_message("Failed to list cameras");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"zero size and preview time are left out, audio flag is field 9", zeroSize.SerializeAsString(), "\x48\x01"},
        {"preview time is a double", preview.SerializeAsString(), std::string("\x59\x00\x00\x10\x40\xFC\x54\xD9\x41", 9)},
        {"refusal carries field 2 only", refused.SerializeAsString(), "\x12\x16" "Failed to list cameras"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    pb::CameraInfo decoded;
    ASSERT_TRUE(decoded.ParseFromString(preview.SerializeAsString()));
    EXPECT_EQ(decoded.preview_updated_at(), 1700000000.25);
}

} // namespace
} // namespace quillmoor
