#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "foundation/CancellationError.h"
#include "foundation/WhitespaceTrimming.h"
#include "store/SQLiteBinding.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

// A new collection identifier: a random UUID in upper-case 8-4-4-4-12 form.
std::string newCollectionIdentifier() {
    static thread_local boost::uuids::random_generator generator;
    std::string text = boost::uuids::to_string(generator());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::optional<YouTubeCollectionItemRecord> decodeYouTubeCollectionItemRow(const SQLRow& row) {
    if (row.size() < 5) return std::nullopt;
    auto id = sqliteInt64(row[0]);
    auto subscriptionID = sqliteInt64(row[1]);
    auto videoID = readText(row[2]);
    if (!id || !subscriptionID || !videoID) return std::nullopt;
    return YouTubeCollectionItemRecord{*id, *subscriptionID, *videoID, sqliteInt(row[3]).value_or(0),
                                       sqliteDouble(row[4]).value_or(0)};
}

std::vector<std::string> videoIDsOf(const std::vector<YouTubeCollectionItemRecord>& items) {
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.videoID);
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Internals.

std::vector<YouTubeCollectionItemRecord> SubscriptionStore::fetchYouTubeCollectionItems(
    int64_t subscriptionID) {
    std::vector<YouTubeCollectionItemRecord> items;
    for (const auto& row : query("SELECT id, subscription_id, video_id, position, added_at\n"
                                 "FROM youtube_collection_items\n"
                                 "WHERE subscription_id = ?\n"
                                 "ORDER BY position, id",
                                 {subscriptionID})) {
        if (auto item = decodeYouTubeCollectionItemRow(row)) items.push_back(std::move(*item));
    }
    return items;
}

void SubscriptionStore::replaceYouTubeCollectionItems(int64_t subscriptionID,
                                                      const std::vector<std::string>& videoIDs) {
    std::unordered_map<std::string, double> addedAt;
    for (const auto& item : fetchYouTubeCollectionItems(subscriptionID))
        addedAt.emplace(item.videoID, item.addedAt);
    run("DELETE FROM youtube_collection_items WHERE subscription_id = ?", {subscriptionID});
    const double now = nowSeconds();
    int64_t position = 0;
    for (const auto& videoID : videoIDs) {
        auto kept = addedAt.find(videoID);
        run("INSERT INTO youtube_collection_items (subscription_id, video_id, position, added_at)\n"
            "VALUES (?, ?, ?, ?)",
            {subscriptionID, videoID, ++position, kept != addedAt.end() ? kept->second : now});
    }
}

void SubscriptionStore::pruneYouTubeCollectionEpisodes(int64_t subscriptionID,
                                                       const std::unordered_set<std::string>& keeping) {
    std::vector<int64_t> deleting;
    std::vector<int64_t> detaching;
    for (const auto& row :
         query("SELECT e.id, e.youtube_video_id,\n"
               "EXISTS(SELECT 1 FROM episode_files ef WHERE ef.episode_id = e.id) AS has_file\n"
               "FROM episodes e\n"
               "WHERE e.youtube_subscription_id = ?",
               {subscriptionID})) {
        auto id = sqliteInt64(row.at(0));
        if (!id) continue;
        if (keeping.count(readText(row.at(1)).value_or("")) > 0) continue;
        (sqliteInt64(row.at(2)).value_or(0) != 0 ? detaching : deleting).push_back(*id);
    }
    removeYouTubeSubscriptionEpisodes(deleting, detaching);
}

std::optional<std::string> SubscriptionStore::youTubeCollectionPoster(
    const std::vector<std::string>& videoIDs) const {
    if (videoIDs.empty()) return std::nullopt;
    return youTubeCollectionPosterURL(youTubeVideoThumbnailBaseURL_, videoIDs.front());
}

// ---------------------------------------------------------------------------------------------
// Operations.

YouTubeSubscriptionRecord SubscriptionStore::createYouTubeCollection(const std::string& displayName) {
    const std::string name = trimmingWhitespaceAndNewlines(displayName);
    if (name.empty()) throw DataStoreError::invalidData("Collection name is required");
    return perform<DataStoreError>("Failed to create YouTube collection: ", [&] {
        const int64_t id = inTransaction(TransactionMode::deferred, [&] {
            const double now = nowSeconds();
            run("INSERT INTO shows (title, poster_url, metadata_version, manually_matched, youtube_id, "
                "created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {name, std::monostate{}, int64_t{4}, int64_t{1}, std::monostate{}, now, now});
            const int64_t showID = lastInsertRowId();
            run("INSERT INTO youtube_subscriptions (kind, external_id, display_name, handle, show_id, "
                "backfill_depth, "
                "created_at, include_shorts_in_discovery) VALUES (?, ?, ?, NULL, ?, ?, ?, 1)",
                {std::string("collection"), newCollectionIdentifier(), name, showID, int64_t{500}, now});
            return lastInsertRowId();
        });
        auto stored = fetchYouTubeSubscription(id);
        if (!stored) throw DataStoreError::queryFailed("YouTube collection disappeared after insert");
        logger_.info("Created YouTube collection: " + name + " (id: " + std::to_string(id) + ")");
        return *stored;
    });
}

std::vector<YouTubeCollectionItemRecord> SubscriptionStore::listYouTubeCollectionItems(
    int64_t subscriptionID) {
    return performRead("Failed to list YouTube collection items: ",
                       [&] { return fetchYouTubeCollectionItems(subscriptionID); });
}

bool SubscriptionStore::isYouTubeCollectionShow(int64_t showID) {
    ReadAccess access(core_);
    auto rows = query(
        "SELECT EXISTS(\nSELECT 1 FROM youtube_subscriptions WHERE show_id = ? AND kind = 'collection'\n)",
        {showID});
    return !rows.empty() && readInt64(rows.front().at(0)) == 1;
}

YouTubeSubscriptionRecord SubscriptionStore::updateYouTubeCollection(
    const YouTubeSubscriptionRecord& collection, const std::optional<std::string>& displayName,
    const std::optional<std::vector<std::string>>& orderedVideoIDs,
    const std::vector<std::string>& addedVideoIDs, std::stop_token cancellation) {
    std::optional<std::string> name;
    if (displayName) {
        name = trimmingWhitespaceAndNewlines(*displayName);
        if (name->empty()) throw DataStoreError::invalidData("Collection name is required");
    }
    CancellationError::checkCancellation(cancellation);
    Access access(core_);
    inTransaction(TransactionMode::deferred, [&] {
        auto current = fetchYouTubeSubscription(collection.id);
        if (!current || current->kind != YouTubeSubscriptionKind::collection ||
            current->externalID != collection.externalID) {
            throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(collection.id);
        }
        std::vector<std::string> list =
            orderedVideoIDs ? *orderedVideoIDs : videoIDsOf(fetchYouTubeCollectionItems(current->id));
        list.insert(list.end(), addedVideoIDs.begin(), addedVideoIDs.end());
        const auto normalized = normalizedCollectionVideoIDs(list);
        replaceYouTubeCollectionItems(current->id, normalized);
        pruneYouTubeCollectionEpisodes(current->id, {normalized.begin(), normalized.end()});
        if (name) run("UPDATE youtube_subscriptions SET display_name = ? WHERE id = ?", {*name, current->id});
        if (current->showID) {
            run("UPDATE shows SET title = COALESCE(?, title), poster_url = ?, updated_at = ? WHERE id = ?",
                {bindValue(name), bindValue(youTubeCollectionPoster(normalized)), nowSeconds(),
                 *current->showID});
        }
    });
    auto stored = fetchYouTubeSubscription(collection.id);
    if (!stored) throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(collection.id);
    return *stored;
}

YouTubeCollectionRefreshResult SubscriptionStore::commitYouTubeCollectionRefresh(
    const YouTubeSubscriptionRecord& expectedSubscription, const std::vector<std::string>& videoIDs,
    const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates, std::stop_token cancellation) {
    CancellationError::checkCancellation(cancellation);
    Access access(core_);
    std::optional<YouTubeCollectionRefreshResult> result;
    inTransaction(TransactionMode::deferred, [&] {
        auto current = fetchYouTubeSubscription(expectedSubscription.id);
        if (!current) throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(expectedSubscription.id);
        if (current->kind != YouTubeSubscriptionKind::collection ||
            current->externalID != expectedSubscription.externalID || !current->showID ||
            !expectedSubscription.showID || *current->showID != *expectedSubscription.showID) {
            throw YouTubeSubscriptionRefreshConflict::collectionChanged();
        }
        if (videoIDsOf(fetchYouTubeCollectionItems(current->id)) != videoIDs) {
            throw YouTubeSubscriptionRefreshConflict::collectionChanged();
        }
        auto upserted =
            upsertYouTubeSubscriptionEpisodesInTransaction(current->id, *current->showID, candidates);
        pruneYouTubeCollectionEpisodes(current->id, {videoIDs.begin(), videoIDs.end()});
        const double now = nowSeconds();
        run("UPDATE shows SET poster_url = ?, updated_at = ? WHERE id = ?",
            {bindValue(youTubeCollectionPoster(videoIDs)), now, *current->showID});
        run("UPDATE youtube_subscriptions\nSET last_refreshed_at = ?, last_refresh_status = ?, "
            "last_refresh_error = NULL\nWHERE id = ?",
            {now, std::string("success"), current->id});
        auto stored = fetchYouTubeSubscription(current->id);
        if (!stored) throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(current->id);
        result =
            YouTubeCollectionRefreshResult{*stored, std::move(upserted.episodeIDs), upserted.insertedCount};
    });
    if (!result) throw DataStoreError::queryFailed("YouTube collection refresh produced no result");
    return std::move(*result);
}

YouTubeCollectionEpisodeCount SubscriptionStore::getYouTubeCollectionEpisodeCount(
    const YouTubeSubscriptionRecord& expectedSubscription) {
    ReadAccess access(core_);
    auto current = fetchYouTubeSubscription(expectedSubscription.id);
    if (!current || current->kind != YouTubeSubscriptionKind::collection ||
        current->externalID != expectedSubscription.externalID) {
        throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(expectedSubscription.id);
    }
    auto rows = query(
        "SELECT COUNT(*) FROM episodes WHERE youtube_subscription_id = ? AND " + youTubeEpisodePredicate(),
        {current->id});
    return {*current, rows.empty() ? 0 : sqliteInt64(rows.front().at(0)).value_or(0)};
}

}  // namespace quillmoor
