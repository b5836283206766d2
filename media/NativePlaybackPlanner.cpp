#include "media/NativePlaybackPlanner.h"

#include <algorithm>
#include <set>

#include "media/CameraRawSidecarMetadata.h"
#include "media/NativeRemuxHLSSupport.h"

namespace quillmoor::NativePlaybackPlanner {

namespace {

using Mechanism = pb::NativePlaybackMechanism;
using Reason = pb::NativePlaybackReasonCode;
namespace support = NativeRemuxHLSSupport;

struct Refusal {
    Reason reason;
    std::string message;
};
using Check = std::optional<Refusal>;

bool isRemux(Mechanism mechanism) {
    return mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS ||
           mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

std::string trimmedText(std::string_view text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string firstNonEmptyTrimmed(std::initializer_list<std::string_view> values) {
    for (auto value : values) {
        if (auto text = trimmedText(value); !text.empty()) return text;
    }
    return "";
}

std::string cleanedDescription(std::initializer_list<std::string_view> values) {
    auto name = support::cleanedName(firstNonEmptyTrimmed(values));
    std::replace(name.begin(), name.end(), '_', '-');
    std::replace(name.begin(), name.end(), ' ', '-');
    return name;
}

struct CapabilityProfile {
    bool usesExplicitLists = false;
    std::set<std::string> directFileContainers, directFileVideoCodecs, remuxedHlsVideoCodecs, audioCodecs;
};

CapabilityProfile makeProfile(const pb::AvPlayerNativeCapabilities& native) {
    CapabilityProfile profile;
    profile.usesExplicitLists = native.capability_schema_version() != 0;
    auto addVideo = [](std::set<std::string>& set, const auto& names) {
        for (const auto& name : names) {
            if (auto codec = normalizedVideoCodecName(name)) set.insert(*codec);
        }
    };
    std::vector<std::string> defaultVideo{"h264"};
    if (native.supports_hevc()) defaultVideo.push_back("hevc");
    if (profile.usesExplicitLists) {
        for (const auto& name : native.supported_direct_file_containers()) {
            if (auto cleaned = support::cleanedName(name); !cleaned.empty())
                profile.directFileContainers.insert(cleaned);
        }
        addVideo(profile.directFileVideoCodecs, native.supported_direct_file_video_codecs());
        addVideo(profile.remuxedHlsVideoCodecs, native.supported_remuxed_hls_video_codecs());
    } else {
        profile.directFileContainers = {"mp4", "m4v", "mov", "qt", "quicktime"};
        addVideo(profile.directFileVideoCodecs, defaultVideo);
        addVideo(profile.remuxedHlsVideoCodecs, defaultVideo);
    }
    std::vector<std::string> audio(native.supported_audio_codecs().begin(),
                                   native.supported_audio_codecs().end());
    if (!profile.usesExplicitLists && audio.empty()) audio = {"aac", "ac3", "eac3"};
    for (const auto& name : audio) {
        if (support::isRecognizedAudioCodec(name))
            profile.audioCodecs.insert(support::normalizedAudioCodecName(name));
    }
    return profile;
}

bool signalsDolbyVision(const pb::VideoTrackInfo& track) {
    return track.dolby_vision_profile() > 0 || track.dolby_vision_has_rpu() ||
           support::cleanedName(track.hevc_sample_entry()).starts_with("dv");
}

bool hasCompleteHDRSignaling(const pb::VideoTrackInfo& track) {
    return !cleanedDescription({track.hdr_transfer_characteristics(), track.transfer_characteristics()})
                .empty() &&
           !cleanedDescription({track.hdr_color_primaries(), track.color_primaries()}).empty() &&
           !cleanedDescription({track.hdr_matrix_coefficients(), track.matrix_coefficients()}).empty();
}

Check hevcSampleEntryCheck(Mechanism mechanism, const pb::VideoTrackInfo& track,
                           const pb::AvPlayerNativeCapabilities& native) {
    const auto entry = support::cleanedName(track.hevc_sample_entry());
    if (entry.empty()) {
        if (isRemux(mechanism)) return std::nullopt;
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HEVC_SAMPLE_ENTRY,
                       "Direct-file HEVC playback requires source HEVC sample-entry metadata."};
    }
    std::set<std::string> clientEntries;
    for (const auto& name : native.supported_hevc_sample_entries()) {
        if (auto cleaned = support::cleanedName(name); !cleaned.empty()) clientEntries.insert(cleaned);
    }
    if (!clientEntries.empty() && !clientEntries.contains(entry)) {
        return Refusal{
            pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HEVC_SAMPLE_ENTRY,
            "Client did not report support for HEVC sample entry " + track.hevc_sample_entry() + "."};
    }
    if (entry == "hvc1" || entry == "hev1" || entry == "dvh1" || entry == "dvhe") return std::nullopt;
    return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HEVC_SAMPLE_ENTRY,
                   "Unsupported HEVC sample entry " + track.hevc_sample_entry() + "."};
}

Check videoChecks(Mechanism mechanism, const pb::NativeSourceMediaCharacteristics& source, int32_t index,
                  const CapabilityProfile& profile, const pb::AvPlayerNativeCapabilities& native) {
    const auto* track = index < 0 ? nullptr : support::selectedTrack(source.video_tracks(), index);
    if (!track)
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                       "Selected video track metadata is unavailable."};
    const auto codec = normalizedVideoCodecName(track->codec());
    if (!codec) {
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_VIDEO_CODEC,
                       "Selected video track codec metadata is missing or unknown."};
    }
    const auto& list = isRemux(mechanism) ? profile.remuxedHlsVideoCodecs : profile.directFileVideoCodecs;
    if (!list.contains(*codec)) {
        return Refusal{
            pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_VIDEO_CODEC,
            "Client did not report native support for " + videoCodecDisplayName(*codec) + " video."};
    }
    if (*codec == "hevc") {
        if (!native.supports_hevc()) {
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_HARDWARE_HEVC,
                           "Selected video track is HEVC, but the client did not report HEVC support."};
        }
        if (auto refusal = hevcSampleEntryCheck(mechanism, *track, native)) return refusal;
    }
    if (*codec == "av1" && !native.supports_av1()) {
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_VIDEO_CODEC,
                       "Selected video track is AV1, but the client did not report AV1 support."};
    }
    // Dolby Vision.
    const int profileNumber = track->dolby_vision_profile();
    const int compatibility = track->dolby_vision_compatibility_id();
    if (profileNumber <= 0) {
        if (signalsDolbyVision(*track)) {
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_DOLBY_VISION_METADATA_NOT_PRESERVED,
                           "Dolby Vision signaling is present, but the profile is unavailable."};
        }
    } else {
        if (profileNumber == 7) {
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_DOLBY_VISION_PROFILE,
                           "Dolby Vision Profile 7 is not native-eligible in v1."};
        }
        if (profileNumber == 8 && compatibility != 1 && compatibility != 4) {
            return Refusal{
                pb::NATIVE_PLAYBACK_REASON_CODE_DOLBY_VISION_METADATA_NOT_PRESERVED,
                "Dolby Vision Profile 8 requires compatibility ID 1 or 4 to preserve v1 signaling."};
        }
        if (profileNumber != 5 && profileNumber != 8) {
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_DOLBY_VISION_PROFILE,
                           "Native v1 supports Dolby Vision Profiles 5, 8.1, and 8.4 only."};
        }
        if (!track->dolby_vision_has_rpu()) {
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_DOLBY_VISION_METADATA_NOT_PRESERVED,
                           "Dolby Vision RPU metadata is required for native playback."};
        }
        if (isRemux(mechanism)) {
            if (track->dolby_vision_level() <= 0) {
                return Refusal{
                    pb::NATIVE_PLAYBACK_REASON_CODE_DOLBY_VISION_METADATA_NOT_PRESERVED,
                    "Remux HLS playback requires Dolby Vision level metadata for Supplemental Codecs "
                    "signaling."};
            }
            if (profileNumber == 8) {
                const auto kind = hdrKind(*track);
                if (compatibility == 1 &&
                    !(kind == NativeHDRKind::hdr10 && hasCompleteHDRSignaling(*track))) {
                    return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                                   "Dolby Vision 8.1 remux requires preserved HDR10 signaling metadata."};
                }
                if (compatibility == 4 && !(kind == NativeHDRKind::hlg && hasCompleteHDRSignaling(*track))) {
                    return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                                   "Dolby Vision 8.4 remux requires preserved HLG signaling metadata."};
                }
            }
        }
        if (!native.supports_dolby_vision()) {
            return Refusal{
                pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_DOLBY_VISION,
                "Selected video track is Dolby Vision, but the client did not report Dolby Vision support."};
        }
        if (profileNumber == 8 && compatibility == 4 && !native.supports_hlg()) {
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                           "Dolby Vision 8.4 requires client HLG base-layer support."};
        }
        if (profileNumber == 8 && compatibility == 1 && !native.supports_hdr10()) {
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                           "Dolby Vision 8.1 requires client HDR10 base-layer support."};
        }
    }
    // HDR.
    if (signalsDolbyVision(*track)) return std::nullopt;
    switch (hdrKind(*track)) {
        case NativeHDRKind::sdr:
            return std::nullopt;
        case NativeHDRKind::hdr10:
            if (isRemux(mechanism) && !hasCompleteHDRSignaling(*track)) {
                return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                               "Remux HLS playback requires HDR10 transfer, primaries, and matrix metadata."};
            }
            if (!native.supports_hdr10()) {
                return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                               "Selected video track is HDR10, but the client did not report HDR10 support."};
            }
            return std::nullopt;
        case NativeHDRKind::hlg:
            if (isRemux(mechanism) && !hasCompleteHDRSignaling(*track)) {
                return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                               "Remux HLS playback requires HLG transfer, primaries, and matrix metadata."};
            }
            if (!native.supports_hlg()) {
                return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                               "Selected video track is HLG, but the client did not report HLG support."};
            }
            return std::nullopt;
        case NativeHDRKind::unrecognized:
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_HDR_METADATA,
                           "HDR metadata is missing or unsupported for native v1 playback."};
    }
    return std::nullopt;
}

