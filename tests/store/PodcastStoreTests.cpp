#include <gtest/gtest.h>

#include "tests/store/SubscriptionStoreFixture.h"

namespace quillmoor::testing {
namespace {

using Kind = PodcastFeedURLValidationError::Kind;

TEST(PodcastFeedURLTest, CanonicalFormAndRefusals) {
    struct Case {
        std::string input;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"  HTTPS://Feeds.Example.COM../show.xml#top \n", "https://feeds.example.com/show.xml"},
             {"http://example.com:80", "http://example.com/"},
             {"https://example.com:443/a?b=c", "https://example.com/a?b=c"},
             {"https://example.com:8443/a", "https://example.com:8443/a"},
             {"http://192.168.1.4/feed", "http://192.168.1.4/feed"},
         }) {
        EXPECT_EQ(normalizedPodcastFeedURL(c.input), c.expected) << c.input;
    }
    struct Refusal {
        std::string input;
        Kind kind;
    };
    for (const auto& c : std::vector<Refusal>{
             {"   ", Kind::notAValidURL},
             {"not a url", Kind::notAValidURL},
             {"ftp://example.com/feed", Kind::unsupportedScheme},
             {"https://user:secret@example.com/feed", Kind::containsUserinfo},
             {"https://.../feed", Kind::missingHost},
         }) {
        try {
            normalizedPodcastFeedURL(c.input);
            ADD_FAILURE() << "accepted " << c.input;
        } catch (const PodcastFeedURLValidationError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.input;
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
        }
    }
}

class PodcastStoreTest : public SubscriptionStoreTest {
protected:
    static PodcastSubscriptionFeedMetadata feed(const std::string& url, const std::string& title,
                                                std::optional<std::string> artwork = std::nullopt,
                                                std::optional<std::string> summary = std::nullopt) {
        PodcastSubscriptionFeedMetadata metadata;
        metadata.feedURL = url;
        metadata.title = title;
        metadata.artworkURL = std::move(artwork);
        metadata.summary = std::move(summary);
        return metadata;
    }

    static PodcastSubscriptionEpisodeCandidate item(const std::string& guid, std::optional<double> publishedAt,
                                                    std::optional<int64_t> itunesEpisode = std::nullopt,
                                                    std::optional<int64_t> itunesSeason = std::nullopt,
                                                    int64_t sourceOrder = 0) {
        PodcastSubscriptionEpisodeCandidate candidate;
        candidate.guid = guid;
        candidate.title = "Item " + guid;
        candidate.publishedAt = publishedAt;
        candidate.itunesEpisode = itunesEpisode;
        candidate.itunesSeason = itunesSeason;
        candidate.enclosureURL = "https://cdn.example/" + guid + ".mp3";
        candidate.sourceOrder = sourceOrder;
        return candidate;
    }

    PodcastSubscriptionRecord subscribe(const std::string& url = "https://feeds.example/show.xml",
                                        const std::string& title = "Show") {
        return store_->createOrUpdatePodcastSubscription(feed(url, title, "https://art/1.jpg", "About"), 50);
    }

    std::vector<std::tuple<std::string, int64_t, int64_t, std::string>> numbers(int64_t showID) {
        std::vector<std::tuple<std::string, int64_t, int64_t, std::string>> out;
        for (const auto& e : store_->listPodcastEpisodes(showID)) {
            out.emplace_back(*e.podcastGUID, e.seasonNumber, e.episodeNumber,
                             e.numberingSource ? std::string(rawValue(*e.numberingSource)) : "");
        }
        return out;
    }
};

