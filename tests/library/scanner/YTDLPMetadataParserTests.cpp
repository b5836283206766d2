#include <gtest/gtest.h>

#include <fstream>

#include "library/scanner/YTDLPMetadataParser.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

class YTDLPMetadataParserTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& contents) {
        const auto path = folder_.path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << contents;
        return path;
    }
    test::TemporaryFolder folder_;
};

TEST_F(YTDLPMetadataParserTest, ChannelSidecarsWithFallbacks) {
    write("chan/.hidden.info.json", R"({"channel_id":"UChidden"})");
    write("chan/video.mp4", "v");
    EXPECT_FALSE(YTDLPMetadataParser::channelInfoJSONURL(folder_.path() / "chan"));
    const auto sidecar = write("chan/chan.info.json", R"({"channel_id":7,"id":"UCfallback","uploader":"Up",
        "channel_follower_count":12,"tags":["a",3,"b"],
        "thumbnails":[{"id":"banner","url":"https://b"},{"url":"https://plain"},
                      {"id":"avatar_uncropped","url":"https://avatar"}]})");
    EXPECT_EQ(YTDLPMetadataParser::channelInfoJSONURL(folder_.path() / "chan"), sidecar);
    const auto channel = YTDLPMetadataParser::parseChannelMetadata(sidecar);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->details.channelId, "UCfallback");
    EXPECT_EQ(channel->details.title, "Up");
    EXPECT_EQ(channel->details.description, "");
    EXPECT_EQ(channel->details.subscriberCount, 12);
    EXPECT_EQ(channel->details.thumbnailUrl, "https://avatar");
    EXPECT_FALSE(channel->details.uploadsPlaylistId);
    EXPECT_EQ(channel->tags, (std::vector<std::string>{"a", "b"}));

    EXPECT_FALSE(YTDLPMetadataParser::parseChannelMetadata(write("empty.info.json", R"({"channel_id":""})")));
    EXPECT_FALSE(YTDLPMetadataParser::parseChannelMetadata(write("broken.info.json", "{not json")));
    EXPECT_FALSE(YTDLPMetadataParser::parseChannelMetadata(folder_.path() / "missing.info.json"));
    EXPECT_FALSE(YTDLPMetadataParser::channelInfoJSONURL(folder_.path() / "missing"));
}

TEST_F(YTDLPMetadataParserTest, VideoSidecarsBesideTheirVideos) {
    const auto video = write("Show/Clip [abcdefghijk].mkv", "v");
    EXPECT_FALSE(YTDLPMetadataParser::infoJSONURL(video));
    write("Show/Clip [abcdefghijk].info.json", R"({"display_id":"abcdefghijk","fulltitle":"Full",
        "upload_date":"20240305","categories":["Music"],"duration":61,"channel_id":"UC1"})");
    const auto sidecar = YTDLPMetadataParser::infoJSONURL(video);
    ASSERT_TRUE(sidecar);
    const auto episode = YTDLPMetadataParser::parseEpisodeMetadata(*sidecar);
    ASSERT_TRUE(episode);
    EXPECT_EQ(episode->videoId, "abcdefghijk");
    EXPECT_EQ(episode->title, "Full");
    EXPECT_EQ(episode->uploadDate, "20240305");
    EXPECT_EQ(episode->categories, std::vector<std::string>{"Music"});
    EXPECT_TRUE(episode->tags.empty());
    EXPECT_EQ(episode->duration, 61.0);
    EXPECT_EQ(episode->channelId, "UC1");
    EXPECT_FALSE(YTDLPMetadataParser::parseEpisodeMetadata(write("noid.info.json", R"({"title":"x"})")));
}

}  // namespace
}  // namespace quillmoor
