#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Colour description of a video stream read from its caps text; every part optional. Each value is
// normalised: lower case, "_" replaced by "-".
struct VideoColorimetryInfo {
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> transferCharacteristics;
    std::optional<std::string> matrixCoefficients;
    std::optional<std::string> colorRange;

    // Reads the single "colorimetry" field and the separate colour fields (in any of their spellings)
    // of a caps text; the separate fields win over what the single field implies. Never fails.
    static VideoColorimetryInfo parse(std::string_view caps);

    bool operator==(const VideoColorimetryInfo&) const = default;
};

// The value of the first comma-separated piece of `caps` named `name` (case-insensitive), without a
// "(string)" prefix or surrounding double quotes; none when that piece's value is empty.
std::optional<std::string> capsFieldValue(std::string_view name, std::string_view caps);

// Fills in what a colorimetry text such as "bt2100-pq" or "bt709" implies.
void applyColorimetry(std::string_view colorimetry, VideoColorimetryInfo& info);

// True for an HDR transfer (PQ, HLG) or, failing that, wide-gamut primaries.
bool isHDRColorimetry(const std::optional<std::string>& primaries,
                      const std::optional<std::string>& transfer);

}  // namespace quillmoor
