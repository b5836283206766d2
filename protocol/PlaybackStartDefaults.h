#pragma once

#include "playback.pb.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// How the fields of a StartPlaybackRequest are read: the defaults behind zero and negative
// values, the meaning of unspecified and undeclared enumeration values, and the track checks.
class PlaybackStartDefaults {
public:
    static constexpr int32_t defaultOutputWidth = 1920;
    static constexpr int32_t defaultOutputHeight = 1080;
    static constexpr double defaultQuality = 0.5;
    static constexpr int64_t offlineDownloadBitrate = 8'000'000;

    static constexpr std::string_view invalidAudioTrackMessage = "Invalid audio track index";
    static constexpr std::string_view invalidVideoTrackMessage = "Invalid video track index";
    static constexpr std::string_view invalidSubtitleTrackMessage = "Invalid subtitle track index";

    // 0 or less means 1920 × 1080.
    static int32_t outputWidth(int32_t requested);
    static int32_t outputHeight(int32_t requested);
    // 0 or less (and a value that is not a number) means 0.5.
    static double quality(double requested);

    // UNSPECIFIED and HEVC ask for HEVC; H264 and undeclared values for H.264.
    static pb::CodecPreference videoCodec(pb::CodecPreference requested);
    // AAC asks for AAC; everything else for PCM.
    static pb::AudioCodecPreference audioCodec(pb::AudioCodecPreference requested);
    // OFFLINE_DOWNLOAD is a download; everything else is interactive.
    static pb::PlaybackSessionMode sessionMode(pb::PlaybackSessionMode requested);
    // BATCHED batches frames; everything else sends them one by one.
    static pb::VideoFrameDelivery frameDelivery(pb::VideoFrameDelivery requested);
    // CONSERVATIVE_RELAY holds only for interactive sessions; everything else is NORMAL.
    static pb::PlaybackTransportProfile transportProfile(pb::PlaybackTransportProfile requested,
                                                         pb::PlaybackSessionMode sessionMode);

    // The fixed video bitrate of the request, or none when adaptive control chooses it
    // (an interactive request with target_bitrate 0). A download without a target uses 8,000,000.
    static std::optional<int64_t> fixedBitrate(const pb::StartPlaybackRequest& request);
    // A download is delivered losslessly unless it shares its decoding with other playbacks.
    static bool losslessDelivery(const pb::StartPlaybackRequest& request);

    // The client's start token without surrounding white space; empty means none.
    static std::string clientStartToken(std::string_view token);

    // Track checks against the number of tracks of the source.
    static bool validVideoTrackIndex(int32_t index, std::size_t trackCount);
    // A source without audio tracks accepts any index.
    static bool validAudioTrackIndex(int32_t index, std::size_t trackCount);
    // Negative selects no subtitle; otherwise the index must name a track.
    static bool validSubtitleTrackIndex(int32_t index, std::size_t trackCount);
};

}  // namespace quillmoor
