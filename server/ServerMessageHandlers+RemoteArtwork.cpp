// Thumbnails of artwork that lives on the web: podcast posters and episode artwork, YouTube
// subscription posters and video thumbnails, and radio-station artwork. Each kind picks its image
// URL from the store and hands over to one flow that answers from the disk cache or downloads,
// scales and caches the image under the kind's fetch policy.

#include <cctype>

#include "foundation/BoundedRemoteImageFetcher.h"
#include "foundation/CancellationError.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/ProviderManager.h"
#include "library/YouTubeProvider.h"
#include "server/RemoteArtworkRules.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

const BoundedRemoteImageFetcher& remoteImageFetcher() {
    static const BoundedRemoteImageFetcher fetcher;
    return fetcher;
}

// "podcast" -> "Podcast", "radio station" -> "Radio Station", "YouTube" -> "Youtube".
std::string capitalisedKind(std::string_view kind) {
    std::string out(kind);
    bool wordStart = true;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

// The normalised URL when the podcast feed rule accepts the text.
std::optional<std::string> acceptedPodcastURL(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    try {
        return validatePodcastFeedURL(*url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

MessageEnvelope ServerMessageHandlers::serveRemoteArtwork(
    const pb::ThumbnailRequest& request, const MessageEnvelope& envelope,
    const std::vector<std::string>& imageURLs, const std::string& cacheKey, const std::string& logLabel,
    const std::string& kind, const BoundedRemoteImageFetcher::Policy& policy, std::stop_token stopToken) {
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(request.path(), message));
    };
    if (stopToken.stop_requested()) return failure(kThumbnailRequestCancelled);

    // Empty or non-JPEG cache files are passed over and replaced by the download below.
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached " + kind + " artwork: ")) {
        if (BoundedRemoteImageFetcher::isJPEGData(*cached, policy)) {
            logger_.debug("Returning cached " + kind + " artwork for " + logLabel);
            return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(*cached)));
        }
    }

    try {
        const std::string data = remoteImageFetcher().fetchValidatedImage(imageURLs, policy, stopToken);
        std::string jpeg = BoundedRemoteImageFetcher::downsampledJPEG(
            data, request.max_width(), request.max_height(), request.quality(), policy);
        CancellationError::checkCancellation(stopToken);
        try {
            saveThumbnailToCache(jpeg, cacheKey);
        } catch (const std::exception&) {
            // The client still gets the image; the next request downloads it again.
        }
        logger_.info("Fetched and cached " + kind + " artwork for " + logLabel);
        return makeResponseEnvelope(envelope, thumbnailImage(request, std::move(jpeg)));
    } catch (const CancellationError&) {
        return failure(kThumbnailRequestCancelled);
    } catch (const std::exception& error) {
        const std::string capitalised = capitalisedKind(kind);
        logger_.warning(capitalised + " artwork fetch failed for " + logLabel + ": " + error.what());
        return failure(capitalised + " artwork fetch failed: " + error.what());
    }
}

// --- Podcasts -------------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handlePodcastSubscriptionPosterThumbnailRequest(
    const pb::ThumbnailRequest& request, const MessageEnvelope& envelope, std::stop_token stopToken) {
    const std::string& path = request.path();
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    constexpr std::string_view prefix = "podcast-subscription-poster:";
    const std::string_view rest = std::string_view(path).substr(std::min(path.size(), prefix.size()));
    const std::optional<int64_t> subscriptionID = parseSignedDecimal(rest);
    if (!subscriptionID) {
        logger_.warning("Invalid podcast subscription poster path: " + path);
        return failure("Invalid podcast subscription poster path");
    }
    if (!dataStore_) return failure("Podcast subscription posters are not available");

    std::optional<PodcastSubscriptionRecord> subscription;
    try {
        subscription = dataStore_->getPodcastSubscription(*subscriptionID);
    } catch (const std::exception& error) {
        logger_.error("Podcast subscription poster lookup failed for id=" + std::to_string(*subscriptionID) +
                      ": " + error.what());
        return failure("Podcast subscription lookup failed");
    }
    if (!subscription) return failure("Podcast subscription not found");

    std::optional<std::string> chosen = acceptedPodcastURL(subscription->artworkURL);
    if (!chosen && subscription->showID) chosen = acceptedPodcastURL(showPosterURL(*subscription->showID));
    if (!chosen) return failure("No podcast subscription poster available");

    const std::string cacheKey =
        remoteArtworkCacheKey("podcast-subscription-poster|", *subscriptionID, *chosen, request.max_width(),
                              request.max_height(), request.quality());
    return serveRemoteArtwork(request, envelope, {*chosen}, cacheKey,
                              "podcast subscription poster id=" + std::to_string(*subscriptionID), "podcast",
                              BoundedRemoteImageFetcher::Policy::standard(), stopToken);
}

