#include "library/scanner/MovieRecords.h"

#include "library/scanner/FailureAbsorbing.h"
#include "store/DataStore.h"
#include "store/StoreArea.h"

namespace quillmoor {

namespace {

Movie newMovieRecord(const std::optional<MovieMetadata>& details, const std::string& fallbackTitle,
                     std::optional<int64_t> fallbackYear, MovieRecordSource source) {
    Movie movie;
    const double now = nowSeconds();
    movie.createdAt = now;
    movie.updatedAt = now;
    movie.manuallyMatched = false;
    if (!details) {
        movie.title = fallbackTitle;
        movie.year = fallbackYear;
        movie.metadataVersion = 0;
        return movie;
    }
    movie.title = details->title;
    movie.year = details->year ? details->year : fallbackYear;
    movie.tmdbId = details->tmdbId;
    movie.omdbId = details->omdbId;
    movie.posterUrl = details->posterUrl;
    movie.backdropUrl = details->backdropUrl;
    movie.rottenTomatoesScore = details->rottenTomatoesScore;
    movie.rating = details->rating;
    movie.overview = details->overview;
    movie.voteAverage = details->voteAverage;
    movie.runtimeMinutes = details->runtimeMinutes;
    movie.metadataVersion = kCurrentMetadataVersion;
    if (source == MovieRecordSource::file) movie.trailerYoutubeID = details->trailerYoutubeID;
    return movie;
}

}  // namespace

std::vector<KeywordLinkInput> keywordLinks(const std::vector<KeywordInfo>& keywords) {
    std::vector<KeywordLinkInput> links;
    links.reserve(keywords.size());
    for (const auto& keyword : keywords) links.push_back(KeywordLinkInput{keyword.name, keyword.tmdbId});
    return links;
}

void linkFileToMovieRecord(DataStore& store, const AppLogger& logger,
                           const std::optional<MovieMetadata>& details, const std::string& fallbackTitle,
                           std::optional<int64_t> fallbackYear, const MediaFile& file,
                           const std::string& label, MovieRecordSource source) {
    const bool disc = source == MovieRecordSource::blurayDisc;
    const std::string movieNoun = disc ? "BDMV movie: " : "movie: ";
    std::optional<Movie> movie;
    if (details && details->tmdbId) {
        movie = nothingOnFailure([&] { return store.findMovieByTmdbId(*details->tmdbId); });
        if (movie && movie->manuallyMatched) {
            logger.info("Reusing manually matched movie record: " + movie->title +
                        " (id=" + (movie->id ? std::to_string(*movie->id) : std::string()) + ")");
        }
    }
    if (!movie && details && details->omdbId) {
        movie = nothingOnFailure([&] { return store.findMovieByOmdbId(*details->omdbId); });
    }

    if (!movie) {
        try {
            movie = store.createMovie(newMovieRecord(details, fallbackTitle, fallbackYear, source));
        } catch (const std::exception&) {
            logger.error(std::string(disc ? "Failed to create movie record for BDMV: "
                                          : "Failed to create movie record for: ") +
                         label);
            return;
        }
        if (movie->id && details) {
            const int64_t id = *movie->id;
            linkDetailLists(
                *details, [&](const auto& genres) { store.linkGenresToMovie(id, genres); },
                [&](const auto& cast) { store.linkPeopleToMovie(id, cast, "cast"); },
                [&](const auto& keywords) { store.linkKeywordsToMovie(id, keywords); },
                [&](size_t count, const char* kind) {
                    logger.info("Linked " + std::to_string(count) + " " + kind + "(s) to " + movieNoun +
                                label);
                });
        }
    }

    if (!movie->id || !file.id) return;
    // A failed link is logged by the store; the line below is written all the same.
    ignoringFailure([&] { store.linkMovieToFile(*movie->id, *file.id); });
    logger.info(std::string(disc ? "Linked BDMV file to movie: " : "Linked file to movie: ") + label);
}

}  // namespace quillmoor
