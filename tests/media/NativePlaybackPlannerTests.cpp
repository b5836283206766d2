#include "media/NativePlaybackPlanner.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using namespace NativePlaybackPlanner;

pb::NativeSourceMediaCharacteristics source(const char* container, const char* video,
                                            std::initializer_list<std::pair<int, const char*>> audio = {
                                                {0, "aac"}}) {
    pb::NativeSourceMediaCharacteristics characteristics;
    characteristics.set_path(std::string("/films/film.") + container);
    characteristics.set_container(container);
    auto* track = characteristics.add_video_tracks();
    track->set_codec(video);
    for (const auto& [index, codec] : audio) {
        auto* a = characteristics.add_audio_tracks();
        a->set_index(index);
        a->set_codec(codec);
    }
    return characteristics;
}

pb::ClientCapabilities client(bool hevc = false, std::initializer_list<const char*> audio = {}) {
    pb::ClientCapabilities capabilities;
    auto* native = capabilities.mutable_avplayer_native_capabilities();
    native->set_supports_direct_file(true);
    native->set_supports_remuxed_hls(true);
    native->set_supports_hevc(hevc);
    for (const char* codec : audio) native->add_supported_audio_codecs(codec);
    return capabilities;
}

const pb::NativePlaybackMechanismEntry& entryFor(const pb::NativePlaybackPlanResponse& plan,
                                                 pb::NativePlaybackMechanism mechanism) {
    for (const auto* list : {&plan.eligible_mechanisms(), &plan.ineligible_mechanisms()}) {
        for (const auto& entry : *list) {
            if (entry.mechanism() == mechanism) return entry;
        }
    }
    static pb::NativePlaybackMechanismEntry none;
    ADD_FAILURE() << "no entry";
    return none;
}

constexpr auto kDirect = pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE;
constexpr auto kRemux = pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS;
constexpr auto kRemuxV2 = pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2;

TEST(NativePlaybackPlannerTests, PlansForATableOfSourcesAndClients) {
    struct Case {
        const char* name;
        pb::NativeSourceMediaCharacteristics source;
        NativePlaybackTrackSelection selection;
        pb::ClientCapabilities client;
        pb::NativePlaybackMechanism mechanism;
        pb::NativePlaybackReasonCode reason;
        const char* detail;
    };
    auto hdrMkv = source("mkv", "hevc");
    hdrMkv.mutable_video_tracks(0)->set_transfer_characteristics("SMPTE_2084");
    hdrMkv.mutable_video_tracks(0)->set_is_hdr(true);
    auto dolby = source("mkv", "hevc");
    dolby.mutable_video_tracks(0)->set_dolby_vision_profile(8);
    dolby.mutable_video_tracks(0)->set_dolby_vision_compatibility_id(2);
    auto subtitled = source("mkv", "h264");
    subtitled.add_subtitle_tracks()->set_format("HDMV_PGS_SUBTITLE");
    const Case cases[] = {
        {"mp4 plays directly",
         source("mp4", "avc1.640028"),
         {0, 0, -1},
         client(),
         kDirect,
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         ""},
        {"mp4 is not remuxed",
         source("mp4", "h264"),
         {0, 0, -1},
         client(),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
         "Remux HLS playback is reserved for MKV and other non-direct containers."},
        {"mkv is not direct",
         source("mkv", "h264"),
         {0, 0, -1},
         client(),
         kDirect,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
         "Direct File playback requires an MP4, MOV, or M4V source."},
        {"mkv remuxes",
         source("mkv", "h264"),
         {0, 0, -1},
         client(),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         ""},
        {"no capabilities",
         source("mkv", "h264"),
         {0, 0, -1},
         pb::ClientCapabilities{},
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT,
         "Client did not report AVPlayer-native playback capabilities."},
        {"bluray",
         source("bdmv", "h264"),
         {0, 0, -1},
         client(),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
         "Blu-ray/BDMV sources are excluded from native original playback in v1."},
        {"hevc without client support",
         source("mkv", "hevc"),
         {0, 0, -1},
         client(false),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_VIDEO_CODEC,
         "Client did not report native support for HEVC video."},
        {"hdr10 without primaries",
         hdrMkv,
         {0, 0, -1},
         client(true),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
         "Remux HLS playback requires HDR10 transfer, primaries, and matrix metadata."},
        {"dolby vision 8.2",
         dolby,
         {0, 0, -1},
         client(true),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_DOLBY_VISION_METADATA_NOT_PRESERVED,
         "Dolby Vision Profile 8 requires compatibility ID 1 or 4 to preserve v1 signaling."},
        {"dts converted for an aac client",
         source("mkv", "h264", {{1, "dts"}}),
         {0, 1, -1},
         client(false, {"aac"}),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         "Preserves the original video. Converts DTS audio to AAC for this device."},
        {"ac3 for v2 without ac3 or aac",
         source("mkv", "h264", {{0, "ac3"}}),
         {0, 0, -1},
         client(false, {"opus"}),
         kRemuxV2,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
         "Remux HLS v2 requires native AC3 audio support on this device."},
        {"ac3 for v1 without aac",
         source("mkv", "h264", {{0, "ac3"}}),
         {0, 0, -1},
         client(false, {"opus"}),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
         "Remux HLS playback requires AAC support on this device so the server can convert AC3 audio."},
        {"unselected audio",
         source("mkv", "h264"),
         {0, -1, -1},
         client(),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
         "Selected audio track metadata is unavailable."},
        {"video only",
         source("mkv", "h264", {}),
         {0, 5, -1},
         client(),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         ""},
        {"direct plays another track",
         source("mp4", "h264", {{1, "dts"}, {2, "aac"}}),
         {0, 1, -1},
         client(false, {"aac"}),
         kDirect,
         pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
         "Plays the AAC audio track \u2014 the selected DTS track is not natively supported by this device."},
        {"bitmap subtitle",
         subtitled,
         {0, 0, 0},
         client(),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_SELECTED_BITMAP_SUBTITLE,
         "Selected bitmap subtitles are not native-eligible in v1."},
        {"camera raw",
         source("braw", "braw"),
         {0, 0, -1},
         client(),
         kRemux,
         pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_BLACKMAGIC_RAW,
         "Camera RAW playback is not available on this server."},
    };
    for (const auto& c : cases) {
        const auto plan = NativePlaybackPlanner::plan(c.source, c.selection, c.client);
        const auto& entry = entryFor(plan, c.mechanism);
        EXPECT_EQ(entry.reason_code(), c.reason) << c.name;
        EXPECT_EQ(entry.detail_message(), c.detail) << c.name;
        EXPECT_EQ(plan.eligible_mechanisms_size() + plan.ineligible_mechanisms_size(), 4) << c.name;
    }
}

