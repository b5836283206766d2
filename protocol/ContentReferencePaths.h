#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// The "kind:identifier" references that messages carry in their path, logo and thumbnail fields;
// clients hand them back to play an item or to fetch its image.
class ContentReferencePaths {
public:
    static constexpr std::string_view cameraPrefix = "camera:";
    static constexpr std::string_view radioPrefix = "radio:";
    static constexpr std::string_view iptvLogoPrefix = "iptv-logo:";
    static constexpr std::string_view coverArtPrefix = "coverart:";
    static constexpr std::string_view youtubePrefix = "youtube:";
    static constexpr std::string_view podcastPrefix = "podcast:";

    // CameraInfo.path: "camera:12".
    static std::string camera(int64_t cameraId);
    // RadioStation.path: "radio:7".
    static std::string radioStation(int64_t stationId);
    // IPTVChannel.logo_url of a channel that has a logo: "iptv-logo:42".
    static std::string iptvLogo(int32_t channelId);
    // AlbumArtworkItem.path: "coverart:5".
    static std::string coverArt(int64_t artworkId);
    // Media path and thumbnail reference of an episode without a file: "youtube:9" or "podcast:9".
    static std::string youtubeEpisode(int64_t episodeId);
    static std::string podcastEpisode(int64_t episodeId);
};

}  // namespace quillmoor
