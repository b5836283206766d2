#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Podcast subscription records. Times are seconds since 1970-01-01 UTC.

enum class PodcastEpisodeNumberingStrategy { itunes, chronological };
enum class PodcastEpisodeNumberingSource { itunes, publishedDate, dateless, legacy };

std::string_view rawValue(PodcastEpisodeNumberingStrategy strategy);
std::optional<PodcastEpisodeNumberingStrategy> podcastEpisodeNumberingStrategyFromRawValue(std::string_view raw);
std::string_view rawValue(PodcastEpisodeNumberingSource source);
std::optional<PodcastEpisodeNumberingSource> podcastEpisodeNumberingSourceFromRawValue(std::string_view raw);

// One podcast_subscriptions row.
struct PodcastSubscriptionRecord {
    int64_t id = 0;
    std::string feedURL;
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> summary;
    std::optional<std::string> artworkURL;
    std::optional<std::string> language;
    std::optional<std::string> feedType;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    std::optional<int64_t> showID;
    int64_t backfillDepth = 50;
    std::optional<double> lastRefreshedAt;
    std::optional<std::string> lastRefreshStatus;
    std::optional<std::string> lastRefreshError;
    std::optional<PodcastEpisodeNumberingStrategy> numberingStrategy;
    double createdAt = 0;

    bool operator==(const PodcastSubscriptionRecord&) const = default;
};

// One episodes row of a podcast show with its podcast columns.
struct PodcastSubscriptionEpisodeRecord {
    int64_t id = 0;
    int64_t showID = 0;
    int64_t seasonNumber = 0;
    int64_t episodeNumber = 0;
    std::optional<std::string> title;
    std::optional<double> durationSeconds;
    std::optional<std::string> podcastGUID;
    std::optional<int64_t> podcastSubscriptionID;
    std::optional<double> publishedAt;
    std::optional<std::string> unavailableReason;
    std::optional<std::string> enclosureURL;
    std::optional<std::string> enclosureType;
    std::optional<int64_t> enclosureLength;
    std::optional<std::string> artworkURL;
    std::optional<int64_t> itunesSeason;
    std::optional<int64_t> itunesEpisode;
    std::optional<PodcastEpisodeNumberingSource> numberingSource;
    bool hasFile = false;

    bool operator==(const PodcastSubscriptionEpisodeRecord&) const = default;
};

// One item of a parsed feed, before it is stored.
struct PodcastSubscriptionEpisodeCandidate {
    std::string guid;
    std::string title;
    std::optional<std::string> overview;
    std::optional<double> publishedAt;
    std::optional<double> durationSeconds;
    std::optional<int64_t> itunesSeason;
    std::optional<int64_t> itunesEpisode;
    std::string enclosureURL;
    std::optional<std::string> enclosureType;
    std::optional<int64_t> enclosureLength;
    std::optional<std::string> artworkURL;
    int64_t sourceOrder = 0;

    bool operator==(const PodcastSubscriptionEpisodeCandidate&) const = default;
};

// The channel data of a parsed feed.
struct PodcastSubscriptionFeedMetadata {
    std::string feedURL;
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> summary;
    std::optional<std::string> artworkURL;
    std::optional<std::string> language;
    std::optional<std::string> feedType;

    bool operator==(const PodcastSubscriptionFeedMetadata&) const = default;
};

// A feed URL that another subscription already uses. `what()` names the address only by its
// redacted form (scheme, host and port), never its path, query or credentials.
class PodcastSubscriptionFeedURLError : public std::runtime_error {
public:
    enum class Kind { conflictingSubscription };

    static PodcastSubscriptionFeedURLError conflictingSubscription(std::string feedURL, std::string existingTitle);

    Kind kind() const { return Kind::conflictingSubscription; }
    const std::string& feedURL() const { return feedURL_; }
    const std::string& existingTitle() const { return existingTitle_; }
    bool operator==(const PodcastSubscriptionFeedURLError& other) const {
        return feedURL_ == other.feedURL_ && existingTitle_ == other.existingTitle_;
    }

private:
    PodcastSubscriptionFeedURLError(std::string feedURL, std::string existingTitle, const std::string& description);

    std::string feedURL_;
    std::string existingTitle_;
};

// Keeps the first candidate of every guid (canonically equivalent texts count as equal), in input order.
std::vector<PodcastSubscriptionEpisodeCandidate> deduplicatedPodcastCandidates(
    const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates);

}  // namespace quillmoor
