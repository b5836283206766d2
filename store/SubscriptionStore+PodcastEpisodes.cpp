#include <algorithm>
#include <string>
#include <unordered_set>

#include "foundation/WhitespaceTrimming.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kPodcastEpisodeColumns =
    "e.id, e.show_id, e.season_number, e.episode_number, e.title, e.duration_seconds, e.podcast_guid, "
    "e.podcast_subscription_id, e.published_at, e.unavailable_reason, e.podcast_enclosure_url, "
    "e.podcast_enclosure_type, e.podcast_enclosure_length, e.podcast_artwork_url, e.podcast_itunes_season, "
    "e.podcast_itunes_episode, e.podcast_numbering_source, "
    "EXISTS(SELECT 1 FROM episode_files ef WHERE ef.episode_id = e.id) AS has_file";

std::string selectPodcastEpisodes(const std::string& condition) {
    return std::string("SELECT ") + kPodcastEpisodeColumns + " FROM episodes e WHERE " + condition;
}

bool hasITunesEpisode(const PodcastSubscriptionEpisodeCandidate& candidate) {
    return candidate.itunesEpisode && *candidate.itunesEpisode >= 1;
}

int64_t itunesSeasonOf(const PodcastSubscriptionEpisodeCandidate& candidate) {
    return candidate.itunesSeason && *candidate.itunesSeason >= 1 ? *candidate.itunesSeason : 1;
}

bool requiresChronologicalNumbering(std::optional<PodcastEpisodeNumberingStrategy> strategy,
                                    const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates) {
    if (strategy == PodcastEpisodeNumberingStrategy::chronological) return true;
    std::unordered_set<std::string> keys;
    for (const auto& candidate : candidates) {
        if (!hasITunesEpisode(candidate)) return true;
        const std::string key =
            std::to_string(itunesSeasonOf(candidate)) + ":" + std::to_string(*candidate.itunesEpisode);
        if (!keys.insert(key).second) return true;
    }
    return false;
}

bool itunesNumbersFit(const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates,
                      SubscriptionEpisodeNumberingState state) {
    for (const auto& candidate : candidates) {
        if (!hasITunesEpisode(candidate)) return false;
        if (!state.claim(itunesSeasonOf(candidate), *candidate.itunesEpisode)) return false;
    }
    return true;
}

struct PodcastEpisodeNumber {
    int64_t season = 0;
    int64_t episode = 0;
    PodcastEpisodeNumberingSource source = PodcastEpisodeNumberingSource::publishedDate;
};

PodcastEpisodeNumber numberNewEpisode(const PodcastSubscriptionEpisodeCandidate& candidate,
                                      bool chronological, SubscriptionEpisodeNumberingState& state) {
    if (!chronological && hasITunesEpisode(candidate)) {
        const int64_t season = itunesSeasonOf(candidate);
        if (state.claim(season, *candidate.itunesEpisode)) {
            return {season, *candidate.itunesEpisode, PodcastEpisodeNumberingSource::itunes};
        }
    }
    auto [season, episode] = state.nextNumber(candidate.publishedAt);
    return {season, episode,
            candidate.publishedAt ? PodcastEpisodeNumberingSource::publishedDate
                                  : PodcastEpisodeNumberingSource::dateless};
}

// How the numbers of an episode stored before its numbering source was recorded came about.
PodcastEpisodeNumberingSource numberingSourceForExisting(
    const PodcastSubscriptionEpisodeRecord& stored, const PodcastSubscriptionEpisodeCandidate& candidate) {
    if (stored.numberingSource) return *stored.numberingSource;
    if (hasITunesEpisode(candidate) && *candidate.itunesEpisode == stored.episodeNumber &&
        itunesSeasonOf(candidate) == stored.seasonNumber) {
        return PodcastEpisodeNumberingSource::itunes;
    }
    if (candidate.publishedAt) {
        if (auto date = utcYearMonthDay(*candidate.publishedAt); date && date->year == stored.seasonNumber) {
            const int64_t mmdd = date->month * 100 + date->day;
            if (mmdd == stored.episodeNumber ||
                (stored.episodeNumber >= 10100 && stored.episodeNumber / 100 == mmdd)) {
                return PodcastEpisodeNumberingSource::publishedDate;
            }
        }
        return PodcastEpisodeNumberingSource::legacy;
    }
    return stored.seasonNumber != 0 ? PodcastEpisodeNumberingSource::legacy
                                    : PodcastEpisodeNumberingSource::dateless;
}

}  // namespace

