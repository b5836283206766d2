#include "IndexingFixture.h"

#include <atomic>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "library/YouTubeProvider.h"
#include "library/scanner/YouTubeFileIndexer.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

std::string sidecar(const std::string& id, const std::string& title, const std::string& description) {
    return nlohmann::json{{"id", id},
                          {"title", title},
                          {"description", description},
                          {"channel", "Cooking Channel"},
                          {"channel_id", "UCcook"},
                          {"categories", {"Howto & Style"}},
                          {"tags", {"food"}}}
        .dump();
}

class YouTubeIndexingTest : public test::IndexingFixture {
  protected:
    void index(const fs::path& file) {
        indexer_.processYouTubeFile(file.string(), root().string(), storedFile(file), {});
    }

    std::optional<int64_t> linkedEpisode(const fs::path& file) {
        return store_->getEpisodeId(*storedFile(file).id);
    }

    YouTubeFileIndexer indexer_{*store_, manager_};
};

TEST_F(YouTubeIndexingTest, DownloadsWithSidecarsBecomeDatedEpisodesAndLaterScansNeverRenumber) {
    std::string longDescription;
    for (int i = 0; i < 2100; ++i) longDescription += "\xC3\xA9";  // é
    write(
        "Cooking Channel/Cooking Channel.info.json",
        nlohmann::json{{"channel_id", "UCcook"}, {"channel", "Cooking Channel"}, {"tags", {"food"}}}.dump());
    const auto pancakes = write("Cooking Channel/20240305 - Pancakes [aaaaaaaaaaa].mp4");
    write("Cooking Channel/20240305 - Pancakes [aaaaaaaaaaa].info.json",
          sidecar("aaaaaaaaaaa", "Pancakes!", "Flip{BR}them\x07 "));
    const auto waffles = write("Cooking Channel/20240305 - Waffles [bbbbbbbbbbb].mp4");
    write("Cooking Channel/20240305 - Waffles [bbbbbbbbbbb].info.json",
          sidecar("bbbbbbbbbbb", "", longDescription));
    const auto crepes = write("Cooking Channel/2024-03-05 - Crepes.mp4");
    const auto undated = write("Cooking Channel/Undated clip.mp4");
    write("Cooking Channel/Undated clip.info.json", sidecar("ddddddddddd", "Clip", "\x01 {BR} "));
    const auto deep = write("Cooking Channel/extras/Deep file.mp4");
    const auto other = write("Other/20240305 - Same day.mp4");
    const auto loose = write("loose.mp4");
    const std::vector<fs::path> firstScan{pancakes, waffles, crepes, undated, deep, other, loose};
    for (const auto& file : firstScan) index(file);

    ASSERT_EQ(shows().size(), 2u);
    const auto cooking = showTitled("Cooking Channel");
    ASSERT_TRUE(cooking);
    EXPECT_EQ(cooking->youtubeId, "UCcook");
    EXPECT_EQ(cooking->metadataVersion, 4);
    ASSERT_EQ(store_->getKeywordsForShow(*cooking->id).size(), 1u);
    EXPECT_EQ(store_->getKeywordsForShow(*cooking->id)[0].name, "food");
    const int64_t id = *cooking->id;

    const auto first = episode(id, 2024, 305);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Pancakes!");
    EXPECT_EQ(first->overview, "Flip\nthem");
    EXPECT_FALSE(first->youtubeVideoID);
    EXPECT_EQ(first->durationSeconds, 60);
    const auto second = episode(id, 2024, 30501);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, "Waffles");  // the sidecar's title is empty
    EXPECT_EQ(text::graphemeCount(*second->overview), 2000u);
    const auto third = episode(id, 2024, 30502);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->title, "Crepes");
    EXPECT_FALSE(third->overview);
    EXPECT_EQ(episode(id, 0, 1)->title, "Clip");
    EXPECT_FALSE(episode(id, 0, 1)->overview);  // nothing left after cleaning
    EXPECT_EQ(episode(id, 0, 2)->title, "Deep file");
    EXPECT_EQ(store_->getEpisodes(id).size(), 5u);

    const auto otherShow = showTitled("Other");
    ASSERT_TRUE(otherShow);
    EXPECT_EQ(otherShow->metadataVersion, 0);
    EXPECT_FALSE(otherShow->youtubeId);
    EXPECT_TRUE(episode(*otherShow->id, 2024, 305));
    EXPECT_FALSE(linkedEpisode(loose));
    EXPECT_EQ(linkedEpisode(pancakes), first->id);

    // A second scan meets a new video of the same day, and a new undated one, before the old files,
    // and Crepes gains a sidecar.
    indexer_.resetForScan();
    const auto omelette = write("Cooking Channel/20240305 - Aaa Omelette.mp4");
    const auto newUndated = write("Cooking Channel/Aaa undated.mp4");
    write("Cooking Channel/2024-03-05 - Crepes.info.json",
          sidecar("eeeeeeeeeee", "Crepes Suzette", "Orange"));
    std::vector<fs::path> secondScan{omelette, newUndated};
    secondScan.insert(secondScan.end(), firstScan.begin(), firstScan.end());
    for (const auto& file : secondScan) index(file);

    EXPECT_EQ(linkedEpisode(pancakes), first->id);
    EXPECT_EQ(linkedEpisode(waffles), second->id);
    EXPECT_EQ(linkedEpisode(crepes), third->id);
    EXPECT_EQ(linkedEpisode(omelette), episode(id, 2024, 30503)->id);
    EXPECT_EQ(linkedEpisode(newUndated), episode(id, 0, 3)->id);
    EXPECT_EQ(store_->getEpisodes(id).size(), 7u);
    for (const auto& stored : store_->getEpisodes(id)) {
        EXPECT_EQ(store_->getFilesForEpisode(*stored.id).size(), 1u) << stored.episodeNumber;
    }
    // An existing episode without an overview takes the new sidecar's; one with an overview keeps it.
    EXPECT_EQ(episode(id, 2024, 30502)->title, "Crepes Suzette");
    EXPECT_EQ(episode(id, 2024, 30502)->overview, "Orange");
    EXPECT_EQ(episode(id, 2024, 305)->title, "Pancakes!");
}

