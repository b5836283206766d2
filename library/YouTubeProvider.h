#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/AppLogger.h"
#include "foundation/HttpClient.h"
#include "library/MetadataServiceRequest.h"

namespace quillmoor {

// One channel as the YouTube Data API (or a downloader's channel sidecar) describes it.
struct YouTubeChannelDetails {
    std::string channelId;
    std::string title;
    std::string description;
    std::optional<std::string> thumbnailUrl;
    std::optional<int64_t> subscriberCount;
    std::optional<int64_t> videoCount;
    std::optional<std::string> uploadsPlaylistId;
    std::optional<std::string> handle;
    bool operator==(const YouTubeChannelDetails&) const = default;
};

struct YouTubeChannelSearchResult {
    std::string channelId;
    std::string title;
    std::string description;
    std::optional<std::string> thumbnailUrl;
    bool operator==(const YouTubeChannelSearchResult&) const = default;
};

struct YouTubeVideoDetails {
    std::string videoId;
    std::string title;
    std::string description;
    std::string publishedAt;  // ISO 8601 date and time, as the API writes it
    std::optional<std::string> duration;
    std::optional<int64_t> viewCount;
    std::optional<std::string> thumbnailUrl;
    std::optional<std::string> liveBroadcastContent;
    std::optional<std::string> liveActualStartTime;
    bool operator==(const YouTubeVideoDetails&) const = default;
};

struct YouTubePlaylistItem {
    std::string videoId;
    std::string title;
    std::string description;
    std::string publishedAt;
    std::optional<std::string> thumbnailUrl;
    bool operator==(const YouTubePlaylistItem&) const = default;
};

// One playlist as the YouTube Data API describes it.
struct YouTubePlaylistDetails {
    std::string playlistId;
    std::string title;
    std::string description;
    std::string channelId;
    std::string channelTitle;
    std::optional<std::string> thumbnailUrl;
    std::optional<int64_t> itemCount;
    bool operator==(const YouTubePlaylistDetails&) const = default;
};

// One page of a playlist: its items (deleted and private videos left out) and the next page's
// token, when there is one.
struct YouTubePlaylistPage {
    std::vector<YouTubePlaylistItem> items;
    std::optional<std::string> nextPageToken;
};

// Client of the YouTube Data API version 3. Every request carries the API key as its "key" query
// item; since the query holds the key, no error text or log line carries a request URL. Calls
// block while the request is in flight; the caller takes the rate-limiter token first. Failures
// are MetadataProviderError, except transport failures (HttpError, CancellationError), which reach
// the caller unchanged.
class YouTubeProvider {
  public:
    static constexpr const char* kBaseURL = "https://www.googleapis.com/youtube/v3";

    YouTubeProvider(std::string apiKey, std::shared_ptr<const HttpClient> urlSession,
                    std::string baseURL = kBaseURL);

    // base + "/" + path, the query items in order, then "key".
    std::string buildURL(const std::string& path, const std::vector<QueryItem>& queryItems) const;

    YouTubeChannelDetails fetchChannel(const std::string& id) const;
    // Throws MetadataProviderError notFound ("Playlist not found: " + id) when the answer lists none.
    YouTubePlaylistDetails fetchPlaylist(const std::string& id) const;
    YouTubePlaylistPage fetchPlaylistItems(const std::string& playlistId,
                                           const std::optional<std::string>& pageToken) const;
    std::vector<YouTubeVideoDetails> fetchVideos(const std::vector<std::string>& ids) const;
    std::vector<YouTubeChannelSearchResult> searchChannels(const std::string& query,
                                                           int maxResults = 10) const;

  private:
    nlohmann::json request(const std::string& path, const std::vector<QueryItem>& queryItems) const;

    const std::string apiKey_;
    const std::string baseURL_;
    const std::shared_ptr<const HttpClient> urlSession_;
    const AppLogger logger_{"YouTubeProvider"};
};

}  // namespace quillmoor
