#include "media/WebHLSPlaybackPlan.h"

#include <array>
#include <vector>

#include "foundation/Text.h"
#include "media/GStreamerUtilities.h"
#include "protocol/WebPlaybackMessageRules.h"

namespace quillmoor {

namespace {

constexpr const char* kEligibleDetail = "Server will transcode to browser-safe H.264/AAC HLS.";
constexpr const char* kRemoteNote =
    " Remote providers are spooled to a per-session temp file before transcoding until appsrc web HLS "
    "feeding is implemented.";
constexpr const char* kSubtitleNote =
    " Selected subtitles are ignored; web HLS subtitles are disabled in this milestone.";
constexpr const char* kCameraRawDetail = "Camera RAW playback is not available on this server.";

WebHLSElementProbe probeOrRegistry(WebHLSElementProbe probe) {
    return probe ? probe : elementFactoryExists;
}

pb::WebPlaybackMechanismEntry entry(pb::WebPlaybackMechanism mechanism, pb::NativePlaybackReasonCode reason,
                                    std::string detail) {
    pb::WebPlaybackMechanismEntry made;
    made.set_mechanism(mechanism);
    made.set_reason_code(reason);
    made.set_detail_message(std::move(detail));
    return made;
}

}  // namespace

std::optional<WebHLSVideoEncoderSelection> WebHLSVideoEncoderSelection::select(int bitrateKbps,
                                                                               WebHLSElementProbe probe) {
    probe = probeOrRegistry(probe);
    const std::string rate = std::to_string(bitrateKbps);
    const std::string videoToolbox =
        " bitrate=" + rate + " realtime=true allow-frame-reordering=false max-keyframe-interval=60";
    if (probe("vtenc_h264"))
        return WebHLSVideoEncoderSelection{"vtenc_h264", "vtenc_h264" + videoToolbox, true};
    if (probe("vtenc_h264_hw")) {
        return WebHLSVideoEncoderSelection{"vtenc_h264_hw", "vtenc_h264_hw" + videoToolbox, true};
    }
    if (probe("x264enc")) {
        return WebHLSVideoEncoderSelection{
            "x264enc",
            "x264enc bitrate=" + rate +
                " speed-preset=veryfast tune=zerolatency key-int-max=60 bframes=0 "
                "byte-stream=true aud=true",
            false};
    }
    if (probe("openh264enc")) {
        return WebHLSVideoEncoderSelection{
            "openh264enc", "openh264enc bitrate=" + std::to_string(static_cast<int64_t>(bitrateKbps) * 1000),
            false};
    }
    return std::nullopt;
}

std::optional<WebHLSAACEncoderSelection> webHLSAACEncoderSelection(int64_t bitrate,
                                                                   WebHLSElementProbe probe) {
    const std::optional<AACEncoderChoice> choice = selectAACEncoder(bitrate, probe);
    if (!choice) return std::nullopt;
    return WebHLSAACEncoderSelection{choice->elementName, choice->pipelineSegment, choice->inputFormat};
}

std::optional<WebHLSIssue> webHLSTrackIssue(const pb::NativeSourceMediaCharacteristics& source,
                                            const NativePlaybackTrackSelection& selection) {
    if (!chosenTrackPosition(source.video_tracks(), selection.videoTrackIndex)) {
        return WebHLSIssue{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                           "Selected video track metadata is unavailable for web HLS transcoding."};
    }
    // A source without audio plays with silence.
    if (source.audio_tracks_size() > 0 &&
        !chosenTrackPosition(source.audio_tracks(), selection.audioTrackIndex)) {
        return WebHLSIssue{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                           "Selected audio track metadata is unavailable for web HLS transcoding."};
    }
    return std::nullopt;
}

std::optional<WebHLSIssue> webHLSServerCapabilityIssue(WebHLSElementProbe probe) {
    probe = probeOrRegistry(probe);
    if (!WebHLSVideoEncoderSelection::select(kWebHLSVideoBitrateKbps, probe)) {
        return WebHLSIssue{
            pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
            "Web transcoded HLS requires VideoToolbox H.264 or a browser-safe software H.264 encoder."};
    }
    if (!probe("aacparse") || !webHLSAACEncoderSelection(kWebHLSAACBitrate, probe)) {
        return WebHLSIssue{pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
                           "Web transcoded HLS requires an AAC-LC encoder and aacparse."};
    }
    // The segmenter is hlssink2 here (hlssink3 is not shipped); its name is what gets checked.
    static constexpr std::array<const char*, 9> kRequired = {"audioconvert", "audioresample", "decodebin",
                                                             "filesrc",      "h264parse",     "hlssink2",
                                                             "queue",        "videoconvert",  "videoscale"};
    std::string missing;
    for (const char* name : kRequired) {
        if (probe(name)) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    if (!missing.empty()) {
        return WebHLSIssue{pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
                           "Web transcoded HLS requires unavailable GStreamer element(s): " + missing + "."};
    }
    return std::nullopt;
}

pb::WebPlaybackPlanResponse makeWebPlaybackPlan(const WebPlaybackPlanInput& request,
                                                const pb::NativeSourceMediaCharacteristics& source,
                                                WebHLSElementProbe probe) {
    pb::WebPlaybackPlanResponse plan;
    *plan.mutable_source() = source;
    const std::string container = text::lowercase(source.container());
    if (container == "braw" || container == "r3d") {
        // Camera RAW plays only through a component of its own, and none is installed here.
        *plan.add_ineligible_mechanisms() =
            entry(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS,
                  container == "braw" ? pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_BLACKMAGIC_RAW
                                      : pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_RED_R3D,
                  kCameraRawDetail);
        plan.set_recommended_mechanism(pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED);
        return plan;
    }
    const pb::WebPlaybackMechanismEntry remux = WebPlaybackMessageRules::remuxDisabledEntry();
    std::optional<WebHLSIssue> issue;
    if (!WebPlaybackMessageRules::reportsHlsPlaybackPath(request.browserCapabilities)) {
        issue = WebHLSIssue{pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT,
                            std::string(WebPlaybackMessageRules::missingBrowserPathDetail)};
    }
    if (!issue) issue = webHLSTrackIssue(source, request.selection);
    if (!issue) issue = webHLSServerCapabilityIssue(probe);
    if (issue) {
        *plan.add_ineligible_mechanisms() = remux;
        *plan.add_ineligible_mechanisms() =
            entry(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS, issue->first, issue->second);
    } else {
        std::string detail = kEligibleDetail;
        if (!request.isLocalProvider) detail += kRemoteNote;
        if (request.selection.subtitleTrackIndex >= 0) detail += kSubtitleNote;
        *plan.add_eligible_mechanisms() =
            entry(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS, pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE, detail);
        *plan.add_ineligible_mechanisms() = remux;
    }
    plan.set_recommended_mechanism(WebPlaybackMessageRules::recommendedMechanism(plan));
    return plan;
}

}  // namespace quillmoor
