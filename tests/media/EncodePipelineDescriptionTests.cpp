#include "media/EncodePipelineDescription.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "media/GStreamerInitializer.h"

namespace quillmoor {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class EncodePipelineDescriptionTests : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }

    static DecodePipelineMetadata metadata(int width = 1920, int height = 1080) {
        DecodePipelineMetadata m;
        m.detectedContainer = "matroska";
        m.detectedVideoCodec = "h264";
        m.detectedAudioCodec = "aac";
        m.sourceWidth = width;
        m.sourceHeight = height;
        m.sourceFrameRate = 23.976;
        m.decodedRawVideoCaps = "video/x-raw,format=I420";
        return m;
    }
    static EncodePipelineBuildResult build(const DecodePipelineMetadata& m,
                                           pb::CodecPreference preference = pb::CODEC_PREFERENCE_H264,
                                           int64_t bitrate = 4000000, int boxWidth = 1280,
                                           int boxHeight = 720, pb::AudioCodec audio = pb::AUDIO_CODEC_AAC) {
        return buildEncodePipelineString(m, preference, bitrate, boxWidth, boxHeight, audio,
                                         SessionPacingMode::realtimeInteractive, AppLogger("test"));
    }
    static bool parses(const std::string& description) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        const bool ok = pipeline && !error;
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return ok;
    }
};

TEST_F(EncodePipelineDescriptionTests, SoftwareDecodedSourceIsScaledAndEncodedWithX264) {
    const auto result = build(metadata());
    EXPECT_EQ(result.effectiveCodecPreference, pb::CODEC_PREFERENCE_H264);
    const std::string& d = result.pipelineString;
    EXPECT_TRUE(
        d.starts_with("appsrc name=video_src block=true emit-signals=false is-live=true format=time "
                      "caps=\"video/x-raw,format=I420\" ! queue name=video_postdecode_queue"));
    EXPECT_TRUE(contains(d,
                         "! queue max-size-buffers=4 max-size-bytes=0 max-size-time=0 ! videoscale ! "
                         "video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1 ! videoconvert ! "
                         "video/x-raw,format=NV12,colorimetry=bt709 ! x264enc name=videoencoder bitrate=4000 "
                         "speed-preset=veryfast tune=zerolatency key-int-max=84 bframes=0 byte-stream=true"));
    EXPECT_TRUE(
        contains(d,
                 "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
                 "appsink name=videosink emit-signals=false sync=false max-buffers=2"));
    EXPECT_EQ(result.audioEncodePlan.outputCodec, pb::AUDIO_CODEC_AAC);
    EXPECT_EQ(result.audioEncodePlan.outputBitsPerSample, 0);
    EXPECT_TRUE(contains(d, "avenc_aac bitrate=192000 ! aacparse"));
    EXPECT_TRUE(parses(d));
}

