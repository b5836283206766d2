#include "library/scanner/YTDLPMetadataParser.h"

#include <fstream>
#include <sstream>

#include "foundation/AppLogger.h"

namespace quillmoor {
namespace {

const AppLogger& parserLogger() {
    static const AppLogger logger("YTDLPMetadataParser");
    return logger;
}

std::optional<std::string> text(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The first of the members that holds a text.
std::optional<std::string> firstText(const nlohmann::json& object, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (auto value = text(object, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> texts(const nlohmann::json& object, const char* name) {
    std::vector<std::string> out;
    auto it = object.find(name);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& entry : *it) {
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    }
    return out;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<std::filesystem::path> YTDLPMetadataParser::channelInfoJSONURL(
    const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return std::nullopt;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (endsWith(entry.path().string(), ".info.json")) return entry.path();
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> YTDLPMetadataParser::infoJSONURL(const std::filesystem::path& video) {
    auto sidecar = video;
    sidecar.replace_extension();
    sidecar += ".info.json";
    std::error_code ec;
    if (!std::filesystem::exists(sidecar, ec)) return std::nullopt;
    return sidecar;
}

std::optional<nlohmann::json> YTDLPMetadataParser::loadJSON(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream contents;
    if (stream) contents << stream.rdbuf();
    if (!stream || stream.bad()) {
        parserLogger().error("Failed to read .info.json at: " + file.string());
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(contents.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        parserLogger().error("Failed to parse .info.json at: " + file.string());
        return std::nullopt;
    }
    return json;
}

std::optional<std::string> YTDLPMetadataParser::preferredThumbnailURL(const nlohmann::json& thumbnails) {
    if (!thumbnails.is_array()) return std::nullopt;
    for (const auto& entry : thumbnails) {
        if (!entry.is_object()) continue;
        auto id = text(entry, "id");
        auto url = text(entry, "url");
        if (id && url && id->find("avatar") != std::string::npos) return url;
    }
    for (const auto& entry : thumbnails) {
        if (!entry.is_object()) continue;
        if (auto url = text(entry, "url")) return url;
    }
    return std::nullopt;
}

std::optional<YTDLPChannelMetadata> YTDLPMetadataParser::parseChannelMetadata(
    const std::filesystem::path& file) {
    auto json = loadJSON(file);
    if (!json) return std::nullopt;
    const auto channelId = firstText(*json, {"channel_id", "id"});
    if (!channelId || channelId->empty()) return std::nullopt;
    YTDLPChannelMetadata metadata;
    metadata.details.channelId = *channelId;
    metadata.details.title = firstText(*json, {"channel", "uploader"}).value_or("");
    metadata.details.description = text(*json, "description").value_or("");
    auto followers = json->find("channel_follower_count");
    if (followers != json->end() && followers->is_number_integer()) {
        metadata.details.subscriberCount = followers->get<int64_t>();
    }
    auto thumbnails = json->find("thumbnails");
    if (thumbnails != json->end()) metadata.details.thumbnailUrl = preferredThumbnailURL(*thumbnails);
    metadata.tags = texts(*json, "tags");
    return metadata;
}

std::optional<YTDLPEpisodeMetadata> YTDLPMetadataParser::parseEpisodeMetadata(
    const std::filesystem::path& file) {
    auto json = loadJSON(file);
    if (!json) return std::nullopt;
    const auto videoId = firstText(*json, {"id", "display_id"});
    if (!videoId || videoId->empty()) return std::nullopt;
    YTDLPEpisodeMetadata metadata;
    metadata.videoId = *videoId;
    metadata.title = firstText(*json, {"title", "fulltitle"}).value_or("");
    metadata.description = text(*json, "description").value_or("");
    metadata.uploadDate = text(*json, "upload_date");
    metadata.categories = texts(*json, "categories");
    metadata.tags = texts(*json, "tags");
    metadata.thumbnailUrl = text(*json, "thumbnail");
    metadata.channelId = text(*json, "channel_id");
    auto duration = json->find("duration");
    if (duration != json->end() && duration->is_number()) metadata.duration = duration->get<double>();
    return metadata;
}

}  // namespace quillmoor