TEST_F(PodcastStoreTest, CreateMakesBackingShowAndBackfillDepthFollowsTheRule) {
    auto record = subscribe();
    ASSERT_TRUE(record.showID);
    EXPECT_EQ(record.feedURL, "https://feeds.example/show.xml");
    EXPECT_EQ(record.backfillDepth, 50);
    auto show = rows("SELECT title, poster_url, overview, metadata_version, manually_matched, youtube_id FROM shows "
                     "WHERE id = ?",
                     {*record.showID});
    ASSERT_EQ(show.size(), 1u);
    EXPECT_EQ(readText(show[0][0]), "Show");
    EXPECT_EQ(readText(show[0][1]), "https://art/1.jpg");
    EXPECT_EQ(readText(show[0][2]), "About");
    EXPECT_EQ(readInt64(show[0][3]), 4);
    EXPECT_EQ(readInt64(show[0][4]), 1);
    EXPECT_FALSE(readText(show[0][5]));

    for (auto [given, stored] : std::vector<std::pair<int64_t, int64_t>>{{0, 50}, {-3, 1}, {1, 1}, {500, 500},
                                                                         {501, 500}}) {
        EXPECT_EQ(store_->updatePodcastSubscriptionBackfillDepth(record.id, given)->backfillDepth, stored) << given;
        EXPECT_EQ(scalar("SELECT backfill_depth FROM podcast_subscriptions WHERE id = ?", {record.id}), stored);
    }
    for (auto [raw, read] : std::vector<std::pair<int64_t, int64_t>>{{0, 50}, {9999, 500}}) {
        rows("UPDATE podcast_subscriptions SET backfill_depth = ? WHERE id = ?", {raw, record.id});
        EXPECT_EQ(store_->getPodcastSubscription(record.id)->backfillDepth, read);
    }
    EXPECT_FALSE(store_->updatePodcastSubscriptionBackfillDepth(999, 10));
}

TEST_F(PodcastStoreTest, AnotherSpellingOfAStoredFeedUpdatesThatSubscription) {
    auto first = subscribe("https://feeds.example/show.xml", "Show");
    rows("UPDATE podcast_subscriptions SET feed_url = 'HTTPS://FEEDS.EXAMPLE.:443/show.xml#x', etag = 'e1' "
         "WHERE id = ?",
         {first.id});
    auto second = store_->createOrUpdatePodcastSubscription(feed("https://Feeds.Example/show.xml#y", "Renamed"), 70);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.showID, first.showID);
    EXPECT_EQ(second.feedURL, "https://feeds.example/show.xml");
    EXPECT_EQ(second.title, "Renamed");
    EXPECT_EQ(second.backfillDepth, 70);
    EXPECT_EQ(second.etag, "e1");
    EXPECT_FALSE(second.artworkURL);  // feed values replace the stored ones, absent included
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcast_subscriptions"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shows"), 1);
}

TEST_F(PodcastStoreTest, BlankTitlesAndRefusedURLs) {
    expectStoreError([&] { store_->createOrUpdatePodcastSubscription(feed("https://a.example/f", "   "), 50); },
                     DataStoreError::Kind::invalidData, "Podcast feed title cannot be empty");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shows"), 0);

    auto stored = subscribe("https://a.example/f", "Kept");
    auto again = store_->createOrUpdatePodcastSubscription(feed("https://a.example/f", " \n"), 50);
    EXPECT_EQ(again.id, stored.id);
    EXPECT_EQ(again.title, "Kept");

    expectStoreError([&] { store_->createOrUpdatePodcastSubscription(feed("ftp://a.example/f", "X"), 50); },
                     DataStoreError::Kind::queryFailed, "Failed to create/update podcast subscription: ");
}

