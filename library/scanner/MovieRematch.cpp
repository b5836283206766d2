#include "library/scanner/MovieRematch.h"

#include "library/scanner/FailureAbsorbing.h"
#include "library/scanner/MovieRecords.h"
#include "media/ProbePathResolver.h"
#include "store/DataStore.h"
#include "store/StoreArea.h"

namespace quillmoor {

namespace {

const std::string kUnknown = "Unknown";

// A store failure that ends the rematch in its failure path.
struct RematchFailure {
    std::string description;
};

template <class Call>
auto orFailure(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& error) {
        throw RematchFailure{error.what()};
    }
}

}  // namespace

MovieRematch::MovieRematch(std::shared_ptr<DataStore> dataStore, MovieMetadataSearch search,
                           std::shared_ptr<ProbePathResolver> pathResolver, AppLogger logger)
    : dataStore_(std::move(dataStore)),
      search_(std::move(search)),
      pathResolver_(std::move(pathResolver)),
      logger_(std::move(logger)) {}

ParsedMovieName MovieRematch::parseStoredFile(const MediaFile& file) const {
    std::string relative = file.path;
    while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
    std::optional<std::string> absolute;
    if (pathResolver_) {
        try {
            if (auto virtualPath = pathResolver_->constructVirtualPath(file.locationId, file.path)) {
                absolute = pathResolver_->virtualToAbsolute(*virtualPath);
            }
        } catch (const std::exception&) {
            absolute.reset();
        }
    }
    // A file on this server's disk: its absolute path ends with the stored path below the root.
    const std::string suffix = "/" + relative;
    if (absolute && !absolute->empty() && absolute->front() == '/' && absolute->size() >= suffix.size() &&
        absolute->compare(absolute->size() - suffix.size(), suffix.size(), suffix) == 0) {
        std::string root = absolute->substr(0, absolute->size() - suffix.size());
        if (root.empty()) root = "/";
        return DirectoryParser::parseMovieInfo(*absolute, MovieInfoScope{root, true});
    }
    return DirectoryParser::parseMovieInfo(suffix, MovieInfoScope{"/", false});
}

std::string MovieRematch::rematchMovie(int64_t id, bool shouldMarkUnmatchedCurrent) {
    auto& store = *dataStore_;
    const std::string idText = std::to_string(id);
    auto mark = [&] { orFailure([&] { store.updateMovieMetadataVersion(id, kCurrentMetadataVersion); }); };
    try {
        auto files = orFailure([&] { return store.getFilesForMovie(id); });
        if (files.empty()) {
            if (shouldMarkUnmatchedCurrent) {
                logger_.warning("Rematch: no file found for movie id=" + idText +
                                ", bumping version to skip");
                mark();
            } else {
                logger_.warning("Rematch: no file found for movie id=" + idText +
                                ", leaving version stale until providers are configured");
            }
            return kUnknown;
        }

        const ParsedMovieName parsed = parseStoredFile(files.front());
        const std::string parsedTitle = parsed.titles.empty() ? std::string() : parsed.titles.front();
        const std::optional<int64_t> year = parsed.year ? std::optional<int64_t>(*parsed.year) : std::nullopt;
        logger_.info("Rematch: movie id=" + idText + " re-parsed as '" + parsedTitle + "' (" +
                     (year ? std::to_string(*year) : std::string("no year")) + ")");

        auto noMatch = [&] {
            if (shouldMarkUnmatchedCurrent) {
                logger_.info("Rematch: no match found for movie id=" + idText + " '" + parsedTitle +
                             "', bumping version");
                mark();
            } else {
                logger_.info("Rematch: no providers configured for movie id=" + idText + " '" + parsedTitle +
                             "', leaving version stale");
            }
            return parsedTitle;
        };

        const auto match = search_.searchMovieMetadata(parsed.titles, year, parsed.imdbId);
        if (!match) return noMatch();

        if (match->tmdbId) {
            const auto existing = nothingOnFailure([&] { return store.findMovieByTmdbId(*match->tmdbId); });
            if (existing && existing->id && *existing->id != id) {
                const int64_t existingId = *existing->id;
                auto moving = orFailure([&] { return store.getFilesForMovie(id); });
                bool everyLinkMoved = true;
                for (const auto& file : moving) {
                    if (!file.id) continue;
                    try {
                        store.linkMovieToFile(existingId, *file.id);
                    } catch (const std::exception&) {
                        everyLinkMoved = false;
                    }
                }
                // A file whose link did not move would lose its movie with the record: the record
                // stays (still unmatched), and the next metadata phase consolidates it again.
                if (!everyLinkMoved) {
                    logger_.warning("Rematch: kept movie id=" + idText +
                                    " because not every file could be linked to "
                                    "existing movie id=" +
                                    std::to_string(existingId));
                    return parsedTitle;
                }
                ignoringFailure([&] { store.deleteMovie(id); });
                logger_.info("Rematch: consolidated movie id=" + idText + " into existing movie id=" +
                             std::to_string(existingId) + " '" + existing->title + "'");
                return parsedTitle;
            }
        }

        const auto record = nothingOnFailure([&] { return store.getMovie(id); });
        if (!record) return noMatch();

        Movie updated = *record;
        if (!match->title.empty()) updated.title = match->title;
        if (match->year) updated.year = match->year;
        updated.tmdbId = match->tmdbId;
        updated.omdbId = match->omdbId;
        if (match->posterUrl) updated.posterUrl = match->posterUrl;
        if (match->backdropUrl) updated.backdropUrl = match->backdropUrl;
        if (match->rottenTomatoesScore) updated.rottenTomatoesScore = match->rottenTomatoesScore;
        if (match->rating) updated.rating = match->rating;
        if (match->overview) updated.overview = match->overview;
        if (match->voteAverage) updated.voteAverage = match->voteAverage;
        if (match->runtimeMinutes) updated.runtimeMinutes = match->runtimeMinutes;
        updated.trailerYoutubeID = match->trailerYoutubeID;
        updated.metadataVersion = kCurrentMetadataVersion;
        updated.updatedAt = nowSeconds();
        orFailure([&] { store.updateMovie(updated); });

        linkDetailLists(
            *match, [&](const auto& genres) { store.linkGenresToMovie(id, genres); },
            [&](const auto& cast) { store.linkPeopleToMovie(id, cast, "cast"); },
            [&](const auto& keywords) { store.linkKeywordsToMovie(id, keywords); });
        logger_.info("Rematch: successfully matched movie id=" + idText + " \u2192 '" +
                     (match->title.empty() ? parsedTitle : match->title) + "'");
        return parsedTitle;
    } catch (const RematchFailure& failure) {
        logger_.warning("Rematch failed for movie id=" + idText + ": " + failure.description);
        if (shouldMarkUnmatchedCurrent) {
            ignoringFailure([&] { store.updateMovieMetadataVersion(id, kCurrentMetadataVersion); });
        }
        return kUnknown;
    }
}

}  // namespace quillmoor
