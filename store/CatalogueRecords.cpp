#include "store/CatalogueRecords.h"

#include <array>
#include <utility>

#include "store/RecordCoding.h"

namespace quillmoor {

using record_coding::put;
using record_coding::take;

namespace {

constexpr std::array<std::pair<MovieRating, std::string_view>, 7> kMovieRatings = {{
    {MovieRating::g, "G"},
    {MovieRating::pg, "PG"},
    {MovieRating::pg13, "PG-13"},
    {MovieRating::r, "R"},
    {MovieRating::nc17, "NC-17"},
    {MovieRating::nr, "NR"},
    {MovieRating::unrated, "Unrated"},
}};

}  // namespace

std::string_view rawValue(MovieRating rating) { return record_coding::rawValueIn(kMovieRatings, rating); }

std::optional<MovieRating> movieRatingFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kMovieRatings, raw);
}

MovieRating movieRatingNormalizing(std::string_view text) {
    const std::string normalized = record_coding::asciiUppercase(record_coding::trimmed(text));
    if (normalized == "G") return MovieRating::g;
    if (normalized == "PG") return MovieRating::pg;
    if (normalized == "PG-13") return MovieRating::pg13;
    if (normalized == "R") return MovieRating::r;
    if (normalized == "NC-17") return MovieRating::nc17;
    if (normalized == "UNRATED") return MovieRating::unrated;
    return MovieRating::nr;
}

const std::vector<MovieRating>& allMovieRatings() {
    static const std::vector<MovieRating> all = {MovieRating::g,    MovieRating::pg, MovieRating::pg13,
                                                 MovieRating::r,    MovieRating::nc17, MovieRating::nr,
                                                 MovieRating::unrated};
    return all;
}

void to_json(nlohmann::json& json, const Movie& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "title", value.title);
    put(json, "year", value.year);
    put(json, "tmdbId", value.tmdbId);
    put(json, "omdbId", value.omdbId);
    put(json, "posterUrl", value.posterUrl);
    put(json, "backdropUrl", value.backdropUrl);
    put(json, "rottenTomatoesScore", value.rottenTomatoesScore);
    if (value.rating) json["rating"] = std::string(rawValue(*value.rating));
    put(json, "overview", value.overview);
    put(json, "voteAverage", value.voteAverage);
    put(json, "runtimeMinutes", value.runtimeMinutes);
    put(json, "metadataVersion", value.metadataVersion);
    put(json, "manuallyMatched", value.manuallyMatched);
    put(json, "trailerYoutubeID", value.trailerYoutubeID);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, Movie& value) {
    Movie movie;
    take(json, "id", movie.id);
    take(json, "title", movie.title);
    take(json, "year", movie.year);
    take(json, "tmdbId", movie.tmdbId);
    take(json, "omdbId", movie.omdbId);
    take(json, "posterUrl", movie.posterUrl);
    take(json, "backdropUrl", movie.backdropUrl);
    take(json, "rottenTomatoesScore", movie.rottenTomatoesScore);
    if (const auto member = json.find("rating"); member != json.end() && !member->is_null())
        movie.rating = record_coding::enumFromJSON<MovieRating>(*member, movieRatingFromRawValue);
    take(json, "overview", movie.overview);
    take(json, "voteAverage", movie.voteAverage);
    take(json, "runtimeMinutes", movie.runtimeMinutes);
    take(json, "metadataVersion", movie.metadataVersion);
    take(json, "manuallyMatched", movie.manuallyMatched);
    take(json, "trailerYoutubeID", movie.trailerYoutubeID);
    take(json, "createdAt", movie.createdAt);
    take(json, "updatedAt", movie.updatedAt);
    value = std::move(movie);
}