TEST_F(PodcastStoreTest, MetadataUpdateRetitlesOnlyAnUntouchedShowAndRepairsAMissingOne) {
    auto record = subscribe();
    auto updated = store_->updatePodcastSubscriptionMetadata(record.id, feed("ignored", "New Title"));
    EXPECT_EQ(updated->title, "New Title");
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*record.showID}), "New Title");
    // A feed without artwork keeps the poster.
    EXPECT_EQ(text("SELECT poster_url FROM shows WHERE id = ?", {*record.showID}), "https://art/1.jpg");

    // A show renamed by hand keeps its name; the poster still follows the feed.
    exec("UPDATE shows SET title = 'My Name'");
    store_->updatePodcastSubscriptionMetadata(record.id, feed("ignored", "Third", "https://art/2.jpg"));
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*record.showID}), "My Name");
    EXPECT_EQ(text("SELECT poster_url FROM shows WHERE id = ?", {*record.showID}), "https://art/2.jpg");

    // A show that holds an ordinary episode is not retitled either.
    exec("UPDATE shows SET title = 'Third'");
    episode(*record.showID, 1, 1);
    store_->updatePodcastSubscriptionMetadata(record.id, feed("ignored", "Fourth"));
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*record.showID}), "Third");

    // A deleted show is replaced by a new backing show.
    rows("DELETE FROM shows WHERE id = ?", {*record.showID});
    auto repaired = store_->updatePodcastSubscriptionMetadata(record.id, feed("ignored", "Fifth"));
    ASSERT_TRUE(repaired->showID);
    EXPECT_NE(*repaired->showID, *record.showID);
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*repaired->showID}), "Fifth");
    EXPECT_FALSE(store_->updatePodcastSubscriptionMetadata(999, feed("x", "y")));
}

TEST_F(PodcastStoreTest, FeedURLChangeValidatorsStatusAndShowRepair) {
    auto a = subscribe("https://a.example/feed", "A");
    auto b = subscribe("https://b.example/feed", "B");
    store_->updatePodcastSubscriptionValidators(a.id, "etag-1", "");
    EXPECT_EQ(store_->getPodcastSubscription(a.id)->etag, "etag-1");
    EXPECT_FALSE(store_->getPodcastSubscription(a.id)->lastModified);

    try {
        store_->updatePodcastSubscriptionFeedURL(a.id, "HTTPS://B.EXAMPLE/feed");
        ADD_FAILURE() << "conflict not raised";
    } catch (const PodcastSubscriptionFeedURLError& error) {
        EXPECT_EQ(error.feedURL(), "https://b.example/feed");
        EXPECT_EQ(error.existingTitle(), "B");
    }
    EXPECT_EQ(store_->getPodcastSubscription(a.id)->feedURL, "https://a.example/feed");
    EXPECT_EQ(store_->getPodcastSubscription(a.id)->etag, "etag-1");

    auto same = store_->updatePodcastSubscriptionFeedURL(a.id, "https://a.example/feed");
    EXPECT_FALSE(same->etag);
    EXPECT_FALSE(store_->updatePodcastSubscriptionFeedURL(999, "https://c.example/feed"));

    auto status = store_->updatePodcastSubscriptionRefreshStatus(b.id, "failed", "timeout", 1234.5);
    EXPECT_EQ(status->lastRefreshStatus, "failed");
    EXPECT_EQ(status->lastRefreshError, "timeout");
    EXPECT_EQ(status->lastRefreshedAt, 1234.5);

    EXPECT_EQ(store_->ensureShowForPodcastSubscription(b.id)->showID, b.showID);
    rows("DELETE FROM shows WHERE id = ?", {*b.showID});
    auto repaired = store_->ensureShowForPodcastSubscription(b.id);
    ASSERT_TRUE(repaired->showID);
    EXPECT_EQ(text("SELECT title FROM shows WHERE id = ?", {*repaired->showID}), "B");
    EXPECT_FALSE(store_->ensureShowForPodcastSubscription(999));
}

