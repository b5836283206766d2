#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/CatalogueRecords.h"
#include "store/DataStore+People.h"
#include "store/ShowSongYouTubeRecords.h"

namespace quillmoor {

// Provider-neutral records of what the metadata services answer. Plain values: every field is
// set when the record is built. Their JSON form (below) is what the metadata cache stores.

// CastMemberInfo, one cast entry, is the store's record (store/DataStore+People.h).

struct KeywordInfo {
    int64_t tmdbId = 0;
    std::string name;
    bool operator==(const KeywordInfo&) const = default;
};

struct MovieMetadata {
    std::string title;
    std::optional<int64_t> year;
    std::optional<std::string> tmdbId;
    std::optional<std::string> omdbId;
    std::vector<std::string> genres;
    std::vector<CastMemberInfo> castMembers;
    std::vector<KeywordInfo> keywords;
    std::optional<std::string> posterUrl;
    std::optional<std::string> backdropUrl;
    std::optional<int64_t> rottenTomatoesScore;
    std::optional<std::string> overview;
    std::optional<MovieRating> rating;
    std::optional<double> voteAverage;
    std::optional<int64_t> runtimeMinutes;
    std::optional<std::string> trailerYoutubeID;
    bool operator==(const MovieMetadata&) const = default;
};

struct ShowMetadata {
    std::string title;
    std::optional<std::string> tmdbId;
    std::optional<std::string> omdbId;
    std::vector<std::string> genres;
    std::vector<CastMemberInfo> castMembers;
    std::vector<KeywordInfo> keywords;
    std::optional<std::string> posterUrl;
    std::optional<std::string> backdropUrl;
    std::optional<std::string> overview;
    std::optional<TVRating> rating;
    std::optional<double> voteAverage;
    std::optional<int64_t> year;
    bool operator==(const ShowMetadata&) const = default;
};

struct EpisodeMetadata {
    std::optional<std::string> title;
    int64_t episodeNumber = 0;
    int64_t seasonNumber = 0;
    std::optional<std::string> overview;
    bool operator==(const EpisodeMetadata&) const = default;
};

// JSON form: required members always written, optional members only when present; decoding
// needs every required member, takes a missing or null optional member as absent, ignores
// unknown members, and throws nlohmann::json::exception on a member of the wrong type or a rating
// text outside the record's rating list.
void to_json(nlohmann::json& json, const CastMemberInfo& value);
void from_json(const nlohmann::json& json, CastMemberInfo& value);
void to_json(nlohmann::json& json, const KeywordInfo& value);
void from_json(const nlohmann::json& json, KeywordInfo& value);
void to_json(nlohmann::json& json, const MovieMetadata& value);
void from_json(const nlohmann::json& json, MovieMetadata& value);
void to_json(nlohmann::json& json, const ShowMetadata& value);
void from_json(const nlohmann::json& json, ShowMetadata& value);
void to_json(nlohmann::json& json, const EpisodeMetadata& value);
void from_json(const nlohmann::json& json, EpisodeMetadata& value);

// The failure the metadata clients report; what() is the user-facing text.
class MetadataProviderError : public std::runtime_error {
  public:
    enum class Kind {
        networkError,
        parseError,
        notFound,
        serviceUnavailable,
        invalidAPIKey,
        rateLimitExceeded
    };

    static MetadataProviderError networkError(const std::string& message) {
        return {Kind::networkError, "Network error: " + message};
    }
    static MetadataProviderError parseError(const std::string& message) {
        return {Kind::parseError, "Parse error: " + message};
    }
    static MetadataProviderError notFound(const std::string& message) {
        return {Kind::notFound, "Not found: " + message};
    }
    static MetadataProviderError serviceUnavailable(const std::string& message) {
        return {Kind::serviceUnavailable, "Service unavailable: " + message};
    }
    static MetadataProviderError invalidAPIKey() { return {Kind::invalidAPIKey, "Invalid API key"}; }
    static MetadataProviderError rateLimitExceeded() {
        return {Kind::rateLimitExceeded, "Rate limit exceeded"};
    }

    Kind kind() const { return kind_; }

  private:
    MetadataProviderError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

}  // namespace quillmoor
