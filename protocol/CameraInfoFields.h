#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// Derived fields of CameraInfo.
class CameraInfoFields {
public:
    static constexpr std::string_view unavailableText = "Camera stream is unavailable";

    // The text a client sees when the server recorded why a camera cannot be played: a fixed
    // sentence for any non-blank recorded reason (the reason itself stays on the server), else
    // empty.
    static std::string unavailableReason(std::string_view recordedReason);
};

}  // namespace quillmoor
