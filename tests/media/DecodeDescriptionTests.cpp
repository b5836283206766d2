#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>

#include "MediaTestSupport.h"
#include "media/DecodeElementFragments.h"
#include "media/DecodeLogRedaction.h"
#include "media/DecodePipelineDescription.h"
#include "media/GStreamerUtilities.h"
#include "media/LiveHLSHTTPSourcePreference.h"
#include "media/MediaFormatDetection.h"
#include "media/SilentAudio.h"

namespace quillmoor::testing {
namespace {

const AppLogger kLogger("DecodeDescriptionTests");

class DecodeDescriptionTest : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }
};

DetectedMediaFormat format(std::string container, std::string video, std::string audio) {
    DetectedMediaFormat detected;
    detected.container = std::move(container);
    detected.videoCodec = std::move(video);
    detected.audioCodec = std::move(audio);
    return detected;
}

DecodePipelineSettings fileSettings(std::vector<int32_t> subtitles = {}) {
    DecodePipelineSettings settings;
    settings.sessionID = "abcdefgh-1234";
    settings.dataSourceMode = FileSource{"/media/a \"b\"\\c.mkv", std::nullopt};
    settings.textSubtitleTrackIndices = std::move(subtitles);
    return settings;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(DecodeDescriptionTest, VideoDecoderChains) {
    EXPECT_EQ(videoDecoderChain("H264", false, false, std::nullopt),
              "h264parse name=video_input_parse ! queue name=video_postparse_queue max-size-time=0 "
              "max-size-buffers=0 max-size-bytes=0 ! avdec_h264 name=video_decoder");
    EXPECT_EQ(videoDecoderChain("hevc", false, true, DecodeVideoPostParseQueueLimits{5, 7}),
              "h265parse name=video_input_parse ! queue name=video_postparse_queue max-size-time=5 "
              "max-size-buffers=0 max-size-bytes=7 ! avdec_h265 name=video_decoder max-threads=0");
    const std::pair<const char*, const char*> cases[] = {
        {"avc", "decodebin"},
        {"vc1", "decodebin"},
        {"mpeg2", "mpegvideoparse ! avdec_mpeg2video"},
        {"av1", "av1dec"},
        {"vp9", "vp9dec"},
        {"raw", "identity name=video_decoder"},
        {"prores", "avdec_prores name=video_decoder max-threads=0"},
        {"qtrle", "avdec_qtrle name=video_decoder"},
    };
    for (const auto& [codec, chain] : cases)
        EXPECT_EQ(videoDecoderChain(codec, false, false, std::nullopt), chain);
    EXPECT_EQ(videoCapsFilter("wmv3"), "video/x-vc1;video/x-wmv");
    EXPECT_EQ(demuxerElementName("auto"), "decodebin");
    EXPECT_EQ(demuxerElementName("mpeg-ts"), "tsdemux");
    EXPECT_EQ(audioCapsFilter("mp2"), "audio/mpeg,mpegversion=(int)1,layer=(int)2");
}

TEST_F(DecodeDescriptionTest, AudioBranchGainByChannels) {
    for (const auto& [channels, gain] : {std::pair{2, "1.0"}, {4, "1.8"}, {6, "2.5"}, {8, "3.0"}}) {
        const auto branch =
            audioBranchDescription("aac", MediaCompatibilityProfile::standard, channels, false);
        EXPECT_TRUE(contains(branch, std::string("volume volume=") + gain)) << branch;
        EXPECT_TRUE(branch.ends_with("audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved"));
    }
}

TEST_F(DecodeDescriptionTest, HTTPSourcesCarryNoHeaderValuesInTheirText) {
    std::vector<ElementPropertySetting> settings;
    const auto description =
        httpSourceDescription("http_src", "https://host/a?token=1",
                              {{"User-Agent", "Agent \"7\""}, {"X-Key", "a,b"}, {"Bad\r\nName", "x"}}, true,
                              30u, std::nullopt, settings);
    EXPECT_EQ(description, "souphttpsrc name=http_src ssl-strict=true timeout=30");
    EXPECT_EQ(settings, (std::vector<ElementPropertySetting>{
                            {"http_src", "location", "https://host/a?token=1"},
                            {"http_src", "user-agent", "Agent \"7\""},
                            {"http_src", "extra-headers", "extra-headers,X-Key=(string)\"a\\,b\""}}));
    settings.clear();
    httpSourceDescription("s", "http://h/", {}, false, std::nullopt, std::nullopt, settings);
    EXPECT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[1].value, "Mozilla/5.0");

    // The header structure really becomes the element's property.
    GstElement* source = gst_element_factory_make("souphttpsrc", nullptr);
    ASSERT_TRUE(source);
    gst_util_set_object_arg(G_OBJECT(source), "extra-headers", "extra-headers,X-Key=(string)\"a\\,b\"");
    GstStructure* headers = nullptr;
    g_object_get(source, "extra-headers", &headers, nullptr);
    ASSERT_TRUE(headers);
    EXPECT_STREQ(gst_structure_get_string(headers, "X-Key"), "a,b");
    EXPECT_EQ(gst_structure_n_fields(headers), 1);
    gst_structure_free(headers);
    gst_object_unref(source);
}

