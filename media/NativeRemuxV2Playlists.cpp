#include "media/NativeRemuxV2Playlists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/DecimalText.h"
#include "media/MediaGLib.h"
#include "media/NativeRemuxPlaylists.h"

namespace quillmoor::remuxv2playlist {

std::string audioExtension(const NativeRemuxV2AudioPackaging& packaging) {
    if (!packaging.isPacked()) return "m4s";
    return packaging.codec == NativeRemuxV2PackedDolbyCodec::eac3 ? "ec3" : "ac3";
}

std::string fragmentName(bool audio, int ordinal, const NativeRemuxV2AudioPackaging& packaging) {
    std::string name = audio ? "audio-" : "video-";
    appendDecimal(name, ordinal, 5);
    return name + "." + (audio ? audioExtension(packaging) : "m4s");
}

std::optional<SegmentResource> parseSegmentResourceName(std::string_view name,
                                                        const NativeRemuxV2AudioPackaging& packaging) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view base = name.substr(0, dot);
    // Split at the first "-", dropping empty pieces: exactly two must remain.
    while (base.starts_with('-')) base.remove_prefix(1);
    const auto dash = base.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view rendition = base.substr(0, dash);
    std::string_view number = base.substr(dash + 1);
    // An optional sign is accepted; a negative ordinal is refused below.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    long long ordinal = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), ordinal);
    if (error != std::errc() || end != number.data() + number.size() || ordinal < 0 || ordinal > INT32_MAX)
        return std::nullopt;
    if (rendition == "video" && extension == "m4s") return SegmentResource{false, static_cast<int>(ordinal)};
    if (rendition == "audio" && extension == audioExtension(packaging))
        return SegmentResource{true, static_cast<int>(ordinal)};
    return std::nullopt;
}

double clampedStartOffsetSeconds(double initialOffsetSeconds, double indexDurationSeconds) {
    double offset =
        std::isfinite(initialOffsetSeconds) && initialOffsetSeconds > 0 ? initialOffsetSeconds : 0;
    if (std::isfinite(indexDurationSeconds) && indexDurationSeconds > 1)
        offset = std::min(offset, std::max(indexDurationSeconds - 1, 0.0));
    return offset;
}

std::string mediaPlaylist(const NativeRemuxV2Index& index, bool audio,
                          const NativeRemuxV2AudioPackaging& packaging, double startOffsetSeconds) {
    double longest = 0;
    for (const auto& segment : index.segments) longest = std::max(longest, segment.durationSeconds);
    const long target = std::max(1L, static_cast<long>(std::ceil(longest)));
    std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:" +
                       std::to_string(target) + "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n" +
                       "#EXT-X-START:TIME-OFFSET=" + formatFixedDecimals(startOffsetSeconds, 6) +
                       ",PRECISE=YES\n";
    if (!audio) {
        text += std::string("#EXT-X-MAP:URI=\"") + kVideoInitName + "\"\n";
    } else if (!packaging.isPacked()) {
        text += std::string("#EXT-X-MAP:URI=\"") + kAudioInitName + "\"\n";
    }
    for (const auto& segment : index.segments) {
        text += "#EXTINF:" + formatFixedDecimals(std::max(segment.durationSeconds, 0.0), 6) + ",\n" +
                fragmentName(audio, segment.ordinal, packaging) + "\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

std::string masterPlaylist(const MasterInputs& inputs) {
    const auto [peak, average] = remuxplaylist::remuxBandwidths(
        *inputs.source, *inputs.videoTrack, *inputs.audioTrack, inputs.audioOutput.isPassthrough());
    const NativeRemuxAudioRendition audio{
        kAudioPlaylistName,
        remuxplaylist::hlsAudioCodecString(inputs.audioOutput.isPassthrough() ? inputs.audioOutput.codec
                                                                              : "aac"),
        inputs.packaging.isPacked() ? inputs.packedAudioChannelCount : std::nullopt};
    return remuxplaylist::makeMasterPlaylist(kVideoPlaylistName, audio, std::nullopt, "",
                                             inputs.startOffsetSeconds, *inputs.videoTrack, peak, average);
}

}  // namespace quillmoor::remuxv2playlist
