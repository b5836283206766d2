#include "media/VideoColorimetryInfo.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

#include "media/CapsVocabulary.h"
#include "media/NativeVideoTrackMetadata.h"
#include "tracks.pb.h"

namespace quillmoor {

namespace {

std::string normalisedColourName(std::string_view text) {
    std::string out = text::lowercase(trimmingWhitespaceAndNewlines(text));
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> capsFieldValue(std::string_view name, std::string_view caps) {
    const std::string prefix = text::lowercase(name) + "=";
    size_t start = 0;
    while (start <= caps.size()) {
        size_t end = caps.find(',', start);
        if (end == std::string_view::npos) end = caps.size();
        const std::string piece = trimmingWhitespaceAndNewlines(caps.substr(start, end - start));
        if (text::lowercase(piece).rfind(prefix, 0) == 0) {
            std::string value = trimmingWhitespaceAndNewlines(std::string_view(piece).substr(prefix.size()));
            if (value.rfind("(string)", 0) == 0) value.erase(0, 8);
            if (value.size() > 1 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            value = trimmingWhitespaceAndNewlines(value);
            if (value.empty()) return std::nullopt;
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

void applyColorimetry(std::string_view colorimetry, VideoColorimetryInfo& info) {
    const std::string name = normalisedColourName(colorimetry);
    if (has(name, "bt2100-pq")) {
        info.colorPrimaries = "bt2020";
        info.transferCharacteristics = "smpte2084";
        info.matrixCoefficients = "bt2020";
    } else if (has(name, "bt2100-hlg")) {
        info.colorPrimaries = "bt2020";
        info.transferCharacteristics = "arib-std-b67";
        info.matrixCoefficients = "bt2020";
    } else if (has(name, "bt2020")) {
        info.colorPrimaries = "bt2020";
        info.matrixCoefficients = "bt2020";
    } else if (has(name, "bt709")) {
        info.colorPrimaries = info.transferCharacteristics = info.matrixCoefficients = "bt709";
    } else if (has(name, "smpte170m") || has(name, "bt601")) {
        info.colorPrimaries = info.transferCharacteristics = info.matrixCoefficients = "smpte170m";
    }
    if (has(name, "smpte2084") || has(name, "pq")) {
        info.transferCharacteristics = "smpte2084";
    } else if (has(name, "arib-std-b67") || has(name, "hlg")) {
        info.transferCharacteristics = "arib-std-b67";
    }
}

VideoColorimetryInfo VideoColorimetryInfo::parse(std::string_view caps) {
    VideoColorimetryInfo info;
    if (auto colorimetry = capsFieldValue("colorimetry", caps)) applyColorimetry(*colorimetry, info);
    const std::pair<std::optional<std::string> VideoColorimetryInfo::*, std::array<const char*, 3>> fields[] =
        {
            {&VideoColorimetryInfo::colorPrimaries, {"color-primaries", "color_primaries", "primaries"}},
            {&VideoColorimetryInfo::transferCharacteristics,
             {"transfer-characteristics", "transfer_characteristics", "transfer"}},
            {&VideoColorimetryInfo::matrixCoefficients,
             {"matrix-coefficients", "matrix_coefficients", "matrix"}},
            {&VideoColorimetryInfo::colorRange, {"color-range", "color_range", "range"}},
        };
    for (const auto& [member, names] : fields) {
        for (const char* name : names) {
            if (auto value = capsFieldValue(name, caps)) {
                info.*member = normalisedColourName(*value);
                break;
            }
        }
    }
    const std::string whole = text::lowercase(caps);
    if (!info.transferCharacteristics) {
        if (has(whole, "smpte2084") || has(whole, "pq"))
            info.transferCharacteristics = "smpte2084";
        else if (has(whole, "arib-std-b67") || has(whole, "hlg"))
            info.transferCharacteristics = "arib-std-b67";
    }
    if (!info.colorPrimaries) {
        if (has(whole, "bt2020") || has(whole, "bt2100"))
            info.colorPrimaries = "bt2020";
        else if (has(whole, "bt709"))
            info.colorPrimaries = "bt709";
    }
    return info;
}

bool isHDRColorimetry(const std::optional<std::string>& primaries,
                      const std::optional<std::string>& transfer) {
    return hdrTransferKind(primaries.value_or(""), transfer.value_or(""));
}

void applyVideoCaps(const std::string& caps, pb::VideoTrackInfo& track) {
    track.set_codec(codecNameFromCaps(caps));
    const auto colorimetry = VideoColorimetryInfo::parse(caps);
    track.set_color_primaries(colorimetry.colorPrimaries.value_or(""));
    track.set_transfer_characteristics(colorimetry.transferCharacteristics.value_or(""));
    track.set_matrix_coefficients(colorimetry.matrixCoefficients.value_or(""));
    track.set_color_range(colorimetry.colorRange.value_or(""));
    track.set_is_hdr(hdrTransferKind(track.color_primaries(), track.transfer_characteristics()));
    applyNativeVideoTrackMetadata(nativeVideoTrackMetadataFromCaps(caps, track.codec(), colorimetry), track);
}

}  // namespace quillmoor
