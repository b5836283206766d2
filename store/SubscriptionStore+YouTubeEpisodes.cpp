#include <algorithm>
#include <set>

#include "foundation/CancellationError.h"
#include "foundation/WhitespaceTrimming.h"
#include "store/SQLiteBinding.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

bool isLive(const std::optional<std::string>& liveStatus) {
    return liveStatus && *liveStatus == "live";
}

}  // namespace

std::optional<YouTubeSubscriptionEpisodeRecord> SubscriptionStore::decodeYouTubeSubscriptionEpisodeRow(
    const SQLRow& row) {
    if (row.size() < 13) return std::nullopt;
    auto id = sqliteInt64(row[0]);
    auto showID = sqliteInt64(row[1]);
    if (!id || !showID) return std::nullopt;
    YouTubeSubscriptionEpisodeRecord record;
    record.id = *id;
    record.showID = *showID;
    record.seasonNumber = sqliteInt(row[2]).value_or(0);
    record.episodeNumber = sqliteInt(row[3]).value_or(0);
    record.title = readText(row[4]);
    record.durationSeconds = sqliteDouble(row[5]);
    record.youtubeVideoID = readText(row[6]);
    record.youtubeSubscriptionID = sqliteInt64(row[7]);
    record.publishedAt = sqliteDouble(row[8]);
    record.unavailableReason = readText(row[9]);
    record.hasFile = sqliteInt64(row[10]).value_or(0) != 0;
    record.youtubeLiveStatus = readText(row[11]);
    record.youtubeMediaType = normalizedYouTubeMediaType(readText(row[12]));
    return record;
}

std::optional<int64_t> SubscriptionStore::getShowID(const std::string& youtubeID) {
    auto rows = query("SELECT id FROM shows WHERE youtube_id = ? LIMIT 1", {youtubeID});
    if (rows.empty()) return std::nullopt;
    return sqliteInt64(rows.front().at(0));
}

SubscriptionEpisodeUpsertResult SubscriptionStore::upsertYouTubeSubscriptionEpisodesInTransaction(
    int64_t subscriptionID, int64_t showID,
    const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates) {
    SubscriptionEpisodeUpsertResult result;
    if (candidates.empty()) return result;
    const double now = nowSeconds();
    const std::string matchSQL = "SELECT " + youTubeSubscriptionEpisodeColumns() +
                                 " FROM episodes e WHERE e.show_id = ? AND e.youtube_video_id = ? AND " +
                                 youTubeEpisodePredicate("e") + " LIMIT 1";
    std::vector<std::pair<int64_t, const YouTubeSubscriptionEpisodeCandidate*>> matched;
    std::vector<YouTubeSubscriptionEpisodeCandidate> fresh;
    for (const auto& candidate : candidates) {
        auto rows = query(matchSQL, {showID, candidate.videoID});
        std::optional<YouTubeSubscriptionEpisodeRecord> stored;
        if (!rows.empty()) stored = decodeYouTubeSubscriptionEpisodeRow(rows.front());
        if (stored) {
            matched.emplace_back(stored->id, &candidate);
        } else {
            fresh.push_back(candidate);
        }
    }
    for (const auto& [episodeID, candidate] : matched) {
        run("UPDATE episodes SET title = ?, duration_seconds = COALESCE(?, duration_seconds), overview = ?, "
            "youtube_subscription_id = ?, published_at = ?, unavailable_reason = NULL, youtube_live_status = "
            "?, "
            "youtube_media_type = CASE WHEN ? = 'live' THEN 'video' ELSE COALESCE(youtube_media_type, ?) "
            "END, "
            "updated_at = ? WHERE id = ?",
            {textOrNull(candidate->title), bindValue(candidate->durationSeconds),
             bindValue(candidate->overview), subscriptionID, bindValue(candidate->publishedAt),
             bindValue(candidate->liveStatus), bindValue(candidate->liveStatus),
             bindValue(normalizedYouTubeMediaType(candidate->mediaType)), now, episodeID});
        result.episodeIDs.push_back(episodeID);
    }

    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const auto& a, const auto& b) { return candidateDatePrecedes(a, b, false); });
    auto state = loadEpisodeNumberingState(showID);
    for (const auto& candidate : fresh) {
        auto [season, episode] = state.nextNumber(candidate.publishedAt);
        std::optional<std::string> mediaType = isLive(candidate.liveStatus)
                                                   ? std::optional<std::string>("video")
                                                   : normalizedYouTubeMediaType(candidate.mediaType);
        run("INSERT INTO episodes (show_id, season_number, episode_number, title, duration_seconds, "
            "overview, "
            "youtube_video_id, youtube_subscription_id, published_at, unavailable_reason, "
            "youtube_live_status, "
            "youtube_media_type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, "
            "?)",
            {showID, season, episode, textOrNull(candidate.title), bindValue(candidate.durationSeconds),
             bindValue(candidate.overview), candidate.videoID, subscriptionID,
             bindValue(candidate.publishedAt), bindValue(candidate.liveStatus), bindValue(mediaType), now,
             now});
        result.episodeIDs.push_back(lastInsertRowId());
    }
    result.insertedCount = static_cast<int64_t>(fresh.size());

    // Videos that no longer come with a live status lose the one stored earlier.
    std::set<std::string> stillLive;
    for (const auto& candidate : candidates) {
        if (candidate.liveStatus) stillLive.insert(candidate.videoID);
    }
    std::string resetSQL =
        "UPDATE episodes SET youtube_live_status = NULL, updated_at = ? WHERE youtube_subscription_id = ? "
        "AND youtube_live_status IS NOT NULL";
    std::vector<SQLValue> bindings{now, subscriptionID};
    if (!stillLive.empty()) {
        resetSQL += " AND youtube_video_id NOT IN (" + placeholders(stillLive.size()) + ")";
        for (const auto& id : stillLive) bindings.emplace_back(id);
    }
    run(resetSQL, bindings);
    return result;
}