std::optional<PodcastSubscriptionEpisodeRecord> SubscriptionStore::decodePodcastEpisodeRow(
    const SQLRow& row) {
    if (row.size() < 18) return std::nullopt;
    auto id = sqliteInt64(row[0]);
    auto showID = sqliteInt64(row[1]);
    if (!id || !showID) return std::nullopt;
    PodcastSubscriptionEpisodeRecord record;
    record.id = *id;
    record.showID = *showID;
    record.seasonNumber = sqliteInt(row[2]).value_or(0);
    record.episodeNumber = sqliteInt(row[3]).value_or(0);
    record.title = readText(row[4]);
    record.durationSeconds = sqliteDouble(row[5]);
    record.podcastGUID = readText(row[6]);
    record.podcastSubscriptionID = sqliteInt64(row[7]);
    record.publishedAt = sqliteDouble(row[8]);
    record.unavailableReason = readText(row[9]);
    record.enclosureURL = readText(row[10]);
    record.enclosureType = readText(row[11]);
    record.enclosureLength = sqliteInt64(row[12]);
    record.artworkURL = readText(row[13]);
    record.itunesSeason = sqliteInt(row[14]);
    record.itunesEpisode = sqliteInt(row[15]);
    if (auto source = readText(row[16]))
        record.numberingSource = podcastEpisodeNumberingSourceFromRawValue(*source);
    record.hasFile = sqliteInt64(row[17]).value_or(0) != 0;
    return record;
}

SubscriptionEpisodeUpsertResult SubscriptionStore::upsertPodcastSubscriptionEpisodesCounting(
    int64_t subscriptionID, int64_t showID,
    const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates) {
    if (candidates.empty()) return {};
    return perform<DataStoreError>("Failed to upsert podcast subscription episodes: ", [&] {
        return inTransaction(TransactionMode::deferred, [&] {
            auto subscription = fetchPodcastSubscription(subscriptionID);
            if (!subscription || !subscription->showID || *subscription->showID != showID) {
                throw DataStoreError::invalidData("Podcast subscription/show relationship is invalid");
            }
            const auto unique = deduplicatedPodcastCandidates(candidates);
            SubscriptionEpisodeUpsertResult result;
            std::vector<PodcastSubscriptionEpisodeCandidate> fresh;
            const double now = nowSeconds();
            for (const auto& candidate : unique) {
                auto rows = query(
                    selectPodcastEpisodes("e.podcast_subscription_id = ? AND e.podcast_guid = ? LIMIT 1"),
                    {subscriptionID, candidate.guid});
                std::optional<PodcastSubscriptionEpisodeRecord> stored;
                if (!rows.empty()) stored = decodePodcastEpisodeRow(rows.front());
                if (!stored) {
                    fresh.push_back(candidate);
                    continue;
                }
                const auto source = numberingSourceForExisting(*stored, candidate);
                run("UPDATE episodes SET title = ?, duration_seconds = COALESCE(?, duration_seconds), "
                    "overview = ?, "
                    "published_at = ?, podcast_artwork_url = ?, "
                    "unavailable_reason = CASE WHEN podcast_enclosure_url IS NOT ? THEN NULL "
                    "ELSE unavailable_reason END, "
                    "podcast_enclosure_url = ?, podcast_enclosure_type = ?, podcast_enclosure_length = ?, "
                    "podcast_itunes_season = ?, podcast_itunes_episode = ?, "
                    "podcast_numbering_source = COALESCE(podcast_numbering_source, ?), updated_at = ? WHERE "
                    "id = ?",
                    {textOrNull(candidate.title), bindValue(candidate.durationSeconds),
                     bindValue(candidate.overview), bindValue(candidate.publishedAt),
                     bindValue(candidate.artworkURL), candidate.enclosureURL, candidate.enclosureURL,
                     bindValue(candidate.enclosureType), bindValue(candidate.enclosureLength),
                     bindValue(candidate.itunesSeason), bindValue(candidate.itunesEpisode),
                     std::string(rawValue(source)), now, stored->id});
                result.episodeIDs.push_back(stored->id);
            }
            std::stable_sort(fresh.begin(), fresh.end(),
                             [](const auto& a, const auto& b) { return candidateDatePrecedes(a, b, true); });

            auto state = loadEpisodeNumberingState(showID);
            const bool chronological =
                requiresChronologicalNumbering(subscription->numberingStrategy, unique) ||
                !itunesNumbersFit(fresh, state);
            const auto strategy = chronological ? PodcastEpisodeNumberingStrategy::chronological
                                                : PodcastEpisodeNumberingStrategy::itunes;
            if (subscription->numberingStrategy != strategy) {
                run("UPDATE podcast_subscriptions SET numbering_strategy = ? WHERE id = ?",
                    {std::string(rawValue(strategy)), subscriptionID});
            }
            for (const auto& candidate : fresh) {
                const auto number = numberNewEpisode(candidate, chronological, state);
                run("INSERT INTO episodes (show_id, season_number, episode_number, title, duration_seconds, "
                    "overview, "
                    "podcast_guid, podcast_subscription_id, podcast_enclosure_url, podcast_enclosure_type, "
                    "podcast_enclosure_length, podcast_artwork_url, podcast_itunes_season, "
                    "podcast_itunes_episode, "
                    "podcast_numbering_source, published_at, unavailable_reason, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?)",
                    {showID, number.season, number.episode, textOrNull(candidate.title),
                     bindValue(candidate.durationSeconds), bindValue(candidate.overview), candidate.guid,
                     subscriptionID, candidate.enclosureURL, bindValue(candidate.enclosureType),
                     bindValue(candidate.enclosureLength), bindValue(candidate.artworkURL),
                     bindValue(candidate.itunesSeason), bindValue(candidate.itunesEpisode),
                     std::string(rawValue(number.source)), bindValue(candidate.publishedAt), now, now});
                result.episodeIDs.push_back(lastInsertRowId());
            }
            result.insertedCount = static_cast<int64_t>(fresh.size());
            return result;
        });
    });
}

