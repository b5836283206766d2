#include "native.pb.h"
#include "protocol/MessageFilling.h"
#include "protocol/NativePlaybackMessageRules.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(NativeMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::NativeSourceMediaCharacteristics::default_instance(),
        &pb::NativePlaybackMechanismEntry::default_instance(),
        &pb::NativePlaybackPlanRequest::default_instance(),
        &pb::NativePlaybackPlanResponse::default_instance(),
        &pb::StartNativePlaybackRequest::default_instance(),
        &pb::StartNativePlaybackResponse::default_instance(),
        &pb::NativePlaybackStatusReport::default_instance(),
        &pb::NativePlaybackSessionInvalidNotification::default_instance(),
    });
}

TEST(NativeMessages, WireFormat)
{
    pb::NativePlaybackMechanismEntry missingReport;
    missingReport.set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE);
    missingReport.set_reason_code(pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT);

    pb::StartNativePlaybackResponse directFile;
    directFile.set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE);
    directFile.set_effective_start_offset_seconds(0.0);

    pb::StartNativePlaybackRequest withFingerprint;
    withFingerprint.mutable_expected_fingerprint()->set_entity_tag("e");

    pb::NativePlaybackPlanRequest emptyCapabilities;
    emptyCapabilities.mutable_client_capabilities();

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"mechanism entry", missingReport.SerializeAsString(), "\x08\x01\x10\x0B"},
        {"a plain offset of 0 is left out", directFile.SerializeAsString(), "\x18\x01"},
        {"expected fingerprint nests as field 8", withFingerprint.SerializeAsString(), "\x42\x03\x1A\x01"
                                                                                        "e"},
        {"present capabilities without fields", emptyCapabilities.SerializeAsString(), std::string("\x2A\x00", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(NativeMessages, UndefinedReasonCodesAndPresence)
{
    // 19 is a gap in the reason codes; it and any other undefined value travel unchanged.
    for (int code : {19, 22, 1000}) {
        pb::NativePlaybackMechanismEntry entry;
        entry.set_reason_code(static_cast<pb::NativePlaybackReasonCode>(code));
        pb::NativePlaybackMechanismEntry decoded;
        ASSERT_TRUE(decoded.ParseFromString(entry.SerializeAsString()));
        EXPECT_EQ(decoded.reason_code(), code);
        EXPECT_EQ(decoded.SerializeAsString(), entry.SerializeAsString());
    }

    pb::StartNativePlaybackResponse response;
    ASSERT_TRUE(response.ParseFromString("\x18\x01"));
    EXPECT_EQ(response.effective_start_offset_seconds(), 0.0);
    EXPECT_FALSE(response.has_fingerprint());

    pb::NativePlaybackPlanRequest request;
    ASSERT_TRUE(request.ParseFromString(std::string("\x2A\x00", 2)));
    EXPECT_TRUE(request.has_client_capabilities());
    EXPECT_FALSE(request.client_capabilities().has_avplayer_native_capabilities());
    EXPECT_FALSE(request.has_expected_fingerprint());
    EXPECT_FALSE(request.has_subtitle_selection());
}

TEST(NativeMessages, PlanListsKeepTheirOrder)
{
    pb::NativePlaybackPlanResponse plan;
    for (auto mechanism : {pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS,
                           pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2}) {
        plan.add_ineligible_mechanisms()->set_mechanism(mechanism);
    }
    plan.add_eligible_mechanisms()->set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE);
    pb::NativePlaybackPlanResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(plan.SerializeAsString()));
    ASSERT_EQ(decoded.ineligible_mechanisms_size(), 3);
    EXPECT_EQ(decoded.ineligible_mechanisms(0).mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE);
    EXPECT_EQ(decoded.ineligible_mechanisms(2).mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2);
    ASSERT_EQ(decoded.eligible_mechanisms_size(), 1);
    EXPECT_EQ(decoded.eligible_mechanisms(0).mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE);
}


TEST(NativeMessages, ReasonCodeNamesAndRefusalText)
{
    const struct {
        int code;
        const char* name;
    } names[] = {
        {0, "unspecified"},
        {1, "eligible"},
        {2, "unsupportedContainer"},
        {6, "dolbyVisionMetadataNotPreserved"},
        {11, "clientLacksAvplayerSupport"},
        {12, "clientLacksHardwareHevc"},
        {18, "unknown"},
        {19, "UNRECOGNIZED(19)"},
        {21, "unsupportedRedR3D"},
        {-3, "UNRECOGNIZED(-3)"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(NativePlaybackMessageRules::reasonCodeName(static_cast<pb::NativePlaybackReasonCode>(n.code)), n.name);
    }
    // Every declared code has its own name.
    const auto* descriptor = pb::NativePlaybackReasonCode_descriptor();
    for (int i = 0; i < descriptor->value_count(); ++i) {
        const auto code = static_cast<pb::NativePlaybackReasonCode>(descriptor->value(i)->number());
        EXPECT_EQ(NativePlaybackMessageRules::reasonCodeName(code).find("UNRECOGNIZED"), std::string::npos)
            << descriptor->value(i)->name();
    }

    pb::NativePlaybackMechanismEntry entry;
    entry.set_reason_code(pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER);
    entry.set_detail_message("Direct File playback requires an MP4, MOV, or M4V source.");
    EXPECT_EQ(NativePlaybackMessageRules::notEligibleMessage(entry),
              "Selected native mechanism is not eligible (unsupportedContainer): Direct File playback requires an "
              "MP4, MOV, or M4V source.");
}

TEST(NativeMessages, StartChecksAndPlaybackAddress)
{
    const struct {
        int mechanism;
        bool startable;
    } mechanisms[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, true}, {5, false}};
    for (const auto& m : mechanisms) {
        EXPECT_EQ(NativePlaybackMessageRules::startable(static_cast<pb::NativePlaybackMechanism>(m.mechanism)),
                  m.startable)
            << m.mechanism;
    }

    pb::SourceFileFingerprint fingerprint;
    fingerprint.set_content_type("video/mp4");
    EXPECT_FALSE(NativePlaybackMessageRules::identifiesFile(fingerprint));
    for (int field = 0; field < 3; ++field) {
        pb::SourceFileFingerprint one;
        if (field == 0) one.set_size_bytes(1);
        if (field == 1) one.set_modified_at_unix_ms(-1);
        if (field == 2) one.set_entity_tag("\"abc\"");
        EXPECT_TRUE(NativePlaybackMessageRules::identifiesFile(one)) << field;
    }

    const struct {
        pb::NativePlaybackMechanism mechanism;
        const char* path;
        const char* resource;
    } resources[] = {
        {pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, "/Movies/Film.MP4", "source.mp4"},
        {pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, "/Movies/Film", "source.bin"},
        {pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, "/Movies/a.b/Film", "source.bin"},
        {pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, "/Movies/Film.tar.mov", "source.mov"},
        {pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS, "/Movies/Film.mkv", "playlist.m3u8"},
        {pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2, "/Movies/Film.mkv", "playlist.m3u8"},
    };
    for (const auto& r : resources) {
        EXPECT_EQ(NativePlaybackMessageRules::resourceName(r.mechanism, r.path), r.resource) << r.path;
    }
    EXPECT_EQ(NativePlaybackMessageRules::playbackPath("native-1f2e", "tok_-", "source.mp4"),
              "/native/native-1f2e/tok_-/source.mp4");
}

} // namespace
} // namespace quillmoor