TEST_F(DecodeDescriptionTest, RTSPSourceCredentialsAndTLS) {
    RTSPCameraSourceConfig camera;
    camera.connection.url = "RTSPS://cam/stream";
    camera.connection.username = "admin";
    camera.connection.password = "";
    camera.connection.acceptInvalidCerts = true;
    std::vector<ElementPropertySetting> settings;
    EXPECT_EQ(rtspSourceDescription(camera, settings),
              "rtspsrc name=camera_src latency=200 protocols=tcp tls-validation-flags=0");
    EXPECT_EQ(settings.size(), 2u);  // location and user-id; no empty password
    camera.connection.url = "rtsp://cam/stream";
    EXPECT_FALSE(contains(rtspSourceDescription(camera, settings), "tls-validation-flags"));
    EXPECT_EQ(rtpDepayloader("vp8"), std::nullopt);
    EXPECT_EQ(rtpDepayloader("HEVC"), "rtph265depay");
}

TEST_F(DecodeDescriptionTest, FileDescriptions) {
    auto mkv = buildDecodePipelineString(fileSettings({3, 4}), format("matroska", "h264", "aac"), kLogger);
    EXPECT_TRUE(
        mkv.pipelineString.starts_with("filesrc name=file_src ! matroskademux name=demux demux.video_0 ! "));
    EXPECT_TRUE(contains(mkv.pipelineString, " demux.subtitle_3 ! queue"));
    EXPECT_TRUE(contains(mkv.pipelineString, "appsink name=subtitlesink_4 "));
    EXPECT_FALSE(contains(mkv.pipelineString, "a \"b\""));  // the path travels as a property
    EXPECT_EQ(mkv.elementProperties.at(0).value, "/media/a \"b\"\\c.mkv");
    EXPECT_FALSE(mkv.metadata.usingH264HardwareDecoderPath);
    EXPECT_EQ(mkv.metadata.compatibilityProfile, MediaCompatibilityProfile::standard);

    auto ts = buildDecodePipelineString(fileSettings({3, 4}), format("mpeg-ts", "h264", "aac"), kLogger);
    EXPECT_TRUE(contains(ts.pipelineString, "demux. ! queue name=video_demux_queue"));
    EXPECT_FALSE(contains(ts.pipelineString, "subtitlesink"));

    auto noAudio = format("matroska", "h264", "silence");
    noAudio.hasAudio = false;
    auto silent = buildDecodePipelineString(fileSettings(), noAudio, kLogger);
    EXPECT_TRUE(contains(silent.pipelineString, SilentAudio::pipelineFragment()));
    EXPECT_FALSE(contains(silent.pipelineString, "demux.audio_"));

    auto avi = buildDecodePipelineString(fileSettings(), format("avi", "mpeg4", "mp3"), kLogger);
    EXPECT_EQ(avi.metadata.compatibilityProfile, MediaCompatibilityProfile::legacyAviMpeg4LayerAudio);
    auto packed = format("avi", "mpeg4", "aac");
    packed.hasPackedBFrames = true;
    EXPECT_EQ(buildDecodePipelineString(fileSettings(), packed, kLogger).metadata.compatibilityProfile,
              MediaCompatibilityProfile::standard);
}

