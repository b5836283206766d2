#include "media/MediaNameMaps.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "tracks.pb.h"

namespace quillmoor {

namespace {

struct NameRow {
    std::initializer_list<std::string_view> forms;
    std::string_view name;
};

const NameRow kContainerRows[] = {
    {{"braw"}, medianame::kBRAW},
    {{"r3d"}, medianame::kR3D},
    {{"mkv", "webm", "mka"}, medianame::kMatroska},
    {{"mp4", "m4v", "mov"}, medianame::kMP4},
    {{"mxf"}, medianame::kMXF},
    {{"mpg", "mpeg", "vob", "m2p"}, medianame::kMPEGProgramStream},
    {{"ts", "m2ts", "mts"}, medianame::kMPEGTransportStream},
    {{"avi"}, medianame::kAVI},
    {{"wmv", "wma", "asf"}, medianame::kASF},
    {{"flv"}, medianame::kFLV},
};

const NameRow kCodecRows[] = {
    {{"h.264", "avc", "avc1"}, medianame::kH264},
    {{"h.265", "h265", "hevc", "hev1", "hvc1"}, medianame::kHEVC},
    {{"mpeg-4", "mpeg4 part 2", "xvid", "divx"}, medianame::kMPEG4},
    {{"mpeg-2", "mpeg2video"}, medianame::kMPEG2},
    {{"mpeg-1", "mpeg1video"}, medianame::kMPEG1},
    {{"mp3", "mpeg audio layer 3"}, medianame::kMP3},
    {{"mp2", "mpeg audio layer 2"}, medianame::kMP2},
    {{"mp1", "mpeg audio layer 1"}, medianame::kMP1},
    {{"e-ac-3", "eac3", "dd+"}, medianame::kEAC3},
    {{"ac-3", "ac3", "dolby digital"}, medianame::kAC3},
};

template <size_t N>
std::optional<std::string> lookUp(const NameRow (&rows)[N], std::string_view form) {
    for (const auto& row : rows) {
        for (auto candidate : row.forms) {
            if (candidate == form) return std::string(row.name);
        }
    }
    return std::nullopt;
}

template <typename Tracks>
auto selectedTrack(const Tracks& tracks, int32_t index) -> decltype(&tracks.Get(0)) {
    if (tracks.empty()) return nullptr;
    for (const auto& track : tracks) {
        if (track.index() == index) return &track;
    }
    return &tracks.Get(0);
}

}  // namespace

std::optional<std::string> containerName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = component.find_last_of('.');
    const std::string extension =
        dot == std::string_view::npos ? std::string() : text::lowercase(component.substr(dot + 1));
    return lookUp(kContainerRows, extension);
}

std::string normalizedCodecName(std::string_view description) {
    const std::string form = text::lowercase(trimmingWhitespaceAndNewlines(description));
    return lookUp(kCodecRows, form).value_or(form);
}

std::optional<DetectedMediaFormat> detectedMediaFormat(const pb::FileMetadataResponse& metadata,
                                                       std::string_view path, int32_t videoTrackIndex,
                                                       int32_t audioTrackIndex) {
    DetectedMediaFormat format;
    auto container = containerName(path);
    if (!container) return std::nullopt;
    format.container = std::move(*container);
    const auto* video = selectedTrack(metadata.video_tracks(), videoTrackIndex);
    if (!video) return std::nullopt;
    format.videoCodec = normalizedCodecName(video->codec());
    if (format.videoCodec.empty()) return std::nullopt;
    if (const auto* audio = selectedTrack(metadata.audio_tracks(), audioTrackIndex)) {
        format.audioCodec = normalizedCodecName(audio->codec());
        if (format.audioCodec.empty()) return std::nullopt;
        format.audioChannels = audio->channel_count() >= 2 ? audio->channel_count() : 1;
        format.audioSampleRate = audio->sample_rate() > 0 ? audio->sample_rate() : 48000;
        format.hasDolbyCapsTagMismatch = audio->dolby_ac3_core();
        format.hasAudio = true;
    } else {
        format.audioCodec = medianame::kSilence;
        format.audioChannels = 2;
        format.audioSampleRate = 48000;
        format.hasDolbyCapsTagMismatch = false;
        format.hasAudio = false;
    }
    format.videoWidth = video->width() > 0 ? video->width() : 1920;
    format.videoHeight = video->height() > 0 ? video->height() : 1080;
    // NaN fails the comparison and takes the default too.
    format.videoFrameRate = video->frame_rate() > 0 ? video->frame_rate() : 30.0;
    format.isHDRVideo = video->is_hdr();
    format.hasPackedBFrames = false;
    format.needsPARCorrection = false;
    format.prefersSoftwareH264Decoder = false;
    format.prefersSoftwareHEVCDecoder = false;
    format.isInterlaced = false;
    return format;
}

}  // namespace quillmoor
