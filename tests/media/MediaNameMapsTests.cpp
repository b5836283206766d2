#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "media/DecodePipelineStartup.h"
#include "media/GStreamerInitializer.h"
#include "media/MediaNameMaps.h"
#include "tracks.pb.h"

namespace quillmoor {
namespace {

TEST(MediaNameMapsTest, ContainerNamesFromExtensions) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/a/Movie.MKV", "matroska"}, {"clip.webm", "matroska"}, {"/x/y.M2TS", "mpeg-ts"},
        {"song.wma", "asf"},          {"film.vob", "mpeg-ps"},   {"/a.b/noext", std::nullopt},
        {"song.mp3", std::nullopt},   {"raw.R3D", "r3d"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(containerName(path), expected) << path;
}

TEST(MediaNameMapsTest, CodecNamesAreNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"  H.265 \n", "hevc"}, {"XviD", "mpeg4"}, {"Dolby Digital", "ac3"},      {"DD+", "eac3"},
        {"AAC", "aac"},         {"avc1", "h264"},  {"MPEG Audio Layer 2", "mp2"}, {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalizedCodecName(input), expected) << input;
}

pb::FileMetadataResponse probeResult() {
    pb::FileMetadataResponse metadata;
    auto* video = metadata.add_video_tracks();
    video->set_index(0);
    video->set_codec("HEVC");
    video->set_width(3840);
    video->set_height(2160);
    video->set_frame_rate(23.976);
    video->set_is_hdr(true);
    auto* audio = metadata.add_audio_tracks();
    audio->set_index(1);
    audio->set_codec("E-AC-3");
    audio->set_channel_count(6);
    audio->set_sample_rate(48000);
    audio->set_dolby_ac3_core(true);
    return metadata;
}

TEST(MediaNameMapsTest, DetectedFormatFromAProbeResult) {
    const auto format = detectedMediaFormat(probeResult(), "/m/show.ts", 7, 1);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->container, "mpeg-ts");
    EXPECT_EQ(format->videoCodec, "hevc");
    EXPECT_EQ(format->audioCodec, "eac3");
    EXPECT_TRUE(format->hasDolbyCapsTagMismatch);
    EXPECT_EQ(format->audioChannels, 6);
    EXPECT_EQ(format->videoWidth, 3840);
    EXPECT_TRUE(format->isHDRVideo);
    EXPECT_TRUE(format->hasAudio);
}

TEST(MediaNameMapsTest, DetectedFormatDefaultsAndRefusals) {
    auto metadata = probeResult();
    auto* video = metadata.mutable_video_tracks(0);
    video->set_width(0);
    video->set_height(0);
    video->set_frame_rate(std::nan(""));
    metadata.mutable_audio_tracks(0)->set_channel_count(0);
    metadata.mutable_audio_tracks(0)->set_sample_rate(0);
    auto format = detectedMediaFormat(metadata, "a.mkv", 0, 9);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->videoWidth, 1920);
    EXPECT_EQ(format->videoHeight, 1080);
    EXPECT_EQ(format->videoFrameRate, 30.0);
    EXPECT_EQ(format->audioChannels, 1);
    EXPECT_EQ(format->audioSampleRate, 48000);

    metadata.clear_audio_tracks();
    format = detectedMediaFormat(metadata, "a.mkv", 0, 0);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->audioCodec, "silence");
    EXPECT_EQ(format->audioChannels, 2);
    EXPECT_FALSE(format->hasAudio);

    EXPECT_FALSE(detectedMediaFormat(metadata, "a.mp3", 0, 0));
    metadata.mutable_video_tracks(0)->set_codec(" ");
    EXPECT_FALSE(detectedMediaFormat(metadata, "a.mkv", 0, 0));
    metadata.clear_video_tracks();
    EXPECT_FALSE(detectedMediaFormat(metadata, "a.mkv", 0, 0));
}

TEST(DecodePipelineStartupTest, CompleteRawVideoCaps) {
    EXPECT_TRUE(isCompleteRawVideoCaps("VIDEO/X-RAW, FORMAT=I420, WIDTH=2, HEIGHT=2, FRAMERATE=1/1"));
    EXPECT_FALSE(isCompleteRawVideoCaps("video/x-raw, format=I420, width=2, height=2"));
    EXPECT_FALSE(isCompleteRawVideoCaps("video/x-h264, format=I420, width=2, height=2, framerate=1/1"));
    EXPECT_FALSE(isCompleteRawVideoCaps(""));
}

TEST(DecodePipelineStartupTest, LayoutNamesAndSeekPlans) {
    using Kind = InitialHTTPStreamingSeek::Kind;
    EXPECT_EQ(layoutName(HTTPStreamingConfig::dualContainerSeekable), "dualContainerSeekable");
    EXPECT_EQ(initialSeekPlan(HTTPStreamingConfig::singleContainer),
              (InitialHTTPStreamingSeek{Kind::singleSeek, 5, 0, std::nullopt}));
    EXPECT_EQ(initialSeekPlan(HTTPStreamingConfig::dualContainerSeekable),
              (InitialHTTPStreamingSeek{Kind::splitSeek, 0, 3, 3}));
    for (auto config : {HTTPStreamingConfig::dualContainer, HTTPStreamingConfig::dashManifest,
                        HTTPStreamingConfig::hlsManifest})
        EXPECT_EQ(initialSeekPlan(config).kind, Kind::notSeekable);
    const auto error = makeDecodePipelineError("seek failed");
    EXPECT_EQ(error.code(), 17);
    EXPECT_STREQ(error.what(), "seek failed");
}

TEST(DecodePipelineStartupTest, PrerollWaitEndsAtItsTimeOut) {
    GStreamerInitializer::shared().initialize();
    GstElement* pipeline = gst_parse_launch("appsrc ! fakesink", nullptr);
    ASSERT_TRUE(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    const auto started = std::chrono::steady_clock::now();
    const auto query = waitForSeekPreroll(pipeline, 200'000'000);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_EQ(query.result, GST_STATE_CHANGE_ASYNC);
    EXPECT_EQ(query.pending, GST_STATE_PAUSED);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

}  // namespace
}  // namespace quillmoor
