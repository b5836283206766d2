#include "foundation/WhitespaceTrimming.h"
#include "store/SQLiteDataStore.h"

#include <algorithm>

namespace quillmoor {

namespace {

constexpr const char* kPodcastSubscriptionColumns =
    "id, feed_url, title, author, summary, artwork_url, language, feed_type, etag, last_modified, show_id, "
    "backfill_depth, last_refreshed_at, last_refresh_status, last_refresh_error, numbering_strategy, "
    "created_at";

std::string selectPodcastSubscriptions(const std::string& tail) {
    return std::string("SELECT ") + kPodcastSubscriptionColumns + " FROM podcast_subscriptions " + tail;
}

// Trimmed of white space and line breaks; empty counts as absent.
std::optional<std::string> trimmedNonEmpty(const std::string& text) {
    std::string trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

SQLValue nonEmptyText(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::monostate{};
    return *value;
}

}  // namespace

PodcastSubscriptionRecord SubscriptionStore::decodePodcastSubscriptionRow(const SQLRow& row) {
    auto invalid = [] { return DataStoreError::invalidData("Invalid podcast subscription row"); };
    if (row.size() < 17) throw invalid();
    auto id = sqliteInt64(row[0]);
    auto feedURL = readText(row[1]);
    auto title = readText(row[2]);
    if (!id || !feedURL || !title) throw invalid();
    PodcastSubscriptionRecord record;
    record.id = *id;
    record.feedURL = *feedURL;
    record.title = *title;
    record.author = readText(row[3]);
    record.summary = readText(row[4]);
    record.artworkURL = readText(row[5]);
    record.language = readText(row[6]);
    record.feedType = readText(row[7]);
    record.etag = readText(row[8]);
    record.lastModified = readText(row[9]);
    record.showID = sqliteInt64(row[10]);
    record.backfillDepth = normalizedSubscriptionBackfillDepth(sqliteInt(row[11]).value_or(50));
    record.lastRefreshedAt = sqliteDouble(row[12]);
    record.lastRefreshStatus = readText(row[13]);
    record.lastRefreshError = readText(row[14]);
    if (auto strategy = readText(row[15])) {
        record.numberingStrategy = podcastEpisodeNumberingStrategyFromRawValue(*strategy);
    }
    record.createdAt = sqliteDouble(row[16]).value_or(0);
    return record;
}

// ---------------------------------------------------------------------------------------------
// Internals.

std::optional<PodcastSubscriptionRecord> SubscriptionStore::fetchPodcastSubscription(int64_t id) {
    auto rows = query(selectPodcastSubscriptions("WHERE id = ? LIMIT 1"), {id});
    if (rows.empty()) return std::nullopt;
    return decodePodcastSubscriptionRow(rows.front());
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::findPodcastSubscription(
    const std::string& feedURL) {
    const std::string canonical = normalizedPodcastFeedURL(feedURL);
    auto rows = query(selectPodcastSubscriptions("WHERE feed_url = ? LIMIT 1"), {canonical});
    if (!rows.empty()) return decodePodcastSubscriptionRow(rows.front());
    // Rows stored before canonicalisation, or under another spelling of the same address.
    for (const auto& row : query(selectPodcastSubscriptions("ORDER BY id"))) {
        auto record = decodePodcastSubscriptionRow(row);
        try {
            if (normalizedPodcastFeedURL(record.feedURL) == canonical) return record;
        } catch (const PodcastFeedURLValidationError&) {
            // A stored address that is no valid feed URL matches nothing.
        }
    }
    return std::nullopt;
}

bool SubscriptionStore::showExists(int64_t id) {
    auto rows = query("SELECT COUNT(*) FROM shows WHERE id = ?", {id});
    return !rows.empty() && sqliteInt64(rows.front().at(0)).value_or(0) > 0;
}

int64_t SubscriptionStore::insertBackingShow(const std::string& title,
                                             const std::optional<std::string>& posterURL,
                                             const std::optional<std::string>& overview) {
    const double now = nowSeconds();
    run("INSERT INTO shows (title, poster_url, overview, metadata_version, manually_matched, youtube_id, "
        "created_at, "
        "updated_at) VALUES (?, ?, ?, ?, 1, NULL, ?, ?)",
        {title, bindValue(posterURL), bindValue(overview), int64_t{4}, now, now});
    return lastInsertRowId();
}

bool SubscriptionStore::mayRetitleBackingShow(int64_t showID, int64_t subscriptionID) {
    auto rows = query(
        "SELECT 1 FROM shows s WHERE s.id = ? "
        "AND s.tmdb_id IS NULL AND s.omdb_id IS NULL AND s.youtube_id IS NULL "
        "AND EXISTS (SELECT 1 FROM podcast_subscriptions ps WHERE ps.id = ? AND ps.show_id = s.id "
        "AND ps.title = s.title) "
        "AND NOT EXISTS (SELECT 1 FROM youtube_subscriptions ys WHERE ys.show_id = s.id) "
        "AND NOT EXISTS (SELECT 1 FROM episodes e WHERE e.show_id = s.id AND ("
        "COALESCE(e.podcast_subscription_id, 0) != ? OR NOT (" +
            activePodcastEpisodePredicate("e") +
            ") OR EXISTS (SELECT 1 FROM episode_files ef WHERE ef.episode_id = e.id))) "
            "LIMIT 1",
        {showID, subscriptionID, subscriptionID});
    return !rows.empty();
}

int64_t SubscriptionStore::ensureBackingShow(const PodcastSubscriptionFeedMetadata& metadata,
                                             std::optional<int64_t> showID,
                                             std::optional<int64_t> subscriptionID) {
    if (!showID || !showExists(*showID)) {
        return insertBackingShow(metadata.title, metadata.artworkURL, metadata.summary);
    }
    const bool retitle = subscriptionID ? mayRetitleBackingShow(*showID, *subscriptionID) : false;
    run("UPDATE shows SET title = CASE WHEN ? THEN ? ELSE title END, poster_url = COALESCE(?, poster_url), "
        "overview = COALESCE(?, overview), updated_at = ? WHERE id = ?",
        {int64_t{retitle ? 1 : 0}, metadata.title, bindValue(metadata.artworkURL),
         bindValue(metadata.summary), nowSeconds(), *showID});
    return *showID;
}

bool SubscriptionStore::isShowOrphaned(int64_t id) {
    for (const char* sql : {"SELECT COUNT(*) FROM podcast_subscriptions WHERE show_id = ?",
                            "SELECT COUNT(*) FROM youtube_subscriptions WHERE show_id = ?",
                            "SELECT COUNT(*) FROM episodes WHERE show_id = ?"}) {
        auto rows = query(sql, {id});
        if (!rows.empty() && sqliteInt64(rows.front().at(0)).value_or(0) != 0) return false;
    }
    return true;
}

SQLValue SubscriptionStore::textOrNull(const std::string& text) {
    if (text.empty()) return std::monostate{};
    return text;
}

void SubscriptionStore::collectSubscriptionEpisodes(const std::string& table,
                                                    const std::string& episodeColumn, int64_t id,
                                                    SubscriptionRemovalResult& result,
                                                    std::vector<int64_t>& candidateShowIDs) {
    for (const auto& row : query("SELECT show_id FROM " + table + " WHERE id = ?", {id})) {
        if (auto showID = sqliteInt64(row.at(0))) candidateShowIDs.push_back(*showID);
    }
    for (const auto& row : query("SELECT e.id, e.show_id, EXISTS(SELECT 1 FROM episode_files ef "
                                 "WHERE ef.episode_id = e.id) AS has_file FROM episodes e\n"
                                 "WHERE e." +
                                     episodeColumn + " = ?",
                                 {id})) {
        auto episodeID = readInt64(row.at(0));
        if (!episodeID) continue;
        if (auto showID = sqliteInt64(row.at(1))) candidateShowIDs.push_back(*showID);
        if (sqliteInt64(row.at(2)).value_or(0) != 0) {
            result.detachedEpisodeIDs.push_back(*episodeID);
        } else {
            result.deletedEpisodeIDs.push_back(*episodeID);
        }
    }
}

void SubscriptionStore::deleteOrphanedBackingShows(std::vector<int64_t> candidateShowIDs, bool youTube,
                                                   SubscriptionRemovalResult& result) {
    std::sort(candidateShowIDs.begin(), candidateShowIDs.end());
    candidateShowIDs.erase(std::unique(candidateShowIDs.begin(), candidateShowIDs.end()),
                           candidateShowIDs.end());
    for (int64_t showID : candidateShowIDs) {
        if (!(youTube ? isYouTubeShowOrphaned(showID) : isShowOrphaned(showID))) continue;
        run("DELETE FROM shows WHERE id = ?", {showID});
        if (changes() > 0) result.deletedShowIDs.push_back(showID);
    }
}

// ---------------------------------------------------------------------------------------------
// Operations.

std::vector<PodcastSubscriptionRecord> SubscriptionStore::listPodcastSubscriptions() {
    return performRead("Failed to list podcast subscriptions: ", [&] {
        std::vector<PodcastSubscriptionRecord> records;
        for (const auto& row : query(selectPodcastSubscriptions("ORDER BY title COLLATE NOCASE, id"))) {
            records.push_back(decodePodcastSubscriptionRow(row));
        }
        return records;
    });
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::getPodcastSubscription(int64_t id) {
    return performRead("Failed to get podcast subscription: ", [&] { return fetchPodcastSubscription(id); });
}

PodcastSubscriptionRecord SubscriptionStore::createOrUpdatePodcastSubscription(
    const PodcastSubscriptionFeedMetadata& metadata, int64_t backfillDepth) {
    return perform<
        DataStoreError>("Failed to create/update podcast subscription: ", [&]() -> PodcastSubscriptionRecord {
        const int64_t depth = normalizedSubscriptionBackfillDepth(backfillDepth);
        const std::string canonical = normalizedPodcastFeedURL(metadata.feedURL);
        std::optional<PodcastSubscriptionRecord> existing;
        const int64_t id = inTransaction(TransactionMode::deferred, [&] {
            existing = findPodcastSubscription(canonical);
            std::optional<std::string> title = trimmedNonEmpty(metadata.title);
            if (!title && existing) title = existing->title;
            if (!title) throw DataStoreError::invalidData("Podcast feed title cannot be empty");

            PodcastSubscriptionFeedMetadata working = metadata;
            working.feedURL = canonical;
            working.title = *title;
            const int64_t showID =
                ensureBackingShow(working, existing ? existing->showID : std::nullopt,
                                  existing ? std::optional<int64_t>(existing->id) : std::nullopt);
            std::vector<SQLValue> values{working.feedURL,
                                         working.title,
                                         bindValue(working.author),
                                         bindValue(working.summary),
                                         bindValue(working.artworkURL),
                                         bindValue(working.language),
                                         bindValue(working.feedType),
                                         showID,
                                         depth};
            if (!existing) {
                values.push_back(nowSeconds());
                run("INSERT INTO podcast_subscriptions (feed_url, title, author, summary, artwork_url, "
                    "language, "
                    "feed_type, show_id, backfill_depth, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    values);
                return lastInsertRowId();
            }
            values.push_back(existing->id);
            run("UPDATE podcast_subscriptions SET feed_url = ?, title = ?, author = ?, summary = ?, "
                "artwork_url = ?, language = ?, feed_type = ?, show_id = ?, backfill_depth = ? WHERE id = ?",
                values);
            return existing->id;
        });
        auto stored = fetchPodcastSubscription(id);
        if (!existing) {
            if (!stored) throw DataStoreError::queryFailed("Podcast subscription disappeared after insert");
            logger_.info("Created podcast subscription: " + stored->title + " (id: " + std::to_string(id) +
                         ")");
        } else if (!stored) {
            throw DataStoreError::queryFailed("Podcast subscription disappeared after update");
        }
        return *stored;
    });
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::updatePodcastSubscriptionBackfillDepth(
    int64_t id, int64_t backfillDepth) {
    return perform("Failed to update podcast subscription backfill depth: ", [&] {
        run("UPDATE podcast_subscriptions SET backfill_depth = ? WHERE id = ?",
            {normalizedSubscriptionBackfillDepth(backfillDepth), id});
        return fetchPodcastSubscription(id);
    });
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::updatePodcastSubscriptionMetadata(
    int64_t id, const PodcastSubscriptionFeedMetadata& metadata) {
    return perform<DataStoreError>(
        "Failed to update podcast subscription metadata: ",
        [&]() -> std::optional<PodcastSubscriptionRecord> {
            const bool found = inTransaction(TransactionMode::deferred, [&] {
                auto stored = fetchPodcastSubscription(id);
                if (!stored) return false;
                PodcastSubscriptionFeedMetadata working = metadata;
                working.title = trimmedNonEmpty(metadata.title).value_or(stored->title);
                const int64_t showID = ensureBackingShow(working, stored->showID, stored->id);
                run("UPDATE podcast_subscriptions SET title = ?, author = ?, summary = ?, artwork_url = ?, "
                    "language = ?, feed_type = ?, show_id = ? WHERE id = ?",
                    {working.title, bindValue(working.author), bindValue(working.summary),
                     bindValue(working.artworkURL), bindValue(working.language), bindValue(working.feedType),
                     showID, id});
                return true;
            });
            if (!found) return std::nullopt;
            return fetchPodcastSubscription(id);
        });
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::updatePodcastSubscriptionRefreshStatus(
    int64_t id, const std::string& status, const std::optional<std::string>& errorMessage,
    double refreshedAt) {
    return perform("Failed to update podcast subscription refresh status: ", [&] {
        run("UPDATE podcast_subscriptions SET last_refreshed_at = ?, last_refresh_status = ?, "
            "last_refresh_error = ? WHERE id = ?",
            {refreshedAt, status, bindValue(errorMessage), id});
        return fetchPodcastSubscription(id);
    });
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::updatePodcastSubscriptionValidators(
    int64_t id, const std::optional<std::string>& etag, const std::optional<std::string>& lastModified) {
    return perform("Failed to update podcast subscription validators: ", [&] {
        run("UPDATE podcast_subscriptions SET etag = ?, last_modified = ? WHERE id = ?",
            {nonEmptyText(etag), nonEmptyText(lastModified), id});
        return fetchPodcastSubscription(id);
    });
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::updatePodcastSubscriptionFeedURL(
    int64_t id, const std::string& feedURL) {
    return perform<DataStoreError, PodcastSubscriptionFeedURLError>(
        "Failed to update podcast subscription feed URL: ",
        [&]() -> std::optional<PodcastSubscriptionRecord> {
            const std::string canonical = normalizedPodcastFeedURL(feedURL);
            if (!fetchPodcastSubscription(id)) return std::nullopt;
            inTransaction(TransactionMode::deferred, [&] {
                auto other = findPodcastSubscription(canonical);
                if (other && other->id != id) {
                    throw PodcastSubscriptionFeedURLError::conflictingSubscription(canonical, other->title);
                }
                run("UPDATE podcast_subscriptions SET feed_url = ?, etag = NULL, last_modified = NULL WHERE "
                    "id = ?",
                    {canonical, id});
            });
            return fetchPodcastSubscription(id);
        });
}

std::optional<PodcastSubscriptionRecord> SubscriptionStore::ensureShowForPodcastSubscription(int64_t id) {
    return perform<DataStoreError>(
        "Failed to ensure podcast subscription show: ", [&]() -> std::optional<PodcastSubscriptionRecord> {
            std::optional<PodcastSubscriptionRecord> sound;
            const bool found = inTransaction(TransactionMode::deferred, [&] {
                auto stored = fetchPodcastSubscription(id);
                if (!stored) return false;
                if (stored->showID && showExists(*stored->showID)) {
                    sound = stored;
                    return true;
                }
                const int64_t showID = insertBackingShow(stored->title, stored->artworkURL, stored->summary);
                run("UPDATE podcast_subscriptions SET show_id = ? WHERE id = ?", {showID, id});
                if (changes() != 1) {
                    throw DataStoreError::queryFailed("Podcast subscription disappeared during show repair");
                }
                return true;
            });
            if (!found) return std::nullopt;
            if (sound) return sound;
            return fetchPodcastSubscription(id);
        });
}

SubscriptionRemovalResult SubscriptionStore::removePodcastSubscription(int64_t id) {
    return perform<DataStoreError>("Failed to remove podcast subscription: ", [&] {
        SubscriptionRemovalResult result;
        if (!fetchPodcastSubscription(id)) return result;
        inTransaction(TransactionMode::deferred, [&] {
            std::vector<int64_t> candidateShows;
            collectSubscriptionEpisodes("podcast_subscriptions", "podcast_subscription_id", id, result,
                                        candidateShows);
            for (const auto* ids : {&result.deletedEpisodeIDs, &result.detachedEpisodeIDs}) {
                for (int64_t episodeID : *ids) {
                    run("DELETE FROM play_history WHERE file_path = ?",
                        {"podcast:" + std::to_string(episodeID)});
                }
            }
            for (int64_t episodeID : result.deletedEpisodeIDs)
                run("DELETE FROM episodes WHERE id = ?", {episodeID});
            for (int64_t episodeID : result.detachedEpisodeIDs) {
                run("UPDATE episodes SET podcast_guid = NULL, podcast_subscription_id = NULL, "
                    "podcast_enclosure_url = NULL, podcast_enclosure_type = NULL, podcast_enclosure_length = "
                    "NULL, "
                    "podcast_artwork_url = NULL, podcast_itunes_season = NULL, podcast_itunes_episode = "
                    "NULL, "
                    "podcast_numbering_source = NULL, published_at = NULL, unavailable_reason = NULL, "
                    "updated_at = ? WHERE id = ?",
                    {nowSeconds(), episodeID});
            }
            run("DELETE FROM podcast_subscriptions WHERE id = ?", {id});
            deleteOrphanedBackingShows(std::move(candidateShows), false, result);
        });
        result.removed = true;
        return result;
    });
}

}  // namespace quillmoor
