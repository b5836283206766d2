#include "library/scanner/YouTubeVideoLookup.h"

#include <charconv>
#include <set>

#include "library/ProviderManager.h"
#include "library/YouTubeProvider.h"
#include "library/scanner/TitleMatching.h"

namespace quillmoor {

YouTubeVideoLookup::YouTubeVideoLookup(ProviderManager& providerManager, YouTubeScanState& state,
                                       AppLogger logger)
    : providerManager_(providerManager), state_(state), logger_(std::move(logger)) {}

void YouTubeVideoLookup::pace() const {
    if (auto limiter = providerManager_.rateLimiter(ProviderType::youtube)) limiter->acquire();
}

std::optional<YouTubeDateParseResult> YouTubeVideoLookup::youtubeUploadDate(const std::string& publishedAt) {
    if (publishedAt.size() < 10) return std::nullopt;
    const std::string_view head(publishedAt.data(), 10);
    std::vector<int64_t> parts;
    std::size_t start = 0;
    while (start <= head.size()) {
        std::size_t end = head.find('-', start);
        if (end == std::string_view::npos) end = head.size();
        if (end > start) {
            const auto piece = head.substr(start, end - start);
            int64_t value = 0;
            auto [at, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (error != std::errc() || at != piece.data() + piece.size()) return std::nullopt;
            parts.push_back(value);
        }
        start = end + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    return YouTubeDateParseResult{parts[0], parts[1], parts[2]};
}

std::optional<YouTubeVideoDetails> YouTubeVideoLookup::bestTitleMatch(
    const std::string& localTitle, const std::optional<YouTubeDateParseResult>& localDate,
    const std::vector<YouTubeVideoDetails>& videos) {
    if (videos.empty()) return std::nullopt;
    const std::string normalized = normalizeTitleForMatching(localTitle);
    if (normalized.empty()) return std::nullopt;
    const YouTubeVideoDetails* best = nullptr;
    double bestScore = 0;
    for (const auto& video : videos) {
        double score = titleWordSimilarity(normalized, normalizeTitleForMatching(video.title));
        if (score < kMinimumTitleSimilarity) continue;
        if (localDate && youtubeUploadDate(video.publishedAt) == *localDate) score += kSameDateBonus;
        if (score > bestScore) {
            best = &video;
            bestScore = score;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

void YouTubeVideoLookup::ensureChannelVideosCached(const std::string& channelName,
                                                   const std::optional<std::string>& channelId,
                                                   const YouTubeProvider& provider,
                                                   std::stop_token cancellation) {
    if (state_.videoCache.contains(channelName) || !channelId) return;
    const auto details = state_.channelCache.find(channelName);
    if (details == state_.channelCache.end() || !details->second.uploadsPlaylistId) return;
    const std::string playlistId = *details->second.uploadsPlaylistId;
    logger_.info("Fetching uploads list for YouTube channel: " + channelName + " (" + *channelId + ")");

    const auto cancelled = [&] {
        if (!cancellation.stop_requested()) return false;
        logger_.info("Upload fetch cancelled for channel: " + channelName);
        return true;
    };
    std::vector<YouTubeVideoDetails> videos;
    std::set<std::string> seenTokens;
    std::optional<std::string> pageToken;
    if (!cancelled()) {
        for (int pageIndex = 0;; ++pageIndex) {
            YouTubePlaylistPage page;
            try {
                pace();
                page = provider.fetchPlaylistItems(playlistId, pageToken);
            } catch (const std::exception& error) {
                logger_.warning("Failed to fetch uploads list for '" + channelName + "': " + error.what());
                state_.videoCache[channelName] = {};
                return;
            }
            for (auto& item : page.items) {
                YouTubeVideoDetails video;
                video.videoId = std::move(item.videoId);
                video.title = std::move(item.title);
                video.description = std::move(item.description);
                video.publishedAt = std::move(item.publishedAt);
                video.thumbnailUrl = std::move(item.thumbnailUrl);
                videos.push_back(std::move(video));
            }
            if (pageIndex == kMaximumUploadPages - 1) {
                if (page.nextPageToken) {
                    logger_.warning("Reached maximum page limit (20 pages, " + std::to_string(videos.size()) +
                                    " videos) for channel '" + channelName + "'; stopping pagination");
                }
                break;
            }
            if (!page.nextPageToken || cancelled()) break;
            if (!seenTokens.insert(*page.nextPageToken).second) {
                logger_.warning("Detected repeated page token for channel '" + channelName +
                                "'; breaking pagination loop");
                break;
            }
            pageToken = page.nextPageToken;
        }
    }
    logger_.info("Cached " + std::to_string(videos.size()) + " video(s) for channel: " + channelName);
    state_.videoCache[channelName] = std::move(videos);
}

std::optional<YouTubeVideoDetails> YouTubeVideoLookup::lookupVideoMetadata(
    const std::string& channelName, const std::optional<std::string>& channelId,
    const std::optional<std::string>& videoId, const std::string& localTitle,
    const std::optional<YouTubeDateParseResult>& localDate, std::stop_token cancellation) {
    const auto configurations =
        ProviderManager::providerConfigurations(ProviderType::youtube, providerManager_.providersSnapshot());
    if (configurations.empty()) return std::nullopt;
    const YouTubeProvider provider(configurations.front().apiKey, providerManager_.urlSession());
    ensureChannelVideosCached(channelName, channelId, provider, cancellation);

    std::vector<YouTubeVideoDetails> videos;
    if (auto cached = state_.videoCache.find(channelName); cached != state_.videoCache.end())
        videos = cached->second;
    if (videoId) {
        for (const auto& video : videos) {
            if (video.videoId == *videoId) return video;
        }
        try {
            pace();
            auto found = provider.fetchVideos({*videoId});
            if (!found.empty()) {
                state_.videoCache[channelName].push_back(found.front());
                return found.front();
            }
        } catch (const std::exception& error) {
            logger_.warning("Failed to fetch video details for ID " + *videoId + ": " + error.what());
        }
    }
    return bestTitleMatch(localTitle, localDate, videos);
}

}  // namespace quillmoor