TEST_F(PodcastStoreTest, RemovalDetachesEpisodesWithFilesAndDeletesOrphanedShows) {
    EXPECT_EQ(store_->removePodcastSubscription(42), SubscriptionRemovalResult{});

    auto kept = subscribe("https://a.example/feed", "A");
    auto ids = store_->upsertPodcastSubscriptionEpisodesCounting(
        kept.id, *kept.showID, {item("g1", utcSeconds(2024, 1, 1)), item("g2", utcSeconds(2024, 1, 2))});
    linkFile(ids.episodeIDs[1]);
    addPlayHistory("podcast:" + std::to_string(ids.episodeIDs[0]));
    addPlayHistory("podcast:" + std::to_string(ids.episodeIDs[1]));
    auto result = store_->removePodcastSubscription(kept.id);
    EXPECT_TRUE(result.removed);
    EXPECT_EQ(result.deletedEpisodeIDs, std::vector<int64_t>{ids.episodeIDs[0]});
    EXPECT_EQ(result.detachedEpisodeIDs, std::vector<int64_t>{ids.episodeIDs[1]});
    EXPECT_TRUE(result.deletedShowIDs.empty());
    EXPECT_EQ(playHistoryCount("podcast:" + std::to_string(ids.episodeIDs[0])), 0);
    EXPECT_EQ(playHistoryCount("podcast:" + std::to_string(ids.episodeIDs[1])), 0);
    auto detached = store_->getEpisode(ids.episodeIDs[1]);
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->title, "Item g2");
    EXPECT_FALSE(text("SELECT podcast_guid FROM episodes WHERE id = ?", {ids.episodeIDs[1]}));

    auto gone = subscribe("https://b.example/feed", "B");
    store_->upsertPodcastSubscriptionEpisodesCounting(gone.id, *gone.showID, {item("g1", std::nullopt)});
    auto second = store_->removePodcastSubscription(gone.id);
    EXPECT_EQ(second.deletedShowIDs, std::vector<int64_t>{*gone.showID});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shows WHERE id = ?", {*gone.showID}), 0);
}

TEST_F(PodcastStoreTest, OneUndecodableRowFailsTheList) {
    subscribe();
    exec("INSERT INTO podcast_subscriptions (feed_url, title, created_at) VALUES ('https://x.example/', X'41', 1)");
    expectStoreError([&] { store_->listPodcastSubscriptions(); }, DataStoreError::Kind::invalidData,
                     "Invalid podcast subscription row");
}

TEST_F(PodcastStoreTest, DateNumberingDisambiguatesTheSameDayAcrossRefreshes) {
    auto sub = subscribe();
    auto first = store_->upsertPodcastSubscriptionEpisodesCounting(
        sub.id, *sub.showID,
        {item("c", utcSeconds(2024, 3, 6)), item("b", utcSeconds(2024, 3, 5, 18)),
         item("a", utcSeconds(2024, 3, 5, 10))});
    EXPECT_EQ(first.insertedCount, 3);
    using Row = std::tuple<std::string, int64_t, int64_t, std::string>;
    EXPECT_EQ(numbers(*sub.showID), (std::vector<Row>{{"a", 2024, 305, "published_date"},
                                                      {"c", 2024, 306, "published_date"},
                                                      {"b", 2024, 30501, "published_date"}}));
    EXPECT_EQ(store_->getPodcastSubscription(sub.id)->numberingStrategy,
              PodcastEpisodeNumberingStrategy::chronological);
    store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *sub.showID, {item("d", utcSeconds(2024, 3, 5, 20))});
    EXPECT_EQ(std::get<2>(numbers(*sub.showID).back()), 30502);

    // 23:30 on 31 December 2023 in New York is already 2024 in UTC.
    store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *sub.showID,
                                                      {item("ny", utcSeconds(2024, 1, 1, 4, 30))});
    EXPECT_EQ(numbers(*sub.showID).front(), (Row{"ny", 2024, 101, "published_date"}));
}

TEST_F(PodcastStoreTest, DatelessItemsContinueSeasonZeroLargerSourceOrderFirst) {
    auto sub = subscribe();
    for (int n = 1; n <= 3; ++n) episode(*sub.showID, 0, n);
    store_->upsertPodcastSubscriptionEpisodesCounting(
        sub.id, *sub.showID, {item("low", std::nullopt, std::nullopt, std::nullopt, 1),
                              item("high", std::nullopt, std::nullopt, std::nullopt, 9)});
    using Row = std::tuple<std::string, int64_t, int64_t, std::string>;
    EXPECT_EQ(numbers(*sub.showID), (std::vector<Row>{{"high", 0, 4, "dateless"}, {"low", 0, 5, "dateless"}}));
}

