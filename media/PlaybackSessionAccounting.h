#pragma once

// Records of playback sessions that the client plays itself (native) or in a browser (web HLS);
// the session registry holds them by value and runs their clean-up once, when they are removed.

#include <functional>
#include <string>

#include "native.pb.h"

namespace quillmoor {

struct NativePlaybackSessionAccounting {
    std::string sessionID;
    pb::NativePlaybackMechanism mechanism = pb::NativePlaybackMechanism{};
    std::string virtualPath;
    std::string absolutePath;
    double startOffsetSeconds = 0;
    double durationSeconds = 0;
    // Releases what the native session holds; takes the session ID. Callable from any thread.
    std::function<void(const std::string&)> cleanup;
};

struct WebHLSPlaybackSessionAccounting {
    std::string sessionID;
    std::string virtualPath;
    std::string absolutePath;
    double startOffsetSeconds = 0;
    double durationSeconds = 0;
    // The playback position reached, in seconds.
    std::function<double()> finalPosition;
    std::function<void(const std::string&)> cleanup;
};

}  // namespace quillmoor