TEST_F(EncodePipelineDescriptionTests, CodecChoiceAndVideoSegmentRows) {
    // HEVC from a software decoder is overridden to H.264.
    EXPECT_EQ(build(metadata(), pb::CODEC_PREFERENCE_HEVC).effectiveCodecPreference,
              pb::CODEC_PREFERENCE_H264);

    // A hardware decoder keeps HEVC; without a hardware encoder x265enc gets I420 input.
    auto hardware = metadata(1280, 720);
    hardware.usesHardwareDecoder = true;
    const auto hevc = build(hardware, pb::CODEC_PREFERENCE_UNSPECIFIED, 0);
    EXPECT_EQ(hevc.effectiveCodecPreference, pb::CODEC_PREFERENCE_UNSPECIFIED);
    if (HardwareVideoEncoders::probe().hevc.empty()) {
        EXPECT_TRUE(contains(hevc.pipelineString,
                             "videoconvert ! video/x-raw,format=I420,colorimetry=bt709 ! x265enc "
                             "name=videoencoder bitrate=2000"));
        EXPECT_TRUE(parses(hevc.pipelineString));
    }
    EXPECT_TRUE(contains(hevc.pipelineString, "h265parse config-interval=-1 ! video/x-h265"));

    // Fits the box: no scaler; interlaced input is deinterlaced first.
    auto fits = metadata(1280, 720);
    fits.isInterlaced = true;
    const auto plain = build(fits).pipelineString;
    EXPECT_FALSE(contains(plain, "videoscale"));
    EXPECT_TRUE(contains(
        plain, "! deinterlace fields=top ! videoconvert ! video/x-raw,format=NV12,colorimetry=bt709"));

    // Non-square pixels alone scale at the source size.
    auto anamorphic = metadata(1280, 720);
    anamorphic.needsPARCorrection = true;
    EXPECT_TRUE(contains(build(anamorphic).pipelineString,
                         "video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1"));

    // 10-bit input converts before scaling; HDR scales first without forcing bt709.
    auto deep = metadata();
    deep.decodedRawVideoCaps = "video/x-raw,format=P010_10LE";
    EXPECT_TRUE(contains(build(deep).pipelineString,
                         "! videoconvert ! video/x-raw,format=NV12,colorimetry=bt709 ! videoscale"));
    auto hdr = metadata();
    hdr.isHDRVideo = true;
    EXPECT_TRUE(contains(build(hdr).pipelineString,
                         "pixel-aspect-ratio=1/1 ! videoconvert ! video/x-raw,format=NV12 ! x264enc"));

    auto legacy = metadata();
    legacy.compatibilityProfile = MediaCompatibilityProfile::legacyAviMpeg4LayerAudio;
    EXPECT_TRUE(contains(build(legacy).pipelineString,
                         "appsink name=videosink emit-signals=false sync=false max-buffers=64"));
}

TEST_F(EncodePipelineDescriptionTests, AudioPlans) {
    const AppLogger logger("test");
    const auto mono = buildAudioEncodePipelineSegment(1, 44000, pb::AUDIO_CODEC_AAC, logger);
    EXPECT_EQ(mono.outputChannels, 1);
    EXPECT_EQ(mono.outputSampleRate, 44100);
    for (auto codec : {pb::AUDIO_CODEC_OPUS, pb::AUDIO_CODEC_FLAC, pb::AUDIO_CODEC_PASSTHROUGH,
                       pb::AUDIO_CODEC_UNSPECIFIED, pb::AUDIO_CODEC_PCM}) {
        const auto plan = buildAudioEncodePipelineSegment(6, 44100, codec, logger);
        EXPECT_EQ(plan.outputCodec, pb::AUDIO_CODEC_PCM);
        EXPECT_EQ(plan.outputSampleRate, 48000);
        EXPECT_EQ(plan.outputChannels, 2);
        EXPECT_EQ(plan.outputBitsPerSample, 32);
        EXPECT_EQ(plan.pipeline, kEncodeRawAudioCaps);
    }
}

TEST_F(EncodePipelineDescriptionTests, IntegerAACEncoderGetsAConverterSoItLinks) {
    // With avenc_aac hidden, voaacenc takes over and its S16 input is converted from the float appsrc.
    GstElementFactory* factory = gst_element_factory_find("avenc_aac");
    ASSERT_TRUE(factory);
    GstRegistry* registry = gst_registry_get();
    gst_registry_remove_feature(registry, GST_PLUGIN_FEATURE(factory));
    const auto result = build(metadata());
    gst_registry_add_feature(registry, GST_PLUGIN_FEATURE(factory));
    gst_object_unref(factory);
    EXPECT_TRUE(contains(
        result.pipelineString,
        "caps=\"audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved\" ! audioconvert ! "
        "audio/x-raw,format=S16LE,channels=2,rate=48000,layout=interleaved ! voaacenc bitrate=192000"));
    EXPECT_TRUE(parses(result.pipelineString));
}

TEST(HighBitDepthTests, MarkersAnywhereInTheCaps) {
    EXPECT_TRUE(isHighBitDepthRawFormat("video/x-raw,format=p010_10le"));
    EXPECT_TRUE(isHighBitDepthRawFormat("video/x-raw,format=GRAY16_LE"));
    EXPECT_FALSE(isHighBitDepthRawFormat("video/x-raw,format=NV12"));
}

}  // namespace
}  // namespace quillmoor