TEST_F(PodcastStoreTest, ITunesNumbersAreUsedUntilAFeedBreaksThemThenChronologicalStays) {
    auto sub = subscribe();
    store_->upsertPodcastSubscriptionEpisodesCounting(
        sub.id, *sub.showID, {item("a", utcSeconds(2024, 1, 1), 1), item("b", utcSeconds(2024, 1, 8), 2, 2)});
    using Row = std::tuple<std::string, int64_t, int64_t, std::string>;
    EXPECT_EQ(numbers(*sub.showID), (std::vector<Row>{{"a", 1, 1, "itunes"}, {"b", 2, 2, "itunes"}}));
    EXPECT_EQ(store_->getPodcastSubscription(sub.id)->numberingStrategy, PodcastEpisodeNumberingStrategy::itunes);

    struct Case {
        std::string name;
        std::vector<PodcastSubscriptionEpisodeCandidate> items;
    };
    for (const auto& c : std::vector<Case>{
             {"missing number", {item("x", utcSeconds(2024, 2, 1))}},
             {"zero", {item("x", utcSeconds(2024, 2, 1), 0)}},
             {"shared slot", {item("x", utcSeconds(2024, 2, 1), 5), item("y", utcSeconds(2024, 2, 2), 5)}},
             {"taken slot", {item("x", utcSeconds(2024, 2, 1), 1)}},
         }) {
        auto fresh = subscribe("https://" + std::to_string(std::hash<std::string>()(c.name)) + ".example/", "S");
        if (c.name == "taken slot") episode(*fresh.showID, 1, 1);
        store_->upsertPodcastSubscriptionEpisodesCounting(fresh.id, *fresh.showID, c.items);
        EXPECT_EQ(store_->getPodcastSubscription(fresh.id)->numberingStrategy,
                  PodcastEpisodeNumberingStrategy::chronological)
            << c.name;
        // A clean feed later does not bring iTunes numbering back.
        store_->upsertPodcastSubscriptionEpisodesCounting(fresh.id, *fresh.showID,
                                                          {item("clean", utcSeconds(2024, 3, 1), 40)});
        EXPECT_EQ(std::get<3>(numbers(*fresh.showID).back()), "published_date") << c.name;
    }
}

TEST_F(PodcastStoreTest, RepeatedFeedUpdatesInPlace) {
    auto sub = subscribe();
    auto first = item("a", utcSeconds(2024, 1, 1));
    first.durationSeconds = 60;
    auto second = item("b", utcSeconds(2024, 1, 2));
    auto stored = store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *sub.showID, {first, second, second});
    EXPECT_EQ(stored.insertedCount, 2);
    EXPECT_EQ(stored.episodeIDs.size(), 2u);
    store_->updatePodcastEpisodeUnavailableReason(stored.episodeIDs[0], sub.id, "a", first.enclosureURL, "gone");
    store_->updatePodcastEpisodeUnavailableReason(stored.episodeIDs[1], sub.id, "b", second.enclosureURL, "gone");

    first.title = "";
    first.durationSeconds.reset();
    second.enclosureURL = "https://cdn.example/b-new.mp3";
    auto again = store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *sub.showID, {first, second});
    EXPECT_EQ(again.insertedCount, 0);
    EXPECT_EQ(again.episodeIDs, stored.episodeIDs);
    auto episodes = store_->listPodcastEpisodes(*sub.showID);
    ASSERT_EQ(episodes.size(), 2u);
    EXPECT_FALSE(episodes[0].title);
    EXPECT_EQ(episodes[0].durationSeconds, 60);
    EXPECT_EQ(episodes[0].unavailableReason, "gone");
    EXPECT_FALSE(episodes[1].unavailableReason);
    EXPECT_EQ(episodes[1].enclosureURL, "https://cdn.example/b-new.mp3");
    EXPECT_EQ(episodes[0].episodeNumber, 101);
    EXPECT_EQ(episodes[1].episodeNumber, 102);
}

