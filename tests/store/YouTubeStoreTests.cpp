#include <gtest/gtest.h>

#include <stop_token>

#include "foundation/CancellationError.h"
#include "tests/store/SubscriptionStoreFixture.h"

namespace quillmoor::testing {
namespace {

class YouTubeStoreTest : public SubscriptionStoreTest {
protected:
    static ResolvedYouTubeSubscriptionTarget target(YouTubeSubscriptionKind kind, const std::string& externalID,
                                                    const std::string& name,
                                                    std::optional<std::string> handle = std::nullopt,
                                                    std::optional<std::string> thumbnail = std::nullopt) {
        ResolvedYouTubeSubscriptionTarget t;
        t.kind = kind;
        t.externalID = externalID;
        t.displayName = name;
        t.handle = std::move(handle);
        t.thumbnailUrl = std::move(thumbnail);
        return t;
    }

    YouTubeSubscriptionRecord channel(const std::string& id = "UC1", const std::string& name = "Channel") {
        return store_->createOrUpdateYouTubeSubscription(target(YouTubeSubscriptionKind::channel, id, name), 50);
    }

    static YouTubeSubscriptionEpisodeCandidate video(const std::string& id, std::optional<double> publishedAt,
                                                     int64_t sourceOrder = 0,
                                                     std::optional<std::string> liveStatus = std::nullopt,
                                                     std::optional<std::string> mediaType = std::nullopt) {
        YouTubeSubscriptionEpisodeCandidate c;
        c.videoID = id;
        c.title = "Video " + id;
        c.publishedAt = publishedAt;
        c.sourceOrder = sourceOrder;
        c.liveStatus = std::move(liveStatus);
        c.mediaType = std::move(mediaType);
        return c;
    }

    std::optional<std::string> column(int64_t episodeID, const std::string& name) {
        return text("SELECT " + name + " FROM episodes WHERE id = ?", {episodeID});
    }
};

TEST_F(YouTubeStoreTest, AddingTheSameChannelAgainUpdatesItsRow) {
    auto first = store_->createOrUpdateYouTubeSubscription(
        target(YouTubeSubscriptionKind::channel, "UC1", "Old", "@old", "https://img/1.jpg"), 0);
    EXPECT_EQ(first.backfillDepth, 50);
    EXPECT_EQ(first.posterURL, "https://img/1.jpg");
    ASSERT_TRUE(first.showID);
    EXPECT_EQ(text("SELECT youtube_id FROM shows WHERE id = ?", {*first.showID}), "UC1");
    EXPECT_EQ(scalar("SELECT manually_matched FROM shows WHERE id = ?", {*first.showID}), 0);
    store_->updateYouTubeSubscriptionSettings(first.id, 10, false);
    store_->updateYouTubeSubscriptionRefreshStatus(first.id, "success", std::nullopt, 77, std::nullopt);

    auto second = store_->createOrUpdateYouTubeSubscription(target(YouTubeSubscriptionKind::channel, "UC1", "New"), 501);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.displayName, "New");
    EXPECT_FALSE(second.handle);
    EXPECT_EQ(second.backfillDepth, 500);
    EXPECT_FALSE(second.includeShortsInDiscovery);
    EXPECT_EQ(second.lastRefreshStatus, "success");
    EXPECT_EQ(second.createdAt, first.createdAt);
    EXPECT_EQ(second.showID, first.showID);
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*first.showID}), "Old");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM youtube_subscriptions"), 1);

    for (auto [given, stored] : std::vector<std::pair<int64_t, int64_t>>{{0, 50}, {-3, 1}, {500, 500}, {501, 500}}) {
        EXPECT_EQ(store_->updateYouTubeSubscriptionSettings(first.id, given, std::nullopt)->backfillDepth, stored);
    }
    EXPECT_FALSE(store_->getYouTubeSubscription(first.id)->includeShortsInDiscovery);
    rows("UPDATE youtube_subscriptions SET backfill_depth = 9999 WHERE id = ?", {first.id});
    EXPECT_EQ(store_->getYouTubeSubscription(first.id)->backfillDepth, 500);
    EXPECT_FALSE(store_->updateYouTubeSubscriptionSettings(999, 10, true));
}

