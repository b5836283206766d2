#include "library/scanner/MetadataBackfill.h"

#include <set>

#include "library/ProviderManager.h"
#include "library/scanner/MovieRecords.h"
#include "store/DataStore.h"
#include "store/StoreArea.h"

namespace quillmoor {

MetadataBackfill::MetadataBackfill(std::shared_ptr<DataStore> dataStore, ProviderManager* providerManager,
                                   MovieRematch movieRematch, ProgressHandler publishProgress,
                                   TextEmbeddings::ModelFactory embeddingModel, AppLogger logger)
    : dataStore_(std::move(dataStore)),
      providerManager_(providerManager),
      movieRematch_(std::move(movieRematch)),
      showRematch_(dataStore_, providerManager, logger),
      embeddings_(*dataStore_, std::move(embeddingModel), logger),
      publishProgress_(std::move(publishProgress)),
      logger_(std::move(logger)) {}

bool MetadataBackfill::hasConfiguredMetadataProviders() const {
    if (!providerManager_) return false;
    if (!ProviderManager::providerConfigurations(ProviderType::tmdb, providerManager_->providersSnapshot())
             .empty())
        return true;
    return !ProviderManager::providerConfigurations(ProviderType::omdb, providerManager_->providersSnapshot())
                .empty();
}

template <class Query, class Backfill>
void MetadataBackfill::backfillStale(const char* kind, Query query, Backfill backfill, std::stop_token stop) {
    // Candidates that stay stale (nothing returned, a failure) would come back in every batch: the
    // phase remembers the ones it tried and asks for that many more, so each batch brings up to a
    // full batch of untried ones; a batch with none ends the loop.
    std::set<int64_t> tried;
    while (!stop.stop_requested()) {
        std::vector<std::pair<int64_t, std::string>> selected;
        try {
            selected = query(kBatchSize + static_cast<int64_t>(tried.size()));
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to query ") + kind + "s for backfill: " + error.what());
            return;
        }
        std::vector<std::pair<int64_t, std::string>> batch;
        for (auto& candidate : selected) {
            if (tried.count(candidate.first) || static_cast<int64_t>(batch.size()) >= kBatchSize) continue;
            batch.push_back(std::move(candidate));
        }
        if (batch.empty()) return;
        logger_.info("Found " + std::to_string(batch.size()) + " " + kind + "(s) needing metadata backfill");
        for (const auto& [id, tmdbId] : batch) {
            if (stop.stop_requested()) return;
            tried.insert(id);
            backfill(id, tmdbId);
        }
    }
}

void MetadataBackfill::performMetadataBackfill(std::stop_token stop) {
    auto& store = *dataStore_;
    logger_.info("Starting metadata backfill phase...");
    backfillStale(
        "movie",
        [&](int64_t limit) { return store.getMoviesNeedingMetadataRefresh(kCurrentMetadataVersion, limit); },
        [&](int64_t id, const std::string& tmdbId) { backfillMovie(id, tmdbId); }, stop);
    if (!stop.stop_requested()) {
        backfillStale(
            "show",
            [&](int64_t limit) {
                return store.getShowsNeedingMetadataRefresh(kCurrentMetadataVersion, limit);
            },
            [&](int64_t id, const std::string& tmdbId) { backfillShow(id, tmdbId); }, stop);
    }
    rematchUnmatchedMovies(stop);
    rematchUnmatchedShows(stop);
    computeEmbeddings(stop);
    logger_.info("Metadata backfill phase complete");
}

void MetadataBackfill::backfillMovie(int64_t id, const std::string& tmdbId) {
    auto& store = *dataStore_;
    try {
        std::optional<MovieMetadata> details;
        if (providerManager_) details = providerManager_->getMovieDetailsHybrid(tmdbId, std::nullopt, false);
        if (!details) {
            logger_.warning("Backfill: no metadata returned for movie tmdbId=" + tmdbId);
            return;
        }
        if (!details->keywords.empty()) {
            store.linkKeywordsToMovie(id, keywordLinks(details->keywords));
            logger_.info("Backfill: linked " + std::to_string(details->keywords.size()) +
                         " keyword(s) to movie id=" + std::to_string(id));
        }
        std::optional<Movie> record;
        try {
            record = store.getMovie(id);
        } catch (const std::exception&) {
            record.reset();
        }
        if (!record) {
            store.updateMovieMetadataVersion(id, kCurrentMetadataVersion);
            return;
        }
        Movie updated = *record;
        if (!updated.voteAverage) updated.voteAverage = details->voteAverage;
        if (!updated.runtimeMinutes) updated.runtimeMinutes = details->runtimeMinutes;
        if (details->trailerYoutubeID) updated.trailerYoutubeID = details->trailerYoutubeID;
        updated.metadataVersion = kCurrentMetadataVersion;
        updated.updatedAt = nowSeconds();
        store.updateMovie(updated);
    } catch (const std::exception& error) {
        logger_.warning("Backfill failed for movie id=" + std::to_string(id) + " tmdbId=" + tmdbId + ": " +
                        error.what());
    }
}

void MetadataBackfill::backfillShow(int64_t id, const std::string& tmdbId) {
    auto& store = *dataStore_;
    try {
        std::optional<ShowMetadata> details;
        if (providerManager_) details = providerManager_->getShowDetailsHybrid(tmdbId, std::nullopt, false);
        if (!details) {
            logger_.warning("Backfill: no metadata returned for show tmdbId=" + tmdbId);
            return;
        }
        if (!details->keywords.empty()) {
            store.linkKeywordsToShow(id, keywordLinks(details->keywords));
            logger_.info("Backfill: linked " + std::to_string(details->keywords.size()) +
                         " keyword(s) to show id=" + std::to_string(id));
        }
        std::optional<Show> record;
        try {
            record = store.getShow(id);
        } catch (const std::exception&) {
            record.reset();
        }
        if (!record) {
            store.updateShowMetadataVersion(id, kCurrentMetadataVersion);
            return;
        }
        Show updated = *record;
        if (!updated.voteAverage) updated.voteAverage = details->voteAverage;
        updated.metadataVersion = kCurrentMetadataVersion;
        updated.updatedAt = nowSeconds();
        store.updateShow(updated);
    } catch (const std::exception& error) {
        logger_.warning("Backfill failed for show id=" + std::to_string(id) + " tmdbId=" + tmdbId + ": " +
                        error.what());
    }
}

void MetadataBackfill::rematchUnmatchedMovies(std::stop_token stop) {
    const bool providersConfigured = hasConfiguredMetadataProviders();
    std::vector<int64_t> ids;
    try {
        ids = dataStore_->getUnmatchedMoviesForRematch(kCurrentMetadataVersion, kRematchLimit);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to query unmatched movies for rematch: ") + error.what());
        return;
    }
    if (ids.empty()) return;
    const auto total = static_cast<int64_t>(ids.size());
    logger_.info("Found " + std::to_string(total) + " unmatched movie(s) to re-match");
    for (int64_t index = 0; index < total; ++index) {
        if (stop.stop_requested()) return;
        std::string current = movieRematch_.rematchMovie(ids[index], providersConfigured);
        if (publishProgress_) {
            publishProgress_(
                ScanProgress{std::move(current), index + 1, total, false, "Updating Movie Metadata..."});
        }
    }
}

void MetadataBackfill::rematchUnmatchedShows(std::stop_token stop) {
    const bool providersConfigured = hasConfiguredMetadataProviders();
    std::vector<std::pair<int64_t, std::string>> shows;
    try {
        shows = dataStore_->getUnmatchedShowsForRematch(kCurrentMetadataVersion, kRematchLimit);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to query unmatched shows for rematch: ") + error.what());
        return;
    }
    if (shows.empty()) return;
    const auto total = static_cast<int64_t>(shows.size());
    logger_.info("Found " + std::to_string(total) + " unmatched show(s) to re-match");
    for (int64_t index = 0; index < total; ++index) {
        if (stop.stop_requested()) return;
        const auto& [id, title] = shows[index];
        showRematch_.rematchShow(id, title, providersConfigured);
        if (publishProgress_) {
            publishProgress_(ScanProgress{title, index + 1, total, false, "Updating Show Metadata..."});
        }
    }
}

}  // namespace quillmoor