SubscriptionEpisodeUpsertResult SubscriptionStore::upsertYouTubeSubscriptionEpisodesCounting(
    int64_t subscriptionID, int64_t showID,
    const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates, std::stop_token cancellation) {
    CancellationError::checkCancellation(cancellation);
    return perform<DataStoreError>("Failed to upsert YouTube subscription episodes: ", [&] {
        SubscriptionEpisodeUpsertResult result;
        inTransaction(TransactionMode::deferred, [&] {
            result = upsertYouTubeSubscriptionEpisodesInTransaction(subscriptionID, showID, candidates);
        });
        return result;
    });
}

std::optional<YouTubeSubscriptionEpisodeRecord> SubscriptionStore::getYouTubePlaybackEpisode(int64_t id) {
    return performRead(
        "Failed to get YouTube playback episode: ", [&]() -> std::optional<YouTubeSubscriptionEpisodeRecord> {
            auto rows =
                query("SELECT " + youTubeSubscriptionEpisodeColumns() +
                          " FROM episodes e WHERE e.id = ? AND " + youTubeEpisodePredicate("e") + " LIMIT 1",
                      {id});
            if (rows.empty()) return std::nullopt;
            return decodeYouTubeSubscriptionEpisodeRow(rows.front());
        });
}

void SubscriptionStore::updateYouTubeEpisodeLiveStatus(int64_t id, const std::optional<std::string>& status) {
    perform("Failed to update YouTube episode live status: ", [&] {
        run("UPDATE episodes SET youtube_live_status = ?, updated_at = ? WHERE id = ?",
            {bindValue(status), nowSeconds(), id});
    });
}

void SubscriptionStore::updateYouTubeEpisodeMediaType(int64_t id,
                                                      const std::optional<std::string>& mediaType) {
    perform("Failed to update YouTube episode media type: ", [&] {
        run("UPDATE episodes SET youtube_media_type = ?, updated_at = ? WHERE id = ?",
            {bindValue(normalizedYouTubeMediaType(mediaType)), nowSeconds(), id});
    });
}

