#include "codecs.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(CodecsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::AvPlayerNativeCapabilities::default_instance(),
        &pb::ClientCapabilities::default_instance(),
        &pb::BrowserHlsCapabilities::default_instance(),
    });
}

TEST(CodecsMessages, WireFormat)
{
    pb::ClientCapabilities codecs;
    codecs.add_supported_video_codecs(pb::VIDEO_CODEC_H264);
    codecs.add_supported_video_codecs(pb::VIDEO_CODEC_HEVC);
    codecs.add_supported_audio_codecs(pb::AUDIO_CODEC_AAC);
    codecs.add_supported_audio_codecs(pb::AUDIO_CODEC_PCM);

    pb::ClientCapabilities emptyNative;
    emptyNative.mutable_avplayer_native_capabilities();

    pb::BrowserHlsCapabilities version;
    version.set_capability_schema_version(1);

    pb::BrowserHlsCapabilities negativeVersion;
    negativeVersion.set_capability_schema_version(-1);

    pb::AvPlayerNativeCapabilities nativeVersion;
    nativeVersion.set_capability_schema_version(4'294'967'295u);

    pb::BrowserHlsCapabilities negativeZeroRatio;
    negativeZeroRatio.set_device_pixel_ratio(-0.0);

    pb::BrowserHlsCapabilities positiveZeroRatio;
    positiveZeroRatio.set_device_pixel_ratio(0.0);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"codec lists are packed", codecs.SerializeAsString(), "\x0A\x02\x01\x02\x12\x02\x01\x05"},
        {"an all-default native report is still present", emptyNative.SerializeAsString(),
         std::string("\x1A\x00", 2)},
        {"field 100 takes a two-byte key", version.SerializeAsString(), "\xA0\x06\x01"},
        {"negative int32 version is a ten-byte varint", negativeVersion.SerializeAsString(),
         "\xA0\x06\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"uint32 version keeps its full range in five bytes", nativeVersion.SerializeAsString(),
         "\x50\xFF\xFF\xFF\xFF\x0F"},
        {"negative zero ratio is written", negativeZeroRatio.SerializeAsString(),
         std::string("\x81\x02\x00\x00\x00\x00\x00\x00\x00\x80", 10)},
        {"positive zero ratio is left out", positiveZeroRatio.SerializeAsString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(CodecsMessages, ReaderAcceptsUnpackedListsAndKeepsUnknownCodecs)
{
    // Video codecs one record per element, with the undefined value 7; audio codecs packed with 9.
    const std::string unpacked("\x08\x01\x08\x07\x08\x02\x12\x02\x09\x01", 10);
    pb::ClientCapabilities decoded;
    ASSERT_TRUE(decoded.ParseFromString(unpacked));
    ASSERT_EQ(decoded.supported_video_codecs_size(), 3);
    EXPECT_EQ(decoded.supported_video_codecs(0), pb::VIDEO_CODEC_H264);
    EXPECT_EQ(decoded.supported_video_codecs(1), 7);
    EXPECT_EQ(decoded.supported_video_codecs(2), pb::VIDEO_CODEC_HEVC);
    ASSERT_EQ(decoded.supported_audio_codecs_size(), 2);
    EXPECT_EQ(decoded.supported_audio_codecs(0), 9);
    EXPECT_FALSE(decoded.has_avplayer_native_capabilities());
    EXPECT_EQ(hex(decoded.SerializeAsString()), hex(std::string("\x0A\x03\x01\x07\x02\x12\x02\x09\x01", 9)));

    pb::ClientCapabilities withEmptyNative;
    ASSERT_TRUE(withEmptyNative.ParseFromString(std::string("\x1A\x00", 2)));
    EXPECT_TRUE(withEmptyNative.has_avplayer_native_capabilities());
    EXPECT_FALSE(withEmptyNative.avplayer_native_capabilities().supports_direct_file());

    pb::BrowserHlsCapabilities browser;
    ASSERT_TRUE(browser.ParseFromString("\xA0\x06\x02"));
    EXPECT_EQ(browser.capability_schema_version(), 2);
    EXPECT_TRUE(browser.GetReflection()->GetUnknownFields(browser).empty());

    ASSERT_TRUE(browser.ParseFromString(std::string("\x81\x02\x00\x00\x00\x00\x00\x00\x00\x80", 10)));
    EXPECT_TRUE(std::signbit(browser.device_pixel_ratio()));
}

} // namespace
} // namespace quillmoor
