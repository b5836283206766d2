#include "media/GStreamerUtilities.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>

#include "media/GStreamerInitializer.h"

namespace quillmoor {
namespace {

class GStreamerUtilitiesTests : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }

    static unsigned rankOf(const char* name) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) return 0;
        const unsigned rank = gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory));
        gst_object_unref(factory);
        return rank;
    }
};

TEST_F(GStreamerUtilitiesTests, InitializationPrefersTheLibavAudioDecoders) {
    GStreamerInitializer::shared().initialize();  // a second call changes nothing
    EXPECT_TRUE(GStreamerInitializer::shared().isInitialized());
    ASSERT_TRUE(elementFactoryExists("avdec_mp3"));
    EXPECT_EQ(rankOf("avdec_mp3"), 1024u);
    EXPECT_EQ(rankOf("mpg123audiodec"), 0u);
    EXPECT_EQ(rankOf("a52dec"), 0u);
    EXPECT_GE(rankOf("avdec_ac3"), 896u);
}

TEST_F(GStreamerUtilitiesTests, AudioDecoderChainsFollowTheCodecName) {
    struct Case {
        const char* codec;
        bool decodebinForMPEG;
        AudioDecoderChain expected;
    };
    const Case cases[] = {
        {"AAC", false, {"aacparse ! avdec_aac", false, false}},
        {"aac-lc", false, {"decodebin", true, false}},
        {"mp3", false, {"mpegaudioparse ! avdec_mp3", true, false}},
        {"mp3", true, {"decodebin", false, true}},
        {"mp2", false, {"mpegaudioparse ! avdec_mp2float", true, false}},
        {"dtshd-ma", false, {"dcaparse ! avdec_dca", true, false}},
        {"true-hd", false, {"avdec_truehd", true, false}},
        {"opus", true, {"opusparse ! opusdec", true, false}},
        {"flac", false, {"flacparse ! flacdec", true, false}},
        {"lpcm", false, {"identity", true, false}},
        {"ac3", false, {"ac3parse ! avdec_ac3", false, false}},
        {"eac3", false, {"ac3parse ! avdec_eac3", false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audioDecoderChain(c.codec, c.decodebinForMPEG, false), c.expected) << c.codec;
    }
    const auto switched = audioDecoderChain("eac3", false, true);
    EXPECT_EQ(switched.chain,
              "switchbin num-paths=2 path0::element=\"avdec_eac3\" path0::caps=\"audio/x-eac3\" "
              "path1::element=\"avdec_ac3\" path1::caps=\"audio/x-ac3\"");
    // The stream's own Dolby decoder ranks above the other one.
    EXPECT_EQ(rankOf("avdec_eac3"), 1024u);
    EXPECT_EQ(rankOf("avdec_ac3"), 896u);
    audioDecoderChain("ac3", false, false);
    EXPECT_EQ(rankOf("avdec_ac3"), 1024u);
    EXPECT_EQ(rankOf("avdec_eac3"), 896u);
}

TEST_F(GStreamerUtilitiesTests, DolbySwitchOnlyInMatroska) {
    EXPECT_TRUE(needsDolbySwitchbin("Matroska", "ac3", false));
    EXPECT_TRUE(needsDolbySwitchbin("matroska", "eac3", true));
    EXPECT_FALSE(needsDolbySwitchbin("matroska", "eac3", false));
    EXPECT_FALSE(needsDolbySwitchbin("mp4", "ac3", true));
    EXPECT_FALSE(needsDolbySwitchbin("matroska", "aac", true));
}

TEST_F(GStreamerUtilitiesTests, ElementQueries) {
    const auto aac = selectAACEncoder(192000);
    ASSERT_TRUE(aac);
    EXPECT_EQ(aac->pipelineSegment, "avenc_aac bitrate=192000");
    EXPECT_EQ(aac->inputFormat, "F32LE");
    EXPECT_TRUE(isAACEncoderAvailable());

    EXPECT_TRUE(elementCanSinkCaps("avdec_h264", "video/x-h264,stream-format=byte-stream,alignment=au"));
    EXPECT_FALSE(elementCanSinkCaps("avdec_h264", "audio/x-ac3"));
    EXPECT_FALSE(elementCanSinkCaps("avdec_h264", "not caps ((("));
    EXPECT_FALSE(elementCanSinkCaps("no_such_element", "video/x-h264"));

    for (const char* name : {"video_demux_queue", "demux", "my_vtdec_hw0", "VIDEOPARSE"}) {
        EXPECT_TRUE(isVideoPathElementName(name)) << name;
    }
    for (const char* name : {"demux0", "audio_queue", "aacparse"})
        EXPECT_FALSE(isVideoPathElementName(name)) << name;
}

TEST(MediaArithmeticTests, SampleRatesSnapToTheNearestStandardRate) {
    const std::pair<int, int> cases[] = {{44000, 44100}, {46050, 44100}, {56000, 48000}, {192000, 96000},
                                         {7000, 8000},   {9512, 8000},   {9513, 11025},  {0, 48000},
                                         {-5, 48000},    {22050, 22050}};
    for (auto [rate, expected] : cases) EXPECT_EQ(nearestStandardSampleRate(rate), expected) << rate;
}

TEST(MediaArithmeticTests, FrameSizesFitTheBoxWithEvenSides) {
    struct Case {
        int w, h, maxW, maxH;
        FittedDimensions expected;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 720, {1280, 720, true}},   {1920, 800, 1280, 720, {1280, 532, true}},
        {1000, 1000, 1280, 720, {720, 720, true}},    {1440, 1080, 1280, 720, {960, 720, true}},
        {3840, 2160, 1919, 1079, {1918, 1078, true}}, {721, 405, 1280, 720, {721, 405, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitDimensions(c.w, c.h, c.maxW, c.maxH), c.expected) << c.w << "x" << c.h;
}

TEST(MediaArithmeticTests, KeyframeIntervalIsClampedAndDefaultsToThirtyFrames) {
    const std::pair<double, int> cases[] = {{29.97, 105}, {23.976, 84}, {60, 210}, {59.94, 210},
                                            {240, 600},   {0, 105},     {-1, 105}, {std::nan(""), 105}};
    for (auto [fps, expected] : cases) EXPECT_EQ(keyframeIntervalFrames(fps, 3.5), expected) << fps;
    EXPECT_EQ(keyframeIntervalFrames(0.01, 3.5), 1);
}

TEST(MediaTextTests, SubtitleTextLosesMarkupAndKeepsItsWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hello, world{\\i0}", "Hello, world"},
        {"Dialogue: 0,0:00:01.00,Default", "Dialogue: 0,0:00:01.00,Default"},
        {"{\\an8}{\\b1}", ""},
        {"<i>Tom &amp; Jerry</i>", "Tom & Jerry"},
        {"&amp;lt;b&amp;gt;bold&lt;/b&gt;", "bold"},
        {"{\\p1}m 0 0 l 100 0{\\p0}Sign", "Sign"},
        {"  line one\\Nline two\\hend  ", "line one\nline two end"},
    };
    for (auto [input, expected] : cases) EXPECT_EQ(cleanSubtitleText(input), expected) << input;
}

TEST(MediaTextTests, StateNames) {
    EXPECT_EQ(gstStateName(GST_STATE_PLAYING), "PLAYING");
    EXPECT_EQ(gstStateName(GST_STATE_VOID_PENDING), "VOID_PENDING");
    EXPECT_EQ(gstStateName(9), "UNKNOWN(9)");
    EXPECT_EQ(gstStateChangeReturnName(GST_STATE_CHANGE_NO_PREROLL), "NO_PREROLL");
    EXPECT_EQ(gstStateChangeReturnName(-1), "UNKNOWN(-1)");
}

}  // namespace
}  // namespace quillmoor