TEST_F(DecodeDescriptionTest, NetworkAndCameraDescriptions) {
    DecodePipelineSettings settings;
    settings.sessionID = "s";
    HTTPStreamingSource hls;
    hls.layout = HTTPStreamingConfig::hlsManifest;
    hls.url = "http://127.0.0.1/live.m3u8";
    settings.dataSourceMode = hls;
    settings.isLive = true;
    EXPECT_TRUE(contains(
        buildDecodePipelineString(settings, format("mpeg-ts", "h264", "aac"), kLogger).pipelineString,
        "max-buffers=16"));
    settings.isLive = false;
    EXPECT_TRUE(contains(
        buildDecodePipelineString(settings, format("mpeg-ts", "h264", "aac"), kLogger).pipelineString,
        "max-buffers=4"));

    hls.layout = HTTPStreamingConfig::dashManifest;
    settings.dataSourceMode = hls;
    EXPECT_THROW(buildDecodePipelineString(settings, format("mp4", "h264", "aac"), kLogger),
                 PipelineBuilderError);

    RTSPCameraSourceConfig camera;
    camera.connection.url = "rtsp://cam/";
    settings.dataSourceMode = camera;
    try {
        buildDecodePipelineString(settings, format("rtsp", "vp8", "aac"), kLogger);
        ADD_FAILURE();
    } catch (const PipelineBuilderError& error) {
        EXPECT_STREQ(error.what(), "RTSP camera video codec 'vp8' has no RTP depayloader mapping");
    }
    const auto rtsp =
        buildDecodePipelineString(settings, format("rtsp", "h264", "aac"), kLogger).pipelineString;
    EXPECT_TRUE(contains(rtsp, "audiotestsrc wave=silence is-live=true"));
    EXPECT_TRUE(contains(rtsp, "rtph264depay"));
}

struct ZeroFrames : CameraRawPlaybackSource {
    int rawVideoFrameCount() const override { return 0; }
    double rawVideoFrameRate() const override { return 24; }
    std::string rawVideoCaps() const override { return "video/x-raw"; }
    std::string audioSourceDescription(int32_t, const std::string& queue) const override {
        return "audiotestsrc ! " + queue;
    }
    DetectedMediaFormat detectedMediaFormat() const override { return {}; }
};

TEST_F(DecodeDescriptionTest, CameraRawDurationIsZeroWithoutFrames) {
    DecodePipelineSettings settings;
    settings.dataSourceMode = std::shared_ptr<CameraRawPlaybackSource>(std::make_shared<ZeroFrames>());
    const auto raw =
        buildDecodePipelineString(settings, format("braw", "raw", "aac"), kLogger).pipelineString;
    EXPECT_TRUE(contains(raw, "duration=0 caps=\"video/x-raw\""));
}

TEST_F(DecodeDescriptionTest, CodecAndContainerNamesFromCaps) {
    const std::pair<const char*, const char*> video[] = {
        {"video/x-divx, divxversion=(int)3", "msmpeg4v3"},  {"video/x-h265, profile=main", "hevc"},
        {"video/mpeg, mpegversion=(int)4", "mpeg4"},        {"video/mpeg", "mpeg2"},
        {"video/x-rle, layout=(string)quicktime", "qtrle"}, {"video/x-unknown", "unknown"},
    };
    for (const auto& [caps, name] : video) EXPECT_EQ(videoCodecName(caps), name) << caps;
    const std::pair<const char*, const char*> audio[] = {
        {"audio/x-ac3, alignment=(string)iec61937", "eac3"},
        {"audio/x-alac", "alac"},
        {"audio/mpeg, mpegversion=(int)1", "mp3"},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2", "mp2"},
        {"audio/mpeg, mpegversion=(int)2", "aac"},
        {"application/ogg", "ogg"},
    };
    for (const auto& [caps, name] : audio) EXPECT_EQ(audioCodecName(caps), name) << caps;
    EXPECT_EQ(avcNALLengthSize("video/x-h264, codec_data=(buffer)014d401efee1"), 3);
    EXPECT_EQ(avcNALLengthSize("video/x-h264, codec_data=(buffer)014d401efce1"), 1);
    EXPECT_EQ(avcNALLengthSize("video/x-h264, codec_data=(buffer)014d401effe1"), 4);
    EXPECT_EQ(avcNALLengthSize("video/x-h264, codec_data=(buffer)024d401effe1"), std::nullopt);
    EXPECT_EQ(avcNALLengthSize("video/x-h265, codec_data=(buffer)014d401effe1"), std::nullopt);
    EXPECT_EQ(detectedContainerName(nullptr, "/a/b.M2TS"), "mpeg-ts");
    EXPECT_EQ(detectedContainerName(nullptr, "/a/b.xyz"), "auto");
}

