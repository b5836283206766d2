#include "library/scanner/SeasonMetadataFetcher.h"

#include "library/ProviderManager.h"
#include "library/TMDBProvider.h"

namespace quillmoor {

SeasonMetadataFetcher::SeasonMetadataFetcher(ProviderManager& providerManager, AppLogger logger)
    : providerManager_(providerManager), logger_(std::move(logger)) {}

std::string SeasonMetadataFetcher::cacheKey(const std::string& tmdbId, int64_t season) {
    return tmdbId + "-S" + std::to_string(season);
}

std::string SeasonMetadataFetcher::persistentKey(const std::string& tmdbId, int64_t season) {
    return "season-episodes-" + tmdbId + "-" + std::to_string(season);
}

std::vector<EpisodeMetadata> SeasonMetadataFetcher::fetchSeasonMetadata(const std::string& tmdbId,
                                                                        int64_t season,
                                                                        const std::string& showName) {
    const std::string key = cacheKey(tmdbId, season);
    if (auto cached = seasonMetadataCache_.find(key); cached != seasonMetadataCache_.end())
        return cached->second;

    const auto configurations =
        ProviderManager::providerConfigurations(ProviderType::tmdb, providerManager_.providersSnapshot());
    if (configurations.empty()) return {};
    const TMDBProvider tmdb(configurations.front().apiKey, providerManager_.urlSession());

    std::vector<EpisodeMetadata> episodes;
    try {
        // Paced like every other TMDB request of the server.
        if (auto limiter = providerManager_.rateLimiter(ProviderType::tmdb)) limiter->acquire();
        episodes = tmdb.getSeasonEpisodes(tmdbId, season);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to fetch season details from TMDB: ") + error.what());
        return {};
    }
    seasonMetadataCache_[key] = episodes;
    logger_.debug("Fetched season " + std::to_string(season) + " details for show: " + showName);
    try {
        providerManager_.metadataCache().set(persistentKey(tmdbId, season), episodes);
    } catch (const std::exception&) {
        // The metadata cache logs its own failures; the listing is still good.
    }
    return episodes;
}

}  // namespace quillmoor
