#include "protocol/NativePlaybackMessageRules.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillmoor {

namespace {

constexpr std::array<std::pair<pb::NativePlaybackReasonCode, std::string_view>, 21> reasonNames{{
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSPECIFIED, "unspecified"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE, "eligible"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER, "unsupportedContainer"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_VIDEO_CODEC, "unsupportedVideoCodec"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HEVC_SAMPLE_ENTRY, "unsupportedHevcSampleEntry"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_DOLBY_VISION_PROFILE, "unsupportedDolbyVisionProfile"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_DOLBY_VISION_METADATA_NOT_PRESERVED, "dolbyVisionMetadataNotPreserved"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA, "unsupportedHdrMetadata"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC, "unsupportedAudioCodec"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_SUBTITLE_FORMAT, "unsupportedSubtitleFormat"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_SELECTED_BITMAP_SUBTITLE, "selectedBitmapSubtitle"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT, "clientLacksAvplayerSupport"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_HARDWARE_HEVC, "clientLacksHardwareHevc"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_DOLBY_VISION, "clientLacksDolbyVision"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_SYSTEM_NETWORK_PREFLIGHT_FAILED, "systemNetworkPreflightFailed"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_SOURCE_FINGERPRINT_MISMATCH, "sourceFingerprintMismatch"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE, "serverMediaServiceUnavailable"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_REMOTE_ROUTE_NOT_SUPPORTED, "remoteRouteNotSupported"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN, "unknown"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_BLACKMAGIC_RAW, "unsupportedBlackmagicRaw"},
    {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_RED_R3D, "unsupportedRedR3D"},
}};

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string NativePlaybackMessageRules::reasonCodeName(pb::NativePlaybackReasonCode code)
{
    const auto found =
        std::find_if(reasonNames.begin(), reasonNames.end(), [code](const auto& entry) { return entry.first == code; });
    if (found != reasonNames.end()) return std::string(found->second);
    return "UNRECOGNIZED(" + std::to_string(static_cast<int>(code)) + ")";
}

std::string NativePlaybackMessageRules::notEligibleMessage(const pb::NativePlaybackMechanismEntry& entry)
{
    return "Selected native mechanism is not eligible (" + reasonCodeName(entry.reason_code()) +
           "): " + entry.detail_message();
}

bool NativePlaybackMessageRules::startable(pb::NativePlaybackMechanism mechanism)
{
    return mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE ||
           mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS ||
           mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2;
}

bool NativePlaybackMessageRules::identifiesFile(const pb::SourceFileFingerprint& fingerprint)
{
    return fingerprint.size_bytes() != 0 || fingerprint.modified_at_unix_ms() != 0 ||
           !fingerprint.entity_tag().empty();
}

std::string NativePlaybackMessageRules::resourceName(pb::NativePlaybackMechanism mechanism,
                                                     std::string_view sourcePath)
{
    if (mechanism != pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE) return std::string(playlistResourceName);
    const auto slash = sourcePath.find_last_of('/');
    const std::string_view fileName = slash == std::string_view::npos ? sourcePath : sourcePath.substr(slash + 1);
    const auto dot = fileName.find_last_of('.');
    // A leading dot names a hidden file, not an extension; a trailing dot gives no extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) return "source.bin";
    std::string name = "source.";
    for (char c : fileName.substr(dot + 1)) name += asciiLower(c);
    return name;
}

std::string NativePlaybackMessageRules::playbackPath(std::string_view sessionId, std::string_view accessToken,
                                                     std::string_view resourceName)
{
    std::string path = "/native/";
    path += sessionId;
    path += '/';
    path += accessToken;
    path += '/';
    path += resourceName;
    return path;
}

}  // namespace quillmoor