TEST_F(DecodeDescriptionTest, DetectionOfARealFile) {
    const auto detected = detectMediaFormat(MediaFixtures::shared().mkv().string(), 0, 5, kLogger);
    EXPECT_EQ(detected.container, "matroska");
    EXPECT_EQ(detected.videoCodec, "h264");
    EXPECT_EQ(detected.videoWidth, 320);
    EXPECT_EQ(detected.videoFrameRate, 10.0);
    // Two audio tracks, none with index 5: the defaults of a present track.
    EXPECT_EQ(detected.audioCodec, "aac");
    EXPECT_TRUE(detected.hasAudio);
    EXPECT_EQ(detectMediaFormat(MediaFixtures::shared().mkv().string(), 0, 1, kLogger).audioCodec, "vorbis");
    const auto missing = detectMediaFormat("/nonexistent/file.mkv", 0, 0, kLogger);
    EXPECT_EQ(missing, DetectedMediaFormat{});
}

TEST_F(DecodeDescriptionTest, LogRedaction) {
    EXPECT_EQ(redactForLog(R"(rtspsrc user-id="ad\"min" user-pw="p\"w" latency=1)"),
              R"(rtspsrc user-id="<redacted>" user-pw="<redacted>" latency=1)");
    EXPECT_EQ(redactForLog("get https://h.example/a/b?k=v."),
              "get https://h.example/<redacted-path>?<redacted-query>.");
    EXPECT_EQ(redactForLog("HTTP://Host:8080/ x"), "http://Host:8080/ x");
    EXPECT_EQ(redactForLog("(rtsp://u:p@[::1]:554/live)"), "(rtsp://[::1]:554/<redacted-path>)");
    EXPECT_EQ(redactForLog("plain text"), "plain text");
    EXPECT_EQ(redactStreamURL("https://.,"), "<redacted-http-url>.,");
}

TEST_F(DecodeDescriptionTest, SilentAudioBound) {
    GstElement* pipeline =
        gst_parse_launch((SilentAudio::pipelineFragment() + " ! fakesink").c_str(), nullptr);
    ASSERT_TRUE(pipeline);
    for (double length : {0.0, -1.0, double(INFINITY), double(NAN)}) {
        try {
            SilentAudio::bound(pipeline, 0, length);
            ADD_FAILURE() << length;
        } catch (const SilentAudio::BoundError& error) {
            EXPECT_STREQ(error.what(), "Cannot determine the length of this video-only file");
        }
    }
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    EXPECT_NO_THROW(SilentAudio::bound(pipeline, 30, 20));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    GstElement* other = gst_parse_launch("fakesrc ! fakesink", nullptr);
    EXPECT_NO_THROW(SilentAudio::bound(other, 0, 0));  // no silent branch: nothing to bound
    gst_object_unref(other);
}

TEST_F(DecodeDescriptionTest, LiveHLSPreferenceHoldsAndRestoresTheRank) {
    const auto rank = [] {
        GstElementFactory* factory = gst_element_factory_find("souphttpsrc");
        const guint value = gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory));
        gst_object_unref(factory);
        return value;
    };
    primeHTTPStreamingPlugins();
    EXPECT_EQ(rank(), 257u);
    LiveHLSHTTPSourcePreference::release(kLogger);  // no holder: nothing changes
    EXPECT_EQ(rank(), 257u);
    LiveHLSHTTPSourcePreference::acquire(kLogger);
    LiveHLSHTTPSourcePreference::acquire(kLogger);
    EXPECT_EQ(rank(), 258u);
    LiveHLSHTTPSourcePreference::release(kLogger);
    EXPECT_EQ(rank(), 258u);
    LiveHLSHTTPSourcePreference::release(kLogger);
    EXPECT_EQ(rank(), 257u);

    GstElement* soup = gst_element_factory_make("souphttpsrc", "souphttpsrc7");
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    configureLiveHLSHTTPSourceElement(soup, kLogger, "session1");
    configureLiveHLSHTTPSourceElement(queue, kLogger, "session1");
    guint timeout = 0;
    gint retries = 0;
    g_object_get(soup, "timeout", &timeout, "retries", &retries, nullptr);
    EXPECT_EQ(timeout, 45u);
    EXPECT_EQ(retries, 5);
    gst_object_unref(gst_object_ref_sink(soup));
    gst_object_unref(gst_object_ref_sink(queue));
}

}  // namespace
}  // namespace quillmoor::testing
