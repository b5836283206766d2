#include "protocol/MessageFilling.h"
#include "web.pb.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(WebMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::WebPlaybackPlanRequest::default_instance(),
        &pb::WebPlaybackMechanismEntry::default_instance(),
        &pb::WebPlaybackPlanResponse::default_instance(),
        &pb::StartWebPlaybackRequest::default_instance(),
        &pb::StartWebPlaybackResponse::default_instance(),
        &pb::WebPlaybackStatusReport::default_instance(),
    });
}

TEST(WebMessages, WireFormat)
{
    pb::WebPlaybackPlanResponse plan;
    auto* remux = plan.add_ineligible_mechanisms();
    remux->set_mechanism(pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS);
    remux->set_reason_code(pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN);
    plan.set_recommended_mechanism(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);

    pb::StartWebPlaybackResponse failedStart;
    failedStart.set_mechanism(pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS);
    failedStart.set_error_message("e");

    pb::WebPlaybackStatusReport report;
    report.set_state(pb::NATIVE_PLAYBACK_STATE_PLAYING);
    report.set_reported_at_unix_ms(1'700'000'000'000);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"plan with the remux entry and a recommendation", plan.SerializeAsString(),
         "\x22\x04\x08\x01\x10\x12\x28\x02"},
        {"failed start copies the mechanism only", failedStart.SerializeAsString(), "\x18\x01\x32\x01"
                                                                                    "e"},
        {"status report", report.SerializeAsString(), "\x20\x02\x40\x80\xD0\x95\xFF\xBC\x31"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(WebMessages, AbsentCapabilitiesReadAsDefaults)
{
    pb::WebPlaybackPlanRequest request;
    request.set_path("/Movies/a.mkv");
    pb::WebPlaybackPlanRequest decoded;
    ASSERT_TRUE(decoded.ParseFromString(request.SerializeAsString()));
    EXPECT_FALSE(decoded.has_browser_capabilities());
    EXPECT_FALSE(decoded.browser_capabilities().supports_native_hls());
    EXPECT_FALSE(decoded.browser_capabilities().supports_media_source());
    EXPECT_FALSE(decoded.browser_capabilities().supports_hls_js());
    EXPECT_EQ(decoded.subtitle_track_index(), 0);

    pb::StartWebPlaybackRequest start;
    start.set_mechanism(static_cast<pb::WebPlaybackMechanism>(5));
    pb::StartWebPlaybackRequest startBack;
    ASSERT_TRUE(startBack.ParseFromString(start.SerializeAsString()));
    EXPECT_EQ(startBack.mechanism(), 5);
    EXPECT_FALSE(startBack.has_expected_fingerprint());
}

} // namespace
} // namespace quillmoor
