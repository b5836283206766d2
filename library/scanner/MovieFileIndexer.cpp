#include "library/scanner/MovieFileIndexer.h"

#include "library/scanner/FailureAbsorbing.h"
#include "library/scanner/MovieRecords.h"
#include "store/DataStore.h"

namespace quillmoor {

MovieFileIndexer::MovieFileIndexer(std::shared_ptr<DataStore> dataStore, MovieMetadataSearch search,
                                   AppLogger logger)
    : dataStore_(std::move(dataStore)), search_(std::move(search)), logger_(std::move(logger)) {}

void MovieFileIndexer::processMovieFile(const std::string& /*fileURL*/,
                                        const std::vector<std::string>& titles, std::optional<int> year,
                                        const std::optional<std::string>& imdbId,
                                        const MediaFile& existingMediaFile) {
    if (titles.empty()) return;  // the parser always gives one; nothing to name a record after otherwise
    auto& store = *dataStore_;
    const std::string& primaryTitle = titles.front();
    const std::optional<int64_t> parsedYear = year ? std::optional<int64_t>(*year) : std::nullopt;
    logger_.info("Processing movie: " + primaryTitle + " (" +
                 (year ? std::to_string(*year) : std::string("unknown year")) + ")");

    // A movie of the same title and year is already catalogued: the file joins it as it is.
    const auto existing =
        nothingOnFailure([&] { return store.findMovieByExactTitleAndYear(primaryTitle, parsedYear); });
    if (existing) {
        if (existing->id && existingMediaFile.id) {
            ignoringFailure([&] { store.linkMovieToFile(*existing->id, *existingMediaFile.id); });
            logger_.info("Linked file to movie: " + primaryTitle);
        }
        return;
    }

    const auto details = search_.searchMovieMetadata(titles, parsedYear, imdbId);
    linkFileToMovieRecord(store, logger_, details, primaryTitle, parsedYear, existingMediaFile, primaryTitle);
}

}  // namespace quillmoor
