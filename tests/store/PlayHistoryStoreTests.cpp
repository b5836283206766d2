#include <gtest/gtest.h>

#include "store/ProfileMusicStoreFixture.h"

namespace quillmoor::testing {
namespace {

class PlayHistoryStoreTests : public ProfileMusicStoreTest {
  protected:
    void SetUp() override {
        ProfileMusicStoreTest::SetUp();
        profile("p");
        profile("q");
    }

    std::vector<std::string> listedPaths(const std::string& profileID,
                                         std::optional<std::string> mediaType = std::nullopt,
                                         int64_t limit = 100) {
        std::vector<std::string> paths;
        for (const auto& record : store_->getPlayHistory(profileID, mediaType, limit))
            paths.push_back(record.filePath);
        return paths;
    }

    void setPlayedAt(const std::string& path, double time) {
        fetchAllRows("UPDATE play_history SET played_at = ? WHERE file_path = ?", {time, path}, db());
    }

    // A show with a YouTube subscription episode and a podcast subscription episode.
    struct VirtualEpisodes {
        int64_t showId = 0;
        int64_t youtubeEpisodeId = 0;
        int64_t podcastEpisodeId = 0;
    };
    VirtualEpisodes virtualEpisodes() {
        VirtualEpisodes v;
        v.showId = *show("Channel").id;
        addYouTubeSubscription(7, v.showId);
        addPodcastSubscription(8, v.showId);
        v.youtubeEpisodeId = *episode(v.showId, 2024, 101, "Video").id;
        v.podcastEpisodeId = *episode(v.showId, 2024, 102, "Pod").id;
        fetchAllRows("UPDATE episodes SET youtube_video_id = 'vid', youtube_subscription_id = 7 WHERE id = ?",
                     {v.youtubeEpisodeId}, db());
        fetchAllRows("UPDATE episodes SET podcast_guid = 'guid', podcast_subscription_id = 8 WHERE id = ?",
                     {v.podcastEpisodeId}, db());
        return v;
    }
};

TEST_F(PlayHistoryStoreTests, ListsNewestFirstWithTitlesAndBoundedLimits) {
    auto m = movie("Heat", 1995);
    auto s = show("Show");
    auto e = episode(*s.id, 1, 2, "Pilot");
    auto a = artist("Band");
    auto al = album(*a.id, "Record");
    auto so = song(al, "Track");
    store_->upsertPlayHistory("p", "/m/heat.mkv", "movie", 12.5, {.movieID = *m.id});
    store_->upsertPlayHistory("p", "/tv/pilot.mkv", "show", 3, {.showID = *s.id, .episodeID = *e.id});
    store_->upsertPlayHistory("p", "/music/track.flac", "music", 1,
                              {.artistID = *a.id, .albumID = *al.id, .songID = *so.id});
    store_->upsertPlayHistory("p", "/m/untitled.mkv", "movie", 0, {});
    setPlayedAt("/m/heat.mkv", 400);
    setPlayedAt("/tv/pilot.mkv", 300);
    setPlayedAt("/music/track.flac", 200);
    setPlayedAt("/m/untitled.mkv", 100);

    auto history = store_->getPlayHistory("p", std::nullopt, 10);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].title, "Heat");
    EXPECT_EQ(history[0].year, 1995);
    EXPECT_EQ(history[0].offsetSeconds, 12.5);
    EXPECT_EQ(history[0].playedAt, 400);
    EXPECT_EQ(history[0].movieID, m.id);
    EXPECT_EQ(history[1].title, "Pilot");
    EXPECT_EQ(history[1].showTitle, "Show");
    EXPECT_EQ(history[1].seasonNumber, 1);
    EXPECT_EQ(history[1].episodeNumber, 2);
    EXPECT_EQ(history[2].title, "Track");
    EXPECT_EQ(history[2].artistName, "Band");
    EXPECT_EQ(history[2].albumTitle, "Record");
    // Without a movie title the last path component stands in.
    EXPECT_EQ(history[3].title, "untitled.mkv");
    EXPECT_FALSE(history[3].movieID);

    EXPECT_EQ(listedPaths("p", std::string("movie")),
              (std::vector<std::string>{"/m/heat.mkv", "/m/untitled.mkv"}));
    EXPECT_EQ(store_->getPlayHistory("p", std::nullopt, 0).size(), 1u);
    EXPECT_EQ(store_->getPlayHistory("p", std::nullopt, -5).size(), 1u);
    EXPECT_TRUE(store_->getPlayHistory("q", std::nullopt, 10).empty());

