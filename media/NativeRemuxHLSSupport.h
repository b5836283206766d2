#pragma once

// Decisions of the Matroska remux: one name for every audio codec, whether a track is copied or
// converted to AAC for a client, the accepted containers, the video parser of each codec and the
// cleaned subtitle format name. Pure functions.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "codecs.pb.h"
#include "native.pb.h"
#include "tracks.pb.h"

namespace quillmoor {

// How the remux carries the selected audio: copied with its codec name, or converted to AAC.
struct NativeRemuxHLSAudioOutput {
    enum class Kind { passthrough, transcodeToAAC };
    Kind kind = Kind::transcodeToAAC;
    std::string codec;  // passthrough only

    static NativeRemuxHLSAudioOutput passthrough(std::string codec) {
        return {Kind::passthrough, std::move(codec)};
    }
    static NativeRemuxHLSAudioOutput transcodeToAAC() { return {Kind::transcodeToAAC, {}}; }
    bool isPassthrough() const { return kind == Kind::passthrough; }
    bool operator==(const NativeRemuxHLSAudioOutput&) const = default;
};

namespace NativeRemuxHLSSupport {

struct DemuxPadIndexes {
    int32_t videoTrackIndex = 0;
    int32_t audioTrackIndex = 0;
    std::optional<int32_t> subtitleTrackIndex;
    bool operator==(const DemuxPadIndexes&) const = default;
};

// The track whose `index` is the selected one; failing that, the only track when 0 is selected.
template <typename Tracks>
auto selectedTrack(const Tracks& tracks, int32_t index) -> decltype(&tracks[0]) {
    for (const auto& track : tracks) {
        if (track.index() == index) return &track;
    }
    if (index == 0 && tracks.size() == 1) return &tracks[0];
    return nullptr;
}

const std::set<std::string>& passthroughAudioCodecs();
const std::set<std::string>& convertibleAudioCodecs();

// Trimmed of white space and "." at both ends, lower-cased.
std::string cleanedName(std::string_view name);
std::string upperCased(std::string_view text);
// The audio track that stands in for a source without audio: index -1, "silence", 2 channels, 48 kHz.
pb::AudioTrackInfo silentPlaceholderTrack();
std::string normalizedAudioCodecName(std::string_view codec);
// A normalised name of the recognised audio codecs.
bool isRecognizedAudioCodec(std::string_view codec);
std::string audioCodecDisplayName(std::string_view codec);
// (codec set, whether the client lists AAC); none without capabilities.
std::optional<std::pair<std::set<std::string>, bool>> clientAudioCodecSupport(
    const pb::ClientCapabilities* capabilities);
std::optional<NativeRemuxHLSAudioOutput> remuxAudioOutput(const pb::AudioTrackInfo& track,
                                                          const pb::ClientCapabilities* capabilities);
// The indexed remux choice: AC-3 and E-AC-3 the client lists are copied, whatever their core.
std::optional<NativeRemuxHLSAudioOutput> nativeRemuxAudioOutput(const pb::AudioTrackInfo& track,
                                                                const pb::ClientCapabilities* capabilities);
std::string resolvedContainerName(std::string_view container, std::string_view path);
bool isMatroskaContainer(std::string_view container);
std::optional<std::string> videoParserElementName(std::string_view codec);
std::string remuxSubtitleFormatName(std::string_view format);
bool usesSwitchingDolbyDecode(std::string_view container, const pb::AudioTrackInfo& track,
                              const std::optional<NativeRemuxHLSAudioOutput>& output);

// A reason a selection cannot be remuxed, in the planner's terms.
struct Refusal {
    pb::NativePlaybackReasonCode reason;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

std::optional<std::string> timestamperElementName(std::string_view parser);
Refusal aacRequirementRefusal(const pb::AudioTrackInfo& track, const pb::ClientCapabilities* capabilities);
std::optional<std::set<std::string>> conversionDecoderElements(std::string_view codec);
std::pair<std::set<std::string>, std::optional<Refusal>> requiredAudioElements(
    const NativeRemuxHLSAudioOutput& output, const pb::AudioTrackInfo& track, bool switchingDolbyDecode);
// Whether the selection can be remuxed here, with the GStreamer elements it needs installed.
std::optional<Refusal> prepareNativeRemuxHLSSelection(const pb::NativeSourceMediaCharacteristics& source,
                                                      int32_t videoTrackIndex, int32_t audioTrackIndex,
                                                      int32_t subtitleTrackIndex, bool providerIsLocal,
                                                      const pb::ClientCapabilities& clientCapabilities,
                                                      bool indexedRemux);
pb::NativePlaybackPlanResponse applyRemuxHLSRefusal(const std::optional<Refusal>& refusal,
                                                    pb::NativePlaybackPlanResponse plan);

}  // namespace NativeRemuxHLSSupport
}  // namespace quillmoor
