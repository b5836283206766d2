#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/VideoColorimetryInfo.h"

namespace quillmoor {

// HDR, Dolby Vision and light-level values of one video stream, read from its caps text.
struct NativeVideoTrackMetadata {
    std::optional<std::string> hevcSampleEntry;
    std::optional<int32_t> dolbyVisionProfile;
    std::optional<int32_t> dolbyVisionLevel;
    std::optional<int32_t> dolbyVisionCompatibilityID;
    std::optional<bool> dolbyVisionHasRpu;
    std::optional<std::string> hdrTransferCharacteristics;
    std::optional<std::string> hdrColorPrimaries;
    std::optional<std::string> hdrMatrixCoefficients;
    std::optional<std::string> hdrColorRange;
    std::optional<std::string> masteringDisplayMetadata;
    std::optional<int32_t> maxCll;
    std::optional<int32_t> maxFall;

    bool operator==(const NativeVideoTrackMetadata&) const = default;
};

// The values of a Dolby Vision decoder configuration record (the payload of a dvcC or dvvC box).
struct DolbyVisionConfiguration {
    int32_t profile = 0;
    int32_t level = 0;
    bool rpuPresent = false;
    int32_t compatibilityID = 0;

    bool operator==(const DolbyVisionConfiguration&) const = default;
};

// Whether the colour primaries and transfer characteristics texts denote HDR.
bool hdrTransferKind(const std::string& colorPrimaries, const std::string& transferCharacteristics);

}  // namespace quillmoor