TEST_F(YouTubeStoreTest, ShowsAreTakenOverByChannelIDAndKeptForPlaylists) {
    auto existing = show("Known Channel");
    rows("UPDATE shows SET youtube_id = 'UC9', poster_url = 'keep.jpg' WHERE id = ?", {*existing.id});
    auto attached = store_->createOrUpdateYouTubeSubscription(
        target(YouTubeSubscriptionKind::channel, "UC9", "Other Name", std::nullopt, "new.jpg"), 50);
    EXPECT_EQ(attached.showID, existing.id);
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*existing.id}), "Known Channel");
    EXPECT_EQ(attached.posterURL, "keep.jpg");

    auto playlist = store_->createOrUpdateYouTubeSubscription(target(YouTubeSubscriptionKind::playlist, "PL1", "List"), 50);
    EXPECT_EQ(scalar("SELECT manually_matched FROM shows WHERE id = ?", {*playlist.showID}), 1);
    EXPECT_FALSE(text("SELECT youtube_id FROM shows WHERE id = ?", {*playlist.showID}));
    EXPECT_EQ(store_->createOrUpdateYouTubeSubscription(target(YouTubeSubscriptionKind::playlist, "PL1", "List"), 50)
                  .showID,
              playlist.showID);
    rows("DELETE FROM shows WHERE id = ?", {*playlist.showID});
    auto again = store_->createOrUpdateYouTubeSubscription(target(YouTubeSubscriptionKind::playlist, "PL1", "List"), 50);
    ASSERT_TRUE(again.showID);
    EXPECT_NE(again.showID, playlist.showID);
    EXPECT_EQ(store_->getYouTubeSubscriptionID(*again.showID), again.id);
    EXPECT_FALSE(store_->getYouTubeSubscriptionID(12345));
}

TEST_F(YouTubeStoreTest, AnInvalidKindFailsTheWholeList) {
    channel();
    exec("PRAGMA ignore_check_constraints = ON");
    exec("INSERT INTO youtube_subscriptions (kind, external_id, display_name, created_at) VALUES ('Channel', 'x', 'X', 1)");
    expectStoreError([&] { store_->listYouTubeSubscriptions(); }, DataStoreError::Kind::invalidData,
                     "Invalid YouTube subscription row");
}

TEST_F(YouTubeStoreTest, GuardedRefreshStatus) {
    auto sub = channel();
    auto written = store_->updateYouTubeSubscriptionRefreshStatus(sub.id, "failed", "quota", 10.5, sub);
    EXPECT_EQ(written->lastRefreshStatus, "failed");
    EXPECT_EQ(written->lastRefreshError, "quota");
    EXPECT_EQ(written->lastRefreshedAt, 10.5);

    auto stale = sub;
    stale.externalID = "UC-other";
    try {
        store_->updateYouTubeSubscriptionRefreshStatus(sub.id, "success", std::nullopt, 20, stale);
        ADD_FAILURE() << "no conflict";
    } catch (const YouTubeSubscriptionRefreshConflict& conflict) {
        EXPECT_EQ(conflict.kind(), YouTubeSubscriptionRefreshConflict::Kind::subscriptionRemoved);
        EXPECT_EQ(std::string(conflict.what()), "YouTube subscription no longer exists: " + std::to_string(sub.id));
    }
    EXPECT_EQ(store_->getYouTubeSubscription(sub.id)->lastRefreshStatus, "failed");
    EXPECT_EQ(store_->updateYouTubeSubscriptionRefreshStatus(sub.id, "success", std::nullopt, 30, std::nullopt)
                  ->lastRefreshStatus,
              "success");
    EXPECT_FALSE(store_->updateYouTubeSubscriptionRefreshStatus(999, "success", std::nullopt, 30, std::nullopt));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(store_->updateYouTubeSubscriptionRefreshStatus(sub.id, "x", std::nullopt, 1, sub, stop.get_token()),
                 CancellationError);
}

