#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/DecodeMetadata.h"

namespace quillmoor {

namespace pb {
class FileMetadataResponse;
}

// The container name of a file from its extension (any case); none for an extension not known.
std::optional<std::string> containerName(std::string_view path);

// The server's codec name for a codec description ("H.265" → "hevc", "Dolby Digital" → "ac3");
// descriptions not in the map come back trimmed and lower-cased.
std::string normalizedCodecName(std::string_view description);

// The detected format of a file from its probe result, for the selected video and audio tracks
// (the first of each when the index is not there); none without a known container, a video track
// or a codec name.
std::optional<DetectedMediaFormat> detectedMediaFormat(const pb::FileMetadataResponse& metadata,
                                                       std::string_view path, int32_t videoTrackIndex,
                                                       int32_t audioTrackIndex);

}  // namespace quillmoor
