#include <gtest/gtest.h>

#include <regex>

#include "tests/store/SubscriptionStoreFixture.h"

namespace quillmoor::testing {
namespace {

class YouTubeCollectionStoreTest : public SubscriptionStoreTest {
protected:
    std::vector<std::string> itemIDs(int64_t collectionID) {
        std::vector<std::string> ids;
        for (const auto& item : store_->listYouTubeCollectionItems(collectionID)) ids.push_back(item.videoID);
        return ids;
    }

    std::optional<std::string> poster(const YouTubeSubscriptionRecord& collection) {
        return text("SELECT poster_url FROM shows WHERE id = ?", {*collection.showID});
    }

    static YouTubeSubscriptionEpisodeCandidate video(const std::string& id) {
        YouTubeSubscriptionEpisodeCandidate c;
        c.videoID = id;
        c.title = "Video " + id;
        return c;
    }

    std::vector<std::string> episodeVideoIDs(int64_t collectionID) {
        std::vector<std::string> ids;
        for (const auto& row : rows("SELECT youtube_video_id FROM episodes WHERE youtube_subscription_id = ? "
                                    "ORDER BY youtube_video_id",
                                    {collectionID})) {
            ids.push_back(readText(row.at(0)).value_or(""));
        }
        return ids;
    }
};

TEST_F(YouTubeCollectionStoreTest, CreateTrimsTheNameAndGivesEachCollectionItsOwnIdentity) {
    expectStoreError([&] { store_->createYouTubeCollection(" \n "); }, DataStoreError::Kind::invalidData,
                     "Collection name is required");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shows"), 0);

    auto first = store_->createYouTubeCollection("  Favourites ");
    auto second = store_->createYouTubeCollection("Favourites");
    EXPECT_EQ(first.kind, YouTubeSubscriptionKind::collection);
    EXPECT_EQ(first.displayName, "Favourites");
    EXPECT_EQ(first.backfillDepth, 500);
    EXPECT_TRUE(first.includeShortsInDiscovery);
    EXPECT_FALSE(first.posterURL);
    EXPECT_TRUE(std::regex_match(first.externalID,
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_NE(first.externalID, second.externalID);
    EXPECT_NE(first.showID, second.showID);
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*first.showID}), "Favourites");
    EXPECT_EQ(scalar("SELECT manually_matched FROM shows WHERE id = ?", {*first.showID}), 1);
    EXPECT_TRUE(store_->isYouTubeCollectionShow(*first.showID));
}

TEST_F(YouTubeCollectionStoreTest, UpdateRebuildsItemsKeepsAddedTimesAndPrunesEpisodes) {
    store_->setYouTubeVideoThumbnailBaseURL("https://thumbs.example");
    auto collection = store_->createYouTubeCollection("Mix");
    store_->updateYouTubeCollection(collection, std::nullopt, std::vector<std::string>{"a", "b", "gone"}, {});
    store_->commitYouTubeCollectionRefresh(collection, {"a", "b", "gone"}, {video("a"), video("b"), video("gone")});
    exec("UPDATE youtube_collection_items SET added_at = 111 WHERE video_id = 'a'");
    exec("UPDATE youtube_collection_items SET added_at = 222 WHERE video_id = 'b'");
    auto goneEpisode = scalar("SELECT id FROM episodes WHERE youtube_video_id = 'gone'");
    linkFile(goneEpisode);

    auto updated = store_->updateYouTubeCollection(collection, std::nullopt,
                                                   std::vector<std::string>{"b", " a ", "b", "", "c"}, {"a", "d"});
    auto items = store_->listYouTubeCollectionItems(collection.id);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(itemIDs(collection.id), (std::vector<std::string>{"b", "a", "c", "d"}));
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].position, static_cast<int64_t>(i + 1));
    EXPECT_EQ(items[0].addedAt, 222);
    EXPECT_EQ(items[1].addedAt, 111);
    EXPECT_GT(items[2].addedAt, 1000);
    EXPECT_EQ(items[2].addedAt, items[3].addedAt);
    EXPECT_EQ(updated.posterURL, "https://thumbs.example/vi/b/hq720.jpg");
    // The episode of the video that left has a file: it stays, detached.
    EXPECT_EQ(episodeVideoIDs(collection.id), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(store_->getEpisode(goneEpisode));

    // A rename alone keeps order and times and renames subscription and show.
    auto renamed = store_->updateYouTubeCollection(updated, "  Renamed ", std::nullopt, {});
    EXPECT_EQ(renamed.displayName, "Renamed");
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*collection.showID}), "Renamed");
    auto after = store_->listYouTubeCollectionItems(collection.id);
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].videoID, items[i].videoID);
        EXPECT_EQ(after[i].addedAt, items[i].addedAt);
    }

    // Emptying removes every episode and the poster.
    auto emptied = store_->updateYouTubeCollection(renamed, std::nullopt, std::vector<std::string>{}, {});
    EXPECT_FALSE(emptied.posterURL);
    EXPECT_TRUE(episodeVideoIDs(collection.id).empty());
    EXPECT_TRUE(store_->listYouTubeCollectionItems(collection.id).empty());
}