const pb::AudioTrackInfo* firstNativelyPlayableAudioTrack(const pb::NativeSourceMediaCharacteristics& source,
                                                          const std::set<std::string>& codecs) {
    for (const auto& track : source.audio_tracks()) {
        if (support::isRecognizedAudioCodec(track.codec()) &&
            codecs.contains(support::normalizedAudioCodecName(track.codec()))) {
            return &track;
        }
    }
    return nullptr;
}

std::optional<NativeRemuxHLSAudioOutput> remuxOutput(Mechanism mechanism, const pb::AudioTrackInfo& track,
                                                     const pb::ClientCapabilities& capabilities) {
    return mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2
               ? support::nativeRemuxAudioOutput(track, &capabilities)
               : support::remuxAudioOutput(track, &capabilities);
}

Check audioCheck(Mechanism mechanism, const pb::NativeSourceMediaCharacteristics& source, int32_t index,
                 const CapabilityProfile& profile, const pb::ClientCapabilities& capabilities) {
    const auto silent = support::silentPlaceholderTrack();
    const pb::AudioTrackInfo* track = &silent;
    if (!source.audio_tracks().empty()) {
        track = index < 0 ? nullptr : support::selectedTrack(source.audio_tracks(), index);
        if (!track)
            return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                           "Selected audio track metadata is unavailable."};
    }
    if (track->codec() == "silence") return std::nullopt;
    if (!support::isRecognizedAudioCodec(track->codec())) {
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
                       "Selected audio track codec metadata is missing or unknown."};
    }
    const auto name = support::normalizedAudioCodecName(track->codec());
    const auto display = support::audioCodecDisplayName(name);
    if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE) {
        const auto* playable = firstNativelyPlayableAudioTrack(source, profile.audioCodecs);
        if (!playable) {
            return Refusal{
                pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
                "Direct File playback requires native " + display + " audio support on this device."};
        }
        if (playable->index() == track->index() || !profile.audioCodecs.contains(name)) return std::nullopt;
        return Refusal{
            pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
            "Direct-file playback cannot force alternate audio tracks in v1; selected audio requires "
            "remux-HLS or raw playback."};
    }
    if (remuxOutput(mechanism, *track, capabilities)) return std::nullopt;
    if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2 && name == "ac3") {
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
                       "Remux HLS v2 requires native AC3 audio support on this device."};
    }
    return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
                   "Remux HLS playback requires AAC support on this device so the server can convert " +
                       display + " audio."};
}

