#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/AppLogger.h"
#include "foundation/HttpClient.h"
#include "library/MetadataRecords.h"

namespace quillmoor {

// One entry of a TMDB movie's videos, as the trailer choice reads it.
struct TMDBVideo {
    std::optional<std::string> id;
    std::optional<std::string> iso6391;
    std::optional<std::string> iso31661;
    std::string key;
    std::optional<std::string> name;
    std::string site;
    std::optional<int64_t> size;
    std::string type;
    std::optional<bool> official;
    std::optional<std::string> publishedAt;
};

// Client of the TMDB web API version 3 (bearer token). Built per lookup by its caller, who takes
// the TMDB rate-limiter token first; holds only immutable fields, keeps no cache and writes no
// log lines. Calls block while the request is in flight. Failures are MetadataProviderError,
// except transport failures (HttpError, CancellationError) and undecodable answers
// (nlohmann::json::exception), which reach the caller unchanged.
class TMDBProvider {
  public:
    static constexpr const char* kBaseURL = "https://api.themoviedb.org/3";
    static constexpr const char* kImageBaseURL = "https://image.tmdb.org/t/p/original";
    static constexpr const char* kPersonImageBaseURL = "https://image.tmdb.org/t/p/w342";

    TMDBProvider(std::string accessToken, std::shared_ptr<const HttpClient> urlSession);

    std::vector<MovieMetadata> searchMovie(const std::string& title, std::optional<int64_t> year) const;
    std::vector<ShowMetadata> searchShow(const std::string& title, std::optional<int64_t> year) const;
    std::vector<EpisodeMetadata> getSeasonEpisodes(const std::string& showId, int64_t season) const;
    std::optional<MovieRating> getMovieCertification(const std::string& id) const;
    std::optional<TVRating> getShowContentRating(const std::string& id) const;
    MovieMetadata getMovieDetails(const std::string& id) const;
    ShowMetadata getShowDetails(const std::string& id) const;

    // The YouTube key of the best trailer among `videos` for `preferredLanguage`, or none.
    static std::optional<std::string> selectTrailerKey(const std::vector<TMDBVideo>& videos,
                                                       const std::string& preferredLanguage);
    static bool isValidYouTubeVideoID(std::string_view text);
    // The language code of the current locale; "en" when it has none.
    static std::string preferredTrailerLanguage();

  private:
    // Performs a request; the parsed 200 answer, or none for a 404 (the caller decides what a 404
    // means). Other statuses fail as MetadataProviderError.
    std::optional<nlohmann::json> request(
        const std::string& path, const std::vector<std::pair<std::string, std::string>>& query) const;
    std::vector<CastMemberInfo> castMembers(const nlohmann::json& details) const;
    template <class Record>
    Record detailsRecord(const nlohmann::json& details, const char* titleKey, const char* keywordsList) const;

    const std::string accessToken_;
    const std::shared_ptr<const HttpClient> urlSession_;
    const AppLogger logger_{"TMDBProvider"};
};

}  // namespace quillmoor