MessageEnvelope ServerMessageHandlers::handlePodcastThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                     const MessageEnvelope& envelope,
                                                                     std::stop_token stopToken) {
    const std::string& path = request.path();
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    const std::optional<int64_t> episodeID = parsePodcastEpisodePath(path);
    if (!episodeID) return failure("Invalid podcast thumbnail path");
    if (!dataStore_) return failure("Podcast thumbnails are not available");

    std::optional<PodcastSubscriptionEpisodeRecord> episode;
    try {
        episode = dataStore_->getPodcastPlaybackEpisode(*episodeID);
    } catch (const std::exception& error) {
        logger_.error("Podcast thumbnail episode lookup failed for id=" + std::to_string(*episodeID) + ": " +
                      error.what());
        return failure("Podcast episode lookup failed");
    }
    if (!episode) return failure("Podcast episode not found");

    // The episode's own artwork, else its subscription's, else the subscription's show poster.
    std::optional<std::string> chosen = acceptedPodcastURL(episode->artworkURL);
    if (!chosen && episode->podcastSubscriptionID) {
        std::optional<PodcastSubscriptionRecord> subscription;
        try {
            subscription = dataStore_->getPodcastSubscription(*episode->podcastSubscriptionID);
        } catch (const std::exception&) {
            // A failing lookup counts as no subscription; the store has logged it.
        }
        if (subscription) {
            chosen = acceptedPodcastURL(subscription->artworkURL);
            if (!chosen && subscription->showID)
                chosen = acceptedPodcastURL(showPosterURL(*subscription->showID));
        }
    }
    if (!chosen) return failure("No podcast artwork available");

    const std::string cacheKey = remoteArtworkCacheKey(
        "podcast-thumb|", *episodeID, *chosen, request.max_width(), request.max_height(), request.quality());
    return serveRemoteArtwork(request, envelope, {*chosen}, cacheKey,
                              "podcast episode id=" + std::to_string(*episodeID), "podcast",
                              BoundedRemoteImageFetcher::Policy::standard(), stopToken);
}

std::optional<std::string> ServerMessageHandlers::showPosterURL(int64_t showID) {
    try {
        if (const std::optional<Show> show = dataStore_->getShow(showID)) return show->posterUrl;
    } catch (const std::exception&) {
        // A failing lookup counts as no show; the store has logged it.
    }
    return std::nullopt;
}

// --- YouTube --------------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::buildYouTubeSubscriptionPosterResponse(
    const pb::ThumbnailRequest& request, const MessageEnvelope& envelope, std::stop_token stopToken) {
    const std::string& path = request.path();
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    const std::optional<YouTubeSubscriptionPosterPath> parsed = parseYouTubeSubscriptionPosterPath(path);
    if (!parsed) {
        logger_.warning("Invalid YouTube subscription poster path: " + path);
        return failure("Invalid YouTube subscription poster path");
    }
    if (!dataStore_) return failure("YouTube subscription posters are not available");
    const std::string id = std::to_string(parsed->subscriptionID);

    std::optional<YouTubeSubscriptionRecord> subscription;
    try {
        subscription = dataStore_->getYouTubeSubscription(parsed->subscriptionID);
    } catch (const std::exception& error) {
        logger_.error("YouTube subscription poster lookup failed for id=" + id + ": " + error.what());
        return failure("YouTube subscription lookup failed");
    }
    if (!subscription) return failure("YouTube subscription not found");

    std::string served;
    if (parsed->fingerprint) {
        // The path names the poster as it was when it was issued: no lookup on this branch.
        if (!subscription->posterURL ||
            youtubeSubscriptionPosterFingerprint(*subscription->posterURL) != *parsed->fingerprint) {
            return failure("YouTube subscription poster changed");
        }
        if (!validatedYouTubeImageURL(*subscription->posterURL)) {
            return failure("No YouTube subscription poster available");
        }
        served = *subscription->posterURL;
    } else {
        std::optional<std::string> resolved = resolveYouTubeSubscriptionPosterURL(*subscription, stopToken);
        if (!resolved) return failure("No YouTube subscription poster available");
        served = std::move(*resolved);
    }

    const std::string cacheKey = thumbnailCacheDigest(
        youtubeSubscriptionPosterCacheKeyV2(parsed->subscriptionID, served) +
        remoteArtworkSizeSuffix(request.max_width(), request.max_height(), request.quality()));
    return serveRemoteArtwork(request, envelope, youtubeThumbnailCandidates(served), cacheKey,
                              "subscription " + id, "YouTube", youtubeArtworkPolicy(), stopToken);
}

std::optional<std::string> ServerMessageHandlers::resolveYouTubeSubscriptionPosterURL(
    const YouTubeSubscriptionRecord& subscription, std::stop_token stopToken) {
    if (subscription.posterURL && validatedYouTubeImageURL(*subscription.posterURL)) {
        return trimmingWhitespaceAndNewlines(*subscription.posterURL);
    }
    // A stored text that is not a usable URL is never overwritten: the fresh URL serves this
    // request only.
    const bool storedNonBlank =
        subscription.posterURL && !trimmingWhitespaceAndNewlines(*subscription.posterURL).empty();
    std::optional<std::string> fresh = fetchFreshYouTubeSubscriptionPosterURL(subscription);
    if (fresh && !storedNonBlank) persistYouTubeSubscriptionPosterURL(*fresh, subscription, stopToken);
    return fresh;
}

