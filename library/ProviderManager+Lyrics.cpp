// Lyrics requests answered from the metadata cache or from LRCLIB.

#include "foundation/Text.h"
#include "library/ProviderManager.h"

namespace quillmoor {

std::string ProviderManager::lyricsKey(const std::string& title, const std::string& artistName,
                                       const std::optional<std::string>& albumName) {
    return "lyrics-" + text::lowercase(artistName) + "-" + text::lowercase(title) + "-" +
           (albumName ? text::lowercase(*albumName) : std::string());
}

std::optional<LyricsResult> ProviderManager::searchLyricsHybrid(const std::string& title,
                                                                const std::string& artistName,
                                                                const std::optional<std::string>& albumName,
                                                                std::optional<double> durationSeconds) {
    const std::string key = lyricsKey(title, artistName, albumName);
    const std::string song = "'" + title + "' by '" + artistName + "'";
    if (auto cached = metadataCache_->get<LyricsResult>(key)) {
        logger_.debug("[LYRICS] Cache hit for lyrics search: " + song);
        return cached;
    }
    if (providerConfigurations(ProviderType::lrclib, providersSnapshot()).empty()) {
        logger_.debug("[LYRICS] No LRCLib provider configured");
        return std::nullopt;
    }
    const LRCLibProvider lrclib(urlSession_);
    // One token covers the exact lookup and the search that may follow it.
    if (auto limiter = rateLimiter(ProviderType::lrclib)) limiter->acquire();
    try {
        auto result = lrclib.searchExact(title, artistName, albumName, durationSeconds);
        if (!result) result = lrclib.searchFallback(title, artistName);
        if (!result) {
            logger_.debug("[LYRICS] No lyrics found for " + song);
            return std::nullopt;
        }
        metadataCache_->set(key, *result);
        logger_.info("[LYRICS] Cached lyrics for " + song +
                     " (synced: " + (result->syncedLyrics ? "true" : "false") + ")");
        return result;
    } catch (const std::exception& error) {
        logger_.warning("[LYRICS] Lyrics search failed for " + song + ": " + error.what());
        throw;
    }
}

}  // namespace quillmoor
