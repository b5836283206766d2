#include <gtest/gtest.h>

#include "media/CapsVocabulary.h"
#include "tracks.pb.h"

namespace quillmoor::testing {
namespace {

TEST(CapsVocabularyTests, CodecNamesFromCaps) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"video/x-h264, stream-format=(string)avc", "h264"},
        {"audio/x-ac3, alignment=(string)iec61937", "eac3"},
        {"audio/x-ac3, rate=(int)48000", "ac3"},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2", "mp1"},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)3", "mp3"},
        {"audio/mpeg, mpegversion=(int)2", "mp2"},
        {"audio/mpeg, mpegversion=(int)4", "aac"},
        {"audio/mpeg, rate=(int)44100", "mpeg"},
        {"video/mpeg, mpegversion=(int)2", "mpeg2"},
        {"video/x-rle, depth=(int)24", "unknown"},
        {"video/x-rle, layout=(string)quicktime", "qtrle"},
        {"video/x-wmv, wmvversion=(int)3", "wmv"},
        {"audio/x-private1-lpcm", "lpcm"},
        {"audio/x-private1-dts", "dts"},
        {"application/x-subtitle-vtt", "vtt"},
        {"subpicture/x-pgs", "pgs"},
        {", width=(int)3", ""},
        {"image/png", "png"},
    };
    for (const auto& [caps, codec] : cases) EXPECT_EQ(codecNameFromCaps(caps), codec) << caps;
}

TEST(CapsVocabularyTests, SplittingCleaningAndFieldLookup) {
    const std::string caps =
        "text/x-raw, title=(string)\"a\\, b\", note=(weird)x, name=(string)plain, NAME=second, (paren, x)=1";
    const auto parts = splitCapsFields(caps);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[1], "title=(string)\"a\\, b\"");
    EXPECT_EQ(cleanedCapsValue("(string)\"a\\, b\""), "a, b");
    EXPECT_EQ(cleanedCapsValue(" (weird)x "), "(weird)x");
    EXPECT_EQ(capsFieldValues({"Name"}, caps), (std::vector<std::string>{"plain", "second"}));
    EXPECT_EQ(capsFieldValues({"title"}, caps), (std::vector<std::string>{"a, b"}));
}

TEST(CapsVocabularyTests, FlagsAndIntegers) {
    EXPECT_EQ(capsFlag({"forced"}, "text/x-raw, forced=(boolean)false"), false);
    EXPECT_EQ(capsFlag({"forced"}, "text/x-raw, forced=maybe"), std::nullopt);
    EXPECT_EQ(capsFlag({"forced"}, "text/x-raw, forced=not-present"), true);
    EXPECT_EQ(capsFlag({"forced"}, "text/x-raw, forced=maybe, forced=yes"), true);
    EXPECT_EQ(positiveIntegers("0 and 400, 99999999999999999999, 12"), (std::vector<int64_t>{400, 12}));
    EXPECT_EQ(firstPositiveInt32({"max-cll"}, "video/x-h265, max-cll=(int)9999999999"), 2147483647);
}

