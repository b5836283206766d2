#include <gtest/gtest.h>

#include "DecodePipelineTestSupport.h"
#include "MediaTestSupport.h"
#include "media/DecodePipelineStartup.h"
#include "media/ProviderSourceAttachment.h"

namespace quillmoor {
namespace {

using testing::LocalFolderProvider;
using testing::MediaFixtures;

pb::FileMetadataResponse tracks(bool video, bool audio) {
    pb::FileMetadataResponse metadata;
    if (video) {
        auto* track = metadata.add_video_tracks();
        track->set_codec("H264");
        track->set_width(640);
        track->set_height(-1);
        track->set_frame_rate(10);
    }
    if (audio) {
        auto* track = metadata.add_audio_tracks();
        track->set_codec("Vorbis");
        track->set_channel_count(6);
    }
    return metadata;
}

TEST(ProviderSourceAttachmentTests, AppsrcConfigurationFromExtensionAndTracks) {
    struct Case {
        const char* path;
        const char* caps;
        const char* demuxer;
        const char* container;
    } cases[] = {
        {"/share/Movie.MKV", "video/x-matroska", "matroskademux", "matroska"},
        {"/share/clip.m2ts", "video/mpegts,systemstream=(boolean)true,packetsize=(int)192", "tsdemux",
         "mpeg-ts"},
        {"/share/clip.ts", "video/mpegts,systemstream=(boolean)true,packetsize=(int)188", "tsdemux",
         "mpeg-ts"},
        {"/share/file.wmv", "video/x-ms-asf", "asfdemux", "asf"},
    };
    for (const Case& test : cases) {
        const auto config = streamingAppSrcConfig(test.path, tracks(true, true));
        ASSERT_TRUE(config) << test.path;
        EXPECT_EQ(config->capsString, test.caps);
        EXPECT_EQ(config->demuxerElement, test.demuxer);
        EXPECT_EQ(config->detectedMediaFormat.container, test.container);
        EXPECT_EQ(config->useDecodebinForVideo, std::string(test.demuxer) == "tsdemux");
        EXPECT_EQ(config->streamType, 2);
        EXPECT_EQ(config->maxBytes, 16u * 1024 * 1024);
    }
    EXPECT_FALSE(streamingAppSrcConfig("/share/file.mpg", tracks(true, true)));
    EXPECT_FALSE(streamingAppSrcConfig("/share.d/noextension", tracks(true, true)));

    const auto full = streamingAppSrcConfig("a.mkv", tracks(true, true))->detectedMediaFormat;
    EXPECT_EQ(full.videoCodec, "h264");
    EXPECT_EQ(full.videoHeight, 0);
    EXPECT_EQ(full.audioCodec, "vorbis");
    EXPECT_EQ(full.audioChannels, 6);
    EXPECT_EQ(full.audioSampleRate, 48000);
    const auto empty = streamingAppSrcConfig("a.mkv", tracks(false, false))->detectedMediaFormat;
    EXPECT_EQ(empty.videoCodec, "h264");
    EXPECT_EQ(empty.videoWidth, 0);
    EXPECT_EQ(empty.audioCodec, "silence");
    EXPECT_FALSE(empty.hasAudio);
}

DecodePipelineOptions remoteOptions(const std::string& path) {
    DecodePipelineOptions options;
    options.settings.sessionID = "remote-1";
    options.settings.dataSourceMode = *streamingAppSrcConfig(path, tracks(true, false));
    options.pacingMode = SessionPacingMode::unpacedDownload;
    return options;
}

TEST(ProviderSourceAttachmentTests, RemoteFileDecodesThroughTheAttachedPullSource) {
    GStreamerInitializer::shared().initialize();
    const std::string path = MediaFixtures::shared().longVideo().string();
    auto provider = std::make_shared<LocalFolderProvider>(true);
    auto decode = std::make_shared<DecodePipeline>(remoteOptions(path));
    auto attachment = std::make_shared<ProviderSourceAttachment>(
        provider, path, static_cast<int64_t>(std::filesystem::file_size(path)), std::nullopt, decode,
        AppLogger("ProviderSrc[remote-1]"));
    attachment->start();
    auto consumer = std::make_shared<testing::RecordingConsumer>();
    decode->registerConsumer(consumer, "consumer");
    decode->start();
    EXPECT_TRUE(consumer->waitFor([](auto& c) { return c.endOfStreams_ > 0; }));
    EXPECT_EQ(consumer->read([](auto& c) { return c.videoBuffers_; }), 40);
    EXPECT_EQ(provider->readersOpened, 1);
    decode->stop();
    attachment->cancel();
    attachment->cancel();
}

TEST(ProviderSourceAttachmentTests, UnknownSizeAndEarlyCancelFailTheStart) {
    GStreamerInitializer::shared().initialize();
    const std::string path = MediaFixtures::shared().longVideo().string();
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    struct Case {
        int64_t size;
        bool cancelFirst;
        std::string message;
        int readers;
    } cases[] = {
        {0, false, "Streaming source open failed: Provider-fed playback requires a known source size", 0},
        {size, true, "Streaming source was cancelled before it could attach", 1},
    };
    for (const Case& test : cases) {
        auto provider = std::make_shared<LocalFolderProvider>(true);
        auto decode = std::make_shared<DecodePipeline>(remoteOptions(path));
        auto attachment = std::make_shared<ProviderSourceAttachment>(
            provider, path, test.size, std::nullopt, decode, AppLogger("ProviderSrc[remote-2]"));
        attachment->start();
        if (test.cancelFirst) attachment->cancel();
        try {
            decode->start();
            ADD_FAILURE() << "start succeeded";
        } catch (const DecodePipelineError& error) {
            EXPECT_EQ(error.what(), test.message);
        }
        EXPECT_EQ(provider->readersOpened, test.readers);
        decode->stop();
    }
}

}  // namespace
}  // namespace quillmoor