Check subtitleCheck(Mechanism mechanism, const pb::NativeSourceMediaCharacteristics& source, int32_t index,
                    const pb::AvPlayerNativeCapabilities& native) {
    if (index < 0) return std::nullopt;
    if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE) {
        return Refusal{
            pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_SUBTITLE_FORMAT,
            "Direct-file playback cannot apply selected subtitles in v1; selected subtitles require "
            "remux-HLS or raw playback."};
    }
    const auto* track = support::selectedTrack(source.subtitle_tracks(), index);
    if (!track)
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                       "Selected subtitle track metadata is unavailable."};
    const auto format = normalizedSubtitleFormat(track->format());
    static const std::set<std::string> bitmap{"pgs", "vobsub", "dvdsub", "dvbsub"};
    static const std::set<std::string> text{"srt", "ass", "ssa"};
    if (track->is_bitmap_format() || bitmap.contains(format)) {
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_SELECTED_BITMAP_SUBTITLE,
                       "Selected bitmap subtitles are not native-eligible in v1."};
    }
    if ((!track->is_text_format() && !text.contains(format)) || format.empty()) {
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_SUBTITLE_FORMAT,
                       "Native v1 supports selected SRT, ASS, or SSA text subtitles only."};
    }
    std::set<std::string> client;
    for (const auto& name : native.supported_subtitle_formats()) {
        if (auto cleaned = normalizedSubtitleFormat(name); !cleaned.empty()) client.insert(cleaned);
    }
    if (client.empty()) return std::nullopt;
    if (!client.contains("webvtt") && !client.contains("vtt")) {
        return Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_SUBTITLE_FORMAT,
                       "Remux HLS playback with text subtitles requires WebVTT support on this device."};
    }
    return std::nullopt;
}

