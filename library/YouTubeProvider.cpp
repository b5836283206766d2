#include "library/YouTubeProvider.h"

#include <nlohmann/json.hpp>

#include "library/MetadataRecords.h"

namespace quillmoor {
namespace {

// The address of the best of a snippet's thumbnails: high, then medium, then default.
std::optional<std::string> snippetThumbnail(const nlohmann::json& snippet) {
    auto thumbnails = optionalField<nlohmann::json>(snippet, "thumbnails");
    if (!thumbnails || !thumbnails->is_object()) return std::nullopt;
    for (const char* size : {"high", "medium", "default"}) {
        auto entry = optionalField<nlohmann::json>(*thumbnails, size);
        if (entry && entry->is_object()) {
            if (auto url = optionalField<std::string>(*entry, "url")) return url;
        }
    }
    return std::nullopt;
}

std::optional<int64_t> countText(const nlohmann::json& object, const char* name) {
    auto text = optionalField<std::string>(object, name);
    if (!text) return std::nullopt;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(*text, &used);
        if (used != text->size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs `decode` over an answer; a decoding failure becomes parseError(`prefix` + its text).
template <class Decode>
auto decoded(const std::string& prefix, Decode decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const nlohmann::json::exception& error) {
        throw MetadataProviderError::parseError(prefix + error.what());
    }
}

const nlohmann::json& objectMember(const nlohmann::json& object, const char* name) {
    const auto& value = object.at(name);
    requireJSONType(value, name, value.is_object());
    return value;
}

// The first entry of an answer's "items" read by `read(item, snippet)`; parseError(`decodeFailure`)
// when the answer cannot be read, notFound(`notFound`) when it lists nothing.
template <class Details, class Read>
Details firstListedItem(const nlohmann::json& answer, const char* decodeFailure, const std::string& notFound,
                        Read read) {
    std::optional<Details> found;
    try {
        if (answer.is_discarded()) throw nlohmann::json::parse_error::create(101, 0, "not JSON", nullptr);
        auto items = optionalField<nlohmann::json>(answer, "items");
        if (items && items->is_array() && !items->empty()) {
            const auto& item = items->at(0);
            found = read(item, objectMember(item, "snippet"));
        }
    } catch (const nlohmann::json::exception&) {
        throw MetadataProviderError::parseError(decodeFailure);
    }
    if (!found) throw MetadataProviderError::notFound(notFound);
    return *found;
}

}  // namespace

YouTubeProvider::YouTubeProvider(std::string apiKey, std::shared_ptr<const HttpClient> urlSession,
                                 std::string baseURL)
    : apiKey_(std::move(apiKey)), baseURL_(std::move(baseURL)), urlSession_(std::move(urlSession)) {}

std::string YouTubeProvider::buildURL(const std::string& path,
                                      const std::vector<QueryItem>& queryItems) const {
    auto items = queryItems;
    items.emplace_back("key", apiKey_);
    return serviceURL(baseURL_, "/" + path, items);
}

nlohmann::json YouTubeProvider::request(const std::string& path,
                                        const std::vector<QueryItem>& queryItems) const {
    const std::string url = buildURL(path, queryItems);
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        throw MetadataProviderError::networkError("Invalid URL");
    }
    const HttpResponse response = sendServiceGET(*urlSession_, url, {{"Accept", "application/json"}});
    switch (response.status) {
        case 200:
            return nlohmann::json::parse(response.body, nullptr, false);
        case 400:
        case 401:
            throw MetadataProviderError::invalidAPIKey();
        case 403:
        case 429:
            throw MetadataProviderError::rateLimitExceeded();
        case 404:
            throw MetadataProviderError::notFound("HTTP 404");
        default:
            throw MetadataProviderError::serviceUnavailable("HTTP " + std::to_string(response.status));
    }
}

YouTubeChannelDetails YouTubeProvider::fetchChannel(const std::string& id) const {
    const auto answer = request("channels", {{"part", "snippet,statistics,contentDetails"}, {"id", id}});
    return firstListedItem<YouTubeChannelDetails>(
        answer, "Failed to decode channel response", "Channel not found: " + id,
        [](const nlohmann::json& item, const nlohmann::json& snippet) {
            YouTubeChannelDetails details;
            details.channelId = requiredField<std::string>(item, "id");
            details.title = requiredField<std::string>(snippet, "title");
            details.description = optionalField<std::string>(snippet, "description").value_or("");
            details.thumbnailUrl = snippetThumbnail(snippet);
            details.handle = optionalField<std::string>(snippet, "customUrl");
            if (auto statistics = optionalField<nlohmann::json>(item, "statistics")) {
                details.subscriberCount = countText(*statistics, "subscriberCount");
                details.videoCount = countText(*statistics, "videoCount");
            }
            if (auto content = optionalField<nlohmann::json>(item, "contentDetails")) {
                if (auto related = optionalField<nlohmann::json>(*content, "relatedPlaylists")) {
                    details.uploadsPlaylistId = optionalField<std::string>(*related, "uploads");
                }
            }
            return details;
        });
}

YouTubePlaylistDetails YouTubeProvider::fetchPlaylist(const std::string& id) const {
    const auto answer = request("playlists", {{"part", "snippet,contentDetails"}, {"id", id}});
    return firstListedItem<YouTubePlaylistDetails>(
        answer, "Failed to decode playlist response", "Playlist not found: " + id,
        [](const nlohmann::json& item, const nlohmann::json& snippet) {
            YouTubePlaylistDetails details;
            details.playlistId = requiredField<std::string>(item, "id");
            details.title = requiredField<std::string>(snippet, "title");
            details.description = optionalField<std::string>(snippet, "description").value_or("");
            details.channelId = optionalField<std::string>(snippet, "channelId").value_or("");
            details.channelTitle = optionalField<std::string>(snippet, "channelTitle").value_or("");
            details.thumbnailUrl = snippetThumbnail(snippet);
            if (auto content = optionalField<nlohmann::json>(item, "contentDetails")) {
                if (auto count = optionalField<int64_t>(*content, "itemCount")) details.itemCount = count;
            }
            return details;
        });
}

YouTubePlaylistPage YouTubeProvider::fetchPlaylistItems(const std::string& playlistId,
                                                        const std::optional<std::string>& pageToken) const {
    std::vector<QueryItem> query{{"part", "snippet"}, {"playlistId", playlistId}, {"maxResults", "50"}};
    if (pageToken) query.emplace_back("pageToken", *pageToken);
    const auto answer = request("playlistItems", query);
    return decoded("Failed to decode playlist response: ", [&] {
        if (answer.is_discarded()) throw nlohmann::json::parse_error::create(101, 0, "not JSON", nullptr);
        YouTubePlaylistPage page;
        for (const auto& item : requiredArray(answer, "items")) {
            const auto& snippet = objectMember(item, "snippet");
            YouTubePlaylistItem entry;
            entry.title = requiredField<std::string>(snippet, "title");
            if (entry.title == "Deleted video" || entry.title == "Private video") continue;
            const auto& resource = objectMember(snippet, "resourceId");
            entry.videoId = requiredField<std::string>(resource, "videoId");
            entry.description = optionalField<std::string>(snippet, "description").value_or("");
            entry.publishedAt = optionalField<std::string>(snippet, "publishedAt").value_or("");
            entry.thumbnailUrl = snippetThumbnail(snippet);
            page.items.push_back(std::move(entry));
        }
        page.nextPageToken = optionalField<std::string>(answer, "nextPageToken");
        return page;
    });
}

std::vector<YouTubeVideoDetails> YouTubeProvider::fetchVideos(const std::vector<std::string>& ids) const {
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    const auto answer = request(
        "videos", {{"part", "snippet,contentDetails,statistics,liveStreamingDetails"}, {"id", joined}});
    return decoded("Failed to decode video response: ", [&] {
        if (answer.is_discarded()) throw nlohmann::json::parse_error::create(101, 0, "not JSON", nullptr);
        std::vector<YouTubeVideoDetails> videos;
        for (const auto& item : requiredArray(answer, "items")) {
            const auto& snippet = objectMember(item, "snippet");
            YouTubeVideoDetails video;
            video.videoId = requiredField<std::string>(item, "id");
            video.title = requiredField<std::string>(snippet, "title");
            video.description = optionalField<std::string>(snippet, "description").value_or("");
            video.publishedAt = optionalField<std::string>(snippet, "publishedAt").value_or("");
            video.thumbnailUrl = snippetThumbnail(snippet);
            video.liveBroadcastContent = optionalField<std::string>(snippet, "liveBroadcastContent");
            if (auto content = optionalField<nlohmann::json>(item, "contentDetails")) {
                video.duration = optionalField<std::string>(*content, "duration");
            }
            if (auto statistics = optionalField<nlohmann::json>(item, "statistics")) {
                video.viewCount = countText(*statistics, "viewCount");
            }
            if (auto live = optionalField<nlohmann::json>(item, "liveStreamingDetails")) {
                video.liveActualStartTime = optionalField<std::string>(*live, "actualStartTime");
            }
            videos.push_back(std::move(video));
        }
        return videos;
    });
}

std::vector<YouTubeChannelSearchResult> YouTubeProvider::searchChannels(const std::string& query,
                                                                        int maxResults) const {
    const auto answer = request(
        "search",
        {{"part", "snippet"}, {"type", "channel"}, {"q", query}, {"maxResults", std::to_string(maxResults)}});
    return decoded("Failed to decode search response: ", [&] {
        if (answer.is_discarded()) throw nlohmann::json::parse_error::create(101, 0, "not JSON", nullptr);
        std::vector<YouTubeChannelSearchResult> results;
        for (const auto& item : requiredArray(answer, "items")) {
            const auto& snippet = objectMember(item, "snippet");
            YouTubeChannelSearchResult result;
            const auto& id = objectMember(item, "id");
            auto channelId = optionalField<std::string>(id, "channelId");
            result.channelId = channelId ? *channelId : requiredField<std::string>(snippet, "channelId");
            result.title = requiredField<std::string>(snippet, "title");
            result.description = optionalField<std::string>(snippet, "description").value_or("");
            result.thumbnailUrl = snippetThumbnail(snippet);
            results.push_back(std::move(result));
        }
        return results;
    });
}

}  // namespace quillmoor
