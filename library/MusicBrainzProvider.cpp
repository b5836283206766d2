#include "library/MusicBrainzProvider.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "library/MetadataServiceRequest.h"

namespace quillmoor {
namespace {

std::string httpsAddress(const std::string& address) {
    if (address.size() >= 7) {
        std::string head = address.substr(0, 7);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == "http://") return "https://" + address.substr(7);
    }
    return address;
}

std::optional<int64_t> yearOfDate(const std::optional<std::string>& date) {
    if (!date || date->size() < 4) return std::nullopt;
    std::string_view head(date->data(), 4);
    if (head.front() == '+') head.remove_prefix(1);
    if (head.empty() || head.front() == '+') return std::nullopt;
    int64_t year = 0;
    const auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), year);
    if (error != std::errc() || end != head.data() + head.size()) return std::nullopt;
    return year;
}

// Checks the members of one release that its decoding requires (the conversion reads them).
void validateRelease(const nlohmann::json& release) {
    requiredField<std::string>(release, "id");
    requiredField<std::string>(release, "title");
    optionalField<std::string>(release, "date");
    optionalField<int64_t>(release, "score");
    if (auto credits = optionalField<nlohmann::json>(release, "artist-credit")) {
        requireJSONType(*credits, "artist-credit", credits->is_array());
        for (const auto& credit : *credits) {
            requireJSONType(credit, "artist-credit", credit.is_object());
            if (auto artist = optionalField<nlohmann::json>(credit, "artist")) {
                requiredField<std::string>(*artist, "id");
                requiredField<std::string>(*artist, "name");
            }
        }
    }
    if (auto group = optionalField<nlohmann::json>(release, "release-group"))
        requiredField<std::string>(*group, "id");
}

CoverArtArchiveImage decodeImage(const nlohmann::json& json) {
    CoverArtArchiveImage image;
    const auto& id = json.at("id");
    if (id.is_number_integer()) {
        image.id = id.dump();
    } else {
        image.id = fieldValue<std::string>(id, "id");
    }
    image.image = httpsAddress(requiredField<std::string>(json, "image"));
    if (auto types = json.find("types"); types != json.end() && types->is_array()) {
        bool allTexts = true;
        for (const auto& type : *types) allTexts = allTexts && type.is_string();
        if (allTexts) image.types = types->get<std::vector<std::string>>();
    }
    if (auto front = json.find("front"); front != json.end() && front->is_boolean())
        image.front = front->get<bool>();
    if (auto comment = json.find("comment"); comment != json.end() && comment->is_string())
        image.comment = *comment;
    if (auto approved = json.find("approved"); approved != json.end() && approved->is_boolean()) {
        image.approved = approved->get<bool>();
    }
    if (auto thumbnails = json.find("thumbnails"); thumbnails != json.end() && thumbnails->is_object()) {
        std::map<std::string, std::string> map;
        bool allTexts = true;
        for (const auto& [key, value] : thumbnails->items()) {
            if (!value.is_string()) {
                allTexts = false;
                break;
            }
            map[key] = httpsAddress(value.get<std::string>());
        }
        if (allTexts) image.thumbnails = std::move(map);
    }
    return image;
}

}  // namespace

void to_json(nlohmann::json& json, const MusicAlbumMetadata& value) {
    json = {{"title", value.title}};
    if (value.artistName) json["artistName"] = *value.artistName;
    if (value.musicbrainzId) json["musicbrainzId"] = *value.musicbrainzId;
    if (value.artUrl) json["artUrl"] = *value.artUrl;
    if (value.year) json["year"] = *value.year;
    if (value.releaseGroupId) json["releaseGroupId"] = *value.releaseGroupId;
    if (value.matchScore) json["matchScore"] = *value.matchScore;
}

MusicBrainzProvider::MusicBrainzProvider(std::shared_ptr<const HttpClient> urlSession, std::string userAgent)
    : userAgent_(std::move(userAgent)), urlSession_(std::move(urlSession)) {}

HttpResponse MusicBrainzProvider::send(const std::string& url) const {
    return sendServiceGET(*urlSession_, url, {{"User-Agent", userAgent_}, {"Accept", "application/json"}});
}

std::string MusicBrainzProvider::escapeQueryValue(std::string_view value) {
    static constexpr std::string_view kSpecial = "+-&|!(){}[]^\"~*?:\\/";
    std::string out;
    for (char c : value) {
        if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

MusicAlbumMetadata MusicBrainzProvider::makeAlbumMetadata(const nlohmann::json& release) {
    MusicAlbumMetadata album;
    album.title = requiredField<std::string>(release, "title");
    album.musicbrainzId = requiredField<std::string>(release, "id");
    album.matchScore = optionalField<int64_t>(release, "score");
    if (auto group = optionalField<nlohmann::json>(release, "release-group")) {
        album.releaseGroupId = requiredField<std::string>(*group, "id");
    }
    if (auto credits = optionalField<nlohmann::json>(release, "artist-credit");
        credits && !credits->empty()) {
        const auto& first = credits->front();
        auto name = first.find("name");
        if (name != first.end() && name->is_string()) {
            album.artistName = name->get<std::string>();
        } else if (auto artist = optionalField<nlohmann::json>(first, "artist")) {
            album.artistName = requiredField<std::string>(*artist, "name");
        }
    }
    album.year = yearOfDate(optionalField<std::string>(release, "date"));
    return album;
}

std::vector<MusicAlbumMetadata> MusicBrainzProvider::searchReleases(
    const std::string& album, const std::optional<std::string>& artist) const {
    std::string query = "release:" + escapeQueryValue(album);
    if (artist && !artist->empty()) query += " AND artist:" + escapeQueryValue(*artist);
    const HttpResponse response =
        send(serviceURL(kBaseURL, "/release", {{"query", query}, {"fmt", "json"}, {"limit", "10"}}));
    checkMusicServiceStatus(response.status, "Resource not found");
    const nlohmann::json answer = parseServiceJSON(response.body);
    std::vector<MusicAlbumMetadata> albums;
    const auto releases = answer.is_object() ? answer.find("releases") : answer.end();
    if (!answer.is_object() || releases == answer.end() || !releases->is_array()) {
        requireJSONType(answer, "releases", answer.is_object());
        return albums;
    }
    try {
        for (const auto& release : *releases) validateRelease(release);
    } catch (const nlohmann::json::exception&) {
        return albums;  // one release that does not decode empties the list
    }
    for (const auto& release : *releases) albums.push_back(makeAlbumMetadata(release));
    return albums;
}

CoverArtArchiveManifest MusicBrainzProvider::decodeManifest(const nlohmann::json& json) {
    requireJSONType(json, "images", json.is_object());
    CoverArtArchiveManifest manifest;
    auto images = json.find("images");
    if (images == json.end() || !images->is_array()) return manifest;
    try {
        for (const auto& image : *images) manifest.images.push_back(decodeImage(image));
    } catch (const nlohmann::json::exception&) {
        manifest.images.clear();
    }
    return manifest;
}

std::optional<CoverArtArchiveManifest> MusicBrainzProvider::fetchCoverArt(const std::string& path) const {
    const HttpResponse response = send(std::string(kCoverArtBaseURL) + "/" + path);
    if (response.status == 404) return std::nullopt;
    checkMusicServiceStatus(response.status, "Resource not found");
    return decodeManifest(parseServiceJSON(response.body));
}

}  // namespace quillmoor
