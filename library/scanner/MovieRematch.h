#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/AppLogger.h"
#include "library/scanner/DirectoryParser.h"
#include "library/scanner/MovieMetadataSearch.h"
#include "store/FileRecords.h"

namespace quillmoor {

class DataStore;
class ProbePathResolver;

// Searches the providers again for a movie record that none confirmed: re-reads its title and
// year from its first file, then fills the record from the match, folds it into the record that
// already carries the matched TMDB id, or marks it with the current metadata version so later
// phases leave it alone (only when providers are configured). Never throws.
class MovieRematch {
  public:
    // `pathResolver` finds a stored file's location root; without it (or for a remote file) the
    // name is read from the stored path alone and no sidecar file is read.
    MovieRematch(std::shared_ptr<DataStore> dataStore, MovieMetadataSearch search,
                 std::shared_ptr<ProbePathResolver> pathResolver,
                 AppLogger logger = AppLogger("LibraryScanner"));

    // The text shown as the current item of the rematch progress: the parsed title, or "Unknown".
    std::string rematchMovie(int64_t id, bool shouldMarkUnmatchedCurrent);

    // The movie name of a stored file, read as the scan reads it: against its location root for a
    // file on this server's disk, else from "/" + the stored path without sidecars.
    ParsedMovieName parseStoredFile(const MediaFile& file) const;

  private:
    std::shared_ptr<DataStore> dataStore_;
    MovieMetadataSearch search_;
    std::shared_ptr<ProbePathResolver> pathResolver_;
    AppLogger logger_;
};

}  // namespace quillmoor