std::vector<PodcastSubscriptionEpisodeRecord> SubscriptionStore::listPodcastEpisodes(int64_t showID) {
    return performRead("Failed to list podcast episodes: ", [&] {
        std::vector<PodcastSubscriptionEpisodeRecord> records;
        for (const auto& row :
             query(selectPodcastEpisodes("e.show_id = ? AND " + activePodcastEpisodePredicate("e") +
                                         " ORDER BY e.season_number, e.episode_number, e.id"),
                   {showID})) {
            if (auto record = decodePodcastEpisodeRow(row)) records.push_back(std::move(*record));
        }
        return records;
    });
}

std::optional<PodcastSubscriptionEpisodeRecord> SubscriptionStore::getPodcastPlaybackEpisode(int64_t id) {
    return performRead(
        "Failed to get podcast playback episode: ", [&]() -> std::optional<PodcastSubscriptionEpisodeRecord> {
            auto rows = query(
                selectPodcastEpisodes("e.id = ? AND " + activePodcastEpisodePredicate("e") + " LIMIT 1"),
                {id});
            if (rows.empty()) return std::nullopt;
            return decodePodcastEpisodeRow(rows.front());
        });
}

int64_t SubscriptionStore::updatePodcastEpisodeUnavailableReason(int64_t id, int64_t expectedSubscriptionID,
                                                                 const std::string& expectedGUID,
                                                                 const std::string& expectedEnclosureURL,
                                                                 const std::string& reason) {
    return perform("Failed to update podcast episode unavailable reason: ", [&] {
        const std::string trimmed = trimmingWhitespaceAndNewlines(reason);
        run("UPDATE episodes AS e SET unavailable_reason = ?, updated_at = ? WHERE e.id = ? "
            "AND e.podcast_subscription_id = ? AND e.podcast_guid = ? AND e.podcast_enclosure_url = ? "
            "AND EXISTS (SELECT 1 FROM podcast_subscriptions ps WHERE ps.id = e.podcast_subscription_id "
            "AND ps.show_id = e.show_id)",
            {trimmed.empty() ? SQLValue(std::monostate{}) : SQLValue(trimmed), nowSeconds(), id,
             expectedSubscriptionID, expectedGUID, expectedEnclosureURL});
        return changes();
    });
}

}  // namespace quillmoor
