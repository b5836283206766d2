#include "library/TMDBProvider.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "library/MetadataServiceRequest.h"

namespace quillmoor {
namespace {

// The first four characters of a date text as a year; none when absent or not a number.
std::optional<int64_t> yearOfDate(const std::optional<std::string>& date) {
    if (!date || date->size() < 4) return std::nullopt;
    int64_t year = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = (*date)[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return std::nullopt;
        year = year * 10 + (c - '0');
    }
    return year;
}

std::optional<std::string> imageAddress(const char* base, const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return std::string(base) + *path;
}

// The first entry of `results` for the United States, or nullptr.
const nlohmann::json* unitedStatesEntry(const nlohmann::json& answer) {
    for (const auto& entry : requiredArray(answer, "results")) {
        if (requiredField<std::string>(entry, "iso_3166_1") == "US") return &entry;
    }
    return nullptr;
}

std::vector<std::string> genreNames(const nlohmann::json& details) {
    std::vector<std::string> names;
    for (const auto& genre : requiredArray(details, "genres")) {
        requiredField<int64_t>(genre, "id");
        names.push_back(requiredField<std::string>(genre, "name"));
    }
    return names;
}

// Keywords of the container's `listName` list ("keywords" for movies, "results" for shows).
std::vector<KeywordInfo> keywordList(const nlohmann::json& details, const char* listName) {
    std::vector<KeywordInfo> keywords;
    auto container = optionalField<nlohmann::json>(details, "keywords");
    if (!container) return keywords;
    // Both lists are decoded, whichever one is used.
    for (const char* name : {"keywords", "results"}) {
        auto list = optionalField<nlohmann::json>(*container, name);
        if (!list) continue;
        requireJSONType(*list, name, list->is_array());
        for (const auto& keyword : *list) {
            KeywordInfo info{requiredField<int64_t>(keyword, "id"),
                             requiredField<std::string>(keyword, "name")};
            if (std::string_view(name) == listName) keywords.push_back(std::move(info));
        }
    }
    return keywords;
}

TMDBVideo videoFrom(const nlohmann::json& json) {
    TMDBVideo video;
    video.id = optionalField<std::string>(json, "id");
    video.iso6391 = optionalField<std::string>(json, "iso_639_1");
    video.iso31661 = optionalField<std::string>(json, "iso_3166_1");
    video.key = requiredField<std::string>(json, "key");
    video.name = optionalField<std::string>(json, "name");
    video.site = requiredField<std::string>(json, "site");
    video.size = optionalField<int64_t>(json, "size");
    video.type = requiredField<std::string>(json, "type");
    video.official = optionalField<bool>(json, "official");
    video.publishedAt = optionalField<std::string>(json, "published_at");
    return video;
}

}  // namespace

TMDBProvider::TMDBProvider(std::string accessToken, std::shared_ptr<const HttpClient> urlSession)
    : accessToken_(std::move(accessToken)), urlSession_(std::move(urlSession)) {}

std::optional<nlohmann::json> TMDBProvider::request(const std::string& path,
                                                    const std::vector<QueryItem>& query) const {
    const HttpResponse response = sendServiceGET(*urlSession_, serviceURL(kBaseURL, path, query),
                                                 {{"Authorization", "Bearer " + accessToken_}});
    switch (response.status) {
        case 200:
            return parseServiceJSON(response.body);
        case 401:
            throw MetadataProviderError::invalidAPIKey();
        case 404:
            return std::nullopt;
        case 429:
            throw MetadataProviderError::rateLimitExceeded();
        default:
            throw MetadataProviderError::serviceUnavailable("HTTP " + std::to_string(response.status));
    }
}

std::vector<MovieMetadata> TMDBProvider::searchMovie(const std::string& title,
                                                     std::optional<int64_t> year) const {
    std::vector<QueryItem> query{{"query", title}};
    if (year) query.emplace_back("year", std::to_string(*year));
    auto answer = request("/search/movie", query);
    if (!answer) throw MetadataProviderError::notFound("Movie not found");
    std::vector<MovieMetadata> movies;
    for (const auto& result : requiredArray(*answer, "results")) {
        MovieMetadata movie;
        movie.tmdbId = std::to_string(requiredField<int64_t>(result, "id"));
        movie.title = requiredField<std::string>(result, "title");
        movie.year = yearOfDate(optionalField<std::string>(result, "release_date"));
        movie.posterUrl = imageAddress(kImageBaseURL, optionalField<std::string>(result, "poster_path"));
        movie.backdropUrl = imageAddress(kImageBaseURL, optionalField<std::string>(result, "backdrop_path"));
        movie.overview = optionalField<std::string>(result, "overview");
        movies.push_back(std::move(movie));
    }
    return movies;
}

std::vector<ShowMetadata> TMDBProvider::searchShow(const std::string& title,
                                                   std::optional<int64_t> year) const {
    std::vector<QueryItem> query{{"query", title}};
    if (year) query.emplace_back("first_air_date_year", std::to_string(*year));
    auto answer = request("/search/tv", query);
    if (!answer) throw MetadataProviderError::notFound("Show not found");
    std::vector<ShowMetadata> shows;
    for (const auto& result : requiredArray(*answer, "results")) {
        ShowMetadata show;
        show.tmdbId = std::to_string(requiredField<int64_t>(result, "id"));
        show.title = requiredField<std::string>(result, "name");
        show.posterUrl = imageAddress(kImageBaseURL, optionalField<std::string>(result, "poster_path"));
        show.backdropUrl = imageAddress(kImageBaseURL, optionalField<std::string>(result, "backdrop_path"));
        show.overview = optionalField<std::string>(result, "overview");
        show.year = yearOfDate(optionalField<std::string>(result, "first_air_date"));
        shows.push_back(std::move(show));
    }
    return shows;
}

std::vector<EpisodeMetadata> TMDBProvider::getSeasonEpisodes(const std::string& showId,
                                                             int64_t season) const {
    auto answer = request("/tv/" + showId + "/season/" + std::to_string(season), {});
    std::vector<EpisodeMetadata> episodes;
    if (!answer) return episodes;
    for (const auto& result : requiredArray(*answer, "episodes")) {
        EpisodeMetadata episode;
        episode.episodeNumber = requiredField<int64_t>(result, "episode_number");
        episode.seasonNumber = requiredField<int64_t>(result, "season_number");
        episode.title = optionalField<std::string>(result, "name");
        episode.overview = optionalField<std::string>(result, "overview");
        episodes.push_back(std::move(episode));
    }
    return episodes;
}

std::optional<MovieRating> TMDBProvider::getMovieCertification(const std::string& id) const {
    auto answer = request("/movie/" + id + "/release_dates", {});
    if (!answer) return std::nullopt;
    // Decode every entry first, so a malformed answer fails whatever its order.
    for (const auto& entry : requiredArray(*answer, "results")) {
        requiredField<std::string>(entry, "iso_3166_1");
        for (const auto& date : requiredArray(entry, "release_dates")) {
            requiredField<std::string>(date, "certification");
            requiredField<int64_t>(date, "type");
            optionalField<std::string>(date, "release_date");
        }
    }
    const nlohmann::json* us = unitedStatesEntry(*answer);
    if (!us) return std::nullopt;
    const auto& dates = requiredArray(*us, "release_dates");
    if (dates.empty()) return std::nullopt;
    const auto certification = requiredField<std::string>(dates.front(), "certification");
    if (certification.empty()) return std::nullopt;
    return movieRatingNormalizing(certification);
}

std::optional<TVRating> TMDBProvider::getShowContentRating(const std::string& id) const {
    auto answer = request("/tv/" + id + "/content_ratings", {});
    if (!answer) return std::nullopt;
    for (const auto& entry : requiredArray(*answer, "results")) {
        requiredField<std::string>(entry, "iso_3166_1");
        requiredField<std::string>(entry, "rating");
    }
    const nlohmann::json* us = unitedStatesEntry(*answer);
    if (!us) return std::nullopt;
    const auto rating = requiredField<std::string>(*us, "rating");
    if (rating.empty()) return std::nullopt;
    return tvRatingNormalizing(rating);
}

std::vector<CastMemberInfo> TMDBProvider::castMembers(const nlohmann::json& details) const {
    std::vector<CastMemberInfo> cast;
    auto credits = optionalField<nlohmann::json>(details, "credits");
    if (!credits) return cast;
    for (const auto& member : requiredArray(*credits, "cast")) {
        CastMemberInfo info;
        info.externalId = std::to_string(requiredField<int64_t>(member, "id"));
        info.name = requiredField<std::string>(member, "name");
        info.character = optionalField<std::string>(member, "character");
        info.photoUrl = imageAddress(kPersonImageBaseURL, optionalField<std::string>(member, "profile_path"));
        info.order = optionalField<int64_t>(member, "order");
        info.externalSource = "tmdb";
        if (cast.size() < 10) cast.push_back(std::move(info));
    }
    return cast;
}

// The members movie and show details share; `titleKey` is "title" or "name", `keywordsList` the
// keyword container's list that the record type uses.
template <class Record>
Record TMDBProvider::detailsRecord(const nlohmann::json& details, const char* titleKey,
                                   const char* keywordsList) const {
    Record record;
    record.tmdbId = std::to_string(requiredField<int64_t>(details, "id"));
    record.title = requiredField<std::string>(details, titleKey);
    record.overview = optionalField<std::string>(details, "overview");
    record.genres = genreNames(details);
    record.castMembers = castMembers(details);
    record.keywords = keywordList(details, keywordsList);
    record.posterUrl = imageAddress(kImageBaseURL, optionalField<std::string>(details, "poster_path"));
    record.backdropUrl = imageAddress(kImageBaseURL, optionalField<std::string>(details, "backdrop_path"));
    record.voteAverage = optionalField<double>(details, "vote_average");
    return record;
}

MovieMetadata TMDBProvider::getMovieDetails(const std::string& id) const {
    auto answer = request("/movie/" + id, {{"append_to_response", "credits,keywords,videos"}});
    if (!answer) throw MetadataProviderError::notFound("Movie not found");
    const nlohmann::json& details = *answer;
    MovieMetadata movie = detailsRecord<MovieMetadata>(details, "title", "keywords");
    std::vector<TMDBVideo> videos;
    if (auto container = optionalField<nlohmann::json>(details, "videos")) {
        for (const auto& video : requiredArray(*container, "results")) videos.push_back(videoFrom(video));
    }
    movie.runtimeMinutes = optionalField<int64_t>(details, "runtime");
    movie.omdbId = optionalField<std::string>(details, "imdb_id");
    movie.year = yearOfDate(optionalField<std::string>(details, "release_date"));
    movie.trailerYoutubeID = selectTrailerKey(videos, preferredTrailerLanguage());
    return movie;
}

ShowMetadata TMDBProvider::getShowDetails(const std::string& id) const {
    auto answer = request("/tv/" + id, {{"append_to_response", "credits,keywords"}});
    if (!answer) throw MetadataProviderError::notFound("Show not found");
    return detailsRecord<ShowMetadata>(*answer, "name", "results");
}

bool TMDBProvider::isValidYouTubeVideoID(std::string_view text) {
    if (text.size() != 11) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

std::string TMDBProvider::preferredTrailerLanguage() {
    // The locale of messages as the environment sets it: "de_DE.UTF-8" gives "de".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view locale(value);
        if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return "en";
        const auto end = locale.find_first_of("_.@-");
        const std::string_view language = locale.substr(0, end);
        const bool letters = !language.empty() && std::all_of(language.begin(), language.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        if (!letters) return "en";
        std::string code(language);
        for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return code;
    }
    return "en";
}

std::optional<std::string> TMDBProvider::selectTrailerKey(const std::vector<TMDBVideo>& videos,
                                                          const std::string& preferredLanguage) {
    static const std::set<std::string> excludedVideoTypes{"Clip", "Featurette", "Behind the Scenes",
                                                          "Bloopers", "Opening Credits"};
    std::vector<const TMDBVideo*> candidates;
    for (const auto& video : videos) {
        if (video.site == "YouTube" && !excludedVideoTypes.contains(video.type)) candidates.push_back(&video);
    }
    const auto isOfficialTrailer = [](const TMDBVideo& video) {
        return video.type == "Trailer" && video.official.value_or(false);
    };
    const std::vector<std::function<bool(const TMDBVideo&)>> tiers{
        [&](const TMDBVideo& v) { return isOfficialTrailer(v) && v.iso6391 == preferredLanguage; },
        [&](const TMDBVideo& v) {
            return preferredLanguage != "en" && isOfficialTrailer(v) && v.iso6391 == std::string("en");
        },
        [&](const TMDBVideo& v) { return isOfficialTrailer(v); },
        [](const TMDBVideo& v) { return v.type == "Trailer"; },
        [](const TMDBVideo& v) { return v.type == "Teaser"; },
    };
    for (const auto& inTier : tiers) {
        std::vector<const TMDBVideo*> tier;
        for (const TMDBVideo* video : candidates) {
            if (inTier(*video)) tier.push_back(video);
        }
        std::stable_sort(tier.begin(), tier.end(), [](const TMDBVideo* a, const TMDBVideo* b) {
            return a->publishedAt.value_or("") > b->publishedAt.value_or("");
        });
        for (const TMDBVideo* video : tier) {
            if (isValidYouTubeVideoID(video->key)) return video->key;
        }
    }
    return std::nullopt;
}

}  // namespace quillmoor