TEST_F(YouTubeCollectionStoreTest, UpdatesOfARemovedOrReplacedCollectionConflict) {
    auto collection = store_->createYouTubeCollection("Mix");
    store_->updateYouTubeCollection(collection, std::nullopt, std::vector<std::string>{"a"}, {});
    auto replaced = collection;
    replaced.externalID = "ANOTHER";
    for (const auto& stale : {replaced, [&] {
                                  auto missing = collection;
                                  missing.id = 999;
                                  return missing;
                              }()}) {
        try {
            store_->updateYouTubeCollection(stale, "X", std::vector<std::string>{"z"}, {});
            ADD_FAILURE() << "no conflict";
        } catch (const YouTubeSubscriptionRefreshConflict& conflict) {
            EXPECT_EQ(conflict.kind(), YouTubeSubscriptionRefreshConflict::Kind::subscriptionRemoved);
            EXPECT_EQ(conflict.subscriptionID(), stale.id);
        }
    }
    EXPECT_EQ(itemIDs(collection.id), std::vector<std::string>{"a"});
    EXPECT_EQ(store_->getYouTubeSubscription(collection.id)->displayName, "Mix");
    expectStoreError([&] { store_->updateYouTubeCollection(collection, "  ", std::nullopt, {}); },
                     DataStoreError::Kind::invalidData, "Collection name is required");
}

TEST_F(YouTubeCollectionStoreTest, RefreshCommitsOnlyAgainstTheItemsItRead) {
    auto collection = store_->createYouTubeCollection("Mix");
    store_->updateYouTubeCollection(collection, std::nullopt, std::vector<std::string>{"a", "b"}, {});

    try {
        store_->commitYouTubeCollectionRefresh(collection, {"b", "a"}, {video("a"), video("b")});
        ADD_FAILURE() << "no conflict";
    } catch (const YouTubeSubscriptionRefreshConflict& conflict) {
        EXPECT_EQ(conflict.kind(), YouTubeSubscriptionRefreshConflict::Kind::collectionChanged);
        EXPECT_STREQ(conflict.what(), "YouTube collection changed during refresh; please try again");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes"), 0);

    auto result = store_->commitYouTubeCollectionRefresh(collection, {"a", "b"}, {video("a"), video("b")});
    EXPECT_EQ(result.insertedCount, 2);
    EXPECT_EQ(result.episodeIDs.size(), 2u);
    EXPECT_EQ(result.subscription.lastRefreshStatus, "success");
    EXPECT_FALSE(result.subscription.lastRefreshError);
    EXPECT_EQ(result.subscription.posterURL, "https://i.ytimg.com/vi/a/hq720.jpg");
    auto count = store_->getYouTubeCollectionEpisodeCount(collection);
    EXPECT_EQ(count.episodeCount, 2);

    rows("UPDATE youtube_subscriptions SET show_id = NULL WHERE id = ?", {collection.id});
    EXPECT_THROW(store_->commitYouTubeCollectionRefresh(collection, {"a", "b"}, {}), YouTubeSubscriptionRefreshConflict);
    auto missing = collection;
    missing.id = 999;
    EXPECT_THROW(store_->getYouTubeCollectionEpisodeCount(missing), YouTubeSubscriptionRefreshConflict);
}

TEST_F(YouTubeCollectionStoreTest, ItemsListByPositionThenIdAndCollectionShowsAreRecognised) {
    auto collection = store_->createYouTubeCollection("Mix");
    for (auto [video, position] : std::vector<std::pair<std::string, int64_t>>{{"z", 2}, {"y", 1}, {"x", 1}}) {
        rows("INSERT INTO youtube_collection_items (subscription_id, video_id, position, added_at) VALUES (?, ?, ?, 1)",
             {collection.id, video, position});
    }
    EXPECT_EQ(itemIDs(collection.id), (std::vector<std::string>{"y", "x", "z"}));

    ResolvedYouTubeSubscriptionTarget channel;
    channel.kind = YouTubeSubscriptionKind::channel;
    channel.externalID = "UC1";
    channel.displayName = "C";
    auto subscription = store_->createOrUpdateYouTubeSubscription(channel, 50);
    EXPECT_FALSE(store_->isYouTubeCollectionShow(*subscription.showID));
    EXPECT_FALSE(store_->isYouTubeCollectionShow(*show("Plain").id));
}

}  // namespace
}  // namespace quillmoor::testing