    for (int i = 0; i < 105; ++i)
        store_->upsertPlayHistory("q", "/bulk/" + std::to_string(i), "movie", 0, {});
    EXPECT_EQ(store_->getPlayHistory("q", std::nullopt, 10000).size(), 100u);

    // A path whose last component is empty is its own title.
    store_->upsertPlayHistory("p", "/", "movie", 0, {});
    EXPECT_EQ(store_->getPlayHistoryItem("p", "/")->title, "/");
}

TEST_F(PlayHistoryStoreTests, ReplayReplacesOffsetTimeAndLinksAndKeepsTheRow) {
    auto m = movie("Heat");
    store_->upsertPlayHistory("p", "/a.mkv", "movie", 10, {.movieID = *m.id});
    store_->upsertPlayHistory("p", "/b.mkv", "movie", 10, {});
    setPlayedAt("/a.mkv", 100);
    setPlayedAt("/b.mkv", 200);
    auto before = store_->getPlayHistoryItem("p", "/a.mkv");
    ASSERT_TRUE(before);

    store_->upsertPlayHistory("p", "/a.mkv", "movie", 42, {.movieID = 0});
    auto after = store_->getPlayHistoryItem("p", "/a.mkv");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, before->id);
    EXPECT_EQ(after->offsetSeconds, 42);
    EXPECT_GT(after->playedAt, 200);
    EXPECT_FALSE(after->movieID);
    EXPECT_EQ(listedPaths("p").front(), "/a.mkv");
    EXPECT_FALSE(store_->getPlayHistoryItem("q", "/a.mkv"));
}

TEST_F(PlayHistoryStoreTests, MusicKeepsOneEntryPerAlbum) {
    auto a = artist("Band");
    auto al = album(*a.id, "Record");
    auto t3 = song(al, "Three", 3);
    auto t5 = song(al, "Five", 5);
    store_->upsertPlayHistory("q", "/t3.flac", "music", 0, {.albumID = *al.id, .songID = *t3.id});
    store_->upsertPlayHistory("p", "/t3.flac", "music", 0, {.albumID = *al.id, .songID = *t3.id});
    store_->upsertPlayHistory("p", "/t5.flac", "music", 0, {.albumID = *al.id, .songID = *t5.id});
    EXPECT_EQ(listedPaths("p"), std::vector<std::string>{"/t5.flac"});
    EXPECT_EQ(listedPaths("q"), std::vector<std::string>{"/t3.flac"});
}

