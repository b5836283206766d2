#pragma once

#include "store/DataStore+Subscriptions.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for podcast and YouTube subscriptions with their backing shows and episodes: the
// operations of `SubscriptionsDataStore` on the store's connection core.
class SubscriptionStore : public virtual SubscriptionsDataStore, protected StoreArea {
  public:
    SubscriptionStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

    // Podcast subscriptions.
    std::vector<PodcastSubscriptionRecord> listPodcastSubscriptions() override;
    std::optional<PodcastSubscriptionRecord> getPodcastSubscription(int64_t id) override;
    PodcastSubscriptionRecord createOrUpdatePodcastSubscription(
        const PodcastSubscriptionFeedMetadata& metadata, int64_t backfillDepth) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionBackfillDepth(
        int64_t id, int64_t backfillDepth) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionMetadata(
        int64_t id, const PodcastSubscriptionFeedMetadata& metadata) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionRefreshStatus(
        int64_t id, const std::string& status, const std::optional<std::string>& errorMessage,
        double refreshedAt) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionValidators(
        int64_t id, const std::optional<std::string>& etag,
        const std::optional<std::string>& lastModified) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionFeedURL(
        int64_t id, const std::string& feedURL) override;
    std::optional<PodcastSubscriptionRecord> ensureShowForPodcastSubscription(int64_t id) override;
    SubscriptionRemovalResult removePodcastSubscription(int64_t id) override;

    // Podcast episodes.
    SubscriptionEpisodeUpsertResult upsertPodcastSubscriptionEpisodesCounting(
        int64_t subscriptionID, int64_t showID,
        const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates) override;
    std::vector<PodcastSubscriptionEpisodeRecord> listPodcastEpisodes(int64_t showID) override;
    std::optional<PodcastSubscriptionEpisodeRecord> getPodcastPlaybackEpisode(int64_t id) override;
    int64_t updatePodcastEpisodeUnavailableReason(int64_t id, int64_t expectedSubscriptionID,
                                                  const std::string& expectedGUID,
                                                  const std::string& expectedEnclosureURL,
                                                  const std::string& reason) override;

    // YouTube subscriptions.
    std::vector<YouTubeSubscriptionRecord> listYouTubeSubscriptions() override;
    std::optional<YouTubeSubscriptionRecord> getYouTubeSubscription(int64_t id) override;
    std::optional<int64_t> getYouTubeSubscriptionID(int64_t showID) override;
    std::vector<YouTubeSubscriptionEpisodeRecord> listYouTubeEpisodes(int64_t showID) override;
    std::unordered_map<int64_t, int64_t> countActiveYouTubeEpisodesBySubscription() override;
    YouTubeSubscriptionRecord createOrUpdateYouTubeSubscription(
        const ResolvedYouTubeSubscriptionTarget& target, int64_t backfillDepth) override;
    std::optional<YouTubeSubscriptionRecord> updateYouTubeSubscriptionSettings(
        int64_t id, int64_t backfillDepth, std::optional<bool> includeShortsInDiscovery) override;
    std::optional<YouTubeSubscriptionRecord> updateYouTubeSubscriptionRefreshStatus(
        int64_t id, const std::string& status, const std::optional<std::string>& errorMessage,
        double refreshedAt, const std::optional<YouTubeSubscriptionRecord>& expectedSubscription,
        std::stop_token cancellation = {}) override;
    YouTubeSubscriptionRecord ensureShowForYouTubeSubscription(const YouTubeSubscriptionRecord& subscription,
                                                               const std::optional<std::string>& thumbnailUrl,
                                                               std::stop_token cancellation = {}) override;
    void fillMissingYouTubeSubscriptionPoster(const YouTubeSubscriptionRecord& subscription,
                                              const std::string& posterURL,
                                              std::stop_token cancellation = {}) override;
    SubscriptionRemovalResult removeYouTubeSubscription(
        int64_t id, const std::optional<YouTubeSubscriptionRecord>& expectedSubscription) override;

    // YouTube episodes.
    SubscriptionEpisodeUpsertResult upsertYouTubeSubscriptionEpisodesCounting(
        int64_t subscriptionID, int64_t showID,
        const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates,
        std::stop_token cancellation = {}) override;
    std::optional<YouTubeSubscriptionEpisodeRecord> getYouTubePlaybackEpisode(int64_t id) override;
    void updateYouTubeEpisodeLiveStatus(int64_t id, const std::optional<std::string>& status) override;
    void updateYouTubeEpisodeMediaType(int64_t id, const std::optional<std::string>& mediaType) override;
    void updateYouTubeEpisodeUnavailableReason(int64_t id, const std::optional<std::string>& reason) override;
    int64_t updateUnclassifiedYouTubeEpisodeMediaTypes(
        const std::vector<YouTubeEpisodeMediaTypeUpdate>& updates,
        std::stop_token cancellation = {}) override;
    std::unordered_map<std::string, std::string> youtubeEpisodeMediaTypes(int64_t showID) override;
    std::vector<UnclassifiedYouTubeEpisode> nextUnclassifiedYouTubeEpisodes(
        int64_t limit, std::stop_token cancellation = {}) override;

    // YouTube collections.
    YouTubeSubscriptionRecord createYouTubeCollection(const std::string& displayName) override;
    std::vector<YouTubeCollectionItemRecord> listYouTubeCollectionItems(int64_t subscriptionID) override;
    bool isYouTubeCollectionShow(int64_t showID) override;
    YouTubeSubscriptionRecord updateYouTubeCollection(
        const YouTubeSubscriptionRecord& collection, const std::optional<std::string>& displayName,
        const std::optional<std::vector<std::string>>& orderedVideoIDs,
        const std::vector<std::string>& addedVideoIDs, std::stop_token cancellation = {}) override;
    YouTubeCollectionRefreshResult commitYouTubeCollectionRefresh(
        const YouTubeSubscriptionRecord& expectedSubscription, const std::vector<std::string>& videoIDs,
        const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates,
        std::stop_token cancellation = {}) override;
    YouTubeCollectionEpisodeCount getYouTubeCollectionEpisodeCount(
        const YouTubeSubscriptionRecord& expectedSubscription) override;

