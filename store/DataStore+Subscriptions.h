#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/Records.h"
#include "store/SubscriptionStoreTypes.h"

namespace quillmoor {

// Store operations of podcast and YouTube subscriptions, their backing shows, their episodes and
// curated YouTube collections. Operations that take a stop token throw `CancellationError` before
// any statement when a stop was requested.
class SubscriptionsDataStore {
public:
    virtual ~SubscriptionsDataStore() = default;

    // Podcast subscriptions.
    virtual std::vector<PodcastSubscriptionRecord> listPodcastSubscriptions() = 0;
    virtual std::optional<PodcastSubscriptionRecord> getPodcastSubscription(int64_t id) = 0;
    virtual PodcastSubscriptionRecord createOrUpdatePodcastSubscription(const PodcastSubscriptionFeedMetadata& metadata,
                                                                        int64_t backfillDepth) = 0;
    virtual std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionBackfillDepth(int64_t id,
                                                                                            int64_t backfillDepth) = 0;
    virtual std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionMetadata(
        int64_t id, const PodcastSubscriptionFeedMetadata& metadata) = 0;
    virtual std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionRefreshStatus(
        int64_t id, const std::string& status, const std::optional<std::string>& errorMessage, double refreshedAt) = 0;
    virtual std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionValidators(
        int64_t id, const std::optional<std::string>& etag, const std::optional<std::string>& lastModified) = 0;
    // Also throws `PodcastSubscriptionFeedURLError` when another subscription has the URL.
    virtual std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionFeedURL(int64_t id,
                                                                                      const std::string& feedURL) = 0;
    virtual std::optional<PodcastSubscriptionRecord> ensureShowForPodcastSubscription(int64_t id) = 0;
    virtual SubscriptionRemovalResult removePodcastSubscription(int64_t id) = 0;

    // Podcast episodes.
    virtual SubscriptionEpisodeUpsertResult upsertPodcastSubscriptionEpisodesCounting(
        int64_t subscriptionID, int64_t showID, const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates) = 0;
    virtual std::vector<PodcastSubscriptionEpisodeRecord> listPodcastEpisodes(int64_t showID) = 0;
    virtual std::optional<PodcastSubscriptionEpisodeRecord> getPodcastPlaybackEpisode(int64_t id) = 0;
    // The number of rows changed: 0 when the episode no longer has that subscription, GUID or enclosure.
    virtual int64_t updatePodcastEpisodeUnavailableReason(int64_t id, int64_t expectedSubscriptionID,
                                                          const std::string& expectedGUID,
                                                          const std::string& expectedEnclosureURL,
                                                          const std::string& reason) = 0;

    // YouTube subscriptions.
    virtual std::vector<YouTubeSubscriptionRecord> listYouTubeSubscriptions() = 0;
    virtual std::optional<YouTubeSubscriptionRecord> getYouTubeSubscription(int64_t id) = 0;
    virtual std::optional<int64_t> getYouTubeSubscriptionID(int64_t showID) = 0;
    virtual std::vector<YouTubeSubscriptionEpisodeRecord> listYouTubeEpisodes(int64_t showID) = 0;
    virtual std::unordered_map<int64_t, int64_t> countActiveYouTubeEpisodesBySubscription() = 0;
    virtual YouTubeSubscriptionRecord createOrUpdateYouTubeSubscription(const ResolvedYouTubeSubscriptionTarget& target,
                                                                        int64_t backfillDepth) = 0;
    virtual std::optional<YouTubeSubscriptionRecord> updateYouTubeSubscriptionSettings(
        int64_t id, int64_t backfillDepth, std::optional<bool> includeShortsInDiscovery) = 0;
    // With an expected subscription the row is written only while it has the same kind and external
    // ID; otherwise `YouTubeSubscriptionRefreshConflict` is thrown.
    virtual std::optional<YouTubeSubscriptionRecord> updateYouTubeSubscriptionRefreshStatus(
        int64_t id, const std::string& status, const std::optional<std::string>& errorMessage, double refreshedAt,
        const std::optional<YouTubeSubscriptionRecord>& expectedSubscription, std::stop_token cancellation = {}) = 0;
    virtual YouTubeSubscriptionRecord ensureShowForYouTubeSubscription(const YouTubeSubscriptionRecord& subscription,
                                                                       const std::optional<std::string>& thumbnailUrl,
                                                                       std::stop_token cancellation = {}) = 0;
    // Sets the poster of the subscription's show while it is blank; throws the statement's error
    // unchanged and unlogged.
    virtual void fillMissingYouTubeSubscriptionPoster(const YouTubeSubscriptionRecord& subscription,
                                                      const std::string& posterURL,
                                                      std::stop_token cancellation = {}) = 0;
    virtual SubscriptionRemovalResult removeYouTubeSubscription(
        int64_t id, const std::optional<YouTubeSubscriptionRecord>& expectedSubscription) = 0;

