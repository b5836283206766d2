#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/RecordEquality.h"

namespace quillmoor {

// Show, song and YouTube records. Texts compare by Unicode canonical equivalence; times are
// seconds since 1970-01-01 UTC.

// TV certification.
enum class TVRating { tvY, tvY7, tvG, tvPG, tv14, tvMA, nr };

std::string_view rawValue(TVRating rating);
std::optional<TVRating> tvRatingFromRawValue(std::string_view raw);
// Free text (trimmed, upper-cased) to a certification; anything unknown is `nr`.
TVRating tvRatingNormalizing(std::string_view text);
const std::vector<TVRating>& allTVRatings();

// Kind of a YouTube subscription, stored as "channel", "playlist" or "collection".
enum class YouTubeSubscriptionKind { channel, playlist, collection };

std::string_view rawValue(YouTubeSubscriptionKind kind);
std::optional<YouTubeSubscriptionKind> youTubeSubscriptionKindFromRawValue(std::string_view raw);

// "video" or "short" (trimmed, lower-cased) for a recognised media type; none otherwise.
std::optional<std::string> normalizedYouTubeMediaType(const std::optional<std::string>& value);

struct Show {
    std::optional<int64_t> id;
    std::string title;
    std::optional<std::string> tmdbId;
    std::optional<std::string> omdbId;
    std::optional<std::string> posterUrl;
    std::optional<std::string> backdropUrl;
    std::optional<TVRating> rating;
    std::optional<std::string> overview;
    std::optional<double> voteAverage;
    int64_t metadataVersion = 0;
    bool manuallyMatched = false;
    std::optional<std::string> youtubeId;
    double createdAt = 0;
    double updatedAt = 0;

    auto fields() const {
        return std::tie(id, title, tmdbId, omdbId, posterUrl, backdropUrl, rating, overview, voteAverage,
                        metadataVersion, manuallyMatched, youtubeId, createdAt, updatedAt);
    }
    bool operator==(const Show& other) const { return canonicalRecordEqual(*this, other); }
};

struct Song {
    std::optional<int64_t> id;
    std::string title;
    int64_t albumId = 0;
    int64_t artistId = 0;
    std::optional<int64_t> trackNumber;
    std::optional<int64_t> discNumber;
    std::optional<double> durationSeconds;
    double createdAt = 0;
    double updatedAt = 0;

    auto fields() const {
        return std::tie(id, title, albumId, artistId, trackNumber, discNumber, durationSeconds, createdAt, updatedAt);
    }
    bool operator==(const Song& other) const { return canonicalRecordEqual(*this, other); }
};

struct YouTubeSubscriptionRecord {
    int64_t id = 0;
    YouTubeSubscriptionKind kind = YouTubeSubscriptionKind::channel;
    std::string externalID;
    std::string displayName;
    std::optional<std::string> handle;
    std::optional<int64_t> showID;
    int64_t backfillDepth = 0;
    std::optional<double> lastRefreshedAt;
    std::optional<std::string> lastRefreshStatus;
    std::optional<std::string> lastRefreshError;
    double createdAt = 0;
    bool includeShortsInDiscovery = true;
    // Poster of the subscription's show (shows.poster_url), read with the subscription.
    std::optional<std::string> posterURL;

    auto fields() const {
        return std::tie(id, kind, externalID, displayName, handle, showID, backfillDepth, lastRefreshedAt,
                        lastRefreshStatus, lastRefreshError, createdAt, includeShortsInDiscovery, posterURL);
    }
    bool operator==(const YouTubeSubscriptionRecord& other) const { return canonicalRecordEqual(*this, other); }
};

// One video found by a refresh, handed to the store to insert or update an episode.
struct YouTubeSubscriptionEpisodeCandidate {
    std::string videoID;
    std::string title;
    std::optional<std::string> overview;
    std::optional<double> publishedAt;
    std::optional<double> durationSeconds;
    int64_t sourceOrder = 0;
    std::optional<std::string> liveStatus;
    std::optional<std::string> mediaType;

    auto fields() const {
        return std::tie(videoID, title, overview, publishedAt, durationSeconds, sourceOrder, liveStatus, mediaType);
    }
    bool operator==(const YouTubeSubscriptionEpisodeCandidate& other) const {
        return canonicalRecordEqual(*this, other);
    }
};

// One episode of a YouTube show as the store lists it.
struct YouTubeSubscriptionEpisodeRecord {
    int64_t id = 0;
    int64_t showID = 0;
    int64_t seasonNumber = 0;
    int64_t episodeNumber = 0;
    std::optional<std::string> title;
    std::optional<double> durationSeconds;
    std::optional<std::string> youtubeVideoID;
    std::optional<int64_t> youtubeSubscriptionID;
    std::optional<double> publishedAt;
    std::optional<std::string> unavailableReason;
    bool hasFile = false;
    std::optional<std::string> youtubeLiveStatus;
    std::optional<std::string> youtubeMediaType;

    auto fields() const {
        return std::tie(id, showID, seasonNumber, episodeNumber, title, durationSeconds, youtubeVideoID,
                        youtubeSubscriptionID, publishedAt, unavailableReason, hasFile, youtubeLiveStatus,
                        youtubeMediaType);
    }
    bool operator==(const YouTubeSubscriptionEpisodeRecord& other) const {
        return canonicalRecordEqual(*this, other);
    }
};

// One video of a curated collection.
struct YouTubeCollectionItemRecord {
    int64_t id = 0;
    int64_t subscriptionID = 0;
    std::string videoID;
    int64_t position = 0;
    double addedAt = 0;

    auto fields() const { return std::tie(id, subscriptionID, videoID, position, addedAt); }
    bool operator==(const YouTubeCollectionItemRecord& other) const { return canonicalRecordEqual(*this, other); }
};

// JSON form of Show and Song (member names are the field names; absent optionals left out;
// the rating as its exact text) and of TVRating (its text).
void to_json(nlohmann::json& json, TVRating value);
void from_json(const nlohmann::json& json, TVRating& value);
void to_json(nlohmann::json& json, const Show& value);
void from_json(const nlohmann::json& json, Show& value);
void to_json(nlohmann::json& json, const Song& value);
void from_json(const nlohmann::json& json, Song& value);

}  // namespace quillmoor
