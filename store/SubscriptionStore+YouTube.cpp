#include "foundation/CancellationError.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kYouTubeSubscriptionColumns =
    "id, kind, external_id, display_name, handle, show_id, backfill_depth,\n"
    "last_refreshed_at, last_refresh_status, last_refresh_error, created_at,\n"
    "include_shorts_in_discovery,\n"
    "(SELECT s.poster_url FROM shows s WHERE s.id = youtube_subscriptions.show_id) AS poster_url";

std::string selectYouTubeSubscriptions(const std::string& tail) {
    return std::string("SELECT ") + kYouTubeSubscriptionColumns + " FROM youtube_subscriptions " + tail;
}

std::string kindText(YouTubeSubscriptionKind kind) {
    return std::string(rawValue(kind));
}

}  // namespace

std::string SubscriptionStore::youTubeSubscriptionEpisodeColumns() {
    return "e.id, e.show_id, e.season_number, e.episode_number, e.title, e.duration_seconds, "
           "e.youtube_video_id, "
           "e.youtube_subscription_id, e.published_at, e.unavailable_reason, "
           "EXISTS(SELECT 1 FROM episode_files ef WHERE ef.episode_id = e.id) AS has_file, "
           "e.youtube_live_status, e.youtube_media_type";
}

YouTubeSubscriptionRecord SubscriptionStore::decodeYouTubeSubscriptionRow(const SQLRow& row) {
    auto invalid = [] { return DataStoreError::invalidData("Invalid YouTube subscription row"); };
    if (row.size() < 11) throw invalid();
    auto id = sqliteInt64(row[0]);
    auto kindRaw = readText(row[1]);
    auto kind = kindRaw ? youTubeSubscriptionKindFromRawValue(*kindRaw) : std::nullopt;
    auto externalID = readText(row[2]);
    auto displayName = readText(row[3]);
    if (!id || !kind || !externalID || !displayName) throw invalid();
    YouTubeSubscriptionRecord record;
    record.id = *id;
    record.kind = *kind;
    record.externalID = *externalID;
    record.displayName = *displayName;
    record.handle = readText(row[4]);
    record.showID = sqliteInt64(row[5]);
    record.backfillDepth = normalizedSubscriptionBackfillDepth(sqliteInt(row[6]).value_or(50));
    record.lastRefreshedAt = sqliteDouble(row[7]);
    record.lastRefreshStatus = readText(row[8]);
    record.lastRefreshError = readText(row[9]);
    record.createdAt = sqliteDouble(row[10]).value_or(0);
    record.includeShortsInDiscovery = row.size() > 11 ? sqliteInt64(row[11]).value_or(1) != 0 : true;
    if (row.size() > 12) record.posterURL = readText(row[12]);
    return record;
}

// ---------------------------------------------------------------------------------------------
// Internals.

std::optional<YouTubeSubscriptionRecord> SubscriptionStore::fetchYouTubeSubscription(int64_t id) {
    auto rows = query(selectYouTubeSubscriptions("WHERE id = ? LIMIT 1"), {id});
    if (rows.empty()) return std::nullopt;
    return decodeYouTubeSubscriptionRow(rows.front());
}

std::optional<YouTubeSubscriptionRecord> SubscriptionStore::fetchYouTubeSubscription(
    YouTubeSubscriptionKind kind, const std::string& externalID) {
    auto rows = query(selectYouTubeSubscriptions("WHERE kind = ? AND external_id = ? LIMIT 1"),
                      {kindText(kind), externalID});
    if (rows.empty()) return std::nullopt;
    return decodeYouTubeSubscriptionRow(rows.front());
}

int64_t SubscriptionStore::insertYouTubeBackingShow(YouTubeSubscriptionKind kind,
                                                    const std::string& externalID, const std::string& title,
                                                    const std::optional<std::string>& posterURL) {
    const bool channel = kind == YouTubeSubscriptionKind::channel;
    const double now = nowSeconds();
    run("INSERT INTO shows (title, poster_url, metadata_version, manually_matched, youtube_id, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {title, bindValue(posterURL), int64_t{4}, int64_t{channel ? 0 : 1},
         channel ? SQLValue(externalID) : SQLValue(std::monostate{}), now, now});
    return lastInsertRowId();
}