    // YouTube episodes.
    virtual SubscriptionEpisodeUpsertResult upsertYouTubeSubscriptionEpisodesCounting(
        int64_t subscriptionID, int64_t showID, const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates,
        std::stop_token cancellation = {}) = 0;
    virtual std::optional<YouTubeSubscriptionEpisodeRecord> getYouTubePlaybackEpisode(int64_t id) = 0;
    virtual void updateYouTubeEpisodeLiveStatus(int64_t id, const std::optional<std::string>& status) = 0;
    virtual void updateYouTubeEpisodeMediaType(int64_t id, const std::optional<std::string>& mediaType) = 0;
    virtual void updateYouTubeEpisodeUnavailableReason(int64_t id, const std::optional<std::string>& reason) = 0;
    // Writes each classification only while the episode is still unclassified and not live; returns
    // the number of rows changed.
    virtual int64_t updateUnclassifiedYouTubeEpisodeMediaTypes(const std::vector<YouTubeEpisodeMediaTypeUpdate>& updates,
                                                               std::stop_token cancellation = {}) = 0;
    // Video ID to "video" or "short" for the classified active episodes of a show.
    virtual std::unordered_map<std::string, std::string> youtubeEpisodeMediaTypes(int64_t showID) = 0;
    // The next page of unclassified episodes after the in-memory cursor, wrapping to the lowest id.
    virtual std::vector<UnclassifiedYouTubeEpisode> nextUnclassifiedYouTubeEpisodes(
        int64_t limit, std::stop_token cancellation = {}) = 0;

    // YouTube collections.
    virtual YouTubeSubscriptionRecord createYouTubeCollection(const std::string& displayName) = 0;
    virtual std::vector<YouTubeCollectionItemRecord> listYouTubeCollectionItems(int64_t subscriptionID) = 0;
    virtual bool isYouTubeCollectionShow(int64_t showID) = 0;
    // Renames and/or replaces or extends the items of a collection the caller read earlier; throws
    // `YouTubeSubscriptionRefreshConflict` when it was removed or replaced meanwhile.
    virtual YouTubeSubscriptionRecord updateYouTubeCollection(const YouTubeSubscriptionRecord& collection,
                                                              const std::optional<std::string>& displayName,
                                                              const std::optional<std::vector<std::string>>& orderedVideoIDs,
                                                              const std::vector<std::string>& addedVideoIDs,
                                                              std::stop_token cancellation = {}) = 0;
    // Stores a refresh only while the collection and its items are as the refresh read them.
    virtual YouTubeCollectionRefreshResult commitYouTubeCollectionRefresh(
        const YouTubeSubscriptionRecord& expectedSubscription, const std::vector<std::string>& videoIDs,
        const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates, std::stop_token cancellation = {}) = 0;
    virtual YouTubeCollectionEpisodeCount getYouTubeCollectionEpisodeCount(
        const YouTubeSubscriptionRecord& expectedSubscription) = 0;
};

}  // namespace quillmoor