TEST_F(PodcastStoreTest, AMissingNumberingSourceIsFilledFromHowTheStoredNumbersFit) {
    auto sub = subscribe();
    struct Case {
        PodcastSubscriptionEpisodeCandidate candidate;
        int64_t season;
        int64_t number;
        std::string expected;
    };
    const std::vector<Case> cases{
        {item("itunes", utcSeconds(2024, 5, 1), 7), 1, 7, "itunes"},
        {item("date", utcSeconds(2024, 3, 5)), 2024, 305, "published_date"},
        {item("suffix", utcSeconds(2024, 3, 5)), 2024, 30502, "published_date"},
        {item("other", utcSeconds(2024, 3, 5)), 2023, 305, "legacy"},
        {item("undated", std::nullopt), 0, 9, "dateless"},
        {item("old", std::nullopt), 3, 9, "legacy"},
    };
    for (const auto& c : cases) {
        rows("INSERT INTO episodes (show_id, season_number, episode_number, podcast_guid, podcast_subscription_id, "
             "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 1, 1)",
             {*sub.showID, c.season, c.number, c.candidate.guid, sub.id});
    }
    std::vector<PodcastSubscriptionEpisodeCandidate> candidates;
    for (const auto& c : cases) candidates.push_back(c.candidate);
    EXPECT_EQ(store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *sub.showID, candidates).insertedCount, 0);
    for (const auto& c : cases) {
        EXPECT_EQ(text("SELECT podcast_numbering_source FROM episodes WHERE podcast_guid = ?", {c.candidate.guid}),
                  c.expected)
            << c.candidate.guid;
    }
    // A stored source is never replaced.
    rows("UPDATE episodes SET podcast_numbering_source = 'legacy' WHERE podcast_guid = 'itunes'");
    store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *sub.showID, {cases[0].candidate});
    EXPECT_EQ(text("SELECT podcast_numbering_source FROM episodes WHERE podcast_guid = 'itunes'"), "legacy");
}

TEST_F(PodcastStoreTest, RelationshipGuardAndEmptyInput) {
    auto sub = subscribe();
    auto other = show("Elsewhere");
    EXPECT_EQ(store_->upsertPodcastSubscriptionEpisodesCounting(999, 999, {}), SubscriptionEpisodeUpsertResult{});
    expectStoreError(
        [&] { store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *other.id, {item("a", std::nullopt)}); },
        DataStoreError::Kind::invalidData, "Podcast subscription/show relationship is invalid");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes"), 0);
    EXPECT_FALSE(store_->getPodcastSubscription(sub.id)->numberingStrategy);
}

TEST_F(PodcastStoreTest, PlaybackReadAndGuardedUnavailableReason) {
    auto sub = subscribe();
    auto a = item("a", utcSeconds(2024, 1, 1));
    auto id = store_->upsertPodcastSubscriptionEpisodesCounting(sub.id, *sub.showID, {a}).episodeIDs.front();
    EXPECT_EQ(store_->updatePodcastEpisodeUnavailableReason(id, sub.id, "a", "https://other/", "x"), 0);
    EXPECT_EQ(store_->updatePodcastEpisodeUnavailableReason(id, sub.id, "other", a.enclosureURL, "x"), 0);
    EXPECT_EQ(store_->updatePodcastEpisodeUnavailableReason(id, sub.id, "a", a.enclosureURL, "  geo-blocked \n"), 1);
    EXPECT_EQ(store_->getPodcastPlaybackEpisode(id)->unavailableReason, "geo-blocked");
    EXPECT_EQ(store_->updatePodcastEpisodeUnavailableReason(id, sub.id, "a", a.enclosureURL, " "), 1);
    EXPECT_FALSE(store_->getPodcastPlaybackEpisode(id)->unavailableReason);

    rows("UPDATE episodes SET podcast_guid = '  ' WHERE id = ?", {id});
    EXPECT_FALSE(store_->getPodcastPlaybackEpisode(id));
    EXPECT_TRUE(store_->listPodcastEpisodes(*sub.showID).empty());
}

}  // namespace
}  // namespace quillmoor::testing