int64_t SubscriptionStore::resolveShowForYouTubeSubscriptionTarget(
    const ResolvedYouTubeSubscriptionTarget& target, std::optional<int64_t> existingShowID) {
    if (target.kind == YouTubeSubscriptionKind::channel) {
        if (auto showID = getShowID(target.externalID)) return *showID;
    } else if (existingShowID && showExists(*existingShowID)) {
        return *existingShowID;
    }
    return insertYouTubeBackingShow(target.kind, target.externalID, target.displayName, target.thumbnailUrl);
}

int64_t SubscriptionStore::createShowForYouTubeSubscription(const YouTubeSubscriptionRecord& subscription,
                                                            const std::optional<std::string>& thumbnailUrl) {
    if (subscription.kind == YouTubeSubscriptionKind::channel) {
        if (auto showID = getShowID(subscription.externalID)) return *showID;
    }
    return insertYouTubeBackingShow(subscription.kind, subscription.externalID, subscription.displayName,
                                    thumbnailUrl);
}

std::optional<std::string> SubscriptionStore::showYouTubeID(int64_t showID) {
    auto rows = query("SELECT youtube_id FROM shows WHERE id = ? LIMIT 1", {showID});
    if (rows.empty()) return std::nullopt;
    return readText(rows.front().at(0));
}

bool SubscriptionStore::isYouTubeShowOrphaned(int64_t id) {
    auto subscriptions = query("SELECT COUNT(*) FROM youtube_subscriptions WHERE show_id = ?", {id});
    if (!subscriptions.empty() && sqliteInt64(subscriptions.front().at(0)).value_or(0) > 0) return false;
    auto episodes = query("SELECT COUNT(*) FROM episodes WHERE show_id = ?", {id});
    return episodes.empty() || sqliteInt64(episodes.front().at(0)).value_or(0) == 0;
}

void SubscriptionStore::removeYouTubeSubscriptionEpisodes(const std::vector<int64_t>& deleting,
                                                          const std::vector<int64_t>& detaching) {
    for (const auto* ids : {&deleting, &detaching}) {
        for (int64_t id : *ids)
            run("DELETE FROM play_history WHERE file_path = ?", {"youtube:" + std::to_string(id)});
    }
    for (int64_t id : deleting) run("DELETE FROM episodes WHERE id = ?", {id});
    const double now = nowSeconds();
    for (int64_t id : detaching) {
        run("UPDATE episodes SET youtube_video_id = NULL, youtube_subscription_id = NULL, published_at = "
            "NULL, "
            "unavailable_reason = NULL, youtube_live_status = NULL, youtube_media_type = NULL, updated_at = "
            "? "
            "WHERE id = ?",
            {now, id});
    }
}

// ---------------------------------------------------------------------------------------------
// Operations.

std::vector<YouTubeSubscriptionRecord> SubscriptionStore::listYouTubeSubscriptions() {
    return performRead("Failed to list YouTube subscriptions: ", [&] {
        std::vector<YouTubeSubscriptionRecord> records;
        for (const auto& row :
             query(selectYouTubeSubscriptions("ORDER BY display_name COLLATE NOCASE, id"))) {
            records.push_back(decodeYouTubeSubscriptionRow(row));
        }
        return records;
    });
}

std::optional<YouTubeSubscriptionRecord> SubscriptionStore::getYouTubeSubscription(int64_t id) {
    return performRead("Failed to get YouTube subscription: ", [&] { return fetchYouTubeSubscription(id); });
}

std::optional<int64_t> SubscriptionStore::getYouTubeSubscriptionID(int64_t showID) {
    return performRead("Failed to look up YouTube subscription for show: ", [&]() -> std::optional<int64_t> {
        auto rows = query("SELECT id FROM youtube_subscriptions WHERE show_id = ? LIMIT 1", {showID});
        if (rows.empty()) return std::nullopt;
        return sqliteInt64(rows.front().at(0));
    });
}

std::vector<YouTubeSubscriptionEpisodeRecord> SubscriptionStore::listYouTubeEpisodes(int64_t showID) {
    return performRead("Failed to list YouTube episodes: ", [&] {
        std::vector<YouTubeSubscriptionEpisodeRecord> records;
        for (const auto& row :
             query("SELECT " + youTubeSubscriptionEpisodeColumns() +
                       " FROM episodes e WHERE e.show_id = ? AND " + youTubeEpisodePredicate("e") +
                       " ORDER BY e.season_number, e.episode_number, e.id",
                   {showID})) {
            if (auto record = decodeYouTubeSubscriptionEpisodeRow(row)) records.push_back(std::move(*record));
        }
        return records;
    });
}

