#pragma once

// What comes before a browser playback: the H.264 and AAC encoders that web HLS uses, with their
// pipeline fragments, and the web playback plan: for one source, track selection and browser,
// which mechanisms can play it, which cannot and why, and the one to use. Transcoding to H.264
// and AAC HLS is the only mechanism a browser is ever offered; remux to HLS is always listed as
// ineligible.
//
// Element lookups go to the GStreamer registry on every call unless a probe is given (tests).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "media/NativeRemuxHLSSession.h"
#include "native.pb.h"
#include "web.pb.h"

namespace quillmoor {

// Whether an element factory of this name exists.
using WebHLSElementProbe = bool (*)(const char* name);

inline constexpr int kWebHLSVideoBitrateKbps = 6000;
inline constexpr int64_t kWebHLSAACBitrate = 192000;

struct WebHLSVideoEncoderSelection {
    std::string elementName;
    std::string pipelineSegment;
    bool isHardwareAccelerated = false;
    bool operator==(const WebHLSVideoEncoderSelection&) const = default;

    // The first present of vtenc_h264, vtenc_h264_hw, x264enc and openh264enc, set for real time.
    static std::optional<WebHLSVideoEncoderSelection> select(int bitrateKbps,
                                                             WebHLSElementProbe probe = nullptr);
};

struct WebHLSAACEncoderSelection {
    std::string elementName;
    std::string pipelineSegment;
    std::string inputFormat;
    bool operator==(const WebHLSAACEncoderSelection&) const = default;
};

std::optional<WebHLSAACEncoderSelection> webHLSAACEncoderSelection(int64_t bitrate,
                                                                   WebHLSElementProbe probe = nullptr);

// What the plan is asked: the tracks, the browser's report and whether the source is local.
struct WebPlaybackPlanInput {
    NativePlaybackTrackSelection selection;
    pb::BrowserHlsCapabilities browserCapabilities;
    bool isLocalProvider = true;
};

using WebHLSIssue = std::pair<pb::NativePlaybackReasonCode, std::string>;

// The position in the list of the track a request chooses: the first whose `index` equals the
// requested one, else the only track for a request of 0; none for a negative request.
template <class Tracks>
std::optional<int> chosenTrackPosition(const Tracks& tracks, int32_t requestedIndex) {
    if (requestedIndex < 0) return std::nullopt;
    for (int position = 0; position < tracks.size(); ++position) {
        if (tracks.Get(position).index() == requestedIndex) return position;
    }
    if (requestedIndex == 0 && tracks.size() == 1) return 0;
    return std::nullopt;
}

std::optional<WebHLSIssue> webHLSTrackIssue(const pb::NativeSourceMediaCharacteristics& source,
                                            const NativePlaybackTrackSelection& selection);
std::optional<WebHLSIssue> webHLSServerCapabilityIssue(WebHLSElementProbe probe = nullptr);
pb::WebPlaybackPlanResponse makeWebPlaybackPlan(const WebPlaybackPlanInput& request,
                                                const pb::NativeSourceMediaCharacteristics& source,
                                                WebHLSElementProbe probe = nullptr);

}  // namespace quillmoor