TEST_F(YouTubeStoreTest, ShowCheckRepairsAChannelShowWithAnotherYouTubeID) {
    auto sub = channel("UC1");
    EXPECT_EQ(store_->ensureShowForYouTubeSubscription(sub, std::nullopt), sub);

    rows("UPDATE shows SET youtube_id = NULL WHERE id = ?", {*sub.showID});
    auto repaired = store_->ensureShowForYouTubeSubscription(sub, "thumb.jpg");
    ASSERT_TRUE(repaired.showID);
    EXPECT_NE(repaired.showID, sub.showID);
    EXPECT_EQ(text("SELECT youtube_id FROM shows WHERE id = ?", {*repaired.showID}), "UC1");
    EXPECT_EQ(repaired.posterURL, "thumb.jpg");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shows WHERE id = ?", {*sub.showID}), 1);

    auto gone = sub;
    gone.id = 999;
    EXPECT_THROW(store_->ensureShowForYouTubeSubscription(gone, std::nullopt), YouTubeSubscriptionRefreshConflict);
}

TEST_F(YouTubeStoreTest, RemovalGuardsDetachesAndDeletesOrphanedShows) {
    EXPECT_EQ(store_->removeYouTubeSubscription(42, YouTubeSubscriptionRecord{}), SubscriptionRemovalResult{});

    auto sub = channel();
    auto ordinary = episode(*sub.showID, 1, 1);
    auto ids = store_->upsertYouTubeSubscriptionEpisodesCounting(
        sub.id, *sub.showID, {video("v1", utcSeconds(2024, 1, 1)), video("v2", utcSeconds(2024, 1, 2))});
    linkFile(ids.episodeIDs[1]);
    for (auto id : ids.episodeIDs) addPlayHistory("youtube:" + std::to_string(id));

    auto listed = store_->listYouTubeEpisodes(*sub.showID);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_FALSE(listed[0].hasFile);
    EXPECT_TRUE(listed[1].hasFile);
    EXPECT_EQ(store_->countActiveYouTubeEpisodesBySubscription(), (std::unordered_map<int64_t, int64_t>{{sub.id, 2}}));

    auto stale = sub;
    stale.externalID = "UC-other";
    EXPECT_THROW(store_->removeYouTubeSubscription(sub.id, stale), YouTubeSubscriptionRefreshConflict);
    EXPECT_TRUE(store_->getYouTubeSubscription(sub.id));

    auto result = store_->removeYouTubeSubscription(sub.id, sub);
    EXPECT_TRUE(result.removed);
    EXPECT_EQ(result.deletedEpisodeIDs, std::vector<int64_t>{ids.episodeIDs[0]});
    EXPECT_EQ(result.detachedEpisodeIDs, std::vector<int64_t>{ids.episodeIDs[1]});
    EXPECT_TRUE(result.deletedShowIDs.empty());
    for (auto id : ids.episodeIDs) EXPECT_EQ(playHistoryCount("youtube:" + std::to_string(id)), 0);
    EXPECT_TRUE(store_->getEpisode(*ordinary.id));
    EXPECT_FALSE(column(ids.episodeIDs[1], "youtube_video_id"));
    EXPECT_TRUE(store_->countActiveYouTubeEpisodesBySubscription().empty());

    auto lonely = store_->createOrUpdateYouTubeSubscription(target(YouTubeSubscriptionKind::playlist, "PL", "P"), 50);
    store_->upsertYouTubeSubscriptionEpisodesCounting(lonely.id, *lonely.showID, {video("p1", std::nullopt)});
    EXPECT_EQ(store_->removeYouTubeSubscription(lonely.id, std::nullopt).deletedShowIDs,
              std::vector<int64_t>{*lonely.showID});
}

