#pragma once

// Turns the caps text GStreamer reports for a stream into the short names and track properties
// carried by the file metadata messages. Pure functions: no state, no logging, no failure other
// than an absent result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/NativeVideoTrackMetadata.h"

namespace quillmoor {

namespace pb {
class VideoTrackInfo;
}

// Field name lists searched as one set by capsFieldValues.
namespace capsfields {
extern const std::vector<std::string> sampleEntry;
extern const std::vector<std::string> dolbyVisionConfiguration;
extern const std::vector<std::string> codecData;
extern const std::vector<std::string> dolbyVisionProfile;
extern const std::vector<std::string> dolbyVisionLevel;
extern const std::vector<std::string> dolbyVisionCompatibility;
extern const std::vector<std::string> dolbyVisionRpu;
extern const std::vector<std::string> masteringDisplay;
extern const std::vector<std::string> contentLightLevel;
extern const std::vector<std::string> maxContentLightLevel;
extern const std::vector<std::string> maxFrameAverageLightLevel;
extern const std::vector<std::string> channelLayout;
extern const std::vector<std::string> channelMask;
// Subtitle flags used by both probes.
extern const std::vector<std::string> forcedSubtitle;
extern const std::vector<std::string> defaultSubtitle;
}  // namespace capsfields

std::vector<std::string> splitCapsFields(std::string_view caps);
std::string cleanedCapsValue(std::string_view value);
std::vector<std::string> capsFieldValues(const std::vector<std::string>& names, std::string_view caps);
std::optional<bool> capsFlag(const std::vector<std::string>& names, std::string_view caps);
std::vector<int64_t> positiveIntegers(std::string_view text);
std::optional<int32_t> firstPositiveInt32(const std::vector<std::string>& names, std::string_view caps);

std::string codecNameFromCaps(std::string_view caps);
std::string audioMPEGCodecName(std::string_view caps);
std::string videoMPEGCodecName(std::string_view caps);
bool isBitmapSubtitleFormat(std::string_view codec);
bool isTextSubtitleFormat(std::string_view codec);
std::optional<std::string> normalizedChannelLayoutName(std::string_view value);
std::optional<uint64_t> parseChannelMask(std::string_view value);
std::optional<std::string> channelLayoutNameForMask(uint64_t mask, int32_t channels);
std::optional<std::string> channelLayoutFromCaps(std::string_view caps, int32_t channels);

std::optional<std::string> hevcSampleEntryFromCaps(std::string_view caps, std::string_view codecName);
std::optional<std::pair<int32_t, int32_t>> dolbyVisionProfileAndLevelFromCodecString(std::string_view text);
bool capsMentionsDolbyVision(std::string_view text);
std::optional<std::string> hexBytesFromText(std::string_view text);
std::optional<DolbyVisionConfiguration> parseDolbyVisionConfigurationRecord(std::string_view bytes);
std::optional<DolbyVisionConfiguration> dolbyVisionConfigurationFromCaps(std::string_view caps,
                                                                         bool allowCodecData);
std::optional<std::pair<int32_t, std::optional<int32_t>>> contentLightLevelFromCaps(std::string_view caps);
NativeVideoTrackMetadata nativeVideoTrackMetadataFromCaps(std::string_view caps, std::string_view codecName,
                                                          const VideoColorimetryInfo& colorimetry);
void applyNativeVideoTrackMetadata(const NativeVideoTrackMetadata& metadata, pb::VideoTrackInfo& track);

// Writes what a video stream's caps say into its track: the codec name, the four colour texts,
// the HDR flag and, last, the HDR and Dolby Vision values.
void applyVideoCaps(const std::string& caps, pb::VideoTrackInfo& track);

}  // namespace quillmoor