TEST(CapsVocabularyTests, HevcSampleEntryAndDolbyVision) {
    EXPECT_EQ(
        hevcSampleEntryFromCaps("video/x-h265, stream-format=(string)hvc1, codec=(string)dvh1.08.06", "hevc"),
        "dvh1");
    EXPECT_EQ(hevcSampleEntryFromCaps("video/x-h265, stream-format=(string)hev1", "hevc"), "hev1");
    EXPECT_EQ(hevcSampleEntryFromCaps("video/x-h265, stream-format=(string)byte-stream", "hevc"),
              std::nullopt);

    // Record: version 1, profile 8 level 6 (byte 2 = 8 << 1, byte 3 = 6 << 3 | rpu), compatibility 1.
    const std::string record("\x01\x00\x10\x34\x10", 5);
    const auto parsed = parseDolbyVisionConfigurationRecord(record);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (DolbyVisionConfiguration{8, 6, true, 1}));
    EXPECT_FALSE(parseDolbyVisionConfigurationRecord(std::string("\x01\x00\x11\x34\x10", 5)));  // odd byte 2
    EXPECT_FALSE(parseDolbyVisionConfigurationRecord(std::string("\x01\x00\x00\x34\x10", 5)));  // profile 0
    EXPECT_FALSE(parseDolbyVisionConfigurationRecord(std::string("\x01\x00\x10\x34", 4)));      // short
    EXPECT_EQ(*hexBytesFromText(cleanedCapsValue("(buffer)0100103410")), record);

    // A codec string beats the record; an explicit profile field beats both.
    const std::string caps = "video/x-h265, codec=(string)dvh1.05.09, dvcc=(buffer)0100103400";
    auto metadata = nativeVideoTrackMetadataFromCaps(caps, "hevc", {});
    EXPECT_EQ(metadata.dolbyVisionProfile, 5);
    EXPECT_EQ(metadata.dolbyVisionLevel, 9);
    EXPECT_EQ(metadata.dolbyVisionHasRpu, true);
    EXPECT_EQ(metadata.dolbyVisionCompatibilityID, std::nullopt);  // record says 0
    metadata = nativeVideoTrackMetadataFromCaps(caps + ", dv-profile=(int)7", "hevc", {});
    EXPECT_EQ(metadata.dolbyVisionProfile, 7);
}

TEST(CapsVocabularyTests, LightLevelsAndApplyingToTrack) {
    VideoColorimetryInfo colorimetry{"bt2020", "smpte2084", "bt2020", "limited"};
    auto metadata = nativeVideoTrackMetadataFromCaps(
        "video/x-h265, content-light-level=(string)\"1000:400\", max-cll=(int)0, "
        "mastering-display-info=(string)\"35400:14600\"",
        "hevc", colorimetry);
    EXPECT_EQ(metadata.maxCll, 1000);
    EXPECT_EQ(metadata.maxFall, 400);
    EXPECT_EQ(metadata.masteringDisplayMetadata, "35400:14600");
    EXPECT_EQ(contentLightLevelFromCaps("a, content-light-level=0:400")->second, std::nullopt);

    pb::VideoTrackInfo track;
    track.set_dolby_vision_level(3);
    track.set_hevc_sample_entry("stale");
    applyNativeVideoTrackMetadata(metadata, track);
    EXPECT_EQ(track.hevc_sample_entry(), "");
    EXPECT_EQ(track.dolby_vision_level(), 3);  // absent values keep what was there
    EXPECT_EQ(track.max_cll(), 1000);
    EXPECT_EQ(track.hdr_transfer_characteristics(), "smpte2084");
    EXPECT_TRUE(hdrTransferKind("bt709", " SMPTE_2084 ") || hdrTransferKind("bt709", "smpte2084"));
    EXPECT_TRUE(hdrTransferKind("BT2020", "bt709"));
    EXPECT_FALSE(hdrTransferKind("bt709", "bt709"));
}

TEST(CapsVocabularyTests, ChannelLayouts) {
    EXPECT_EQ(channelLayoutFromCaps("audio/x-raw, channel-mask=(bitmask)0x0000000000000003", 5), "stereo");
    EXPECT_EQ(channelLayoutFromCaps("audio/x-raw, channel-mask=(bitmask)0x4", 1), "mono");
    EXPECT_EQ(channelLayoutFromCaps("audio/x-raw, channel-mask=(bitmask)0x4", 2),
              "channel-mask:0x0000000000000004");
    EXPECT_EQ(channelLayoutFromCaps("audio/x-raw, channel-layout=interleaved, channel-mask=63", 6), "5.1");
    EXPECT_EQ(channelLayoutFromCaps("audio/x-raw, channel-mask=(bitmask)0x0", 2), std::nullopt);
    EXPECT_EQ(parseChannelMask("0xffffffffffffffffff"), std::nullopt);
    EXPECT_TRUE(isBitmapSubtitleFormat(" HDMV-PGS "));
    EXPECT_FALSE(isTextSubtitleFormat("vtt"));
}

}  // namespace
}  // namespace quillmoor::testing
