#include "server/LibraryEpisodeRules.h"

#include <cmath>

#include "foundation/BoundedRemoteImageFetcher.h"
#include "foundation/Digest.h"
#include "foundation/URLComponents.h"
#include "foundation/WhitespaceTrimming.h"
#include "protocol/YouTubeMessageRules.h"

namespace quillmoor {

namespace {

bool isBlank(const std::optional<std::string>& text) {
    return !text || trimmingWhitespaceAndNewlines(*text).empty();
}

}  // namespace

bool isYouTubeSubscriptionEpisode(const Episode& episode) {
    return episode.youtubeSubscriptionID.has_value() && !isBlank(episode.youtubeVideoID);
}

bool isVirtualEpisode(const Episode& episode) {
    return isYouTubeSubscriptionEpisode(episode) || isPodcastEpisode(episode);
}

std::optional<std::string> virtualYouTubeVideoID(const Episode& episode) {
    if (!isYouTubeSubscriptionEpisode(episode)) return std::nullopt;
    return trimmingWhitespaceAndNewlines(*episode.youtubeVideoID);
}

bool containsPodcastEpisode(const SeasonGroup& season) {
    for (const ShowEpisodeReadItem& item : season.episodes) {
        if (isPodcastEpisode(item.episode)) return true;
    }
    return false;
}

std::string youtubeSubscriptionPosterKey(int64_t subscriptionID,
                                         const std::optional<std::string>& posterURL) {
    if (!posterURL || !isAllowedByYouTubeImageRules(*posterURL)) {
        return YouTubeMessageRules::thumbnailPath(subscriptionID);
    }
    return YouTubeMessageRules::thumbnailPath(subscriptionID,
                                              sha256Hex(sha256(trimmingWhitespaceAndNewlines(*posterURL))));
}

bool isYouTubeImagePoster(const std::string& posterURL) {
    const std::optional<URLComponents> url = URLComponents::parse(posterURL);
    return url && !url->host.empty() && isAllowedYouTubeImageHost(url->host);
}

int64_t wholeSecondsSince1970(double seconds) {
    // 2^63 itself does not fit; the range check is done on doubles before converting.
    if (!std::isfinite(seconds) || seconds >= 9.2233720368547758e18 || seconds < -9.2233720368547758e18)
        return 0;
    return static_cast<int64_t>(std::trunc(seconds));
}

}  // namespace quillmoor
