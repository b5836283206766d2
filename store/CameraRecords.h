#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// One registered camera (a `cameras` row). The stream address carries no user name or password;
// a camera's password lives in the keychain, never in the database. Times are seconds since 1970.
struct CameraRow {
    int64_t id = 0;
    std::optional<std::string> endpointUUID;
    std::string name;
    std::optional<std::string> onvifDeviceURL;
    std::optional<std::string> onvifProfileToken;
    std::string rtspURL;
    std::optional<std::string> username;
    std::string transport = "tcp";
    bool acceptInvalidCerts = false;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> videoCodec;
    std::optional<std::string> audioCodec;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<double> framerate;
    bool hasAudio = false;
    int64_t sortOrder = 0;
    double addedAt = 0;
    std::optional<double> lastPlayedAt;
    std::optional<std::string> unavailableReason;

    bool operator==(const CameraRow&) const = default;
};

// A camera to add.
struct CameraInsert {
    std::optional<std::string> endpointUUID;
    std::string name;
    std::optional<std::string> onvifDeviceURL;
    std::optional<std::string> onvifProfileToken;
    std::string rtspURL;
    std::optional<std::string> username;
    std::string transport = "tcp";
    bool acceptInvalidCerts = false;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> videoCodec;
    std::optional<std::string> audioCodec;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<double> framerate;
    bool hasAudio = false;

    bool operator==(const CameraInsert&) const = default;
};

// What a probe of a camera stream found.
struct CameraProbeResult {
    std::string videoCodec;
    std::optional<std::string> audioCodec;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<double> framerate;
    bool hasAudio = false;
    int64_t audioChannels = 0;
    int64_t audioSampleRate = 0;

    bool operator==(const CameraProbeResult&) const = default;
};

// The one text shown for a failing camera: "Camera stream is unavailable" when `failure` is
// present and not blank, else none. The raw failure text is never passed on.
std::optional<std::string> cameraUnavailableMessage(const std::optional<std::string>& failure);

// An ONVIF endpoint reference in the stored form "urn:uuid:" + the lower-case identifier; none when
// the input is absent, blank, longer than 512 characters or carries white space or control characters.
std::optional<std::string> normalizedCameraEndpointUUID(const std::optional<std::string>& reference);

}  // namespace quillmoor