std::unordered_map<int64_t, int64_t> SubscriptionStore::countActiveYouTubeEpisodesBySubscription() {
    return performRead("Failed to count YouTube subscription episodes: ", [&] {
        std::unordered_map<int64_t, int64_t> counts;
        for (const auto& row : query("SELECT youtube_subscription_id, COUNT(*) FROM episodes WHERE " +
                                     youTubeEpisodePredicate() + " GROUP BY youtube_subscription_id")) {
            auto id = sqliteInt64(row.at(0));
            if (!id) continue;
            counts[*id] = sqliteInt(row.at(1)).value_or(0);
        }
        return counts;
    });
}

YouTubeSubscriptionRecord SubscriptionStore::createOrUpdateYouTubeSubscription(
    const ResolvedYouTubeSubscriptionTarget& target, int64_t backfillDepth) {
    return perform<DataStoreError>("Failed to create/update YouTube subscription: ", [&] {
        const int64_t depth = normalizedSubscriptionBackfillDepth(backfillDepth);
        std::optional<YouTubeSubscriptionRecord> existing;
        const int64_t id = inTransaction(TransactionMode::deferred, [&] {
            existing = fetchYouTubeSubscription(target.kind, target.externalID);
            const int64_t showID =
                resolveShowForYouTubeSubscriptionTarget(target, existing ? existing->showID : std::nullopt);
            if (!existing) {
                run("INSERT INTO youtube_subscriptions (kind, external_id, display_name, handle, show_id, "
                    "backfill_depth, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {kindText(target.kind), target.externalID, target.displayName, bindValue(target.handle),
                     showID, depth, nowSeconds()});
                return lastInsertRowId();
            }
            run("UPDATE youtube_subscriptions SET display_name = ?, handle = ?, show_id = ?, backfill_depth "
                "= ? "
                "WHERE id = ?",
                {target.displayName, bindValue(target.handle), showID, depth, existing->id});
            return existing->id;
        });
        auto stored = fetchYouTubeSubscription(id);
        if (!stored) {
            throw DataStoreError::queryFailed(existing ? "YouTube subscription disappeared after update"
                                                       : "YouTube subscription disappeared after insert");
        }
        if (!existing) {
            logger_.info("Created YouTube " + kindText(stored->kind) +
                         " subscription: " + stored->displayName + " (id: " + std::to_string(id) + ")");
        }
        return *stored;
    });
}

std::optional<YouTubeSubscriptionRecord> SubscriptionStore::updateYouTubeSubscriptionSettings(
    int64_t id, int64_t backfillDepth, std::optional<bool> includeShortsInDiscovery) {
    return perform("Failed to update YouTube subscription settings: ", [&] {
        run("UPDATE youtube_subscriptions SET backfill_depth = ?, "
            "include_shorts_in_discovery = COALESCE(?, include_shorts_in_discovery) WHERE id = ?",
            {normalizedSubscriptionBackfillDepth(backfillDepth), bindValue(includeShortsInDiscovery), id});
        return fetchYouTubeSubscription(id);
    });
}

std::optional<YouTubeSubscriptionRecord> SubscriptionStore::updateYouTubeSubscriptionRefreshStatus(
    int64_t id, const std::string& status, const std::optional<std::string>& errorMessage, double refreshedAt,
    const std::optional<YouTubeSubscriptionRecord>& expectedSubscription, std::stop_token cancellation) {
    CancellationError::checkCancellation(cancellation);
    return perform<YouTubeSubscriptionRefreshConflict>(
        "Failed to update YouTube subscription refresh status: ", [&] {
            SQLValue externalID = std::monostate{};
            SQLValue kind = std::monostate{};
            if (expectedSubscription) {
                externalID = expectedSubscription->externalID;
                kind = kindText(expectedSubscription->kind);
            }
            run("UPDATE youtube_subscriptions SET last_refreshed_at = ?, last_refresh_status = ?, "
                "last_refresh_error = ? WHERE id = ? AND (? IS NULL OR (kind = ? AND external_id = ?))",
                {refreshedAt, status, bindValue(errorMessage), id, externalID, kind, externalID});
            if (expectedSubscription && changes() == 0) {
                throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(id);
            }
            return fetchYouTubeSubscription(id);
        });
}

