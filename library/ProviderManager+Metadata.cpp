// Hybrid movie and show lookups of the provider manager: searches and details from TMDB and OMDb,
// their merge with the certification fallback, and the metadata cache in front of both.

#include <type_traits>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "library/OMDBProvider.h"
#include "library/ProviderManager.h"
#include "library/TMDBProvider.h"

namespace quillmoor {
namespace {

template <class Record>
constexpr bool isMovie() {
    return std::is_same_v<Record, MovieMetadata>;
}

template <class Record>
std::string renderRecord(const std::optional<Record>& record) {
    return record ? nlohmann::json(*record).dump() : std::string("none");
}

// "TMDB first" / "OMDb first": the first record's value when present, else the second's.
template <class Record, class Field>
auto firstOf(const std::optional<Record>& first, const std::optional<Record>& second, Field Record::*field) {
    if (first && ((*first).*field)) return (*first).*field;
    if (second && ((*second).*field)) return (*second).*field;
    return Field{};
}

template <class Record>
std::string searchKey(const char* kind, const std::string& title, std::optional<int64_t> year) {
    return std::string(kind) + "-search-" + text::lowercase(title) + "-" + std::to_string(year.value_or(0));
}

std::string detailsKey(const char* kind, const std::optional<std::string>& tmdbId,
                       const std::optional<std::string>& omdbId) {
    return std::string(kind) + "-details-" + tmdbId.value_or("") + "-" + omdbId.value_or("");
}

template <class Record>
std::optional<Record> selectResult(const std::vector<Record>& results, std::optional<int64_t> year) {
    if (results.empty()) return std::nullopt;
    if (!year) return results.front();
    for (const auto& result : results) {
        if (result.year == year) return result;
    }
    if constexpr (isMovie<Record>()) {
        return std::nullopt;
    } else {
        return results.front();
    }
}

}  // namespace

template <class Client, class Call>
auto ProviderManager::askService(ProviderType type, const std::string& failurePrefix, Call call)
    -> std::optional<decltype(call(std::declval<const Client&>()))> {
    const auto configurations = providerConfigurations(type, providersSnapshot());
    if (configurations.empty()) return std::nullopt;
    const Client client(configurations.front().apiKey, urlSession_);
    if (auto limiter = rateLimiter(type)) limiter->acquire();
    try {
        return call(client);
    } catch (const std::exception& error) {
        logger_.warning(failurePrefix + error.what());
        return std::nullopt;
    }
}

std::string ProviderManager::movieSearchKey(const std::string& title, std::optional<int64_t> year) {
    return searchKey<MovieMetadata>("movie", title, year);
}
std::string ProviderManager::showSearchKey(const std::string& title, std::optional<int64_t> year) {
    return searchKey<ShowMetadata>("show", title, year);
}
std::string ProviderManager::movieDetailsKey(const std::optional<std::string>& tmdbId,
                                             const std::optional<std::string>& omdbId) {
    return detailsKey("movie", tmdbId, omdbId);
}
std::string ProviderManager::showDetailsKey(const std::optional<std::string>& tmdbId,
                                            const std::optional<std::string>& omdbId) {
    return detailsKey("show", tmdbId, omdbId);
}

std::optional<MovieMetadata> ProviderManager::selectMovieResult(const std::vector<MovieMetadata>& results,
                                                                std::optional<int64_t> year) {
    return selectResult(results, year);
}
std::optional<ShowMetadata> ProviderManager::selectShowResult(const std::vector<ShowMetadata>& results,
                                                              std::optional<int64_t> year) {
    return selectResult(results, year);
}

template <class Record>
std::optional<Record> ProviderManager::mergeRecords(const std::optional<Record>& tmdb,
                                                    const std::optional<Record>& omdb) {
    if (!tmdb && !omdb) return std::nullopt;
    const Record& primary = tmdb ? *tmdb : *omdb;

    // The certification: OMDb's, else one TMDB request for the title's US rating.
    auto rating = omdb ? omdb->rating : decltype(primary.rating){};
    if (!rating && tmdb && tmdb->tmdbId) {
        const std::string& id = *tmdb->tmdbId;
        const std::string failure = isMovie<Record>() ? "TMDB certification fallback failed: "
                                                      : "TMDB content rating fallback failed: ";
        auto fetched = askService<TMDBProvider>(ProviderType::tmdb, failure, [&](const TMDBProvider& client) {
            if constexpr (isMovie<Record>()) {
                return client.getMovieCertification(id);
            } else {
                return client.getShowContentRating(id);
            }
        });
        if (fetched) {
            logger_.debug((isMovie<Record>() ? "Fetched TMDB certification fallback for movie: "
                                             : "Fetched TMDB content rating fallback for show: ") +
                          id);
            rating = *fetched;
        }
    }

    Record merged;
    merged.title = primary.title;
    merged.year = primary.year;
    merged.tmdbId = primary.tmdbId;
    merged.omdbId = firstOf(omdb, tmdb, &Record::omdbId);
    merged.genres = primary.genres;
    merged.castMembers = primary.castMembers;
    merged.keywords = primary.keywords;
    merged.posterUrl = firstOf(tmdb, omdb, &Record::posterUrl);
    merged.backdropUrl = primary.backdropUrl;
    merged.overview = firstOf(tmdb, omdb, &Record::overview);
    merged.rating = rating;
    merged.voteAverage = firstOf(tmdb, omdb, &Record::voteAverage);
    if constexpr (isMovie<Record>()) {
        merged.rottenTomatoesScore = firstOf(omdb, tmdb, &Record::rottenTomatoesScore);
        merged.runtimeMinutes = firstOf(tmdb, omdb, &Record::runtimeMinutes);
        merged.trailerYoutubeID = tmdb ? tmdb->trailerYoutubeID : std::nullopt;
    }
    return merged;
}

std::optional<MovieMetadata> ProviderManager::mergeMovieMetadata(const std::optional<MovieMetadata>& tmdb,
                                                                 const std::optional<MovieMetadata>& omdb) {
    return mergeRecords(tmdb, omdb);
}

std::optional<ShowMetadata> ProviderManager::mergeShowMetadata(const std::optional<ShowMetadata>& tmdb,
                                                               const std::optional<ShowMetadata>& omdb) {
    return mergeRecords(tmdb, omdb);
}

template <class Record>
std::optional<Record> ProviderManager::hybridSearch(const std::string& key, const std::string& title,
                                                    std::optional<int64_t> year) {
    if (auto cached = metadataCache_->get<Record>(key)) {
        logger_.debug((isMovie<Record>() ? "Cache hit for movie search: " : "Cache hit for show search: ") +
                      title);
        return cached;
    }
    const auto search = [&](const auto& client) {
        if constexpr (isMovie<Record>()) {
            return client.searchMovie(title, year);
        } else {
            return client.searchShow(title, year);
        }
    };
    const auto pick = [&](const std::optional<std::vector<Record>>& results, const std::string& service) {
        if (!results) return std::optional<Record>();
        auto chosen = selectResult(*results, year);
        const std::string found = service + " search found: " + std::to_string(results->size()) + " results";
        if constexpr (isMovie<Record>()) {
            logger_.debug(found + ", selected: " + (chosen ? chosen->title : std::string("none")));
        } else {
            logger_.debug(found);
            logger_.debug("Results = " + renderRecord(chosen));
        }
        return chosen;
    };
    const auto tmdbPick =
        pick(askService<TMDBProvider>(ProviderType::tmdb, "TMDB search failed: ", search), "TMDB");
    const auto omdbPick =
        pick(askService<OMDBProvider>(ProviderType::omdb, "OMDB search failed: ", search), "OMDB");
    auto merged = mergeRecords(tmdbPick, omdbPick);
    if (!merged) return std::nullopt;
    metadataCache_->set(key, *merged);
    return merged;
}

std::optional<MovieMetadata> ProviderManager::searchMovieHybrid(const std::string& title,
                                                                std::optional<int64_t> year) {
    return hybridSearch<MovieMetadata>(movieSearchKey(title, year), title, year);
}

std::optional<ShowMetadata> ProviderManager::searchShowHybrid(const std::string& title,
                                                              std::optional<int64_t> year) {
    return hybridSearch<ShowMetadata>(showSearchKey(title, year), title, year);
}

template <class Record>
std::optional<Record> ProviderManager::hybridDetails(const std::string& key,
                                                     const std::optional<std::string>& tmdbId,
                                                     const std::optional<std::string>& omdbId,
                                                     bool bypassCache) {
    if (!bypassCache) {
        if (auto cached = metadataCache_->get<Record>(key)) {
            logger_.debug(isMovie<Record>() ? "Cache hit for movie details" : "Cache hit for show details");
            return cached;
        }
    }
    const auto fetch = [&](const auto& client, const std::string& id) {
        if constexpr (isMovie<Record>()) {
            return client.getMovieDetails(id);
        } else {
            return client.getShowDetails(id);
        }
    };
    const auto retrieved = [&](std::optional<Record> record, const std::string& service,
                               const std::string& id) {
        if (record) {
            logger_.debug(service + " details retrieved for id: " + id);
            logger_.debug("Metadata = " + renderRecord(record));
        }
        return record;
    };
    std::optional<Record> tmdb;
    if (tmdbId) {
        tmdb = retrieved(
            askService<TMDBProvider>(ProviderType::tmdb, "TMDB details failed: ",
                                     [&](const TMDBProvider& client) { return fetch(client, *tmdbId); }),
            "TMDB", *tmdbId);
    }
    std::optional<Record> omdb;
    if (omdbId) {
        omdb = retrieved(
            askService<OMDBProvider>(ProviderType::omdb, "OMDB details failed: ",
                                     [&](const OMDBProvider& client) { return fetch(client, *omdbId); }),
            "OMDB", *omdbId);
    }
    auto merged = mergeRecords(tmdb, omdb);
    if (!merged) return std::nullopt;
    if (!bypassCache) metadataCache_->set(key, *merged);
    return merged;
}

std::optional<MovieMetadata> ProviderManager::getMovieDetailsHybrid(const std::optional<std::string>& tmdbId,
                                                                    const std::optional<std::string>& omdbId,
                                                                    bool bypassCache) {
    return hybridDetails<MovieMetadata>(movieDetailsKey(tmdbId, omdbId), tmdbId, omdbId, bypassCache);
}

std::optional<ShowMetadata> ProviderManager::getShowDetailsHybrid(const std::optional<std::string>& tmdbId,
                                                                  const std::optional<std::string>& omdbId,
                                                                  bool bypassCache) {
    return hybridDetails<ShowMetadata>(showDetailsKey(tmdbId, omdbId), tmdbId, omdbId, bypassCache);
}

}  // namespace quillmoor
