#pragma once

#include "native.pb.h"

#include <string>
#include <string_view>

namespace quillmoor {

// Derived values and checks of the native playback messages: reason code names, startable
// mechanisms, usable fingerprints and the served resource's name and path.
class NativePlaybackMessageRules {
public:
    static constexpr std::string_view fingerprintRequiredMessage = "Source fingerprint is required for native playback";
    static constexpr std::string_view fingerprintIncompleteMessage =
        "Source fingerprint must include size, modified time, or entity tag for native playback";
    static constexpr std::string_view unsupportedMechanismMessage = "Unsupported native playback mechanism";
    static constexpr std::string_view sourceChangedMessage = "The source file changed after native playback was planned.";
    static constexpr std::string_view sessionIdPrefix = "native-";
    static constexpr std::string_view playlistResourceName = "playlist.m3u8";

    // The code's name in lower camel case without its prefix ("unsupportedContainer",
    // "unsupportedRedR3D"); a value this system does not define is "UNRECOGNIZED(<number>)".
    static std::string reasonCodeName(pb::NativePlaybackReasonCode code);

    // "Selected native mechanism is not eligible (<name>): <detail>".
    static std::string notEligibleMessage(const pb::NativePlaybackMechanismEntry& entry);

    // Only DIRECT_FILE, REMUX_HLS and REMUX_HLS_V2 can be started natively.
    static bool startable(pb::NativePlaybackMechanism mechanism);

    // A start needs a fingerprint that carries a size, a modification time or an entity tag.
    static bool identifiesFile(const pb::SourceFileFingerprint& fingerprint);

    // "source." + the source's lower-case extension ("source.bin" without one) for DIRECT_FILE,
    // "playlist.m3u8" for the remux mechanisms.
    static std::string resourceName(pb::NativePlaybackMechanism mechanism, std::string_view sourcePath);

    // "/native/<session>/<token>/<resource>": the token is part of the path.
    static std::string playbackPath(std::string_view sessionId, std::string_view accessToken,
                                    std::string_view resourceName);
};

}  // namespace quillmoor
