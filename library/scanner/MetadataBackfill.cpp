#include "library/scanner/MetadataBackfill.h"

#include <set>

#include "library/ProviderManager.h"
#include "library/scanner/FailureAbsorbing.h"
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

namespace {

// One record's backfill: the details again (a cached answer will do), their keywords, then the
// record re-read, completed by `fill` and raised to the current version. Any failure leaves the
// record at its version, to be tried again in a later phase.
template <class Fetch, class LinkKeywords, class Read, class Mark, class Fill, class Write>
void backfillRecord(const AppLogger& logger, const std::string& kind, int64_t id, const std::string& tmdbId,
                    Fetch fetch, LinkKeywords linkKeywords, Read read, Mark mark, Fill fill, Write write) {
    try {
        const auto details = fetch();
        if (!details) {
            logger.warning("Backfill: no metadata returned for " + kind + " tmdbId=" + tmdbId);
            return;
        }
        if (!details->keywords.empty()) {
            linkKeywords(keywordLinks(details->keywords));
            logger.info("Backfill: linked " + std::to_string(details->keywords.size()) + " keyword(s) to " +
                        kind + " id=" + std::to_string(id));
        }
        const auto record = nothingOnFailure(read);
        if (!record) return mark();
        auto updated = *record;
        fill(updated, *details);
        updated.metadataVersion = kCurrentMetadataVersion;
        updated.updatedAt = nowSeconds();
        write(updated);
    } catch (const std::exception& error) {
        logger.warning("Backfill failed for " + kind + " id=" + std::to_string(id) + " tmdbId=" + tmdbId +
                       ": " + error.what());
    }
}

}  // namespace

void MetadataBackfill::backfillMovie(int64_t id, const std::string& tmdbId) {
    auto& store = *dataStore_;
    backfillRecord(
        logger_, "movie", id, tmdbId,
        [&]() -> std::optional<MovieMetadata> {
            if (!providerManager_) return std::nullopt;
            return providerManager_->getMovieDetailsHybrid(tmdbId, std::nullopt, false);
        },
        [&](const auto& keywords) { store.linkKeywordsToMovie(id, keywords); },
        [&] { return store.getMovie(id); },
        [&] { store.updateMovieMetadataVersion(id, kCurrentMetadataVersion); },
        [](Movie& movie, const MovieMetadata& details) {
            if (!movie.voteAverage) movie.voteAverage = details.voteAverage;
            if (!movie.runtimeMinutes) movie.runtimeMinutes = details.runtimeMinutes;
            if (details.trailerYoutubeID) movie.trailerYoutubeID = details.trailerYoutubeID;
        },
        [&](const Movie& movie) { store.updateMovie(movie); });
}

void MetadataBackfill::backfillShow(int64_t id, const std::string& tmdbId) {
    auto& store = *dataStore_;
    backfillRecord(
        logger_, "show", id, tmdbId,
        [&]() -> std::optional<ShowMetadata> {
            if (!providerManager_) return std::nullopt;
            return providerManager_->getShowDetailsHybrid(tmdbId, std::nullopt, false);
        },
        [&](const auto& keywords) { store.linkKeywordsToShow(id, keywords); },
        [&] { return store.getShow(id); },
        [&] { store.updateShowMetadataVersion(id, kCurrentMetadataVersion); },
        [](Show& show, const ShowMetadata& details) {
            if (!show.voteAverage) show.voteAverage = details.voteAverage;
        },
        [&](const Show& show) { store.updateShow(show); });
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