std::string directFileContainerMessage(const CapabilityProfile& profile) {
    if (!profile.usesExplicitLists) return "Direct File playback requires an MP4, MOV, or M4V source.";
    if (profile.directFileContainers.empty()) {
        return "Direct File playback is not available for source containers reported by this device.";
    }
    std::set<std::string> names;
    for (const auto& container : profile.directFileContainers) names.insert(containerDisplayName(container));
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return "Direct File playback requires one of this device's supported source containers: " + joined + ".";
}

std::string eligibleDetail(Mechanism mechanism, const pb::NativeSourceMediaCharacteristics& source,
                           int32_t index, const CapabilityProfile& profile,
                           const pb::ClientCapabilities& capabilities) {
    if (source.audio_tracks().empty() || index < 0) return "";
    const auto* track = support::selectedTrack(source.audio_tracks(), index);
    if (!track) return "";
    if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE) {
        const auto* playable = firstNativelyPlayableAudioTrack(source, profile.audioCodecs);
        if (playable && playable->index() != track->index()) {
            return "Plays the " + support::audioCodecDisplayName(playable->codec()) +
                   " audio track \u2014 the selected " + support::audioCodecDisplayName(track->codec()) +
                   " track is not natively supported by this device.";
        }
        return "";
    }
    if (!isRemux(mechanism) || !support::isRecognizedAudioCodec(track->codec())) return "";
    const auto output = remuxOutput(mechanism, *track, capabilities);
    if (output && !output->isPassthrough()) {
        return "Preserves the original video. Converts " +
               support::audioCodecDisplayName(support::normalizedAudioCodecName(track->codec())) +
               " audio to AAC for this device.";
    }
    return "";
}

