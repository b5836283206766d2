#include <algorithm>
#include <unordered_set>

#include "tests/store/LiveSourceStoreFixture.h"

namespace quillmoor::testing {
namespace {

class IPTVStoreTest : public LiveSourceStoreTest {
protected:
    void provider(const std::string& id, const std::string& name = "Provider", const std::string& type = "m3u",
                  double createdAt = 100.25) {
        store_->upsertIPTVProvider({id, name, type, createdAt});
    }

    IPTVChannelUpsert channel(const std::string& externalId, int64_t sortOrder = 0,
                              std::optional<std::string> tvgId = std::nullopt) {
        IPTVChannelUpsert c;
        c.externalId = externalId;
        c.name = "Channel " + externalId;
        c.streamUrl = "http://stream.example/" + externalId;
        c.streamFormat = "hls";
        c.sortOrder = sortOrder;
        c.tvgId = std::move(tvgId);
        return c;
    }

    std::vector<std::string> externalIds(const std::vector<IPTVChannelRow>& channels) {
        std::vector<std::string> ids;
        for (const auto& c : channels) ids.push_back(c.externalId);
        return ids;
    }

    int64_t channelId(const std::string& providerId, const std::string& externalId) {
        return count("SELECT id FROM iptv_channels WHERE provider_id = ? AND external_id = ?", {providerId, externalId});
    }
};

// ---------------------------------------------------------------------------------------------
// Providers and categories.

TEST_F(IPTVStoreTest, ProviderUpsertKeepsCreationAndSyncOutcome) {
    provider("p1", "Beta", "m3u", 100.25);
    provider("p2", "alpha", "xtream", 200);
    store_->setIPTVProviderSyncResult("p1", 300.5, std::string("timeout"));
    provider("p1", "Gamma", "xtream", 999);

    auto providers = store_->getIPTVProviders();
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0].displayName, "alpha");
    EXPECT_EQ(providers[1], (IPTVProviderRow{"p1", "Gamma", "xtream", 300.5, "timeout", 100.25}));
    EXPECT_EQ(providers[0].lastSyncedAt, std::nullopt);

    store_->setIPTVProviderSyncResult("p1", 400, std::nullopt);
    EXPECT_EQ(store_->getIPTVProviders()[1].lastSyncError, std::nullopt);
    EXPECT_NO_THROW(store_->setIPTVProviderSyncResult("missing", 1, std::nullopt));

    auto error = storeError([&] { provider("p3", "Bad", "rtsp"); });
    EXPECT_EQ(error.message().rfind("Failed to upsert IPTV provider: ", 0), 0u);

    exec("UPDATE iptv_providers SET created_at = 'never' WHERE id = 'p2'");
    EXPECT_EQ(store_->getIPTVProviders()[0].createdAt, 0);
}

TEST_F(IPTVStoreTest, DeletingAProviderRemovesItsWholeCatalogue) {
    provider("p1");
    auto categories = store_->upsertIPTVCategories("p1", {{std::string("7"), "News", 0}});
    store_->upsertIPTVChannels("p1", {channel("a", 0, "tvg.a")}, categories);
    store_->upsertIPTVEPGPrograms("p1", {{"tvg.a", 10, 20, "Show", std::nullopt}});

    EXPECT_FALSE(store_->deleteIPTVProvider("nobody"));
    EXPECT_TRUE(store_->deleteIPTVProvider("p1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_categories"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_channels"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_epg_programs"), 0);
}

