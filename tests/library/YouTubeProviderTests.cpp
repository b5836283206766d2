#include "MetadataServiceStandIn.h"
#include "library/MetadataRecords.h"
#include "library/YouTubeProvider.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

class YouTubeProviderTest : public ::testing::Test {
  protected:
    test::MetadataServiceStandIn standIn_;
    YouTubeProvider youtube_{"yt-key", std::make_shared<HttpClient>()};
};

TEST_F(YouTubeProviderTest, RequestsCarryPartsInOrderAndTheKeyLast) {
    standIn_.json("/youtube/v3/search", 200, R"({"items":[
        {"id":{"channelId":"UC1"},"snippet":{"title":"Cooking & Co","description":"d",
         "thumbnails":{"default":{"url":"https://i/d.jpg"},"high":{"url":"https://i/h.jpg"}}}}]})");
    const auto results = youtube_.searchChannels("Cooking & Co");
    EXPECT_EQ(standIn_.lastRequest().target,
              "/youtube/v3/search?part=snippet&type=channel&q=Cooking%20%26%20Co&maxResults=10&key=yt-key");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].channelId, "UC1");
    EXPECT_EQ(results[0].thumbnailUrl, "https://i/h.jpg");

    standIn_.json("/youtube/v3/channels", 200, R"({"items":[{"id":"UC1",
        "snippet":{"title":"Cooking","description":"About","customUrl":"@cooking"},
        "statistics":{"subscriberCount":"1200","videoCount":"42"},
        "contentDetails":{"relatedPlaylists":{"uploads":"UU1"}}}]})");
    const auto channel = youtube_.fetchChannel("UC1");
    EXPECT_EQ(standIn_.lastRequest().target,
              "/youtube/v3/channels?part=snippet%2Cstatistics%2CcontentDetails&id=UC1&key=yt-key");
    EXPECT_EQ(channel.uploadsPlaylistId, "UU1");
    EXPECT_EQ(channel.subscriberCount, 1200);
    EXPECT_EQ(channel.videoCount, 42);
    EXPECT_EQ(channel.handle, "@cooking");

    standIn_.json("/youtube/v3/playlistItems", 200, R"({"nextPageToken":"P2","items":[
        {"snippet":{"title":"Deleted video","resourceId":{"videoId":"x"}}},
        {"snippet":{"title":"Pancakes","description":"p","publishedAt":"2024-03-05T14:00:00Z",
                    "resourceId":{"videoId":"aaaaaaaaaaa"}}},
        {"snippet":{"title":"Private video","resourceId":{"videoId":"y"}}}]})");
    const auto page = youtube_.fetchPlaylistItems("UU1", std::string("P1"));
    EXPECT_EQ(standIn_.lastRequest().target,
              "/youtube/v3/playlistItems?part=snippet&playlistId=UU1&maxResults=50&pageToken=P1&key=yt-key");
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].videoId, "aaaaaaaaaaa");
    EXPECT_EQ(page.nextPageToken, "P2");

    standIn_.json("/youtube/v3/videos", 200, R"({"items":[{"id":"aaaaaaaaaaa",
        "snippet":{"title":"Pancakes","description":"p","publishedAt":"2024-03-05T14:00:00Z",
                   "liveBroadcastContent":"none"},
        "contentDetails":{"duration":"PT4M2S"},"statistics":{"viewCount":"7"}}]})");
    const auto videos = youtube_.fetchVideos({"aaaaaaaaaaa", "bbbbbbbbbbb"});
    EXPECT_EQ(standIn_.lastRequest().target,
              "/youtube/v3/videos?part=snippet%2CcontentDetails%2Cstatistics%2CliveStreamingDetails"
              "&id=aaaaaaaaaaa%2Cbbbbbbbbbbb&key=yt-key");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].duration, "PT4M2S");
    EXPECT_EQ(videos[0].viewCount, 7);
}

TEST_F(YouTubeProviderTest, FailuresNeverCarryTheKey) {
    const auto expectFailure = [](auto call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const MetadataProviderError& error) {
            EXPECT_EQ(std::string(error.what()).find("yt-key"), std::string::npos);
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
        }
    };
    standIn_.json("/youtube/v3/channels", 200, R"({"items":[]})");
    expectFailure([&] { youtube_.fetchChannel("UC9"); }, "Channel not found: UC9");
    standIn_.json("/youtube/v3/channels", 200, "not json");
    expectFailure([&] { youtube_.fetchChannel("UC9"); }, "Failed to decode channel response");
    standIn_.json("/youtube/v3/playlistItems", 200, R"({"items":{}})");
    expectFailure([&] { youtube_.fetchPlaylistItems("UU1", std::nullopt); },
                  "Failed to decode playlist response: ");
    standIn_.json("/youtube/v3/videos", 200, R"({"items":[{"snippet":{}}]})");
    expectFailure([&] { youtube_.fetchVideos({"a"}); }, "Failed to decode video response: ");
    standIn_.json("/youtube/v3/search", 500, "{}");
    expectFailure([&] { youtube_.searchChannels("x"); }, "HTTP 500");
    standIn_.json("/youtube/v3/search", 403, "{}");
    expectFailure([&] { youtube_.searchChannels("x"); }, "Rate limit exceeded");
}

}  // namespace
}  // namespace quillmoor
