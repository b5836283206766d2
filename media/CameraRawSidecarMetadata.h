#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillmoor {

// The text made of the letters, marks and numbers of `text` (Unicode categories L, M, N), in order.
std::string alphanumericsOnly(std::string_view text);

// Camera, lens and clip values found in the XML sidecar that cinema cameras write next to their
// RAW clips. Values are kept as the text found; for each field the first non-empty value wins.
struct CameraRawSidecarMetadata {
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> shutterAngle;
    std::optional<std::string> whiteBalance;
    std::optional<std::string> reelID;
    std::optional<std::string> clipID;

    // Offers a value under a name (normalised: lower-cased, letters and numbers only).
    void assign(std::string_view value, std::string_view key);
    // One entry per present field under its JSON key.
    std::map<std::string, std::string> jsonDictionary() const;

    bool operator==(const CameraRawSidecarMetadata&) const = default;

    // Parses sidecar XML (external entities are never resolved); nothing when the XML is malformed.
    static std::optional<CameraRawSidecarMetadata> parse(std::string_view xml);
};

void to_json(nlohmann::json& json, const CameraRawSidecarMetadata& value);
void from_json(const nlohmann::json& json, CameraRawSidecarMetadata& value);

}  // namespace quillmoor
