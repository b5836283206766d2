#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/Records.h"

namespace quillmoor {

// ---------------------------------------------------------------------------------------------
// Podcast feed addresses.

// A feed URL that cannot be stored as a subscription. The description never repeats the URL, so
// that credentials or tokens inside it stay out of logs and replies.
class PodcastFeedURLValidationError : public std::runtime_error {
public:
    enum class Kind { notAValidURL, unsupportedScheme, containsUserinfo, missingHost };

    explicit PodcastFeedURLValidationError(Kind kind);

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The canonical form under which feed subscriptions are stored and compared: trimmed, scheme
// lower-cased and only http or https, no user information, host lower-cased without trailing dots,
// the scheme's default port dropped, no fragment, "/" for an empty path. Throws
// `PodcastFeedURLValidationError`.
std::string normalizedPodcastFeedURL(std::string_view url);

// ---------------------------------------------------------------------------------------------
// YouTube subscriptions.

// A channel or playlist as the YouTube side resolved it; the input of a new subscription.
struct ResolvedYouTubeSubscriptionTarget {
    YouTubeSubscriptionKind kind = YouTubeSubscriptionKind::channel;
    std::string externalID;
    std::string displayName;
    std::optional<std::string> handle;
    std::optional<std::string> uploadsPlaylistID;
    std::optional<std::string> thumbnailUrl;

    bool operator==(const ResolvedYouTubeSubscriptionTarget&) const = default;
};

// Raised by the guarded subscription writes when the row they were given changed meanwhile.
class YouTubeSubscriptionRefreshConflict : public std::runtime_error {
public:
    enum class Kind { subscriptionRemoved, collectionChanged };

    static YouTubeSubscriptionRefreshConflict subscriptionRemoved(int64_t subscriptionID);
    static YouTubeSubscriptionRefreshConflict collectionChanged();

    Kind kind() const noexcept { return kind_; }
    // The subscription id of `subscriptionRemoved`; absent for `collectionChanged`.
    std::optional<int64_t> subscriptionID() const noexcept { return subscriptionID_; }

private:
    YouTubeSubscriptionRefreshConflict(Kind kind, std::optional<int64_t> subscriptionID, const std::string& text);

    Kind kind_;
    std::optional<int64_t> subscriptionID_;
};

// One result of the Shorts classification, written back only while the episode is unclassified.
struct YouTubeEpisodeMediaTypeUpdate {
    int64_t episodeID = 0;
    std::string videoID;
    std::string mediaType;

    bool operator==(const YouTubeEpisodeMediaTypeUpdate&) const = default;
};

// An unclassified YouTube episode handed to the Shorts classification.
struct UnclassifiedYouTubeEpisode {
    int64_t episodeID = 0;
    std::string videoID;

    bool operator==(const UnclassifiedYouTubeEpisode&) const = default;
};

// The YouTube collection after a committed refresh.
struct YouTubeCollectionRefreshResult {
    YouTubeSubscriptionRecord subscription;
    std::vector<int64_t> episodeIDs;
    int64_t insertedCount = 0;
};

// A YouTube collection with the number of its active episodes.
struct YouTubeCollectionEpisodeCount {
    YouTubeSubscriptionRecord subscription;
    int64_t episodeCount = 0;
};

// The default origin of YouTube video thumbnails, used for collection posters.
inline constexpr std::string_view kDefaultYouTubeVideoThumbnailBaseURL = "https://i.ytimg.com";

// The poster of a collection whose first video is `videoID`: base + "/vi/" + id + "/hq720.jpg".
std::string youTubeCollectionPosterURL(std::string_view baseURL, std::string_view videoID);

// Trimmed, blank entries dropped, repeats removed keeping the first occurrence, order kept.
std::vector<std::string> normalizedCollectionVideoIDs(const std::vector<std::string>& videoIDs);

// ---------------------------------------------------------------------------------------------
// Shared by both kinds of subscription.

// What the removal of a subscription did: episodes with a file are detached (kept as ordinary
// episodes), the others deleted; backing shows nothing refers to any more are deleted.
struct SubscriptionRemovalResult {
    bool removed = false;
    std::vector<int64_t> deletedEpisodeIDs;
    std::vector<int64_t> detachedEpisodeIDs;
    std::vector<int64_t> deletedShowIDs;

    bool operator==(const SubscriptionRemovalResult&) const = default;
};

// Episodes written by a subscription refresh: the ids of updated episodes in candidate order, then
// the ids of inserted ones in insertion order, and how many were inserted.
struct SubscriptionEpisodeUpsertResult {
    std::vector<int64_t> episodeIDs;
    int64_t insertedCount = 0;

    bool operator==(const SubscriptionEpisodeUpsertResult&) const = default;
};

// The backfill depth as stored and read: 0 means the default 50; other values are clamped to 1...500.
int64_t normalizedSubscriptionBackfillDepth(int64_t depth);

}  // namespace quillmoor
