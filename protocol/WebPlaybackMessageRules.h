#pragma once

#include "web.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Derived values and checks of the web playback messages.
class WebPlaybackMessageRules {
public:
    static constexpr std::string_view unsupportedMechanismMessage = "Unsupported web playback mechanism.";
    static constexpr std::string_view remuxUnavailableMessage = "Web remux-HLS is not available in this milestone.";
    static constexpr std::string_view remuxDisabledDetail = "Web remux-HLS is intentionally disabled for this milestone.";
    static constexpr std::string_view sourceChangedMessage = "The source file changed after web playback was planned.";
    static constexpr std::string_view missingBrowserPathDetail =
        "Browser did not report native HLS, Media Source, or hls.js playback support.";
    static constexpr std::string_view playlistMimeType = "application/vnd.apple.mpegurl";
    static constexpr std::string_view sessionIdPrefix = "web-";
    static constexpr std::string_view defaultHost = "127.0.0.1";
    static constexpr uint16_t defaultPort = 18083;

    // Why a start with this mechanism is refused before any planning; none for TRANSCODE_HLS.
    static std::optional<std::string_view> mechanismRefusal(pb::WebPlaybackMechanism mechanism);

    // The browser can play transcoded HLS when it reports at least one playback path. An absent
    // report reads as all false.
    static bool reportsHlsPlaybackPath(const pb::BrowserHlsCapabilities& capabilities);

    // The REMUX_HLS entry that every plan lists among the ineligible mechanisms.
    static pb::WebPlaybackMechanismEntry remuxDisabledEntry();

    // TRANSCODE_HLS when the plan lists it as eligible, otherwise UNSPECIFIED.
    static pb::WebPlaybackMechanism recommendedMechanism(const pb::WebPlaybackPlanResponse& plan);

    // "Selected web mechanism is not eligible (<reason>)" followed by ": <detail>" when the
    // TRANSCODE_HLS entry has a detail; reason UNKNOWN when the plan has no such entry.
    static std::string notEligibleMessage(const pb::WebPlaybackPlanResponse& plan);

    // "https://<host>:<port>/media/web/<session>/<token>/playlist.m3u8". An empty host is
    // 127.0.0.1; an IPv6 address goes in square brackets with its zone separator as "%25".
    static std::string playlistURL(std::string_view host, uint16_t port, std::string_view sessionId,
                                   std::string_view accessToken);
};

}  // namespace quillmoor