TEST_F(YouTubeIndexingTest, ChannelsAndVideosFromTheDataAPI) {
    providers_.configure(ProviderType::youtube, "yt-key");
    answerByQuery(
        "/youtube/v3/search",
        {{"q=Tasty",
          R"({"items":[{"id":{"channelId":"UCtasty"},"snippet":{"title":"Tasty Kitchen Official"}}]})"},
         {"q=Gardening", R"({"items":[{"id":{"channelId":"UCx"},"snippet":{"title":"Garden World"}},)"
                         R"({"id":{"channelId":"UCg"},"snippet":{"title":"Gardening"}}]})"}},
        R"({"items":[]})");
    standIn_.json("/youtube/v3/channels", 200, R"({"items":[{"id":"UCtasty",
        "snippet":{"title":"Tasty Kitchen Official","description":"We cook{BR}together",
                   "thumbnails":{"high":{"url":"https://yt3.ggpht.com/t.jpg"}}},
        "contentDetails":{"relatedPlaylists":{"uploads":"UUtasty"}}}]})");
    answerByQuery("/youtube/v3/playlistItems",
                  {{"pageToken=P2", R"({"items":[{"snippet":{"title":"Bread Basics","description":"Knead",
              "publishedAt":"2024-01-03T10:00:00Z","resourceId":{"videoId":"bbbbbbbbbbb"}}}]})"}},
                  R"({"nextPageToken":"P2","items":[{"snippet":{"title":"Soup Day","description":"Hot",
              "publishedAt":"2024-01-02T10:00:00Z","resourceId":{"videoId":"aaaaaaaaaaa"}}}]})");
    standIn_.json("/youtube/v3/videos", 200, R"({"items":[{"id":"ccccccccccc",
        "snippet":{"title":"Secret video","description":"From the API","publishedAt":"2024-01-04T00:00:00Z"}}]})");

    const auto soup = write("Tasty Kitchen/20240102 - Soup [aaaaaaaaaaa].mp4");
    const auto bread = write("Tasty Kitchen/20240103 - bread basics.mp4");
    const auto secret = write("Tasty Kitchen/20240104 - Whatever [ccccccccccc].mp4");
    const auto tomatoes = write("Gardening/Tomatoes.mp4");
    for (const auto& file : {soup, bread, secret, tomatoes}) index(file);

    const auto tasty = showTitled("Tasty Kitchen Official");
    ASSERT_TRUE(tasty);
    EXPECT_EQ(tasty->youtubeId, "UCtasty");
    EXPECT_EQ(tasty->overview, "We cook\ntogether");
    EXPECT_EQ(tasty->posterUrl, "https://yt3.ggpht.com/t.jpg");
    EXPECT_EQ(episode(*tasty->id, 2024, 102)->title, "Soup Day");
    EXPECT_EQ(episode(*tasty->id, 2024, 103)->title, "Bread Basics");
    EXPECT_EQ(episode(*tasty->id, 2024, 103)->overview, "Knead");
    EXPECT_EQ(episode(*tasty->id, 2024, 104)->title, "Secret video");
    EXPECT_EQ(requests("/youtube/v3/search"), 2);
    EXPECT_EQ(requests("/youtube/v3/channels"), 1);
    EXPECT_EQ(requests("/youtube/v3/playlistItems"), 2);
    EXPECT_EQ(requests("/youtube/v3/videos"), 1);

    // Only the first search result is compared; too different, so the folder name stands.
    const auto gardening = showTitled("Gardening");
    ASSERT_TRUE(gardening);
    EXPECT_FALSE(gardening->youtubeId);
    EXPECT_EQ(gardening->metadataVersion, 0);
    EXPECT_EQ(episode(*gardening->id, 0, 1)->title, "Tomatoes");

    // A show whose title matches the folder in any letter case is used without asking the API.
    const auto again = write("GARDENING/Peppers.mp4");
    index(again);
    EXPECT_EQ(requests("/youtube/v3/search"), 2);
    EXPECT_TRUE(episode(*gardening->id, 0, 1));
    EXPECT_EQ(shows().size(), 2u);
}

