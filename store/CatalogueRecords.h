#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillmoor {

// Catalogue and music records: plain values mirroring rows of movies, episodes, albums,
// artists and album_artwork. Times are seconds since 1970-01-01 UTC; an absent `id` marks a
// record not stored yet.

// Certification of a movie.
enum class MovieRating { g, pg, pg13, r, nc17, nr, unrated };

std::string_view rawValue(MovieRating rating);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<MovieRating> movieRatingFromRawValue(std::string_view raw);
// Free text (trimmed, upper-cased) to a certification; anything unknown is `nr`.
MovieRating movieRatingNormalizing(std::string_view text);
// Every case in declaration order.
const std::vector<MovieRating>& allMovieRatings();

struct Movie {
    std::optional<int64_t> id;
    std::string title;
    std::optional<int64_t> year;
    std::optional<std::string> tmdbId;
    std::optional<std::string> omdbId;
    std::optional<std::string> posterUrl;
    std::optional<std::string> backdropUrl;
    std::optional<int64_t> rottenTomatoesScore;
    std::optional<MovieRating> rating;
    std::optional<std::string> overview;
    std::optional<double> voteAverage;
    std::optional<int64_t> runtimeMinutes;
    int64_t metadataVersion = 0;
    bool manuallyMatched = false;
    std::optional<std::string> trailerYoutubeID;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const Movie&) const = default;
};

// The common columns of an episodes row; podcast columns travel in PodcastSubscriptionEpisodeRecord.
struct Episode {
    std::optional<int64_t> id;
    int64_t showId = 0;
    int64_t seasonNumber = 0;
    int64_t episodeNumber = 0;
    std::optional<std::string> title;
    std::optional<double> durationSeconds;
    std::optional<std::string> overview;
    std::optional<std::string> youtubeVideoID;
    std::optional<int64_t> youtubeSubscriptionID;
    std::optional<double> publishedAt;
    std::optional<std::string> unavailableReason;
    std::optional<std::string> youtubeLiveStatus;
    std::optional<std::string> youtubeMediaType;
    std::optional<std::string> podcastGUID;
    std::optional<int64_t> podcastSubscriptionID;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const Episode&) const = default;
};

struct Album {
    std::optional<int64_t> id;
    std::string title;
    int64_t artistId = 0;
    std::optional<int64_t> year;
    std::optional<std::string> musicbrainzId;
    std::optional<std::string> artUrl;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const Album&) const = default;
};

struct Artist {
    std::optional<int64_t> id;
    std::string name;
    std::optional<std::string> musicbrainzId;
    std::optional<std::string> artUrl;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const Artist&) const = default;
};

// One Cover Art Archive image of an album.
struct AlbumArtwork {
    std::optional<int64_t> id;
    int64_t albumId = 0;
    std::string caaImageId;
    std::string imageUrl;
    std::optional<std::string> thumbnailUrl250;
    std::optional<std::string> thumbnailUrl500;
    std::optional<std::string> thumbnailUrl1200;
    std::vector<std::string> types;
    std::optional<std::string> comment;
    bool isFront = false;
    int64_t sortOrder = 0;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const AlbumArtwork&) const = default;
};

// What the album artwork backfill needs of one album (albums joined with artists).
struct AlbumArtworkBackfillState {
    int64_t albumId = 0;
    std::string title;
    std::string artistName;
    std::optional<std::string> musicbrainzId;
    std::optional<std::string> releaseGroupId;
    std::optional<std::string> artUrl;
    std::optional<double> artworkCheckedAt;

    bool operator==(const AlbumArtworkBackfillState&) const = default;
};

// JSON form: member names are the field names; absent optionals are left out; times are
// numbers of seconds since 1970. Reading throws nlohmann::json::exception on a missing
// required member or a rating that is not one of the raw values.
void to_json(nlohmann::json& json, const Movie& value);
void from_json(const nlohmann::json& json, Movie& value);
void to_json(nlohmann::json& json, const Episode& value);
void from_json(const nlohmann::json& json, Episode& value);
void to_json(nlohmann::json& json, const Album& value);
void from_json(const nlohmann::json& json, Album& value);
void to_json(nlohmann::json& json, const Artist& value);
void from_json(const nlohmann::json& json, Artist& value);
void to_json(nlohmann::json& json, const AlbumArtwork& value);
void from_json(const nlohmann::json& json, AlbumArtwork& value);

}  // namespace quillmoor