TEST_F(PlayHistoryStoreTests, TrailerPathsAreRefused) {
    try {
        store_->upsertPlayHistory("p", "trailer:abc", "movie", 0, {});
        ADD_FAILURE() << "expected a refusal";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
        EXPECT_EQ(error.message(), "trailer pseudo-paths must not reach upsertPlayHistory");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM play_history"), 0);
}

TEST_F(PlayHistoryStoreTests, OffsetsUpdateOnlyExistingRowsAndDeletesReportTheirEffect) {
    EXPECT_FALSE(store_->updatePlaybackOffset("p", "/a.mkv", 5));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM play_history"), 0);
    store_->upsertPlayHistory("p", "/a.mkv", "movie", 1, {});
    EXPECT_FALSE(store_->updatePlaybackOffset("q", "/a.mkv", 5));
    EXPECT_TRUE(store_->updatePlaybackOffset("p", "/a.mkv", 77.25));
    EXPECT_EQ(store_->getPlayHistoryItem("p", "/a.mkv")->offsetSeconds, 77.25);

    EXPECT_FALSE(store_->deletePlayHistory("q", "/a.mkv"));
    EXPECT_TRUE(store_->deletePlayHistory("p", "/a.mkv"));
    EXPECT_FALSE(store_->deletePlayHistory("p", "/a.mkv"));
    EXPECT_FALSE(store_->getPlayHistoryItem("p", "/a.mkv"));
}

TEST_F(PlayHistoryStoreTests, GuardedUpsertsWriteOnlyForLiveSubscriptionEpisodes) {
    auto v = virtualEpisodes();
    EXPECT_TRUE(
        store_->upsertPlayHistoryForActiveYouTubeEpisode("p", v.youtubeEpisodeId, v.showId, 7, "vid", 30));
    EXPECT_TRUE(
        store_->upsertPlayHistoryForActivePodcastEpisode("p", v.podcastEpisodeId, v.showId, 8, "guid", 40));
    auto youtube = store_->getPlayHistoryItem("p", "youtube:" + std::to_string(v.youtubeEpisodeId));
    ASSERT_TRUE(youtube);
    EXPECT_EQ(youtube->mediaType, "show");
    EXPECT_EQ(youtube->offsetSeconds, 30);
    EXPECT_EQ(youtube->episodeID, v.youtubeEpisodeId);
    EXPECT_EQ(youtube->showID, v.showId);
    EXPECT_EQ(youtube->title, "Video");

    struct Case {
        const char* name;
        bool podcast;
        int64_t showId;
        int64_t subscriptionId;
        const char* identity;
    };
    const Case stale[] = {
        {"other show", false, v.showId + 1, 7, "vid"}, {"other subscription", false, v.showId, 9, "vid"},
        {"other video", false, v.showId, 7, "other"},  {"other guid", true, v.showId, 8, "other"},
        {"other podcast", true, v.showId, 9, "guid"},
    };
    for (const auto& c : stale) {
        int64_t episodeId = c.podcast ? v.podcastEpisodeId : v.youtubeEpisodeId;
        bool written = c.podcast ? store_->upsertPlayHistoryForActivePodcastEpisode(
                                       "q", episodeId, c.showId, c.subscriptionId, c.identity, 1)
                                 : store_->upsertPlayHistoryForActiveYouTubeEpisode(
                                       "q", episodeId, c.showId, c.subscriptionId, c.identity, 1);
        EXPECT_FALSE(written) << c.name;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM play_history WHERE profile_id = 'q'"), 0);

    // A removed subscription: its episodes no longer count as live.
    exec("DELETE FROM youtube_subscriptions WHERE id = 7");
    EXPECT_FALSE(
        store_->upsertPlayHistoryForActiveYouTubeEpisode("q", v.youtubeEpisodeId, v.showId, 7, "vid", 1));
}

TEST_F(PlayHistoryStoreTests, YouTubeRowsVanishWithTheirEpisodeButPodcastRowsCascade) {
    auto v = virtualEpisodes();
    const std::string youtubePath = "youtube:" + std::to_string(v.youtubeEpisodeId);
    // A row written without links finds its episode through the pseudo path.
    store_->upsertPlayHistory("p", youtubePath, "show", 5, {});
    auto item = store_->getPlayHistoryItem("p", youtubePath);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->episodeID, v.youtubeEpisodeId);
    EXPECT_EQ(item->showID, v.showId);

    exec("UPDATE episodes SET youtube_subscription_id = NULL WHERE id = " +
         std::to_string(v.youtubeEpisodeId));
    EXPECT_FALSE(store_->getPlayHistoryItem("p", youtubePath));
    EXPECT_TRUE(store_->getPlayHistory("p", std::nullopt, 10).empty());

    store_->upsertPlayHistoryForActivePodcastEpisode("p", v.podcastEpisodeId, v.showId, 8, "guid", 1);
    store_->deleteEpisode(v.podcastEpisodeId);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM play_history WHERE file_path GLOB 'podcast:*'"), 0);
}

TEST_F(PlayHistoryStoreTests, EpisodeProgressOfOneShow) {
    auto s = show("Show");
    auto other = show("Other");
    auto e1 = episode(*s.id, 1, 1);
    auto e2 = episode(*s.id, 1, 2);
    auto e3 = episode(*other.id, 1, 1);
    EXPECT_TRUE(store_->getEpisodeWatchProgress("p", *s.id).empty());
    store_->upsertPlayHistory("p", "/e1.mkv", "show", 100, {.showID = *s.id, .episodeID = *e1.id});
    store_->upsertPlayHistory("p", "/e2.mkv", "show", 2500.5, {.showID = *s.id, .episodeID = *e2.id});
    store_->upsertPlayHistory("p", "/e3.mkv", "show", 9, {.showID = *other.id, .episodeID = *e3.id});
    store_->upsertPlayHistory("q", "/e1.mkv", "show", 1, {.showID = *s.id, .episodeID = *e1.id});
    auto progress = store_->getEpisodeWatchProgress("p", *s.id);
    EXPECT_EQ(progress, (std::unordered_map<int64_t, double>{{*e1.id, 100}, {*e2.id, 2500.5}}));
}

}  // namespace
}  // namespace quillmoor::testing