TEST_F(YouTubeStoreTest, PosterFillOnlyForBlankPostersOfTheSameSubscription) {
    auto sub = channel();
    rows("UPDATE shows SET poster_url = '   ' WHERE id = ?", {*sub.showID});
    auto other = sub;
    other.externalID = "UC-other";
    store_->fillMissingYouTubeSubscriptionPoster(other, "wrong.jpg");
    EXPECT_EQ(text("SELECT poster_url FROM shows WHERE id = ?", {*sub.showID}), "   ");
    store_->fillMissingYouTubeSubscriptionPoster(sub, "first.jpg");
    store_->fillMissingYouTubeSubscriptionPoster(sub, "second.jpg");
    EXPECT_EQ(text("SELECT poster_url FROM shows WHERE id = ?", {*sub.showID}), "first.jpg");
}

TEST_F(YouTubeStoreTest, UpsertNumbersNewVideosAndUpdatesMatchedOnes) {
    auto sub = channel();
    EXPECT_EQ(store_->upsertYouTubeSubscriptionEpisodesCounting(sub.id, *sub.showID, {}),
              SubscriptionEpisodeUpsertResult{});
    episode(*sub.showID, 2024, 315);
    auto inserted = store_->upsertYouTubeSubscriptionEpisodesCounting(
        sub.id, *sub.showID,
        {video("undated", std::nullopt), video("late", utcSeconds(2024, 3, 15, 9), 2, "live"),
         video("early", utcSeconds(2024, 3, 15, 9), 1, std::nullopt, " SHORT ")});
    EXPECT_EQ(inserted.insertedCount, 3);
    ASSERT_EQ(inserted.episodeIDs.size(), 3u);
    auto numberOf = [&](int64_t id) {
        return std::pair(scalar("SELECT season_number FROM episodes WHERE id = ?", {id}),
                         scalar("SELECT episode_number FROM episodes WHERE id = ?", {id}));
    };
    EXPECT_EQ(numberOf(inserted.episodeIDs[0]), (std::pair<int64_t, int64_t>(2024, 31501)));
    EXPECT_EQ(column(inserted.episodeIDs[0], "youtube_video_id"), "early");
    EXPECT_EQ(column(inserted.episodeIDs[0], "youtube_media_type"), "short");
    EXPECT_EQ(numberOf(inserted.episodeIDs[1]), (std::pair<int64_t, int64_t>(2024, 31502)));
    EXPECT_EQ(column(inserted.episodeIDs[1], "youtube_media_type"), "video");
    EXPECT_EQ(numberOf(inserted.episodeIDs[2]), (std::pair<int64_t, int64_t>(0, 1)));

    const int64_t early = inserted.episodeIDs[0];
    rows("UPDATE episodes SET duration_seconds = 99, unavailable_reason = 'x' WHERE id = ?", {early});
    auto live = video("early", utcSeconds(2024, 3, 15, 9), 1, "live");
    live.title = "";
    auto again = store_->upsertYouTubeSubscriptionEpisodesCounting(sub.id, *sub.showID, {live});
    EXPECT_EQ(again.episodeIDs, std::vector<int64_t>{early});
    EXPECT_EQ(again.insertedCount, 0);
    EXPECT_FALSE(column(early, "title"));
    EXPECT_EQ(scalar("SELECT duration_seconds FROM episodes WHERE id = ?", {early}), 99);
    EXPECT_FALSE(column(early, "unavailable_reason"));
    EXPECT_EQ(column(early, "youtube_media_type"), "video");
    EXPECT_EQ(numberOf(early), (std::pair<int64_t, int64_t>(2024, 31501)));
    // "late" came without a live status this time and lost the stored one.
    EXPECT_FALSE(column(inserted.episodeIDs[1], "youtube_live_status"));
    EXPECT_EQ(column(early, "youtube_live_status"), "live");

    // Another live status keeps a stored media type.
    rows("UPDATE episodes SET youtube_media_type = 'short' WHERE id = ?", {early});
    store_->upsertYouTubeSubscriptionEpisodesCounting(sub.id, *sub.showID,
                                                      {video("early", std::nullopt, 0, "upcoming", "video")});
    EXPECT_EQ(column(early, "youtube_media_type"), "short");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(store_->upsertYouTubeSubscriptionEpisodesCounting(sub.id, *sub.showID, {video("z", std::nullopt)},
                                                                   stop.get_token()),
                 CancellationError);
}

