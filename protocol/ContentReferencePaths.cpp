#include "protocol/ContentReferencePaths.h"

#include "foundation/DecimalText.h"

namespace quillmoor {
namespace {

std::string reference(std::string_view prefix, int64_t identifier)
{
    std::string text(prefix);
    appendDecimal(text, static_cast<long>(identifier));
    return text;
}

}  // namespace

std::string ContentReferencePaths::camera(int64_t cameraId)
{
    return reference(cameraPrefix, cameraId);
}

std::string ContentReferencePaths::radioStation(int64_t stationId)
{
    return reference(radioPrefix, stationId);
}

std::string ContentReferencePaths::iptvLogo(int32_t channelId)
{
    return reference(iptvLogoPrefix, channelId);
}

std::string ContentReferencePaths::coverArt(int64_t artworkId)
{
    return reference(coverArtPrefix, artworkId);
}

std::string ContentReferencePaths::youtubeEpisode(int64_t episodeId)
{
    return reference(youtubePrefix, episodeId);
}

std::string ContentReferencePaths::podcastEpisode(int64_t episodeId)
{
    return reference(podcastPrefix, episodeId);
}

}  // namespace quillmoor
