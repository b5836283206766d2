#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "foundation/AppLogger.h"
#include "library/scanner/MovieRematch.h"
#include "library/scanner/ScanProcessors.h"
#include "library/scanner/ScannerTypes.h"
#include "library/scanner/ShowRematch.h"
#include "library/scanner/TextEmbedding.h"

namespace quillmoor {

class DataStore;
class ProviderManager;

// The metadata phase after a scan: movies and shows that carry a TMDB id but an older metadata
// version get their details again (keywords, a missing vote average and runtime, the trailer) and
// the current version; then records without a TMDB id are searched again, and overviews get their
// sentence embeddings. Runs on the scan's thread, one record at a time; stops between records when
// `stop` is requested, and never fails.
class MetadataBackfill : public MetadataBackfillProcessor {
  public:
    using ProgressHandler = std::function<void(const ScanProgress&)>;

    static constexpr int64_t kBatchSize = 100;
    static constexpr int64_t kRematchLimit = 100000;

    MetadataBackfill(std::shared_ptr<DataStore> dataStore, ProviderManager* providerManager,
                     MovieRematch movieRematch, ProgressHandler publishProgress,
                     TextEmbeddings::ModelFactory embeddingModel = TextEmbeddings::defaultModel,
                     AppLogger logger = AppLogger("LibraryScanner"));

    void performMetadataBackfill(std::stop_token stop) override;

    void backfillMovie(int64_t id, const std::string& tmdbId);
    void backfillShow(int64_t id, const std::string& tmdbId);
    void rematchUnmatchedMovies(std::stop_token stop = {});
    void rematchUnmatchedShows(std::stop_token stop = {});
    void computeEmbeddings(std::stop_token stop = {}) { embeddings_.computeEmbeddings(stop); }

    // Whether a TMDB or, failing that, an OMDb configuration exists.
    bool hasConfiguredMetadataProviders() const;

  private:
    // One batch loop of the backfill over the candidates `query(limit)` selects.
    template <class Query, class Backfill>
    void backfillStale(const char* kind, Query query, Backfill backfill, std::stop_token stop);

    std::shared_ptr<DataStore> dataStore_;
    ProviderManager* providerManager_;
    MovieRematch movieRematch_;
    ShowRematch showRematch_;
    TextEmbeddings embeddings_;
    ProgressHandler publishProgress_;
    AppLogger logger_;
};

}  // namespace quillmoor
