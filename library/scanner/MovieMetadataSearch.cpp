#include "library/scanner/MovieMetadataSearch.h"

#include <algorithm>

#include "library/ProviderManager.h"
#include "library/scanner/FailureAbsorbing.h"

namespace quillmoor {

std::optional<MovieMetadata> MovieMetadataSearch::searchMovieMetadata(
    const std::vector<std::string>& titles, std::optional<int64_t> year,
    const std::optional<std::string>& imdbId) const {
    if (!providerManager_) return std::nullopt;
    auto& providers = *providerManager_;
    std::vector<std::string> candidates = titles;
    std::optional<int64_t> searchYear = year;

    // An IMDb id names the movie exactly: its canonical title is tried first, and its year fills a
    // year the path did not give.
    if (imdbId) {
        logger_.info("Found IMDB ID " + *imdbId + ", resolving canonical title from OMDB");
        auto resolved =
            nothingOnFailure([&] { return providers.getMovieDetailsHybrid(std::nullopt, *imdbId, false); });
        if (resolved) {
            const auto& title = resolved->title;
            if (!title.empty() &&
                std::find(candidates.begin(), candidates.end(), title) == candidates.end()) {
                candidates.insert(candidates.begin(), title);
                logger_.info("IMDB ID " + *imdbId + " resolved to '" + title + "' (" +
                             (resolved->year ? std::to_string(*resolved->year) : std::string("no year")) +
                             ")");
            }
            if (!searchYear) searchYear = resolved->year;
        }
    }

    for (const auto& title : candidates) {
        auto found = nothingOnFailure([&] { return providers.searchMovieHybrid(title, searchYear); });
        if (!found) continue;
        if (!found->tmdbId && !found->omdbId) return found;
        // The first title that selects a movie decides, whatever its details fetch answers.
        return nothingOnFailure(
            [&] { return providers.getMovieDetailsHybrid(found->tmdbId, found->omdbId, false); });
    }
    return std::nullopt;
}

}  // namespace quillmoor
