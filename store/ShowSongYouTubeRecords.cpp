#include "store/ShowSongYouTubeRecords.h"

#include <array>
#include <utility>

#include "store/RecordCoding.h"

namespace quillmoor {

using record_coding::put;
using record_coding::take;

namespace {

constexpr std::array<std::pair<TVRating, std::string_view>, 7> kTVRatings = {{
    {TVRating::tvY, "TV-Y"},
    {TVRating::tvY7, "TV-Y7"},
    {TVRating::tvG, "TV-G"},
    {TVRating::tvPG, "TV-PG"},
    {TVRating::tv14, "TV-14"},
    {TVRating::tvMA, "TV-MA"},
    {TVRating::nr, "NR"},
}};

constexpr std::array<std::pair<YouTubeSubscriptionKind, std::string_view>, 3> kKinds = {{
    {YouTubeSubscriptionKind::channel, "channel"},
    {YouTubeSubscriptionKind::playlist, "playlist"},
    {YouTubeSubscriptionKind::collection, "collection"},
}};

}  // namespace

std::string_view rawValue(TVRating rating) { return record_coding::rawValueIn(kTVRatings, rating); }

std::optional<TVRating> tvRatingFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kTVRatings, raw);
}

TVRating tvRatingNormalizing(std::string_view text) {
    const std::string normalized = record_coding::asciiUppercase(record_coding::trimmed(text));
    for (const auto& [value, raw] : kTVRatings)
        if (raw == normalized) return value;
    return TVRating::nr;
}

const std::vector<TVRating>& allTVRatings() {
    static const std::vector<TVRating> all = {TVRating::tvY,  TVRating::tvY7, TVRating::tvG, TVRating::tvPG,
                                              TVRating::tv14, TVRating::tvMA, TVRating::nr};
    return all;
}

std::string_view rawValue(YouTubeSubscriptionKind kind) { return record_coding::rawValueIn(kKinds, kind); }

std::optional<YouTubeSubscriptionKind> youTubeSubscriptionKindFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kKinds, raw);
}

std::optional<std::string> normalizedYouTubeMediaType(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string normalized = record_coding::asciiLowercase(record_coding::trimmed(*value));
    if (normalized == "video" || normalized == "short") return normalized;
    return std::nullopt;
}

void to_json(nlohmann::json& json, TVRating value) { json = std::string(rawValue(value)); }

void from_json(const nlohmann::json& json, TVRating& value) {
    value = record_coding::enumFromJSON<TVRating>(json, tvRatingFromRawValue);
}

void to_json(nlohmann::json& json, const Show& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "title", value.title);
    put(json, "tmdbId", value.tmdbId);
    put(json, "omdbId", value.omdbId);
    put(json, "posterUrl", value.posterUrl);
    put(json, "backdropUrl", value.backdropUrl);
    put(json, "rating", value.rating);
    put(json, "overview", value.overview);
    put(json, "voteAverage", value.voteAverage);
    put(json, "metadataVersion", value.metadataVersion);
    put(json, "manuallyMatched", value.manuallyMatched);
    put(json, "youtubeId", value.youtubeId);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, Show& value) {
    Show show;
    take(json, "id", show.id);
    take(json, "title", show.title);
    take(json, "tmdbId", show.tmdbId);
    take(json, "omdbId", show.omdbId);
    take(json, "posterUrl", show.posterUrl);
    take(json, "backdropUrl", show.backdropUrl);
    take(json, "rating", show.rating);
    take(json, "overview", show.overview);
    take(json, "voteAverage", show.voteAverage);
    take(json, "metadataVersion", show.metadataVersion);
    take(json, "manuallyMatched", show.manuallyMatched);
    take(json, "youtubeId", show.youtubeId);
    take(json, "createdAt", show.createdAt);
    take(json, "updatedAt", show.updatedAt);
    value = std::move(show);
}

void to_json(nlohmann::json& json, const Song& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "title", value.title);
    put(json, "albumId", value.albumId);
    put(json, "artistId", value.artistId);
    put(json, "trackNumber", value.trackNumber);
    put(json, "discNumber", value.discNumber);
    put(json, "durationSeconds", value.durationSeconds);
    put(json, "createdAt", value.createdAt);
    put(json, "updatedAt", value.updatedAt);
}

void from_json(const nlohmann::json& json, Song& value) {
    Song song;
    take(json, "id", song.id);
    take(json, "title", song.title);
    take(json, "albumId", song.albumId);
    take(json, "artistId", song.artistId);
    take(json, "trackNumber", song.trackNumber);
    take(json, "discNumber", song.discNumber);
    take(json, "durationSeconds", song.durationSeconds);
    take(json, "createdAt", song.createdAt);
    take(json, "updatedAt", song.updatedAt);
    value = std::move(song);
}

}  // namespace quillmoor
