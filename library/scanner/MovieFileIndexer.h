#pragma once

#include <memory>

#include "foundation/AppLogger.h"
#include "library/scanner/MovieMetadataSearch.h"
#include "library/scanner/ScanProcessors.h"

namespace quillmoor {

class DataStore;

// Indexes a video file taken for a movie: joins a catalogue movie of the same title and year when
// one exists (no provider request), else searches the providers and reuses the record with the
// matched provider id or creates one, and links the file. Runs inside the scan task; never throws.
class MovieFileIndexer : public MovieFileProcessor {
  public:
    MovieFileIndexer(std::shared_ptr<DataStore> dataStore, MovieMetadataSearch search,
                     AppLogger logger = AppLogger("LibraryScanner"));

    void processMovieFile(const std::string& fileURL, const std::vector<std::string>& titles,
                          std::optional<int> year, const std::optional<std::string>& imdbId,
                          const MediaFile& existingMediaFile) override;

  private:
    std::shared_ptr<DataStore> dataStore_;
    MovieMetadataSearch search_;
    AppLogger logger_;
};

}  // namespace quillmoor
