// Playlists, fragment names and the pure checks of indexed remux generation.
#include <gtest/gtest.h>

#include <cmath>

#include "media/NativeRemuxV2BundleGeneration.h"
#include "media/NativeRemuxV2Playlists.h"

namespace quillmoor {
namespace {

namespace playlist = remuxv2playlist;
namespace generation = NativeRemuxV2BundleGeneration;
const auto kPackedEAC3 = NativeRemuxV2AudioPackaging::packed(NativeRemuxV2PackedDolbyCodec::eac3);
const auto kPackedAC3 = NativeRemuxV2AudioPackaging::packed(NativeRemuxV2PackedDolbyCodec::ac3);
const auto kCMAF = NativeRemuxV2AudioPackaging::fragmented();

NativeRemuxV2Index indexOf(std::vector<double> durations) {
    NativeRemuxV2Index index;
    double start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        index.segments.push_back({static_cast<int>(i), start, durations[i]});
        start += durations[i];
    }
    index.durationSeconds = start;
    return index;
}

TEST(NativeRemuxV2PlaylistsTest, MediaPlaylistsListEverySegmentAsVideoOnDemand) {
    const auto index = indexOf({4.004, 5.5, 2.0});
    EXPECT_EQ(playlist::mediaPlaylist(index, false, kCMAF, 0),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:6\n"
              "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-START:TIME-OFFSET=0.000000,"
              "PRECISE=YES\n"
              "#EXT-X-MAP:URI=\"video-init.mp4\"\n#EXTINF:4.004000,\nvideo-00000.m4s\n#EXTINF:5.500000,\n"
              "video-00001.m4s\n#EXTINF:2.000000,\nvideo-00002.m4s\n#EXT-X-ENDLIST\n");
    const auto packed = playlist::mediaPlaylist(index, true, kPackedEAC3, 2.5);
    EXPECT_EQ(packed.find("#EXT-X-MAP"), std::string::npos);
    EXPECT_NE(
        packed.find("#EXT-X-START:TIME-OFFSET=2.500000,PRECISE=YES\n#EXTINF:4.004000,\naudio-00000.ec3\n"),
        std::string::npos)
        << packed;
    EXPECT_NE(playlist::mediaPlaylist(index, true, kCMAF, 0).find("#EXT-X-MAP:URI=\"audio-init.mp4\""),
              std::string::npos);
    EXPECT_NE(
        playlist::mediaPlaylist(NativeRemuxV2Index{}, false, kCMAF, 0).find("#EXT-X-TARGETDURATION:1\n"),
        std::string::npos);
}

TEST(NativeRemuxV2PlaylistsTest, FragmentNamesParseForTheirPackagingOnly) {
    struct Case {
        const char* name;
        NativeRemuxV2AudioPackaging packaging;
        std::optional<playlist::SegmentResource> expected;
    };
    const std::vector<Case> cases = {
        {"video-00012.m4s", kCMAF, playlist::SegmentResource{false, 12}},
        {"video-00012.M4S", kPackedEAC3, playlist::SegmentResource{false, 12}},
        {"audio-00003.m4s", kCMAF, playlist::SegmentResource{true, 3}},
        {"audio-00003.ec3", kPackedEAC3, playlist::SegmentResource{true, 3}},
        {"audio-00003.EC3", kPackedEAC3, playlist::SegmentResource{true, 3}},
        {"audio-00003.m4s", kPackedEAC3, std::nullopt},
        {"audio-00003.ac3", kPackedEAC3, std::nullopt},
        {"audio-00003.ac3", kPackedAC3, playlist::SegmentResource{true, 3}},
        {"Video-00001.m4s", kCMAF, std::nullopt},
        {"video-123456.m4s", kCMAF, playlist::SegmentResource{false, 123456}},
        {"video-+7.m4s", kCMAF, playlist::SegmentResource{false, 7}},
        {"video--1.m4s", kCMAF, std::nullopt},
        {"video-1x.m4s", kCMAF, std::nullopt},
        {"video.m4s", kCMAF, std::nullopt},
        {"subtitle-00001.m4s", kCMAF, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(playlist::parseSegmentResourceName(c.name, c.packaging), c.expected) << c.name;
    EXPECT_EQ(playlist::fragmentName(false, 123456, kCMAF), "video-123456.m4s");
    EXPECT_EQ(playlist::fragmentName(true, 4, kPackedAC3), "audio-00004.ac3");
}

TEST(NativeRemuxV2PlaylistsTest, StartOffsetsAreClampedBeforeTheEnd) {
    EXPECT_EQ(playlist::clampedStartOffsetSeconds(12.5, 100), 12.5);
    EXPECT_EQ(playlist::clampedStartOffsetSeconds(150, 100), 99);
    for (double invalid : {0.0, -3.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(playlist::clampedStartOffsetSeconds(invalid, 100), 0);
    EXPECT_EQ(playlist::clampedStartOffsetSeconds(5, 1), 5);
}

TEST(NativeRemuxV2PlaylistsTest, MasterPlaylistBandwidthsAndAudioRendition) {
    pb::NativeSourceMediaCharacteristics source;
    pb::VideoTrackInfo video;
    video.set_codec("h264");
    video.set_width(1920);
    video.set_height(1080);
    video.set_frame_rate(23.976);
    pb::AudioTrackInfo audio;
    struct Case {
        int64_t videoBitrate, audioBitrate;
        NativeRemuxHLSAudioOutput output;
        const char* bandwidth;
    };
    const std::vector<Case> cases = {
        {6'000'000, 640'000, NativeRemuxHLSAudioOutput::passthrough("eac3"),
         "BANDWIDTH=13280000,AVERAGE-BANDWIDTH=6640000"},
        {6'000'000, 640'000, NativeRemuxHLSAudioOutput::transcodeToAAC(),
         "BANDWIDTH=12768000,AVERAGE-BANDWIDTH=6384000"},
        {0, 0, NativeRemuxHLSAudioOutput::transcodeToAAC(), "BANDWIDTH=16000000,AVERAGE-BANDWIDTH=8000000"},
    };
    for (const auto& c : cases) {
        video.set_bitrate(c.videoBitrate);
        audio.set_bitrate(c.audioBitrate);
        const auto text =
            playlist::masterPlaylist({&source, &video, &audio, c.output, audioPackaging(c.output), 6, 12.5});
        EXPECT_NE(text.find(c.bandwidth), std::string::npos) << text;
        EXPECT_NE(text.find("#EXT-X-START:TIME-OFFSET=12.5,PRECISE=YES"), std::string::npos) << text;
        EXPECT_NE(text.find("RESOLUTION=1920x1080,FRAME-RATE=23.976"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("\nvideo.m3u8\n")) << text;
    }
    const auto packed = playlist::masterPlaylist(
        {&source, &video, &audio, NativeRemuxHLSAudioOutput::passthrough("eac3"), kPackedEAC3, 6, 0});
    EXPECT_NE(packed.find("NAME=\"Original\",DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"6\",URI=\"audio.m3u8\""),
              std::string::npos)
        << packed;
    EXPECT_NE(packed.find(",ec-3\""), std::string::npos) << packed;
    const auto cmaf = playlist::masterPlaylist(
        {&source, &video, &audio, NativeRemuxHLSAudioOutput::transcodeToAAC(), kCMAF, 6, 0});
    EXPECT_EQ(cmaf.find("CHANNELS"), std::string::npos) << cmaf;
    EXPECT_NE(cmaf.find(",mp4a.40.2\""), std::string::npos) << cmaf;
}

// MARK: - Generation checks

TEST(NativeRemuxV2GenerationTest, RunConfigurationScalesWithTheSegment) {
    struct Case {
        double duration;
        int target;
        double timeout, lead;
    };
    for (const auto& c : {Case{4.0, 6, 24, 10}, Case{0.5, 2, 15, 6}, Case{2.99, 4, 16, 8}}) {
        const auto configuration = generation::runConfiguration("/tmp/x/", c.duration, false);
        EXPECT_EQ(configuration.targetDurationSeconds, c.target) << c.duration;
        EXPECT_EQ(configuration.bridgeStartupTimeout, c.timeout) << c.duration;
        EXPECT_EQ(configuration.directStartupTimeout, c.timeout) << c.duration;
        EXPECT_EQ(configuration.bridgeTargetLeadSeconds, c.lead) << c.duration;
        EXPECT_FALSE(configuration.emitsAudioRendition);
    }
}

TEST(NativeRemuxV2GenerationTest, CoverageChecksFollowTheToleranceRules) {
    const AppLogger logger("test");
    NativeRemuxV2SeekLanding drained{9.0, 9.0, true, 10.0, 10.0};
    NativeRemuxV2SeekLanding undrained = drained;
    undrained.drained = false;
    NativeRemuxV2SeekLanding lateLanding = drained;
    lateLanding.landingSeconds = 9.5;
    struct Case {
        const char* rendition;
        double s, e;
        NativeRemuxV2SeekLanding landing;
        bool isLast;
        std::optional<std::string> reason;  // none: passes
        double head = 0, tail = 0;
    };
    const std::vector<Case> cases = {
        {"video", 10.15, 14.1, drained, false, std::nullopt},
        {"video", 10.25, 14.0, drained, false, "video starts after the cue keyframe"},
        {"video", 9.7, 14.0, drained, false,
         "media leaks before the cue start (ownership by presentation time failed)"},
        {"video", 10.0, 14.3, drained, false, "media overshoots the cue stop (bounded stop failed)"},
        {"video", 10.0, 13.5, drained, false, "video ends before the next cue keyframe"},
        {"video", 10.0, 13.5, undrained, false, "video ends early and the reader did not drain"},
        {"video", 10.0, 13.5, drained, true, std::nullopt},
        {"video", 11.0, 10.0, drained, false, "delivered interval is inverted"},
        {"audio", 10.4, 14.0, drained, false, std::nullopt, 0.4, 0},
        {"audio", 10.4, 14.0, lateLanding, false,
         "audio starts late and the reader landed at 9.5s, after its padded start 9.0s — the source may hold "
         "audio "
         "the job did not read"},
        {"audio", 10.0, 13.6, drained, false, std::nullopt, 0, 0.4},
        {"audio", 10.0, 13.6, undrained, false, "audio ends early and the reader did not drain"},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.rendition) + " [" + std::to_string(c.s) + ", " + std::to_string(c.e) + ")";
        try {
            const auto shortfall = generation::checkFragmentCoverage(c.rendition, 3, 10, 14, c.s, c.e,
                                                                     c.landing, 0, c.isLast, logger);
            EXPECT_FALSE(c.reason) << label;
            EXPECT_NEAR(shortfall.head, c.head, 1e-9) << label;
            EXPECT_NEAR(shortfall.tail, c.tail, 1e-9) << label;
            EXPECT_EQ(shortfall.videoEndsAtSourceEnd, c.isLast && c.e < 13.8) << label;
        } catch (const NativeRemuxV2SessionError& error) {
            ASSERT_TRUE(c.reason) << label << ": " << error.what();
            EXPECT_EQ(error.kind(), NativeRemuxV2SessionError::Kind::fragmentCoverageMismatch);
            EXPECT_TRUE(std::string(error.what()).ends_with(": " + *c.reason + ".")) << error.what();
        }
    }
    try {
        generation::checkFragmentCoverage("video", 3, 10, 14, 10.25, 14, drained, 0, false, logger);
    } catch (const NativeRemuxV2SessionError& error) {
        EXPECT_STREQ(error.what(),
                     "Remux HLS v2 video coverage mismatch at segment 3: indexed=[10.0s, 14.0s) "
                     "delivered=[10.25s, 14.0s): video starts after the cue keyframe.");
    }
}

TEST(NativeRemuxV2GenerationTest, TheFirstFragmentEntryFollowsAParsedDuration) {
    EXPECT_EQ(
        generation::firstFragmentEntry("#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4.004,\nseg1.m4s\n"
                                       "#EXTINF:4.0,\nseg2.m4s\n"),
        (generation::PlaylistEntry{"init.mp4", "seg1.m4s", 4.004}));
    EXPECT_EQ(generation::firstFragmentEntry("#EXTM3U\nlost.m4s\n#EXTINF:2,\n  dir/seg.m4s  \n"),
              (generation::PlaylistEntry{std::nullopt, "seg.m4s", 2}));
    EXPECT_EQ(generation::firstFragmentEntry("#EXTINF:2,\nseg.m4s\n#EXT-X-MAP:URI=\"late.mp4\"\n")->mapName,
              std::nullopt);
    EXPECT_EQ(generation::firstFragmentEntry("#EXTINF:x,\nseg.m4s\n"), std::nullopt);
    EXPECT_EQ(generation::firstFragmentEntry("#EXTM3U\n"), std::nullopt);
}

TEST(NativeRemuxV2GenerationTest, PermanentFailuresAndPlanIneligibility) {
    using Kind = NativeRemuxV2PackedDolbyError::Kind;
    for (Kind kind :
         {Kind::timestampDiscontinuity, Kind::invalidRange, Kind::missingTimestamp, Kind::emptySegment})
        EXPECT_TRUE(generation::isPermanentBundleFailure(
            std::make_exception_ptr(NativeRemuxV2PackedDolbyError::simple(kind))));
    EXPECT_TRUE(generation::isPermanentBundleFailure(
        std::make_exception_ptr(NativeRemuxV2PackedDolbyError::invalidSyncframe("bad"))));
    for (Kind kind : {Kind::extractionTimedOut, Kind::seekFailed})
        EXPECT_FALSE(generation::isPermanentBundleFailure(
            std::make_exception_ptr(NativeRemuxV2PackedDolbyError::simple(kind))));
    EXPECT_FALSE(generation::isPermanentBundleFailure(std::make_exception_ptr(std::runtime_error("x"))));

    pb::NativePlaybackPlanResponse plan;
    for (auto mechanism :
         {pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2,
          pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS})
        plan.add_eligible_mechanisms()->set_mechanism(mechanism);
    EXPECT_EQ(withRemuxV2Ineligibility(plan, std::nullopt).SerializeAsString(), plan.SerializeAsString());
    const auto changed = withRemuxV2Ineligibility(
        plan, std::pair{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER, std::string("no cues")});
    ASSERT_EQ(changed.eligible_mechanisms_size(), 2);
    EXPECT_EQ(changed.eligible_mechanisms(1).mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS);
    ASSERT_EQ(changed.ineligible_mechanisms_size(), 1);
    EXPECT_EQ(changed.ineligible_mechanisms(0).mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2);
    EXPECT_EQ(changed.ineligible_mechanisms(0).detail_message(), "no cues");
}

TEST(NativeRemuxV2GenerationTest, DecoderConfigurationDetailListsTheFirstSixteenDifferences) {
    // Two initialisation segments whose sample descriptions differ in 40 payload bytes.
    auto box = [](const std::string& type, const std::string& body) {
        const uint32_t size = static_cast<uint32_t>(8 + body.size());
        std::string out{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        return out + type + body;
    };
    auto init = [&](char fill) {
        const std::string entry = box("avc1", std::string(78, '\0') + box("avcC", std::string(40, fill)));
        const std::string stsd = box("stsd", std::string(4, '\0') + std::string("\0\0\0\1", 4) + entry);
        return box("moov", box("trak", box("mdia", box("minf", box("stbl", stsd)))));
    };
    const std::string detail = generation::decoderConfigurationChangeDetail(init('a'), init('b'));
    EXPECT_TRUE(detail.starts_with("signatureBytes=")) << detail;
    const auto list = detail.substr(detail.find("differences=") + 12);
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 15) << detail;
    EXPECT_NE(list.find(":61/62"), std::string::npos) << detail;
    EXPECT_TRUE(generation::sameDecoderConfiguration(init('a'), init('a')));
    EXPECT_FALSE(generation::sameDecoderConfiguration(init('a'), init('b')));
    EXPECT_EQ(generation::decoderConfigurationChangeDetail("", ""), "signatureBytes=0/0 differences=");
}

}  // namespace
}  // namespace quillmoor