TEST_F(IPTVStoreTest, CategoryUpsertKeysByExternalIdOrNameAndKeepsExistingRows) {
    provider("p1");
    auto first = store_->upsertIPTVCategories(
        "p1", {{std::string("7"), "Sports", 3}, {std::nullopt, "Movies", 1}, {std::nullopt, "Movies", 5}});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_categories"), 2);

    // Again with new sort orders: the rows and their first sort order stay.
    auto second = store_->upsertIPTVCategories("p1", {{std::string("7"), "Sports", 9}, {std::nullopt, "Movies", 9}});
    EXPECT_EQ(second, first);
    auto rows = store_->getIPTVCategories("p1");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (IPTVCategoryRow{first.at("Movies"), "p1", std::nullopt, "Movies", 1}));
    EXPECT_EQ(rows[1], (IPTVCategoryRow{first.at("7"), "p1", std::string("7"), "Sports", 3}));

    // Older duplicates without an external id: the lowest row id is used.
    exec("INSERT INTO iptv_categories (provider_id, external_id, name, sort_order) VALUES ('p1', NULL, 'Kids', 0)");
    exec("INSERT INTO iptv_categories (provider_id, external_id, name, sort_order) VALUES ('p1', NULL, 'Kids', 0)");
    int64_t lowest = count("SELECT MIN(id) FROM iptv_categories WHERE name = 'Kids'");
    EXPECT_EQ(store_->upsertIPTVCategories("p1", {{std::nullopt, "Kids", 0}}).at("Kids"), lowest);

    // A renamed category with the same external id gets a second row.
    auto renamed = store_->upsertIPTVCategories("p1", {{std::string("7"), "Sport", 3}});
    EXPECT_NE(renamed.at("7"), first.at("7"));
    EXPECT_EQ(store_->pruneIPTVCategories("p1", {"7", "Movies", "Kids"}), 0);
}

