#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/AppLogger.h"
#include "foundation/HttpClient.h"
#include "library/MetadataRecords.h"

namespace quillmoor {

// Client of the OMDb web API (key in the "apikey" query item). Built per lookup by its caller,
// who takes the OMDb rate-limiter token first; keeps no cache and writes no log lines. Failures
// are MetadataProviderError, except transport failures and undecodable answers, which reach the
// caller unchanged (their texts never include the request URL, so the key stays out of logs).
class OMDBProvider {
  public:
    static constexpr const char* kBaseURL = "https://www.omdbapi.com";

    OMDBProvider(std::string apiKey, std::shared_ptr<const HttpClient> urlSession);

    std::vector<MovieMetadata> searchMovie(const std::string& title, std::optional<int64_t> year) const;
    std::vector<ShowMetadata> searchShow(const std::string& title, std::optional<int64_t> year) const;
    MovieMetadata getMovieDetails(const std::string& imdbId) const;
    ShowMetadata getShowDetails(const std::string& imdbId) const;

    // A decimal integer with an optional sign and nothing else, fitting 64 bits; else none.
    static std::optional<int64_t> integerValue(std::string_view text);
    // "Genre" and "Actors" texts split at commas, empty pieces dropped, blanks and tabs trimmed.
    static std::vector<std::string> nameList(std::string_view text);

  private:
    // The decoded answer whose "Response" is not "False"; none for a failed query (an invalid key
    // fails instead).
    std::optional<nlohmann::json> request(const std::vector<std::pair<std::string, std::string>>& query,
                                          bool details) const;
    template <class Record, class Parse>
    Record detailsRecord(const std::string& imdbId, const char* notFoundMessage, Parse parseRating) const;
    std::vector<nlohmann::json> searchEntries(const std::string& title, std::optional<int64_t> year,
                                              const char* type) const;

    const std::string apiKey_;
    const std::shared_ptr<const HttpClient> urlSession_;
    const AppLogger logger_{"OMDBProvider"};
};

}  // namespace quillmoor