pb::NativePlaybackMechanismEntry makeEntry(Mechanism mechanism, Reason reason, std::string message) {
    pb::NativePlaybackMechanismEntry entry;
    entry.set_mechanism(mechanism);
    entry.set_reason_code(reason);
    entry.set_detail_message(std::move(message));
    return entry;
}

constexpr Mechanism kOrder[] = {
    pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS,
    pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2, pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE};

}  // namespace

std::optional<std::string> normalizedVideoCodecName(std::string_view codec) {
    const auto s = alphanumericsOnly(support::cleanedName(codec));
    if (s.empty()) return std::nullopt;
    auto any = [&](std::initializer_list<const char*> parts) {
        return std::any_of(parts.begin(), parts.end(), [&](const char* part) { return contains(s, part); });
    };
    if (any({"h264", "avc1", "avc3"}) || s == "avc") return "h264";
    if (any({"hevc", "h265", "hvc1", "hev1", "dvh1", "dvhe", "x265"})) return "hevc";
    if (any({"av1", "av01"})) return "av1";
    if (any({"vp9", "vp09"})) return "vp9";
    if (any({"vp8", "vp08"})) return "vp8";
    if (contains(s, "prores") || s.starts_with("apch") || s.starts_with("apcn") || s.starts_with("apcs"))
        return "prores";
    return s;
}

std::string videoCodecDisplayName(std::string_view codec) {
    const auto name = normalizedVideoCodecName(codec).value_or(support::cleanedName(codec));
    static const std::pair<const char*, const char*> names[] = {{"h264", "H.264"}, {"hevc", "HEVC"},
                                                                {"av1", "AV1"},    {"vp9", "VP9"},
                                                                {"vp8", "VP8"},    {"prores", "ProRes"}};
    for (const auto& [key, display] : names) {
        if (name == key) return display;
    }
    return support::upperCased(codec);
}

std::string normalizedSubtitleFormat(std::string_view format) {
    return support::remuxSubtitleFormatName(format);
}

std::string containerDisplayName(std::string_view container) {
    const auto name = support::cleanedName(container);
    if (name == "mp4") return "MP4";
    if (name == "m4v") return "M4V";
    if (name == "mov" || name == "qt" || name == "quicktime") return "MOV";
    return support::upperCased(container);
}

NativeHDRKind hdrKind(const pb::VideoTrackInfo& track) {
    const auto transfer =
        cleanedDescription({track.hdr_transfer_characteristics(), track.transfer_characteristics()});
    if (!transfer.empty()) {
        static const std::set<std::string> pq{"smpte2084", "smpte-2084", "pq", "st2084"};
        static const std::set<std::string> hlg{"arib-std-b67", "aribstd-b67", "hlg"};
        // "smpte170m" is the BT.601 transfer under the name the media probe gives it.
        static const std::set<std::string> sdr{"bt709", "bt601", "smpte170m", "srgb", "gamma22", "gamma28"};
        if (pq.contains(transfer)) return NativeHDRKind::hdr10;
        if (hlg.contains(transfer)) return NativeHDRKind::hlg;
        if (sdr.contains(transfer)) return track.is_hdr() ? NativeHDRKind::unrecognized : NativeHDRKind::sdr;
        return NativeHDRKind::unrecognized;
    }
    if (track.is_hdr()) return NativeHDRKind::unrecognized;
    const bool colour =
        !firstNonEmptyTrimmed({track.hdr_color_primaries(), track.color_primaries()}).empty() ||
        !firstNonEmptyTrimmed({track.hdr_matrix_coefficients(), track.matrix_coefficients()}).empty() ||
        !firstNonEmptyTrimmed({track.hdr_color_range(), track.color_range()}).empty() ||
        !trimmedText(track.mastering_display_metadata()).empty() || track.max_cll() > 0 ||
        track.max_fall() > 0;
    return colour ? NativeHDRKind::unrecognized : NativeHDRKind::sdr;
}

