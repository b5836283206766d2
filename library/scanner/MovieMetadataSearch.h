#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/MetadataRecords.h"

namespace quillmoor {

class ProviderManager;

// Turns what a movie file's path says (candidate titles, a year, an IMDb id) into the merged
// provider details of one movie. Provider selection, rate limits and caching stay with the
// provider manager; this decides the order of the attempts. Never fails: whatever cannot be found
// or fetched is "no match". Holds no state of its own, so calls from several threads are independent.
class MovieMetadataSearch {
  public:
    // Without a provider manager every search answers no match.
    explicit MovieMetadataSearch(ProviderManager* providerManager,
                                 AppLogger logger = AppLogger("LibraryScanner"))
        : providerManager_(providerManager), logger_(std::move(logger)) {}

    std::optional<MovieMetadata> searchMovieMetadata(const std::vector<std::string>& titles,
                                                     std::optional<int64_t> year,
                                                     const std::optional<std::string>& imdbId) const;

  private:
    ProviderManager* providerManager_;
    AppLogger logger_;
};

}  // namespace quillmoor