TEST_F(YouTubeIndexingTest, AChannelWhoseShowCannotBeMadeIsSkippedForTheRestOfTheScan) {
    providers_.configure(ProviderType::youtube, "yt-key");
    standIn_.json("/youtube/v3/search", 200, R"({"items":[]})");
    {
        SQLite::Database raw((providers_.folder.path() / "media.db").string(), SQLite::OPEN_READWRITE);
        raw.exec(
            "CREATE TRIGGER refuse_shows BEFORE INSERT ON shows BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    const auto first = write("Broken/20240101 - One.mp4");
    const auto second = write("Broken/20240101 - Two.mp4");
    index(first);
    EXPECT_EQ(requests("/youtube/v3/search"), 1);
    index(second);
    EXPECT_EQ(requests("/youtube/v3/search"), 1);
    EXPECT_TRUE(shows().empty());
    EXPECT_FALSE(linkedEpisode(second));
    EXPECT_TRUE(indexer_.scanState().failedChannels.contains("Broken"));

    // The next scan tries again.
    indexer_.resetForScan();
    index(second);
    EXPECT_EQ(requests("/youtube/v3/search"), 2);
}

TEST_F(YouTubeIndexingTest, UploadsPagingStopsAtLimitsAndFailures) {
    providers_.configure(ProviderType::youtube, "yt-key");
    struct Paging {
        std::atomic<int> served{0};
        std::atomic<int> failAt{0};  // request number (from 1) answered 500
        std::atomic<bool> repeatToken{false};
    };
    auto paging = std::make_shared<Paging>();
    standIn_.server().route(
        "/youtube/v3/playlistItems",
        [paging](const test::TestHttpServer::Request&, test::TestHttpServer::Connection& connection) {
            const int n = ++paging->served;
            if (n == paging->failAt) {
                connection.write(test::TestHttpServer::response(500, "{}", "application/json"));
                return;
            }
            const std::string token = paging->repeatToken ? "SAME" : "T" + std::to_string(n + 1);
            const std::string id = "video" + std::to_string(100000 + n);
            connection.write(test::TestHttpServer::response(
                200,
                R"({"nextPageToken":")" + token + R"(","items":[{"snippet":{"title":"Video )" +
                    std::to_string(n) +
                    R"(","publishedAt":"2024-01-01T00:00:00Z","resourceId":{"videoId":")" + id + R"("}}}]})",
                "application/json"));
        });
    standIn_.json("/youtube/v3/videos", 200, R"({"items":[]})");

    YouTubeScanState& state = indexer_.scanState();
    YouTubeVideoLookup& lookup = indexer_.videoLookup();
    YouTubeChannelDetails channel;
    channel.channelId = "UC1";
    channel.uploadsPlaylistId = "UU1";
    const auto fill = [&](const std::string& name) {
        state.channelCache[name] = channel;
        return lookup.lookupVideoMetadata(name, std::string("UC1"), std::string("video100001"), "",
                                          std::nullopt);
    };

    // Endless pages: twenty are fetched, never a twenty-first.
    EXPECT_TRUE(fill("endless"));
    EXPECT_EQ(paging->served, 20);
    EXPECT_EQ(state.videoCache["endless"].size(), 20u);

    // A token seen before ends the walk.
    paging->served = 0;
    paging->repeatToken = true;
    fill("repeating");
    EXPECT_EQ(paging->served, 2);
    EXPECT_EQ(state.videoCache["repeating"].size(), 2u);

    // A failure on the third page drops the pages before it; the video is then asked for alone.
    paging->served = 0;
    paging->repeatToken = false;
    paging->failAt = 3;
    EXPECT_FALSE(fill("failing"));
    EXPECT_EQ(paging->served, 3);
    EXPECT_TRUE(state.videoCache["failing"].empty());
    EXPECT_EQ(requests("/youtube/v3/videos"), 1);

    // A stopped scan fetches no page.
    paging->served = 0;
    std::stop_source stop;
    stop.request_stop();
    state.channelCache["stopped"] = channel;
    lookup.lookupVideoMetadata("stopped", std::string("UC1"), std::nullopt, "Video 1", std::nullopt,
                               stop.get_token());
    EXPECT_EQ(paging->served, 0);
    EXPECT_TRUE(state.videoCache.contains("stopped"));
}

}  // namespace
}  // namespace quillmoor
