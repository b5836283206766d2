#include "protocol/WebPlaybackMessageRules.h"

#include "protocol/NativePlaybackMessageRules.h"

namespace quillmoor {

namespace {

const pb::WebPlaybackMechanismEntry* transcodeEntry(
    const google::protobuf::RepeatedPtrField<pb::WebPlaybackMechanismEntry>& entries)
{
    for (const auto& entry : entries) {
        if (entry.mechanism() == pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS) return &entry;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> WebPlaybackMessageRules::mechanismRefusal(pb::WebPlaybackMechanism mechanism)
{
    switch (mechanism) {
    case pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS:
        return std::nullopt;
    case pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS:
        return remuxUnavailableMessage;
    default:
        return unsupportedMechanismMessage;
    }
}

bool WebPlaybackMessageRules::reportsHlsPlaybackPath(const pb::BrowserHlsCapabilities& capabilities)
{
    return capabilities.supports_native_hls() || capabilities.supports_media_source() ||
           capabilities.supports_hls_js();
}

pb::WebPlaybackMechanismEntry WebPlaybackMessageRules::remuxDisabledEntry()
{
    pb::WebPlaybackMechanismEntry entry;
    entry.set_mechanism(pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS);
    entry.set_reason_code(pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN);
    entry.set_detail_message(std::string(remuxDisabledDetail));
    return entry;
}

pb::WebPlaybackMechanism WebPlaybackMessageRules::recommendedMechanism(const pb::WebPlaybackPlanResponse& plan)
{
    return transcodeEntry(plan.eligible_mechanisms()) != nullptr ? pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS
                                                                 : pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED;
}

std::string WebPlaybackMessageRules::notEligibleMessage(const pb::WebPlaybackPlanResponse& plan)
{
    const auto* entry = transcodeEntry(plan.ineligible_mechanisms());
    const auto reason = entry != nullptr ? entry->reason_code() : pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN;
    std::string message =
        "Selected web mechanism is not eligible (" + NativePlaybackMessageRules::reasonCodeName(reason) + ")";
    if (entry != nullptr && !entry->detail_message().empty()) message += ": " + entry->detail_message();
    return message;
}

std::string WebPlaybackMessageRules::playlistURL(std::string_view host, uint16_t port, std::string_view sessionId,
                                                 std::string_view accessToken)
{
    std::string url = "https://";
    if (host.empty()) {
        url += defaultHost;
    } else if (host.find(':') != std::string_view::npos && host.front() != '[') {
        url += '[';
        for (char c : host) {
            if (c == '%') {
                url += "%25";
            } else {
                url += c;
            }
        }
        url += ']';
    } else {
        url += host;
    }
    url += ':';
    url += std::to_string(port);
    url += "/media/web/";
    url += sessionId;
    url += '/';
    url += accessToken;
    url += "/playlist.m3u8";
    return url;
}

}  // namespace quillmoor
