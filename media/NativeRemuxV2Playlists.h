#pragma once

// The resources of an indexed remux session: names, the master playlist and the two media
// playlists (video on demand, one entry per cue segment, written from the index alone), and the
// parsing of fragment names.

#include <optional>
#include <string>
#include <string_view>

#include "media/NativeRemuxHLSSupport.h"
#include "media/NativeRemuxV2BundleGeneration.h"
#include "media/NativeRemuxV2Index.h"
#include "native.pb.h"
#include "tracks.pb.h"

namespace quillmoor::remuxv2playlist {

inline constexpr const char* kMasterPlaylistName = "playlist.m3u8";
inline constexpr const char* kVideoPlaylistName = "video.m3u8";
inline constexpr const char* kAudioPlaylistName = "audio.m3u8";
inline constexpr const char* kVideoInitName = "video-init.mp4";
inline constexpr const char* kAudioInitName = "audio-init.mp4";

struct SegmentResource {
    bool audio = false;
    int ordinal = 0;
    bool operator==(const SegmentResource&) const = default;
};

// "m4s" for CMAF audio, "ec3" or "ac3" for packed audio.
std::string audioExtension(const NativeRemuxV2AudioPackaging& packaging);
// "video-00012.m4s", "audio-00012.ec3".
std::string fragmentName(bool audio, int ordinal, const NativeRemuxV2AudioPackaging& packaging);
std::optional<SegmentResource> parseSegmentResourceName(std::string_view name,
                                                        const NativeRemuxV2AudioPackaging& packaging);

// The requested offset when positive and finite (else 0), kept a second before the end.
double clampedStartOffsetSeconds(double initialOffsetSeconds, double indexDurationSeconds);

std::string mediaPlaylist(const NativeRemuxV2Index& index, bool audio,
                          const NativeRemuxV2AudioPackaging& packaging, double startOffsetSeconds);

struct MasterInputs {
    const pb::NativeSourceMediaCharacteristics* source = nullptr;
    const pb::VideoTrackInfo* videoTrack = nullptr;
    const pb::AudioTrackInfo* audioTrack = nullptr;
    NativeRemuxHLSAudioOutput audioOutput;
    NativeRemuxV2AudioPackaging packaging;
    std::optional<int> packedAudioChannelCount;
    double startOffsetSeconds = 0;
};
std::string masterPlaylist(const MasterInputs& inputs);

}  // namespace quillmoor::remuxv2playlist