TEST_F(IPTVStoreTest, CategoryUpsertForUnknownProviderRollsBack) {
    provider("p1");
    auto error = storeError([&] { store_->upsertIPTVCategories("ghost", {{std::nullopt, "News", 0}}); });
    EXPECT_EQ(error.message().rfind("Failed to upsert IPTV categories: ", 0), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_categories"), 0);
    // The connection is usable again after the rollback.
    EXPECT_EQ(store_->upsertIPTVCategories("p1", {{std::nullopt, "News", 0}}).size(), 1u);
}

TEST_F(IPTVStoreTest, CategoryPruneUsesTheTwoArmedKey) {
    provider("p1");
    provider("p2");
    auto ids = store_->upsertIPTVCategories(
        "p1", {{std::nullopt, "Sports", 0}, {std::string("7"), "Sports", 1}, {std::nullopt, "News", 2}});
    store_->upsertIPTVCategories("p2", {{std::nullopt, "News", 0}});
    IPTVChannelUpsert news = channel("n");
    news.categoryName = "News";
    store_->upsertIPTVChannels("p1", {news}, ids);

    EXPECT_EQ(store_->pruneIPTVCategories("p1", {}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_categories"), 4);

    EXPECT_EQ(store_->pruneIPTVCategories("p1", {"Sports"}), 2);
    auto left = store_->getIPTVCategories("p1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].externalId, std::nullopt);
    EXPECT_EQ(left[0].name, "Sports");
    EXPECT_EQ(store_->getIPTVCategories("p2").size(), 1u);  // other providers untouched
    auto kept = store_->getIPTVChannel(channelId("p1", "n"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->categoryId, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Channels.

TEST_F(IPTVStoreTest, ChannelPagesClampAndOrderAndSkipHiddenChannels) {
    provider("p1");
    std::vector<IPTVChannelUpsert> batch;
    batch.push_back(channel("c", 1));
    batch.back().name = "charlie";
    batch.push_back(channel("b", 1));
    batch.back().name = "Bravo";
    batch.push_back(channel("a", 0));
    batch.push_back(channel("h", 0));
    store_->upsertIPTVChannels("p1", batch, {});
    exec("UPDATE iptv_channels SET is_hidden = 1 WHERE external_id = 'h'");

    EXPECT_EQ(externalIds(store_->getIPTVChannels("p1", std::nullopt, -5, 10)),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(store_->getIPTVChannels("p1", std::nullopt, 0, 0).size(), 1u);
    EXPECT_EQ(externalIds(store_->getIPTVChannels("p1", std::nullopt, 1, 1)), std::vector<std::string>{"b"});
    EXPECT_TRUE(store_->getIPTVChannels("p1", std::nullopt, 10, 10).empty());
    EXPECT_EQ(store_->countIPTVChannels("p1", std::nullopt), 3);
    EXPECT_EQ(store_->countIPTVChannels("nobody", std::nullopt), 0);

    auto hidden = store_->getIPTVChannel(channelId("p1", "h"));
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->isHidden);
    EXPECT_FALSE(store_->getIPTVChannel(987654));
}

TEST_F(IPTVStoreTest, PageSizeIsCappedAt500) {
    provider("p1");
    std::vector<IPTVChannelUpsert> batch;
    for (int i = 0; i < 600; ++i) batch.push_back(channel("c" + std::to_string(i), i));
    store_->upsertIPTVChannels("p1", batch, {});
    EXPECT_EQ(store_->getIPTVChannels("p1", std::nullopt, 0, 10000).size(), 500u);
}

TEST_F(IPTVStoreTest, CategoryResolutionAndCategoryPages) {
    provider("p1");
    auto ids = store_->upsertIPTVCategories("p1", {{std::string("10"), "News", 0}, {std::nullopt, "Kids", 1}});
    IPTVChannelUpsert byExternal = channel("x");
    byExternal.categoryExternalId = "10";
    byExternal.categoryName = "Kids";
    IPTVChannelUpsert byName = channel("y");
    byName.categoryExternalId = "99";
    byName.categoryName = "Kids";
    IPTVChannelUpsert none = channel("z");
    none.categoryExternalId = "99";
    none.categoryName = "Nope";
    store_->upsertIPTVChannels("p1", {byExternal, byName, none}, ids);

    EXPECT_EQ(store_->getIPTVChannel(channelId("p1", "x"))->categoryId, ids.at("10"));
    EXPECT_EQ(store_->getIPTVChannel(channelId("p1", "y"))->categoryId, ids.at("Kids"));
    EXPECT_EQ(store_->getIPTVChannel(channelId("p1", "z"))->categoryId, std::nullopt);
    EXPECT_EQ(externalIds(store_->getIPTVChannels("p1", ids.at("Kids"), 0, 50)), std::vector<std::string>{"y"});
    EXPECT_EQ(store_->countIPTVChannels("p1", ids.at("10")), 1);
    EXPECT_EQ(store_->countIPTVChannels("p1", std::nullopt), 3);
}

TEST_F(IPTVStoreTest, ChannelUpsertRefreshesButKeepsSortOrderAndHiddenFlag) {
    provider("p1");
    store_->upsertIPTVChannels("p1", {channel("a", 5)}, {});
    exec("UPDATE iptv_channels SET is_hidden = 1");
    IPTVChannelUpsert changed = channel("a", 1);
    changed.streamUrl = "http://new.example/a";
    IPTVChannelUpsert later = changed;
    later.name = "Later";
    store_->upsertIPTVChannels("p1", {changed, later}, {});

    auto row = store_->getIPTVChannel(channelId("p1", "a"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->streamUrl, "http://new.example/a");
    EXPECT_EQ(row->name, "Later");
    EXPECT_EQ(row->sortOrder, 5);
    EXPECT_TRUE(row->isHidden);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_channels"), 1);
}

TEST_F(IPTVStoreTest, FailedChannelBatchLeavesNothingChanged) {
    provider("p1");
    store_->upsertIPTVChannels("p1", {channel("a", 0)}, {});
    IPTVChannelUpsert renamed = channel("a", 0);
    renamed.name = "Renamed";
    IPTVChannelUpsert dangling = channel("c", 0);
    dangling.categoryName = "gone";
    auto error = storeError([&] { store_->upsertIPTVChannels("p1", {renamed, dangling}, {{"gone", 424242}}); });
    EXPECT_EQ(error.message().rfind("Failed to upsert IPTV channels: ", 0), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_channels"), 1);
    EXPECT_EQ(store_->getIPTVChannel(channelId("p1", "a"))->name, "Channel a");
}

TEST_F(IPTVStoreTest, ChannelPruneCountsHiddenRowsAndRefusesAnEmptySet) {
    provider("p1");
    provider("p2");
    store_->upsertIPTVChannels("p1", {channel("a"), channel("b"), channel("h")}, {});
    store_->upsertIPTVChannels("p2", {channel("b")}, {});
    exec("UPDATE iptv_channels SET is_hidden = 1 WHERE external_id = 'h'");

    EXPECT_EQ(store_->pruneIPTVChannels("p1", {}), 0);
    EXPECT_EQ(store_->pruneIPTVChannels("p1", {"a", "b", "h"}), 0);
    EXPECT_EQ(store_->pruneIPTVChannels("p1", {"a"}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_channels WHERE provider_id = 'p1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_channels WHERE provider_id = 'p2'"), 1);
    // The keep table is left empty between prunes.
    EXPECT_EQ(store_->pruneIPTVChannels("p2", {"b"}), 0);
}

TEST_F(IPTVStoreTest, FailedPruneDeletesNothingAndTheNextPruneWorks) {
    provider("p1");
    store_->upsertIPTVChannels("p1", {channel("a"), channel("b"), channel("c")}, {});
    exec("CREATE TRIGGER block_delete BEFORE DELETE ON iptv_channels BEGIN SELECT RAISE(ABORT, 'blocked'); END");
    auto error = storeError([&] { store_->pruneIPTVChannels("p1", {"a"}); });
    EXPECT_EQ(error.message().rfind("Failed to prune IPTV channels: ", 0), 0u);
    EXPECT_NE(error.message().find("blocked"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_channels"), 3);

    exec("DROP TRIGGER block_delete");
    EXPECT_EQ(store_->pruneIPTVChannels("p1", {"a", "b"}), 1);
}

TEST_F(IPTVStoreTest, PruneKeepingAHundredThousandChannels) {
    provider("big", "Big", "xtream");
    const int total = 100000;
    // The large catalogue is written in one statement; the batch upsert itself is covered above.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 100000) "
         "INSERT INTO iptv_channels (provider_id, external_id, tvg_id, name, stream_url, stream_format, sort_order) "
         "SELECT 'big', 'ch' || i, 'tvg' || i, 'Channel', 'http://s/' || i, 'hls', i FROM n");
    store_->upsertIPTVChannels("big", {channel("dropped-1"), channel("dropped-2")}, {});
    std::unordered_set<std::string> keep;
    for (int i = 0; i < total; ++i) keep.insert("ch" + std::to_string(i));
    EXPECT_EQ(store_->countIPTVChannels("big", std::nullopt), total + 2);

    EXPECT_EQ(store_->pruneIPTVChannels("big", keep), 2);
    EXPECT_EQ(store_->countIPTVChannels("big", std::nullopt), total);

    std::vector<IPTVEPGProgramUpsert> guide{{"tvg1", 0, 10, "Kept", std::nullopt},
                                           {"gone", 0, 10, "Dropped", std::nullopt}};
    store_->upsertIPTVEPGPrograms("big", guide);
    std::unordered_set<std::string> tvgIds;
    for (int i = 0; i < total; ++i) tvgIds.insert("tvg" + std::to_string(i));
    EXPECT_EQ(store_->pruneIPTVEPGProgramsForMissingTVGIDs("big", tvgIds), 1);

    std::unordered_set<std::string> categoryKeys;
    for (int i = 0; i < total; ++i) categoryKeys.insert("cat" + std::to_string(i));
    store_->upsertIPTVCategories("big", {{std::string("cat1"), "One", 0}, {std::nullopt, "Two", 1}});
    EXPECT_EQ(store_->pruneIPTVCategories("big", categoryKeys), 1);
}

// ---------------------------------------------------------------------------------------------
// Programme guide.

TEST_F(IPTVStoreTest, NowAndNextBoundariesAndOverlaps) {
    provider("p1");
    store_->upsertIPTVChannels("p1", {channel("a", 0, "tvg.a"), channel("b", 1, "tvg.a"), channel("none"),
                                      channel("empty", 2, "")},
                               {});
    store_->upsertIPTVEPGPrograms("p1", {
                                            {"tvg.a", 100, 200, "Early", std::nullopt},
                                            {"tvg.a", 150, 300, "Overlap", std::string("desc")},
                                            {"tvg.a", 200, 260, "Starts at 200", std::nullopt},
                                            {"tvg.a", 250, 400, "Later", std::nullopt},
                                        });
    auto at200 = store_->getIPTVEPGNowNext(channelId("p1", "a"), 200);
    ASSERT_TRUE(at200.now && at200.next);
    EXPECT_EQ(at200.now->title, "Starts at 200");   // starts exactly now; "Early" ends exactly now
    EXPECT_EQ(at200.next->title, "Later");          // starts before the one on air ends

    auto at160 = store_->getIPTVEPGNowNext(channelId("p1", "a"), 160);
    EXPECT_EQ(at160.now->title, "Overlap");
    EXPECT_EQ(at160.now->description, std::optional<std::string>("desc"));
    EXPECT_EQ(at160.next->title, "Starts at 200");
    EXPECT_EQ(store_->getIPTVEPGNowNext(channelId("p1", "b"), 160), at160);  // shared tvg id

    auto before = store_->getIPTVEPGNowNext(channelId("p1", "a"), 50);
    EXPECT_FALSE(before.now);
    EXPECT_EQ(before.next->title, "Early");

    for (int64_t id : {channelId("p1", "none"), channelId("p1", "empty"), int64_t{999999}}) {
        auto nothing = store_->getIPTVEPGNowNext(id, 160);
        EXPECT_FALSE(nothing.now);
        EXPECT_FALSE(nothing.next);
    }
}

TEST_F(IPTVStoreTest, GuideUpsertReplacesBySlotAndPrunesPerProvider) {
    provider("p1");
    provider("p2");
    store_->upsertIPTVEPGPrograms("p1", {{"t", 100, 200, "Old", std::string("d")}});
    store_->upsertIPTVEPGPrograms("p1", {{"t", 100, 250, "New", std::nullopt}, {"t", 300, 400, "Second", std::nullopt},
                                         {"u", 100, 150, "Other tvg", std::nullopt}});
    store_->upsertIPTVEPGPrograms("p2", {{"t", 0, 50, "Elsewhere", std::nullopt}});
    auto stored = rows("SELECT end_time, title, description FROM iptv_epg_programs WHERE provider_id = 'p1' "
                       "AND tvg_id = 't' AND start_time = 100");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(sqliteDouble(stored[0][0]), 250.0);
    EXPECT_EQ(readText(stored[0][1]), "New");
    EXPECT_FALSE(readText(stored[0][2]));

    EXPECT_EQ(store_->pruneIPTVEPGProgramsForMissingTVGIDs("p1", {}), 0);
    EXPECT_EQ(store_->pruneIPTVEPGProgramsOlderThan("p1", 150), 0);  // ends exactly at the cutoff: kept
    EXPECT_EQ(store_->pruneIPTVEPGProgramsOlderThan("p1", 151), 1);
    EXPECT_EQ(store_->pruneIPTVEPGProgramsForMissingTVGIDs("p1", {"u"}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iptv_epg_programs WHERE provider_id = 'p2'"), 1);

    auto error = storeError([&] { store_->upsertIPTVEPGPrograms("ghost", {{"t", 1, 2, "x", std::nullopt}}); });
    EXPECT_EQ(error.message().rfind("Failed to upsert IPTV EPG programs: ", 0), 0u);
}

}  // namespace
}  // namespace quillmoor::testing
