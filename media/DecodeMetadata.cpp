#include "media/DecodeMetadata.h"

namespace quillmoor {

std::string_view rawValue(MediaCompatibilityProfile profile) {
    return profile == MediaCompatibilityProfile::standard ? "standard" : "legacyAviMpeg4LayerAudio";
}

std::optional<MediaCompatibilityProfile> mediaCompatibilityProfile(std::string_view value) {
    if (value == "standard") return MediaCompatibilityProfile::standard;
    if (value == "legacyAviMpeg4LayerAudio") return MediaCompatibilityProfile::legacyAviMpeg4LayerAudio;
    return std::nullopt;
}

}  // namespace quillmoor