void SubscriptionStore::updateYouTubeEpisodeUnavailableReason(int64_t id,
                                                              const std::optional<std::string>& reason) {
    perform("Failed to update YouTube episode unavailable reason: ", [&] {
        std::optional<std::string> trimmed;
        if (reason) {
            std::string text = trimmingWhitespaceAndNewlines(*reason);
            if (!text.empty()) trimmed = std::move(text);
        }
        run("UPDATE episodes SET unavailable_reason = ?, updated_at = ? WHERE id = ?",
            {bindValue(trimmed), nowSeconds(), id});
    });
}

int64_t SubscriptionStore::updateUnclassifiedYouTubeEpisodeMediaTypes(
    const std::vector<YouTubeEpisodeMediaTypeUpdate>& updates, std::stop_token cancellation) {
    CancellationError::checkCancellation(cancellation);
    std::vector<YouTubeEpisodeMediaTypeUpdate> usable;
    for (const auto& update : updates) {
        auto type = normalizedYouTubeMediaType(update.mediaType);
        if (!type) continue;
        usable.push_back({update.episodeID, update.videoID, *type});
    }
    if (usable.empty()) return 0;
    return perform("Failed to bulk update YouTube episode media types: ", [&] {
        int64_t changed = 0;
        inTransaction(TransactionMode::deferred, [&] {
            const double now = nowSeconds();
            const std::string sql =
                "UPDATE episodes SET youtube_media_type = ?, updated_at = ? WHERE id = ? AND "
                "youtube_video_id = ? "
                "AND " +
                youTubeEpisodePredicate() + " AND youtube_media_type IS NULL AND youtube_live_status IS NULL";
            for (const auto& update : usable) {
                run(sql, {update.mediaType, now, update.episodeID, update.videoID});
                changed += changes();
            }
        });
        return changed;
    });
}

std::unordered_map<std::string, std::string> SubscriptionStore::youtubeEpisodeMediaTypes(int64_t showID) {
    return performRead("Failed to read YouTube episode media types: ", [&] {
        std::unordered_map<std::string, std::string> types;
        for (const auto& row :
             query("SELECT youtube_video_id, youtube_media_type FROM episodes WHERE show_id = ? AND " +
                       youTubeEpisodePredicate(),
                   {showID})) {
            auto videoID = readText(row.at(0));
            if (!videoID) continue;
            if (auto type = normalizedYouTubeMediaType(readText(row.at(1)))) {
                types[*videoID] = *type;
            } else {
                types.erase(*videoID);
            }
        }
        return types;
    });
}

std::vector<UnclassifiedYouTubeEpisode> SubscriptionStore::nextUnclassifiedYouTubeEpisodes(
    int64_t limit, std::stop_token cancellation) {
    CancellationError::checkCancellation(cancellation);
    if (limit < 1) return {};
    return perform("Failed to page unclassified YouTube episodes: ", [&] {
        auto page = [&](std::optional<int64_t> after, std::optional<int64_t> upTo, int64_t rowLimit) {
            std::string sql = "SELECT id, youtube_video_id FROM episodes WHERE " + youTubeEpisodePredicate() +
                              " AND youtube_media_type IS NULL AND youtube_live_status IS NULL";
            std::vector<SQLValue> bindings;
            if (after) {
                sql += " AND id > ?";
                bindings.emplace_back(*after);
            }
            if (upTo) {
                sql += " AND id <= ?";
                bindings.emplace_back(*upTo);
            }
            sql += " ORDER BY id LIMIT ?";
            bindings.emplace_back(rowLimit);
            std::vector<UnclassifiedYouTubeEpisode> pairs;
            for (const auto& row : query(sql, bindings)) {
                auto id = sqliteInt64(row.at(0));
                auto videoID = readText(row.at(1));
                if (id && videoID) pairs.push_back({*id, *videoID});
            }
            return pairs;
        };
        const auto cursor = youTubeClassificationBackfillCursor_;
        auto result = page(cursor, std::nullopt, limit);
        if (cursor && static_cast<int64_t>(result.size()) < limit) {
            auto wrapped = page(std::nullopt, cursor, limit - static_cast<int64_t>(result.size()));
            result.insert(result.end(), wrapped.begin(), wrapped.end());
        }
        if (!result.empty()) youTubeClassificationBackfillCursor_ = result.back().episodeID;
        return result;
    });
}

}  // namespace quillmoor
