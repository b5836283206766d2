#include "protocol/PlaybackStartDefaults.h"

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

int32_t PlaybackStartDefaults::outputWidth(int32_t requested)
{
    return requested > 0 ? requested : defaultOutputWidth;
}

int32_t PlaybackStartDefaults::outputHeight(int32_t requested)
{
    return requested > 0 ? requested : defaultOutputHeight;
}

double PlaybackStartDefaults::quality(double requested)
{
    return requested > 0 ? requested : defaultQuality;
}

pb::CodecPreference PlaybackStartDefaults::videoCodec(pb::CodecPreference requested)
{
    switch (requested) {
    case pb::CODEC_PREFERENCE_UNSPECIFIED:
    case pb::CODEC_PREFERENCE_HEVC:
        return pb::CODEC_PREFERENCE_HEVC;
    default:
        return pb::CODEC_PREFERENCE_H264;
    }
}

pb::AudioCodecPreference PlaybackStartDefaults::audioCodec(pb::AudioCodecPreference requested)
{
    return requested == pb::AUDIO_CODEC_PREFERENCE_AAC ? pb::AUDIO_CODEC_PREFERENCE_AAC
                                                       : pb::AUDIO_CODEC_PREFERENCE_PCM;
}

pb::PlaybackSessionMode PlaybackStartDefaults::sessionMode(pb::PlaybackSessionMode requested)
{
    return requested == pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD ? pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD
                                                                   : pb::PLAYBACK_SESSION_MODE_INTERACTIVE;
}

pb::VideoFrameDelivery PlaybackStartDefaults::frameDelivery(pb::VideoFrameDelivery requested)
{
    return requested == pb::VIDEO_FRAME_DELIVERY_BATCHED ? pb::VIDEO_FRAME_DELIVERY_BATCHED
                                                         : pb::VIDEO_FRAME_DELIVERY_INDIVIDUAL;
}

pb::PlaybackTransportProfile PlaybackStartDefaults::transportProfile(pb::PlaybackTransportProfile requested,
                                                                     pb::PlaybackSessionMode sessionMode)
{
    const bool interactive = PlaybackStartDefaults::sessionMode(sessionMode) == pb::PLAYBACK_SESSION_MODE_INTERACTIVE;
    return interactive && requested == pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY
               ? pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY
               : pb::PLAYBACK_TRANSPORT_PROFILE_NORMAL;
}

std::optional<int64_t> PlaybackStartDefaults::fixedBitrate(const pb::StartPlaybackRequest& request)
{
    if (request.target_bitrate() != 0) return request.target_bitrate();
    if (sessionMode(request.session_mode()) == pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD) {
        return offlineDownloadBitrate;
    }
    return std::nullopt;
}

bool PlaybackStartDefaults::losslessDelivery(const pb::StartPlaybackRequest& request)
{
    return sessionMode(request.session_mode()) == pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD &&
           request.shared_playback_context().empty();
}

std::string PlaybackStartDefaults::clientStartToken(std::string_view token)
{
    return trimmingWhitespaceAndNewlines(token);
}

bool PlaybackStartDefaults::validVideoTrackIndex(int32_t index, std::size_t trackCount)
{
    return index >= 0 && static_cast<std::size_t>(index) < trackCount;
}

bool PlaybackStartDefaults::validAudioTrackIndex(int32_t index, std::size_t trackCount)
{
    return trackCount == 0 || (index >= 0 && static_cast<std::size_t>(index) < trackCount);
}

bool PlaybackStartDefaults::validSubtitleTrackIndex(int32_t index, std::size_t trackCount)
{
    return index < 0 || static_cast<std::size_t>(index) < trackCount;
}

}  // namespace quillmoor
