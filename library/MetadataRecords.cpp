#include "library/MetadataRecords.h"

#include "library/MetadataServiceRequest.h"

namespace quillmoor {
namespace {

template <class T>
void putOptional(nlohmann::json& json, const char* name, const std::optional<T>& value) {
    if (value) json[name] = *value;
}

template <class T>
std::vector<T> requiredList(const nlohmann::json& json, const char* name) {
    std::vector<T> out;
    for (const auto& element : requiredArray(json, name)) {
        if constexpr (std::is_same_v<T, std::string>) {
            out.push_back(fieldValue<std::string>(element, name));
        } else {
            out.push_back(element.get<T>());
        }
    }
    return out;
}

template <class Parse>
auto ratingMember(const nlohmann::json& json, Parse parse) -> decltype(parse(std::string())) {
    auto raw = optionalField<std::string>(json, "rating");
    if (!raw) return std::nullopt;
    auto rating = parse(*raw);
    if (!rating) {
        throw nlohmann::json::other_error::create(501, "unknown rating \"" + *raw + "\"", &json);
    }
    return rating;
}

}  // namespace

void to_json(nlohmann::json& json, const CastMemberInfo& value) {
    json = nlohmann::json::object();
    json["name"] = value.name;
    putOptional(json, "character", value.character);
    putOptional(json, "photoUrl", value.photoUrl);
    putOptional(json, "externalId", value.externalId);
    putOptional(json, "externalSource", value.externalSource);
    putOptional(json, "order", value.order);
}

void from_json(const nlohmann::json& json, CastMemberInfo& value) {
    value.name = requiredField<std::string>(json, "name");
    value.character = optionalField<std::string>(json, "character");
    value.photoUrl = optionalField<std::string>(json, "photoUrl");
    value.externalId = optionalField<std::string>(json, "externalId");
    value.externalSource = optionalField<std::string>(json, "externalSource");
    value.order = optionalField<int64_t>(json, "order");
}

void to_json(nlohmann::json& json, const KeywordInfo& value) {
    json = {{"tmdbId", value.tmdbId}, {"name", value.name}};
}

void from_json(const nlohmann::json& json, KeywordInfo& value) {
    value.tmdbId = requiredField<int64_t>(json, "tmdbId");
    value.name = requiredField<std::string>(json, "name");
}

namespace {

// The members movies and shows have in common.
template <class Record>
void encodeTitleRecord(nlohmann::json& json, const Record& value) {
    json = nlohmann::json::object();
    json["title"] = value.title;
    putOptional(json, "year", value.year);
    putOptional(json, "tmdbId", value.tmdbId);
    putOptional(json, "omdbId", value.omdbId);
    json["genres"] = value.genres;
    json["castMembers"] = value.castMembers;
    json["keywords"] = value.keywords;
    putOptional(json, "posterUrl", value.posterUrl);
    putOptional(json, "backdropUrl", value.backdropUrl);
    putOptional(json, "overview", value.overview);
    if (value.rating) json["rating"] = std::string(rawValue(*value.rating));
    putOptional(json, "voteAverage", value.voteAverage);
}

template <class Record, class Parse>
void decodeTitleRecord(const nlohmann::json& json, Record& value, Parse parseRating) {
    value.title = requiredField<std::string>(json, "title");
    value.year = optionalField<int64_t>(json, "year");
    value.tmdbId = optionalField<std::string>(json, "tmdbId");
    value.omdbId = optionalField<std::string>(json, "omdbId");
    value.genres = requiredList<std::string>(json, "genres");
    value.castMembers = requiredList<CastMemberInfo>(json, "castMembers");
    value.keywords = requiredList<KeywordInfo>(json, "keywords");
    value.posterUrl = optionalField<std::string>(json, "posterUrl");
    value.backdropUrl = optionalField<std::string>(json, "backdropUrl");
    value.overview = optionalField<std::string>(json, "overview");
    value.rating = ratingMember(json, parseRating);
    value.voteAverage = optionalField<double>(json, "voteAverage");
}

}  // namespace

void to_json(nlohmann::json& json, const MovieMetadata& value) {
    encodeTitleRecord(json, value);
    putOptional(json, "rottenTomatoesScore", value.rottenTomatoesScore);
    putOptional(json, "runtimeMinutes", value.runtimeMinutes);
    putOptional(json, "trailerYoutubeID", value.trailerYoutubeID);
}

void from_json(const nlohmann::json& json, MovieMetadata& value) {
    decodeTitleRecord(json, value, [](const std::string& raw) { return movieRatingFromRawValue(raw); });
    value.rottenTomatoesScore = optionalField<int64_t>(json, "rottenTomatoesScore");
    value.runtimeMinutes = optionalField<int64_t>(json, "runtimeMinutes");
    value.trailerYoutubeID = optionalField<std::string>(json, "trailerYoutubeID");
}

void to_json(nlohmann::json& json, const ShowMetadata& value) {
    encodeTitleRecord(json, value);
}

void from_json(const nlohmann::json& json, ShowMetadata& value) {
    decodeTitleRecord(json, value, [](const std::string& raw) { return tvRatingFromRawValue(raw); });
}

void to_json(nlohmann::json& json, const EpisodeMetadata& value) {
    json = nlohmann::json::object();
    putOptional(json, "title", value.title);
    json["episodeNumber"] = value.episodeNumber;
    json["seasonNumber"] = value.seasonNumber;
    putOptional(json, "overview", value.overview);
}

void from_json(const nlohmann::json& json, EpisodeMetadata& value) {
    value.title = optionalField<std::string>(json, "title");
    value.episodeNumber = requiredField<int64_t>(json, "episodeNumber");
    value.seasonNumber = requiredField<int64_t>(json, "seasonNumber");
    value.overview = optionalField<std::string>(json, "overview");
}

}  // namespace quillmoor
