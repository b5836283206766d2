#pragma once

// The URL checks, path parsers and cache keys of the artwork that lives on the web: podcast and
// radio images, YouTube posters and video thumbnails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/BoundedRemoteImageFetcher.h"

namespace quillmoor {

// An optional "+" or "-", then one or more ASCII digits, within the signed 64-bit range.
std::optional<int64_t> parseSignedDecimal(std::string_view text);

// --- Podcasts and radio ---------------------------------------------------------------------------

// The normalised form of a feed or artwork URL (trimmed, http or https, no user information,
// lower-case host without trailing dots, no fragment, "/" for an empty path). Throws
// std::invalid_argument when the text is not such a URL or names a private, local or reserved
// host.
std::string validatePodcastFeedURL(std::string_view url);

// The trimmed URL rebuilt with lower-cased scheme and host, when it is http or https with a host
// that isDisallowedRemoteHost lets through; none otherwise.
std::optional<std::string> validatedPublicHTTPURL(std::string_view url);

// "podcast:" followed by one or more ASCII digits that fit a signed 64-bit integer.
std::optional<int64_t> parsePodcastEpisodePath(std::string_view path);
// "radio:" followed by one or more ASCII digits whose value fits a signed 64-bit integer and is
// above 0.
std::optional<int64_t> parseRadioStationPath(std::string_view path);
// "youtube:" followed by one or more ASCII digits that fit a signed 64-bit integer.
std::optional<int64_t> parseYouTubeEpisodePath(std::string_view path);

// The artwork policy of radio stations: the standard limits, the podcast User-Agent, and
// validatedPublicHTTPURL as the URL rule (every redirect included).
const BoundedRemoteImageFetcher::Policy& radioArtworkPolicy();

// --- YouTube images -------------------------------------------------------------------------------

// The trimmed text when it is an https URL without user information on a YouTube image host.
std::optional<std::string> validatedYouTubeImageURL(std::string_view url);

// SHA-256 of the URL text trimmed of white space and newlines, as 64 lower-case hex digits.
std::string youtubeSubscriptionPosterFingerprint(std::string_view url);

struct YouTubeSubscriptionPosterPath {
    int64_t subscriptionID = 0;
    std::optional<std::string> fingerprint;
};
// "youtube-subscription-poster:" + id (above 0, optional sign), optionally "#" + 64 lower-case
// hex digits.
std::optional<YouTubeSubscriptionPosterPath> parseYouTubeSubscriptionPosterPath(std::string_view path);

// "youtube-subscription-poster-v2|" + id + "|" + fingerprint of the URL.
std::string youtubeSubscriptionPosterCacheKeyV2(int64_t subscriptionID, std::string_view url);

// The ready-made thumbnails of a video on YouTube's thumbnail host, best first: "oardefault"
// (portrait only), "hq720", "hqdefault". None for an empty identifier or one with characters
// outside A-Z, a-z, 0-9, "_" and "-".
std::vector<std::string> youtubeThumbnailCandidateURLs(std::string_view videoID, bool portrait);

// The candidates to try for a stored poster URL: none when it is not a YouTube image URL; the
// hq720 and hqdefault images when it is a video's hq720 image; the URL alone otherwise.
std::vector<std::string> youtubeThumbnailCandidates(std::string_view url);

// "youtube-thumb-v2|" + episode id + "|" + the candidate URLs joined by "|".
std::string youtubeThumbnailCacheKey(int64_t episodeID, std::string_view videoID, bool portrait);

// The YouTube artwork policy: standard limits, a browser-like User-Agent, YouTube image hosts only.
BoundedRemoteImageFetcher::Policy youtubeArtworkPolicy();

// --- Cache keys -----------------------------------------------------------------------------------

// The size tail of a remote artwork key: "|0.0|" + width + "|" + height + "|" + quality.
std::string remoteArtworkSizeSuffix(int32_t maxWidth, int32_t maxHeight, int32_t quality);

// The digest key of prefix + id + "|" + URL + the size tail.
std::string remoteArtworkCacheKey(std::string_view prefix, int64_t id, std::string_view urlString,
                                  int32_t maxWidth, int32_t maxHeight, int32_t quality);

}  // namespace quillmoor
