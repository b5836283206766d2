#include "foundation/WhitespaceTrimming.h"
#include "profiles/ProfileContentAuthorizationStore.h"
#include "profiles/ProfileContentAuthorizer.h"

namespace quillmoor {

bool isYouTubeEpisode(const Episode& episode) {
    if (episode.youtubeSubscriptionID) return true;
    return episode.youtubeVideoID && !trimmingWhitespaceAndNewlines(*episode.youtubeVideoID).empty();
}

bool isPodcastEpisode(const Episode& episode) {
    return episode.podcastSubscriptionID && *episode.podcastSubscriptionID >= 1 && episode.podcastGUID &&
           !trimmingWhitespaceAndNewlines(*episode.podcastGUID).empty();
}

bool ProfileContentAuthorizer::isShowAllowed(int64_t showID, const StoredProfileAccessPolicy& policy,
                                             const ProfileContentPolicySnapshot& snapshot) const {
    const std::optional<Show> show = store_->getShow(showID);
    if (!show || !isTVRatingAllowed(show->rating, policy)) return false;
    // The show's rating stands for its episodes: only the folder rules of their files are left.
    for (const Episode& episode : store_->getEpisodesForShow(showID)) {
        if (isYouTubeEpisode(episode) && policy.allowYouTube) return true;
        if (isPodcastEpisode(episode) && policy.allowPodcasts) return true;
        if (episode.id && hasVisibleFile(store_->getFilesForEpisode(*episode.id), policy, snapshot))
            return true;
    }
    return policy.allowYouTube && store_->isYouTubeCollectionShow(showID);
}

bool ProfileContentAuthorizer::isEpisodeShowRatingAllowed(int64_t episodeID,
                                                          const StoredProfileAccessPolicy& policy) const {
    const std::optional<Episode> episode = store_->getEpisode(episodeID);
    if (!episode) return false;
    const std::optional<Show> show = store_->getShow(episode->showId);
    return show && isTVRatingAllowed(show->rating, policy);
}

bool ProfileContentAuthorizer::isAlbumAllowed(int64_t albumID,
                                              const StoredProfileAccessPolicy& policy) const {
    return policy.allowMusic && store_->getAlbum(albumID).has_value();
}

bool ProfileContentAuthorizer::isArtistAllowed(int64_t artistID,
                                               const StoredProfileAccessPolicy& policy) const {
    return policy.allowMusic && store_->getArtist(artistID).has_value();
}

}  // namespace quillmoor
