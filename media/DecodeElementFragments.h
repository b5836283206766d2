#pragma once

// The small launch-text fragments that a decode pipeline description is assembled from: video
// decoder chains, demuxers, caps filters, the audio branch and the source elements. Each is chosen
// from a codec or container name and from what the GStreamer registry offers; nothing here fails.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/DecodeMetadata.h"

namespace quillmoor {

struct DecodeVideoPostParseQueueLimits {
    uint64_t maxSizeTimeNanoseconds = 0;
    uint64_t maxSizeBytes = 0;
};

// The hardware decoder element for a codec ("h264", "hevc", "av1") when the registry has one
// (VA-API); none otherwise, which is the normal case.
std::optional<std::string> hardwareVideoDecoder(std::string_view codec);
// Whether the codec's hardware decoder exists and accepts the caps.
bool hardwareDecoderCanSinkCaps(std::string_view codec, const std::string& caps);

std::string videoDecoderChain(std::string_view codec, bool forceSoftwareH264, bool preferSoftwareHEVC,
                              const std::optional<DecodeVideoPostParseQueueLimits>& limits);
std::string namedVideoDecoder(std::string_view element, bool maxThreadsZero);
std::string demuxerElementName(std::string_view container);
std::string videoCapsFilter(std::string_view codec);
std::string audioCapsFilter(std::string_view codec);
// "1.0", "1.8", "2.5" or "3.0" by channel count.
std::string channelGain(int channels);
std::string audioBranchDescription(std::string_view codec, MediaCompatibilityProfile profile, int channels,
                                   bool useDolbySwitchbin);

// Whether a header name is an HTTP token (RFC 9110): only such names may travel as header fields.
bool isHTTPTokenName(std::string_view name);
// The extra-headers structure text for the headers (without User-Agent), keys sorted; names that
// are not tokens are left out. Empty when nothing remains.
std::string extraHeadersStructure(const std::map<std::string, std::string>& headers);
// Doubles backslashes and escapes double quotes, for a value inside double quotes.
std::string escapeQuoted(std::string_view text);

// A property to set on a named element once the description is parsed: locations, user agents,
// credentials and headers travel this way, so the launch text (which is logged) never carries them
// and file names need not be valid UTF-8.
struct ElementPropertySetting {
    std::string element;
    std::string property;
    std::string value;  // in the property's text form (gst_util_set_object_arg)
    bool operator==(const ElementPropertySetting&) const = default;
};

// An HTTP source element named `name` (souphttpsrc), with its location, user agent and extra
// headers appended to `settings`.
std::string httpSourceDescription(const std::string& name, const std::string& url,
                                  const std::map<std::string, std::string>& headers, bool sslStrict,
                                  std::optional<uint32_t> timeoutSeconds, std::optional<int32_t> retries,
                                  std::vector<ElementPropertySetting>& settings);

enum class RTSPCameraTransport { tcp, udp };

struct RTSPCameraConnectionConfiguration {
    std::string url;
    std::optional<std::string> username;
    std::optional<std::string> password;
    RTSPCameraTransport transport = RTSPCameraTransport::tcp;
    bool acceptInvalidCerts = false;
};

struct RTSPCameraSourceConfig {
    RTSPCameraConnectionConfiguration connection;
    uint32_t latencyMilliseconds = 200;
    bool hasAudio = false;
    DetectedMediaFormat detectedMediaFormat;
};

// "rtspsrc name=camera_src" with latency, protocols and TLS flags; the location and the credentials
// go to `settings`.
std::string rtspSourceDescription(const RTSPCameraSourceConfig& config,
                                  std::vector<ElementPropertySetting>& settings);
std::optional<std::string> rtpDepayloader(std::string_view codec);
// The HLS demuxer element: the legacy one for live playlists, the adaptive one otherwise.
std::string hlsDemuxerElementName(bool isLive);

}  // namespace quillmoor