pb::NativePlaybackMechanismEntry evaluate(Mechanism mechanism,
                                          const pb::NativeSourceMediaCharacteristics& source,
                                          const NativePlaybackTrackSelection& selection,
                                          const pb::ClientCapabilities& capabilities) {
    if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE) {
        return makeEntry(mechanism, pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE, "");
    }
    auto refuse = [&](const Refusal& refusal) {
        return makeEntry(mechanism, refusal.reason, refusal.message);
    };
    if (!capabilities.has_avplayer_native_capabilities()) {
        return refuse({pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT,
                       "Client did not report AVPlayer-native playback capabilities."});
    }
    const auto& native = capabilities.avplayer_native_capabilities();
    if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE && !native.supports_direct_file()) {
        return refuse({pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT,
                       "Client does not support AVPlayer direct-file playback."});
    }
    if (isRemux(mechanism) && !native.supports_remuxed_hls()) {
        return refuse({pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT,
                       "Client does not support AVPlayer remuxed HLS playback."});
    }
    const auto profile = makeProfile(native);
    const auto container = support::resolvedContainerName(source.container(), source.path());
    static const std::set<std::string> unknown{"unknown", "unspecified", "unsupported"};
    static const std::set<std::string> bluray{"bdav", "bdmv", "blu-ray", "bluray", "bluray_disc"};
    if (container.empty() || unknown.contains(container)) {
        return refuse({pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
                       "Source container metadata is missing or unknown."});
    }
    if (bluray.contains(container)) {
        return refuse({pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
                       "Blu-ray/BDMV sources are excluded from native original playback in v1."});
    }
    if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE &&
        !profile.directFileContainers.contains(container)) {
        return refuse(
            {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER, directFileContainerMessage(profile)});
    }
    if (isRemux(mechanism) && profile.directFileContainers.contains(container)) {
        return refuse({pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
                       "Remux HLS playback is reserved for MKV and other non-direct containers."});
    }
    if (auto refusal = videoChecks(mechanism, source, selection.videoTrackIndex, profile, native))
        return refuse(*refusal);
    if (auto refusal = audioCheck(mechanism, source, selection.audioTrackIndex, profile, capabilities)) {
        return refuse(*refusal);
    }
    if (auto refusal = subtitleCheck(mechanism, source, selection.subtitleTrackIndex, native))
        return refuse(*refusal);
    return makeEntry(mechanism, pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE,
                     eligibleDetail(mechanism, source, selection.audioTrackIndex, profile, capabilities));
}

pb::NativePlaybackPlanResponse plan(const pb::NativeSourceMediaCharacteristics& source,
                                    const NativePlaybackTrackSelection& selection,
                                    const pb::ClientCapabilities& capabilities) {
    pb::NativePlaybackPlanResponse response;
    *response.mutable_source() = source;
    const auto container = support::resolvedContainerName(source.container(), source.path());
    for (const auto mechanism : kOrder) {
        pb::NativePlaybackMechanismEntry entry;
        if (container == "braw" || container == "r3d") {
            // Camera RAW plays only through a component of its own, and none is installed here.
            entry = makeEntry(mechanism,
                              container == "braw" ? pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_BLACKMAGIC_RAW
                                                  : pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_RED_R3D,
                              "Camera RAW playback is not available on this server.");
        } else {
            entry = evaluate(mechanism, source, selection, capabilities);
        }
        auto* list = entry.reason_code() == pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE
                         ? response.mutable_eligible_mechanisms()
                         : response.mutable_ineligible_mechanisms();
        *list->Add() = std::move(entry);
    }
    return response;
}

}  // namespace quillmoor::NativePlaybackPlanner