    // The origin of YouTube video thumbnails used for collection posters (a setting of the server).
    void setYouTubeVideoThumbnailBaseURL(std::string baseURL);

    // Row decoders of the subscription areas.
    static PodcastSubscriptionRecord decodePodcastSubscriptionRow(const SQLRow& row);
    static std::optional<PodcastSubscriptionEpisodeRecord> decodePodcastEpisodeRow(const SQLRow& row);
    static YouTubeSubscriptionRecord decodeYouTubeSubscriptionRow(const SQLRow& row);
    static std::optional<YouTubeSubscriptionEpisodeRecord> decodeYouTubeSubscriptionEpisodeRow(
        const SQLRow& row);
    // The 13 columns of a YouTube episode row over `episodes e`, read by the decoder above.
    static std::string youTubeSubscriptionEpisodeColumns();

    // Numbering state of a show's subscription episodes; throws the binding layer's error.
    SubscriptionEpisodeNumberingState loadEpisodeNumberingState(int64_t showID);

  protected:
    // Shared by both kinds of subscription.
    // Empty text binds NULL.
    static SQLValue textOrNull(const std::string& text);
    // Dated candidates first, ascending by date; equal dates and undated candidates by source order,
    // the larger first when `largerSourceOrderFirst`.
    template <class Candidate>
    static bool candidateDatePrecedes(const Candidate& a, const Candidate& b, bool largerSourceOrderFirst) {
        if (a.publishedAt.has_value() != b.publishedAt.has_value()) return a.publishedAt.has_value();
        if (a.publishedAt && *a.publishedAt != *b.publishedAt) return *a.publishedAt < *b.publishedAt;
        return largerSourceOrderFirst ? a.sourceOrder > b.sourceOrder : a.sourceOrder < b.sourceOrder;
    }
    // Reads the backing show of subscription `id` in `table` and the episodes whose `episodeColumn`
    // names it: file-less episodes go to `deletedEpisodeIDs`, episodes with a file to
    // `detachedEpisodeIDs`, their shows to `candidateShowIDs`.
    void collectSubscriptionEpisodes(const std::string& table, const std::string& episodeColumn, int64_t id,
                                     SubscriptionRemovalResult& result,
                                     std::vector<int64_t>& candidateShowIDs);
    // Deletes, in ascending order, the candidate shows that `isOrphaned` accepts and lists them.
    void deleteOrphanedBackingShows(std::vector<int64_t> candidateShowIDs, bool youTube,
                                    SubscriptionRemovalResult& result);

    // Podcast subscription internals; they throw what their statements throw.
    std::optional<PodcastSubscriptionRecord> fetchPodcastSubscription(int64_t id);
    std::optional<PodcastSubscriptionRecord> findPodcastSubscription(const std::string& canonicalFeedURL);
    int64_t ensureBackingShow(const PodcastSubscriptionFeedMetadata& metadata, std::optional<int64_t> showID,
                              std::optional<int64_t> subscriptionID);
    int64_t insertBackingShow(const std::string& title, const std::optional<std::string>& posterURL,
                              const std::optional<std::string>& overview);
    bool showExists(int64_t id);
    bool mayRetitleBackingShow(int64_t showID, int64_t subscriptionID);
    bool isShowOrphaned(int64_t id);

    // YouTube internals.
    std::optional<YouTubeSubscriptionRecord> fetchYouTubeSubscription(int64_t id);
    std::optional<YouTubeSubscriptionRecord> fetchYouTubeSubscription(YouTubeSubscriptionKind kind,
                                                                      const std::string& externalID);
    int64_t resolveShowForYouTubeSubscriptionTarget(const ResolvedYouTubeSubscriptionTarget& target,
                                                    std::optional<int64_t> existingShowID);
    int64_t createShowForYouTubeSubscription(const YouTubeSubscriptionRecord& subscription,
                                             const std::optional<std::string>& thumbnailUrl);
    int64_t insertYouTubeBackingShow(YouTubeSubscriptionKind kind, const std::string& externalID,
                                     const std::string& title, const std::optional<std::string>& posterURL);
    std::optional<std::string> showYouTubeID(int64_t showID);
    bool isYouTubeShowOrphaned(int64_t id);
    void removeYouTubeSubscriptionEpisodes(const std::vector<int64_t>& deleting,
                                           const std::vector<int64_t>& detaching);
    std::optional<int64_t> getShowID(const std::string& youtubeID);
    SubscriptionEpisodeUpsertResult upsertYouTubeSubscriptionEpisodesInTransaction(
        int64_t subscriptionID, int64_t showID,
        const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates);
    std::vector<YouTubeCollectionItemRecord> fetchYouTubeCollectionItems(int64_t subscriptionID);
    void replaceYouTubeCollectionItems(int64_t subscriptionID, const std::vector<std::string>& videoIDs);
    void pruneYouTubeCollectionEpisodes(int64_t subscriptionID,
                                        const std::unordered_set<std::string>& keeping);
    std::optional<std::string> youTubeCollectionPoster(const std::vector<std::string>& videoIDs) const;

  private:
    std::string youTubeVideoThumbnailBaseURL_{kDefaultYouTubeVideoThumbnailBaseURL};
    std::optional<int64_t> youTubeClassificationBackfillCursor_;
};

}  // namespace quillmoor
