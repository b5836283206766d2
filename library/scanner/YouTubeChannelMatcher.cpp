#include "library/scanner/YouTubeChannelMatcher.h"

#include <cstdio>

#include "foundation/DescriptionCleaning.h"
#include "library/ProviderManager.h"
#include "library/scanner/CatalogueIndexing.h"
#include "library/scanner/TVEpisodeIndexer.h"
#include "library/scanner/TitleMatching.h"
#include "library/scanner/YTDLPMetadataParser.h"

namespace quillmoor {

YouTubeChannelMatcher::YouTubeChannelMatcher(DataStore& dataStore, ProviderManager& providerManager,
                                             YouTubeScanState& state, AppLogger logger)
    : dataStore_(dataStore), providerManager_(providerManager), state_(state), logger_(std::move(logger)) {}

std::optional<YouTubeChannelDetails> YouTubeChannelMatcher::channelDetailsFromAPI(
    const std::string& channelName) {
    const auto configurations =
        ProviderManager::providerConfigurations(ProviderType::youtube, providerManager_.providersSnapshot());
    if (configurations.empty()) return std::nullopt;
    const auto limiter = providerManager_.rateLimiter(ProviderType::youtube);
    const auto pace = [&] {
        if (limiter) limiter->acquire();
    };
    const YouTubeProvider provider(configurations.front().apiKey, providerManager_.urlSession());
    const auto searchFailed = [&](const std::exception& error) {
        logger_.warning("YouTube channel search failed for '" + channelName + "': " + error.what());
    };

    std::vector<YouTubeChannelSearchResult> results;
    try {
        pace();
        results = provider.searchChannels(channelName, 10);
    } catch (const std::exception& error) {
        searchFailed(error);
        return std::nullopt;
    }
    if (results.empty()) return std::nullopt;

    // Only the first result counts.
    const auto& first = results.front();
    const double similarity =
        titleWordSimilarity(normalizeTitleForMatching(channelName), normalizeTitleForMatching(first.title));
    if (similarity < kMinimumChannelSimilarity) {
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%.2f", similarity);
        logger_.info("YouTube channel search result '" + first.title + "' has low similarity (" + formatted +
                     ") to query '" + channelName + "'; skipping");
        return std::nullopt;
    }
    try {
        pace();
        auto details = provider.fetchChannel(first.channelId);
        state_.channelCache[channelName] = details;
        return details;
    } catch (const std::exception& error) {
        searchFailed(error);
        return std::nullopt;
    }
}

std::optional<Show> YouTubeChannelMatcher::findOrCreateYouTubeShow(
    const std::string& channelName, const std::filesystem::path& channelRootURL) {
    if (state_.failedChannels.contains(channelName)) return std::nullopt;
    if (auto show = orNothing([&] { return dataStore_.findShowByExactTitle(channelName); })) return show;

    std::optional<YouTubeChannelDetails> details;
    std::vector<std::string> channelTags;
    if (auto cached = state_.channelCache.find(channelName); cached != state_.channelCache.end()) {
        details = cached->second;
    } else if (auto sidecar = YTDLPMetadataParser::channelInfoJSONURL(channelRootURL)) {
        if (auto local = YTDLPMetadataParser::parseChannelMetadata(*sidecar)) {
            details = local->details;
            channelTags = local->tags;
            state_.channelCache[channelName] = local->details;
            logger_.info("Loaded local yt-dlp channel metadata for '" + channelName +
                         "' (id=" + local->details.channelId + ")");
        }
    }
    if (!details) details = channelDetailsFromAPI(channelName);

    if (details) {
        if (auto show = orNothing([&] { return dataStore_.findShowByYoutubeId(details->channelId); })) {
            if (show->manuallyMatched) {
                logger_.info("Reusing manually matched YouTube show: " + show->title +
                             " (id=" + std::to_string(show->id.value_or(0)) + ")");
            }
            return show;
        }
    }

    Show show;
    show.title = details ? details->title : channelName;
    if (details) {
        show.posterUrl = details->thumbnailUrl;
        show.overview = cleanDescription(details->description);
        show.metadataVersion = TVEpisodeIndexer::kShowMetadataVersion;
        show.youtubeId = details->channelId;
    }
    show.createdAt = show.updatedAt = catalogueTimestampNow();
    Show created;
    try {
        created = dataStore_.createShow(show);
    } catch (const std::exception&) {
        logger_.error("Failed to create show record for YouTube channel: " + channelName);
        state_.failedChannels.insert(channelName);
        return std::nullopt;
    }
    if (created.id && !channelTags.empty()) linkYouTubeTagsToShow(*created.id, channelName, {}, channelTags);
    return created;
}

void YouTubeChannelMatcher::linkYouTubeTagsToShow(int64_t showId, const std::string& channelName,
                                                  const std::vector<std::string>& categories,
                                                  const std::vector<std::string>& tags) {
    if (!state_.channelsWithTagsPopulated.insert(channelName).second) return;
    if (!categories.empty()) {
        ignoringFailure([&] { dataStore_.linkGenresToShow(showId, categories); });
        logger_.info("Linked " + std::to_string(categories.size()) + " genre(s) to YouTube show '" +
                     channelName + "'");
    }
    if (!tags.empty()) {
        std::vector<KeywordLinkInput> keywords;
        for (const auto& tag : tags) keywords.push_back({tag, std::nullopt});
        ignoringFailure([&] { dataStore_.linkKeywordsToShow(showId, keywords); });
        logger_.info("Linked " + std::to_string(tags.size()) + " keyword(s) to YouTube show '" + channelName +
                     "'");
    }
}

}  // namespace quillmoor
