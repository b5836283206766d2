#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/YouTubeProvider.h"

namespace quillmoor {

// What a downloader's ".info.json" sidecar of one video tells.
struct YTDLPEpisodeMetadata {
    std::string videoId;
    std::string title;
    std::string description;
    std::optional<std::string> uploadDate;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    std::optional<std::string> thumbnailUrl;
    std::optional<std::string> channelId;
    std::optional<double> duration;
};

// Channel details read from a channel folder's sidecar, with the channel's tags.
struct YTDLPChannelMetadata {
    YouTubeChannelDetails details;
    std::vector<std::string> tags;
};

// Reads the ".info.json" sidecars that yt-dlp writes beside downloaded videos and into channel
// folders. Stateless; never throws (a file that cannot be read or used gives none).
class YTDLPMetadataParser {
  public:
    // The first non-hidden entry of the folder, in listing order, whose path ends in ".info.json".
    static std::optional<std::filesystem::path> channelInfoJSONURL(const std::filesystem::path& folder);
    // The video's path without its extension plus ".info.json", when that file exists.
    static std::optional<std::filesystem::path> infoJSONURL(const std::filesystem::path& video);
    // The file parsed as a JSON object; a read or parse failure is logged and gives none.
    static std::optional<nlohmann::json> loadJSON(const std::filesystem::path& file);
    static std::optional<YTDLPChannelMetadata> parseChannelMetadata(const std::filesystem::path& file);
    static std::optional<YTDLPEpisodeMetadata> parseEpisodeMetadata(const std::filesystem::path& file);
    // The "url" of the first thumbnail whose "id" contains "avatar", else of the first with a "url".
    static std::optional<std::string> preferredThumbnailURL(const nlohmann::json& thumbnails);
};

}  // namespace quillmoor
