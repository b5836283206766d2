#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/MetadataRecords.h"

namespace quillmoor {

class ProviderManager;

// The episode listings of TMDB show seasons for one scan: each listing is requested at most once
// per scan (unless its request failed) and shared by every caller of the scan. The scanner clears
// the cache when a scan begins and when it ends. Used from the scan's own thread only.
class SeasonMetadataFetcher {
  public:
    SeasonMetadataFetcher(ProviderManager& providerManager, AppLogger logger = AppLogger("LibraryScanner"));

    // The season's episodes as TMDB lists them; empty when no TMDB provider is configured or the
    // request failed. Never throws. `showName` is used in the log line only.
    std::vector<EpisodeMetadata> fetchSeasonMetadata(const std::string& tmdbId, int64_t season,
                                                     const std::string& showName);

    void clear() { seasonMetadataCache_.clear(); }

    static std::string cacheKey(const std::string& tmdbId, int64_t season);
    static std::string persistentKey(const std::string& tmdbId, int64_t season);

  private:
    ProviderManager& providerManager_;
    AppLogger logger_;
    std::map<std::string, std::vector<EpisodeMetadata>> seasonMetadataCache_;
};

}  // namespace quillmoor