YouTubeSubscriptionRecord SubscriptionStore::ensureShowForYouTubeSubscription(
    const YouTubeSubscriptionRecord& subscription, const std::optional<std::string>& thumbnailUrl,
    std::stop_token cancellation) {
    CancellationError::checkCancellation(cancellation);
    return perform<YouTubeSubscriptionRefreshConflict, DataStoreError>(
        "Failed to ensure YouTube subscription show: ", [&] {
            std::optional<YouTubeSubscriptionRecord> sound;
            inTransaction(TransactionMode::deferred, [&] {
                auto current = fetchYouTubeSubscription(subscription.id);
                if (!current || current->kind != subscription.kind ||
                    current->externalID != subscription.externalID) {
                    throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(subscription.id);
                }
                const bool isSound = current->showID && showExists(*current->showID) &&
                                     (current->kind != YouTubeSubscriptionKind::channel ||
                                      showYouTubeID(*current->showID) == current->externalID);
                if (isSound) {
                    sound = current;
                    return;
                }
                const int64_t showID = createShowForYouTubeSubscription(*current, thumbnailUrl);
                run("UPDATE youtube_subscriptions SET show_id = ? WHERE id = ?", {showID, current->id});
            });
            if (sound) return *sound;
            auto stored = fetchYouTubeSubscription(subscription.id);
            if (!stored)
                throw DataStoreError::queryFailed("YouTube subscription disappeared after show repair");
            return *stored;
        });
}

void SubscriptionStore::fillMissingYouTubeSubscriptionPoster(const YouTubeSubscriptionRecord& subscription,
                                                             const std::string& posterURL,
                                                             std::stop_token cancellation) {
    CancellationError::checkCancellation(cancellation);
    if (!subscription.showID) return;
    Access access(core_);
    run("UPDATE shows SET poster_url = ?\n"
        "WHERE id = ? AND (poster_url IS NULL OR TRIM(poster_url) = '')\n"
        "AND EXISTS (SELECT 1 FROM youtube_subscriptions\n"
        "WHERE id = ? AND kind = ? AND external_id = ? AND show_id = shows.id)",
        {posterURL, *subscription.showID, subscription.id, kindText(subscription.kind),
         subscription.externalID});
}

SubscriptionRemovalResult SubscriptionStore::removeYouTubeSubscription(
    int64_t id, const std::optional<YouTubeSubscriptionRecord>& expectedSubscription) {
    return perform<DataStoreError, YouTubeSubscriptionRefreshConflict>(
        "Failed to remove YouTube subscription: ", [&] {
            SubscriptionRemovalResult result;
            if (!fetchYouTubeSubscription(id)) return result;
            inTransaction(TransactionMode::deferred, [&] {
                if (expectedSubscription) {
                    if (expectedSubscription->id != id)
                        throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(id);
                    auto current = fetchYouTubeSubscription(id);
                    if (!current || current->kind != expectedSubscription->kind ||
                        current->externalID != expectedSubscription->externalID) {
                        throw YouTubeSubscriptionRefreshConflict::subscriptionRemoved(id);
                    }
                }
                std::vector<int64_t> candidateShows;
                collectSubscriptionEpisodes("youtube_subscriptions", "youtube_subscription_id", id, result,
                                            candidateShows);
                removeYouTubeSubscriptionEpisodes(result.deletedEpisodeIDs, result.detachedEpisodeIDs);
                run("DELETE FROM youtube_collection_items WHERE subscription_id = ?", {id});
                run("DELETE FROM youtube_subscriptions WHERE id = ?", {id});
                deleteOrphanedBackingShows(std::move(candidateShows), true, result);
            });
            result.removed = true;
            return result;
        });
}

void SubscriptionStore::setYouTubeVideoThumbnailBaseURL(std::string baseURL) {
    Access access(core_);
    youTubeVideoThumbnailBaseURL_ = std::move(baseURL);
}

}  // namespace quillmoor