TEST(NativePlaybackPlannerTests, KeepsTheFixedOrderAndAlwaysOffersServerTranscoding) {
    const auto plan =
        NativePlaybackPlanner::plan(source("avi", "mpeg4"), {0, 0, -1}, pb::ClientCapabilities{});
    ASSERT_EQ(plan.eligible_mechanisms_size(), 1);
    EXPECT_EQ(plan.eligible_mechanisms(0).mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE);
    ASSERT_EQ(plan.ineligible_mechanisms_size(), 3);
    EXPECT_EQ(plan.ineligible_mechanisms(0).mechanism(), kDirect);
    EXPECT_EQ(plan.ineligible_mechanisms(1).mechanism(), kRemux);
    EXPECT_EQ(plan.ineligible_mechanisms(2).mechanism(), kRemuxV2);
    EXPECT_EQ(plan.source().container(), "avi");
}

TEST(NativePlaybackPlannerTests, CodecAndContainerNames) {
    const std::pair<const char*, const char*> codecs[] = {{"avc1.64001F", "h264"},
                                                          {"V_MPEGH/ISO/HEVC", "hevc"},
                                                          {"dvhe.08.06", "hevc"},
                                                          {"apco", "apco"},
                                                          {"VP09", "vp9"}};
    for (const auto& [input, expected] : codecs)
        EXPECT_EQ(normalizedVideoCodecName(input), expected) << input;
    EXPECT_FALSE(normalizedVideoCodecName(" . "));
    EXPECT_EQ(videoCodecDisplayName("apco"), "APCO");
    EXPECT_EQ(containerDisplayName("quicktime"), "MOV");

    auto explicitClient = client();
    auto* native = explicitClient.mutable_avplayer_native_capabilities();
    native->set_capability_schema_version(1);
    for (const char* container : {"mp4", "MOV", "qt"})
        native->add_supported_direct_file_containers(container);
    native->add_supported_direct_file_video_codecs("h264");
    const auto plan = NativePlaybackPlanner::plan(source("mkv", "h264"), {0, 0, -1}, explicitClient);
    EXPECT_EQ(entryFor(plan, kDirect).detail_message(),
              "Direct File playback requires one of this device's supported source containers: MOV, MP4.");
    // Explicit lists: an empty remux codec list stays empty.
    EXPECT_EQ(entryFor(plan, kRemux).reason_code(), pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_VIDEO_CODEC);
}

TEST(NativePlaybackPlannerTests, TheProbesBT601TransferIsStandardDynamicRange) {
    pb::VideoTrackInfo track;
    track.set_transfer_characteristics("smpte170m");
    track.set_color_primaries("smpte170m");
    track.set_matrix_coefficients("smpte170m");
    EXPECT_EQ(hdrKind(track), NativeHDRKind::sdr);
    track.set_is_hdr(true);
    EXPECT_EQ(hdrKind(track), NativeHDRKind::unrecognized);
}

}  // namespace
}  // namespace quillmoor