std::optional<std::string> ServerMessageHandlers::fetchFreshYouTubeSubscriptionPosterURL(
    const YouTubeSubscriptionRecord& subscription) {
    if (!providerManager_) return std::nullopt;
    const std::vector<ProviderConfiguration> configurations =
        ProviderManager::providerConfigurations(ProviderType::youtube, providerManager_->providersSnapshot());
    if (configurations.empty()) return std::nullopt;
    if (subscription.kind == YouTubeSubscriptionKind::collection) return std::nullopt;
    const YouTubeProvider provider(configurations.front().apiKey, HttpClient::shared());
    if (const std::shared_ptr<RateLimiter> limiter = providerManager_->rateLimiter(ProviderType::youtube)) {
        limiter->acquire();
    }
    std::optional<std::string> thumbnail;
    try {
        thumbnail = subscription.kind == YouTubeSubscriptionKind::channel
                        ? provider.fetchChannel(subscription.externalID).thumbnailUrl
                        : provider.fetchPlaylist(subscription.externalID).thumbnailUrl;
    } catch (const std::exception& error) {
        logger_.warning("Failed to fetch fresh YouTube subscription poster for id=" +
                        std::to_string(subscription.id) + ": " + error.what());
        return std::nullopt;
    }
    if (!thumbnail) return std::nullopt;
    const std::string trimmed = trimmingWhitespaceAndNewlines(*thumbnail);
    if (trimmed.empty() || !validatedYouTubeImageURL(trimmed)) return std::nullopt;
    return trimmed;
}

void ServerMessageHandlers::persistYouTubeSubscriptionPosterURL(const std::string& url,
                                                                const YouTubeSubscriptionRecord& subscription,
                                                                std::stop_token stopToken) {
    try {
        dataStore_->fillMissingYouTubeSubscriptionPoster(subscription, url, stopToken);
    } catch (const std::exception& error) {
        logger_.warning("Failed to persist YouTube subscription poster for id=" +
                        std::to_string(subscription.id) + ": " + error.what());
    }
}

MessageEnvelope ServerMessageHandlers::buildYouTubeThumbnailResponse(const pb::ThumbnailRequest& request,
                                                                     const MessageEnvelope& envelope,
                                                                     std::stop_token stopToken) {
    const std::string& path = request.path();
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    const std::optional<int64_t> episodeID = parseYouTubeEpisodePath(path);
    if (!episodeID) return failure("Invalid YouTube thumbnail path");
    if (!dataStore_) return failure("YouTube thumbnails are not available");

    std::optional<YouTubeSubscriptionEpisodeRecord> episode;
    try {
        episode = dataStore_->getYouTubePlaybackEpisode(*episodeID);
    } catch (const std::exception& error) {
        logger_.error("YouTube thumbnail episode lookup failed for id=" + std::to_string(*episodeID) + ": " +
                      error.what());
        return failure("YouTube episode lookup failed");
    }
    const std::string videoID =
        episode && episode->youtubeVideoID ? trimmingWhitespaceAndNewlines(*episode->youtubeVideoID) : "";
    if (videoID.empty()) return failure("YouTube episode not found");

    // A Short asked for in portrait bounds tries its portrait image first.
    const bool portrait = episode->youtubeMediaType == std::optional<std::string>("short") &&
                          request.max_width() < request.max_height();
    const std::string cacheKey = thumbnailCacheDigest(
        youtubeThumbnailCacheKey(*episodeID, videoID, portrait) +
        remoteArtworkSizeSuffix(request.max_width(), request.max_height(), request.quality()));
    return serveRemoteArtwork(request, envelope, youtubeThumbnailCandidateURLs(videoID, portrait), cacheKey,
                              "episode " + std::to_string(*episodeID), "YouTube", youtubeArtworkPolicy(),
                              stopToken);
}

// --- Radio ----------------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleRadioThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                   const MessageEnvelope& envelope,
                                                                   std::stop_token stopToken) {
    const std::string& path = request.path();
    const auto failure = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    const std::optional<int64_t> stationID = parseRadioStationPath(path);
    if (!stationID) return failure("Invalid radio station path");
    if (!dataStore_) return failure("Library data not available");

    std::optional<RadioStationRow> station;
    try {
        station = dataStore_->getRadioStation(*stationID);
    } catch (const std::exception&) {
        // A failed lookup answers like a missing station.
    }
    if (!station) return failure("Radio station not found");

    // A station without usable artwork is answered with no image and no error.
    const std::optional<std::string> url = station->faviconURL && !station->faviconURL->empty()
                                               ? validatedPublicHTTPURL(*station->faviconURL)
                                               : std::nullopt;
    if (!url) return failure("");

    const std::string cacheKey = remoteArtworkCacheKey(
        "radio-station|", *stationID, *url, request.max_width(), request.max_height(), request.quality());
    return serveRemoteArtwork(request, envelope, {*url}, cacheKey, "station " + std::to_string(*stationID),
                              "radio station", radioArtworkPolicy(), stopToken);
}

}  // namespace quillmoor