TEST_F(YouTubeStoreTest, PerEpisodeWritesPlaybackReadAndMediaTypeMap) {
    auto sub = channel();
    auto ids = store_->upsertYouTubeSubscriptionEpisodesCounting(
                          sub.id, *sub.showID, {video("a", std::nullopt), video("b", std::nullopt, 1)})
                   .episodeIDs;
    store_->updateYouTubeEpisodeMediaType(ids[0], std::string("Short"));
    store_->updateYouTubeEpisodeLiveStatus(ids[0], std::string("upcoming"));
    store_->updateYouTubeEpisodeUnavailableReason(ids[0], std::string("  private \n"));
    auto episode = store_->getYouTubePlaybackEpisode(ids[0]);
    ASSERT_TRUE(episode);
    EXPECT_EQ(episode->youtubeMediaType, "short");
    EXPECT_EQ(episode->youtubeLiveStatus, "upcoming");
    EXPECT_EQ(episode->unavailableReason, "private");
    store_->updateYouTubeEpisodeUnavailableReason(ids[0], std::string(" "));
    EXPECT_FALSE(store_->getYouTubePlaybackEpisode(ids[0])->unavailableReason);
    store_->updateYouTubeEpisodeMediaType(ids[0], std::string("reel"));
    EXPECT_FALSE(column(ids[0], "youtube_media_type"));

    rows("UPDATE episodes SET youtube_media_type = 'SHORT' WHERE id = ?", {ids[1]});
    EXPECT_EQ(store_->youtubeEpisodeMediaTypes(*sub.showID),
              (std::unordered_map<std::string, std::string>{{"b", "short"}}));

    rows("UPDATE episodes SET youtube_subscription_id = NULL WHERE id = ?", {ids[1]});
    EXPECT_FALSE(store_->getYouTubePlaybackEpisode(ids[1]));
}

TEST_F(YouTubeStoreTest, ClassificationPagesWrapAroundAndBulkWritesAreGuarded) {
    auto sub = channel();
    for (int id : {5, 8, 12}) {
        rows("INSERT INTO episodes (id, show_id, season_number, episode_number, youtube_video_id, "
             "youtube_subscription_id, created_at, updated_at) VALUES (?, ?, 0, ?, ?, ?, 1, 1)",
             {int64_t{id}, *sub.showID, int64_t{id}, "v" + std::to_string(id), sub.id});
    }
    EXPECT_TRUE(store_->nextUnclassifiedYouTubeEpisodes(0).empty());
    auto ids = [](const std::vector<UnclassifiedYouTubeEpisode>& page) {
        std::vector<int64_t> out;
        for (const auto& e : page) out.push_back(e.episodeID);
        return out;
    };
    EXPECT_EQ(ids(store_->nextUnclassifiedYouTubeEpisodes(2)), (std::vector<int64_t>{5, 8}));
    EXPECT_EQ(ids(store_->nextUnclassifiedYouTubeEpisodes(2)), (std::vector<int64_t>{12, 5}));
    EXPECT_EQ(ids(store_->nextUnclassifiedYouTubeEpisodes(2)), (std::vector<int64_t>{8, 12}));

    std::vector<YouTubeEpisodeMediaTypeUpdate> updates{{5, "v5", "  Short "}, {8, "v8", "reel"}};
    EXPECT_EQ(store_->updateUnclassifiedYouTubeEpisodeMediaTypes(updates), 1);
    EXPECT_EQ(column(5, "youtube_media_type"), "short");
    EXPECT_FALSE(column(8, "youtube_media_type"));
    EXPECT_EQ(store_->updateUnclassifiedYouTubeEpisodeMediaTypes({{5, "v5", "video"}}), 0);
    EXPECT_EQ(column(5, "youtube_media_type"), "short");
    EXPECT_EQ(store_->updateUnclassifiedYouTubeEpisodeMediaTypes({{8, "other-video", "video"}}), 0);
}

}  // namespace
}  // namespace quillmoor::testing
