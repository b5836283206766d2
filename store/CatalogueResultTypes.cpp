#include "store/CatalogueResultTypes.h"

#include <utility>

#include "store/RecordCoding.h"

namespace quillmoor {

using record_coding::put;
using record_coding::take;

namespace {

std::vector<std::string> namesOf(const std::vector<CastMemberDetail>& members) {
    std::vector<std::string> names;
    names.reserve(members.size());
    for (const auto& member : members) names.push_back(member.name);
    return names;
}

void mix(std::size_t& state, std::size_t value) {
    state ^= value + 0x9e3779b97f4a7c15ULL + (state << 6) + (state >> 2);
}

void mix(std::size_t& state, const std::string& value) { mix(state, std::hash<std::string>{}(value)); }
void mix(std::size_t& state, int64_t value) { mix(state, std::hash<int64_t>{}(value)); }
void mix(std::size_t& state, bool value) { mix(state, std::hash<bool>{}(value)); }

}  // namespace

std::vector<std::string> MovieDetailResult::castMemberNames() const { return namesOf(castMembers); }

std::vector<std::string> ShowDetailResult::castMemberNames() const { return namesOf(castMembers); }

std::string LibraryImageCacheReference::label() const {
    std::string kind = record_coding::trimmed(artworkKind);
    if (kind.empty()) kind = "Artwork";
    std::string name = record_coding::trimmed(displayName);
    if (name.empty()) name = "Unknown item";
    return kind + ": " + name;
}

std::size_t LibraryImageCacheReferenceHash::operator()(const LibraryImageCacheReference& value) const {
    using Reference = LibraryImageCacheReference;
    std::size_t state = 0;
    mix(state, value.target.index());
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, Reference::ExternalImage>) {
                mix(state, target.path);
            } else if constexpr (std::is_same_v<T, Reference::PersonPhoto>) {
                mix(state, target.name);
            } else if constexpr (std::is_same_v<T, Reference::AlbumArt>) {
                mix(state, target.albumID);
            } else if constexpr (std::is_same_v<T, Reference::YouTubeEpisode>) {
                mix(state, target.episodeID);
                mix(state, target.videoID);
                mix(state, target.isShort);
            } else if constexpr (std::is_same_v<T, Reference::PodcastEpisode>) {
                mix(state, target.episodeID);
                mix(state, target.artworkURL);
            } else {
                mix(state, target.subscriptionID);
                mix(state, target.sourceURL);
            }
        },
        value.target);
    mix(state, static_cast<std::size_t>(value.source.kind));
    mix(state, value.source.value);
    mix(state, value.displayName);
    mix(state, value.artworkKind);
    return state;
}

std::string LibraryPageCursor::encoded() const {
    nlohmann::json object = nlohmann::json::object();
    object["sortTitle"] = sortTitle;
    object["id"] = id;
    return object.dump();
}

std::optional<LibraryPageCursor> LibraryPageCursor::decode(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto object = nlohmann::json::parse(bytes, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    const auto title = object.find("sortTitle");
    const auto id = object.find("id");
    if (title == object.end() || !title->is_string() || id == object.end() || !id->is_number_integer())
        return std::nullopt;
    return LibraryPageCursor{title->get<std::string>(), id->get<int64_t>()};
}

void to_json(nlohmann::json& json, const UnmatchedMovie& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "title", value.title);
    put(json, "year", value.year);
    put(json, "filePaths", value.filePaths);
    put(json, "fileKeys", value.fileKeys);
}

void from_json(const nlohmann::json& json, UnmatchedMovie& value) {
    UnmatchedMovie movie;
    take(json, "id", movie.id);
    take(json, "title", movie.title);
    take(json, "year", movie.year);
    take(json, "filePaths", movie.filePaths);
    take(json, "fileKeys", movie.fileKeys);
    value = std::move(movie);
}

void to_json(nlohmann::json& json, const UnmatchedShow& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "title", value.title);
    put(json, "filePaths", value.filePaths);
    put(json, "fileKeys", value.fileKeys);
}

void from_json(const nlohmann::json& json, UnmatchedShow& value) {
    UnmatchedShow show;
    take(json, "id", show.id);
    take(json, "title", show.title);
    take(json, "filePaths", show.filePaths);
    take(json, "fileKeys", show.fileKeys);
    value = std::move(show);
}

void to_json(nlohmann::json& json, const MultifileMovie& value) {
    json = nlohmann::json::object();
    put(json, "id", value.id);
    put(json, "title", value.title);
    put(json, "year", value.year);
    put(json, "fileCount", value.fileCount);
    put(json, "filePaths", value.filePaths);
    put(json, "fileKeys", value.fileKeys);
}

void from_json(const nlohmann::json& json, MultifileMovie& value) {
    MultifileMovie movie;
    take(json, "id", movie.id);
    take(json, "title", movie.title);
    take(json, "year", movie.year);
    take(json, "fileCount", movie.fileCount);
    take(json, "filePaths", movie.filePaths);
    take(json, "fileKeys", movie.fileKeys);
    value = std::move(movie);
}

void to_json(nlohmann::json& json, const ImportIssuesResult& value) {
    json = nlohmann::json::object();
    put(json, "movies", value.movies);
    put(json, "shows", value.shows);
    put(json, "multifileMovies", value.multifileMovies);
}

void from_json(const nlohmann::json& json, ImportIssuesResult& value) {
    ImportIssuesResult result;
    take(json, "movies", result.movies);
    take(json, "shows", result.shows);
    take(json, "multifileMovies", result.multifileMovies);
    value = std::move(result);
}

void to_json(nlohmann::json& json, const LibraryPageCursor& value) {
    json = nlohmann::json::object();
    put(json, "sortTitle", value.sortTitle);
    put(json, "id", value.id);
}

void from_json(const nlohmann::json& json, LibraryPageCursor& value) {
    LibraryPageCursor cursor;
    take(json, "sortTitle", cursor.sortTitle);
    take(json, "id", cursor.id);
    value = std::move(cursor);
}

}  // namespace quillmoor
