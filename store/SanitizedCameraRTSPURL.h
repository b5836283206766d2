#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// A camera stream address with the user name and password taken out: `url` has the scheme
// "rtsp" or "rtsps" in lower case, a host and no credentials; the credentials that were written
// in the address (percent-decoded) are kept apart.
struct SanitizedCameraRTSPURL {
    std::string url;
    std::optional<std::string> embeddedUsername;
    std::optional<std::string> embeddedPassword;

    // Trims white space and line breaks; none for an empty text, a text that is no URL, a scheme
    // other than rtsp or rtsps (any letter case) or a missing host.
    static std::optional<SanitizedCameraRTSPURL> fromString(std::string_view text);
};

}  // namespace quillmoor