void to_json(nlohmann::json& json, const Episode& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "showId", value.showId);
    put(json, "seasonNumber", value.seasonNumber);
    put(json, "episodeNumber", value.episodeNumber);
    put(json, "title", value.title);
    put(json, "durationSeconds", value.durationSeconds);
    put(json, "overview", value.overview);
    put(json, "youtubeVideoID", value.youtubeVideoID);
    put(json, "youtubeSubscriptionID", value.youtubeSubscriptionID);
    put(json, "publishedAt", value.publishedAt);
    put(json, "unavailableReason", value.unavailableReason);
    put(json, "youtubeLiveStatus", value.youtubeLiveStatus);
    put(json, "youtubeMediaType", value.youtubeMediaType);
    put(json, "podcastGUID", value.podcastGUID);
    put(json, "podcastSubscriptionID", value.podcastSubscriptionID);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, Episode& value) {
    Episode episode;
    take(json, "id", episode.id);
    take(json, "showId", episode.showId);
    take(json, "seasonNumber", episode.seasonNumber);
    take(json, "episodeNumber", episode.episodeNumber);
    take(json, "title", episode.title);
    take(json, "durationSeconds", episode.durationSeconds);
    take(json, "overview", episode.overview);
    take(json, "youtubeVideoID", episode.youtubeVideoID);
    take(json, "youtubeSubscriptionID", episode.youtubeSubscriptionID);
    take(json, "publishedAt", episode.publishedAt);
    take(json, "unavailableReason", episode.unavailableReason);
    take(json, "youtubeLiveStatus", episode.youtubeLiveStatus);
    take(json, "youtubeMediaType", episode.youtubeMediaType);
    take(json, "podcastGUID", episode.podcastGUID);
    take(json, "podcastSubscriptionID", episode.podcastSubscriptionID);
    take(json, "createdAt", episode.createdAt);
    take(json, "updatedAt", episode.updatedAt);
    value = std::move(episode);
}

void to_json(nlohmann::json& json, const Album& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "title", value.title);
    put(json, "artistId", value.artistId);
    put(json, "year", value.year);
    put(json, "musicbrainzId", value.musicbrainzId);
    put(json, "artUrl", value.artUrl);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, Album& value) {
    Album album;
    take(json, "id", album.id);
    take(json, "title", album.title);
    take(json, "artistId", album.artistId);
    take(json, "year", album.year);
    take(json, "musicbrainzId", album.musicbrainzId);
    take(json, "artUrl", album.artUrl);
    take(json, "createdAt", album.createdAt);
    take(json, "updatedAt", album.updatedAt);
    value = std::move(album);
}

void to_json(nlohmann::json& json, const Artist& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "name", value.name);
    put(json, "musicbrainzId", value.musicbrainzId);
    put(json, "artUrl", value.artUrl);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, Artist& value) {
    Artist artist;
    take(json, "id", artist.id);
    take(json, "name", artist.name);
    take(json, "musicbrainzId", artist.musicbrainzId);
    take(json, "artUrl", artist.artUrl);
    take(json, "createdAt", artist.createdAt);
    take(json, "updatedAt", artist.updatedAt);
    value = std::move(artist);
}

void to_json(nlohmann::json& json, const AlbumArtwork& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "albumId", value.albumId);
    put(json, "caaImageId", value.caaImageId);
    put(json, "imageUrl", value.imageUrl);
    put(json, "thumbnailUrl250", value.thumbnailUrl250);
    put(json, "thumbnailUrl500", value.thumbnailUrl500);
    put(json, "thumbnailUrl1200", value.thumbnailUrl1200);
    put(json, "types", value.types);
    put(json, "comment", value.comment);
    put(json, "isFront", value.isFront);
    put(json, "sortOrder", value.sortOrder);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, AlbumArtwork& value) {
    AlbumArtwork artwork;
    take(json, "id", artwork.id);
    take(json, "albumId", artwork.albumId);
    take(json, "caaImageId", artwork.caaImageId);
    take(json, "imageUrl", artwork.imageUrl);
    take(json, "thumbnailUrl250", artwork.thumbnailUrl250);
    take(json, "thumbnailUrl500", artwork.thumbnailUrl500);
    take(json, "thumbnailUrl1200", artwork.thumbnailUrl1200);
    take(json, "types", artwork.types);
    take(json, "comment", artwork.comment);
    take(json, "isFront", artwork.isFront);
    take(json, "sortOrder", artwork.sortOrder);
    take(json, "createdAt", artwork.createdAt);
    take(json, "updatedAt", artwork.updatedAt);
    value = std::move(artwork);
}

}  // namespace quillmoor
