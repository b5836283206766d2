#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "profiles/ProfileContentAuthorizer.h"
#include "store/CatalogueRecords.h"
#include "store/CatalogueResultTypes.h"

namespace quillmoor {

// How the catalogue tells virtual episodes (a YouTube subscription video or a podcast feed item,
// played through a pseudo path) apart from ordinary ones, and the YouTube poster rules of
// virtual shows.

// A YouTube subscription id together with a video id that is not blank.
bool isYouTubeSubscriptionEpisode(const Episode& episode);
// A podcast episode (a podcast subscription id of at least 1 with a GUID that is not blank) is
// told by isPodcastEpisode of the profile content rules.
bool isVirtualEpisode(const Episode& episode);
// The trimmed video id of a YouTube subscription episode, else none.
std::optional<std::string> virtualYouTubeVideoID(const Episode& episode);
// True as soon as one episode of the season is a podcast episode.
bool containsPodcastEpisode(const SeasonGroup& season);

// "youtube-subscription-poster:" and the id, plus "#" and the SHA-256 of the trimmed poster
// address when that address is a YouTube image address.
std::string youtubeSubscriptionPosterKey(int64_t subscriptionID, const std::optional<std::string>& posterURL);
// A poster address that parses as a URL whose host is a YouTube image host: such a poster never
// reaches a client as a plain address.
bool isYouTubeImagePoster(const std::string& posterURL);

// Whole seconds since 1970, the fraction dropped toward zero; 0 for a value that is not finite or
// outside the 64-bit range.
int64_t wholeSecondsSince1970(double seconds);

}  // namespace quillmoor
