#include "protocol/MessageFilling.h"
#include "protocol/WebPlaybackMessageRules.h"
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


TEST(WebMessages, MechanismRefusalsAndBrowserPaths)
{
    EXPECT_EQ(WebPlaybackMessageRules::mechanismRefusal(pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED),
              "Unsupported web playback mechanism.");
    EXPECT_EQ(WebPlaybackMessageRules::mechanismRefusal(static_cast<pb::WebPlaybackMechanism>(7)),
              "Unsupported web playback mechanism.");
    EXPECT_EQ(WebPlaybackMessageRules::mechanismRefusal(pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS),
              "Web remux-HLS is not available in this milestone.");
    EXPECT_EQ(WebPlaybackMessageRules::mechanismRefusal(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS), std::nullopt);

    pb::WebPlaybackPlanRequest withoutCapabilities;
    EXPECT_FALSE(WebPlaybackMessageRules::reportsHlsPlaybackPath(withoutCapabilities.browser_capabilities()));
    pb::BrowserHlsCapabilities everythingElse;
    everythingElse.set_supports_hevc(true);
    everythingElse.set_capability_schema_version(3);
    everythingElse.add_supported_hls_video_codecs("avc1");
    EXPECT_FALSE(WebPlaybackMessageRules::reportsHlsPlaybackPath(everythingElse));
    for (int path = 0; path < 3; ++path) {
        pb::BrowserHlsCapabilities one;
        if (path == 0) one.set_supports_native_hls(true);
        if (path == 1) one.set_supports_media_source(true);
        if (path == 2) one.set_supports_hls_js(true);
        EXPECT_TRUE(WebPlaybackMessageRules::reportsHlsPlaybackPath(one)) << path;
    }
}

TEST(WebMessages, PlanRecommendationAndRefusalText)
{
    pb::WebPlaybackPlanResponse refused;
    *refused.add_ineligible_mechanisms() = WebPlaybackMessageRules::remuxDisabledEntry();
    auto* transcode = refused.add_ineligible_mechanisms();
    transcode->set_mechanism(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);
    transcode->set_reason_code(pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT);
    transcode->set_detail_message(std::string(WebPlaybackMessageRules::missingBrowserPathDetail));

    EXPECT_EQ(refused.ineligible_mechanisms(0).mechanism(), pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS);
    EXPECT_EQ(refused.ineligible_mechanisms(0).reason_code(), pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN);
    EXPECT_EQ(refused.ineligible_mechanisms(0).detail_message(),
              "Web remux-HLS is intentionally disabled for this milestone.");
    EXPECT_EQ(WebPlaybackMessageRules::recommendedMechanism(refused), pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED);
    EXPECT_EQ(WebPlaybackMessageRules::notEligibleMessage(refused),
              "Selected web mechanism is not eligible (clientLacksAvplayerSupport): Browser did not report native "
              "HLS, Media Source, or hls.js playback support.");

    transcode->clear_detail_message();
    EXPECT_EQ(WebPlaybackMessageRules::notEligibleMessage(refused),
              "Selected web mechanism is not eligible (clientLacksAvplayerSupport)");
    EXPECT_EQ(WebPlaybackMessageRules::notEligibleMessage(pb::WebPlaybackPlanResponse()),
              "Selected web mechanism is not eligible (unknown)");

    pb::WebPlaybackPlanResponse eligible;
    eligible.add_eligible_mechanisms()->set_mechanism(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);
    EXPECT_EQ(WebPlaybackMessageRules::recommendedMechanism(eligible), pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);
}

TEST(WebMessages, PlaylistAddresses)
{
    const struct {
        const char* host;
        uint16_t port;
        const char* url;
    } cases[] = {
        {"", 18083, "https://127.0.0.1:18083/media/web/web-1/tok/playlist.m3u8"},
        {"192.168.1.20", 18083, "https://192.168.1.20:18083/media/web/web-1/tok/playlist.m3u8"},
        {"fe80::1%en0", 9000, "https://[fe80::1%25en0]:9000/media/web/web-1/tok/playlist.m3u8"},
        {"::1", 18083, "https://[::1]:18083/media/web/web-1/tok/playlist.m3u8"},
        {"server.local", 443, "https://server.local:443/media/web/web-1/tok/playlist.m3u8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebPlaybackMessageRules::playlistURL(c.host, c.port, "web-1", "tok"), c.url) << c.host;
    }
}

} // namespace
} // namespace quillmoor
