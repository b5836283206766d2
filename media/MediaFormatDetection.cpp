#include "media/MediaFormatDetection.h"

#include <gst/pbutils/pbutils.h>

#include <cmath>
#include <initializer_list>
#include <map>

#include "foundation/Text.h"
#include "media/DecodeElementFragments.h"
#include "media/DiscoveredAudioTrack.h"
#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"
#include "media/MediaNameMaps.h"
#include "media/VideoColorimetryInfo.h"

namespace quillmoor {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto part : parts) {
        if (text.find(part) != std::string_view::npos) return true;
    }
    return false;
}

std::string mediaType(std::string_view caps) {
    const size_t end = caps.find_first_of(", ");
    return std::string(caps.substr(0, end));
}

}  // namespace

std::string videoCodecName(std::string_view caps) {
    const std::string type = mediaType(caps);
    if (type == "video/x-divx")
        return containsAny(caps, {"divxversion=(int)3", "divxversion=3"}) ? "msmpeg4v3" : "mpeg4";
    if (type == "video/x-msmpeg")
        return containsAny(caps, {"msmpegversion=(int)43", "msmpegversion=43"}) ? "msmpeg4v3" : "mpeg4";
    if (type == "video/x-rle")
        return containsAny(caps, {"layout=(string)quicktime", "layout=quicktime"}) ? "qtrle" : "unknown";
    static const std::map<std::string_view, std::string_view> fixed = {
        {"video/x-h264", "h264"},
        {"video/x-h265", "hevc"},
        {"video/x-xvid", "mpeg4"},
        {"video/x-vp8", "vp8"},
        {"video/x-vp9", "vp9"},
        {"video/x-av1", "av1"},
        {"video/x-theora", "theora"},
        {"video/x-raw", "raw"},
        {"video/x-vc1", "vc1"},
        {"video/x-wmv", "wmv3"},
        {"video/x-prores", "prores"},
        {"video/x-dnxhd", "dnxhd"},
        {"video/x-vc3", "dnxhd"},
        {"video/x-cineform", "cineform"},
        {"image/x-j2c", "jpeg2000"},
        {"image/x-jpc", "jpeg2000"},
        {"image/jp2", "jpeg2000"},
        {"video/x-dv", "dv"},
        {"image/jpeg", "mjpeg"},
        {"video/x-hap", "hap"},
        {"video/x-ffv", "ffv1"},
        {"video/x-huffyuv", "huffyuv"},
        {"video/x-lagarith", "lagarith"},
        {"video/x-utvideo", "utvideo"},
        {"video/x-speedhq", "speedhq"},
        {"video/x-apple-intermediate-codec", "aic"},
        {"video/x-mjpeg-b", "mjpegb"},
        {"video/x-ffvhuff", "ffvhuff"},
        {"video/x-m101", "m101"},
        {"video/x-flash-video", "flv1"},
        {"video/x-flash-screen", "flashscreen"},
    };
    if (auto found = fixed.find(type); found != fixed.end()) return std::string(found->second);
    if (type == "video/mpeg") {
        if (containsAny(caps, {"mpegversion=(int)4", "mpegversion=4"})) return "mpeg4";
        if (containsAny(caps, {"mpegversion=(int)2", "mpegversion=2"})) return "mpeg2";
        if (containsAny(caps, {"mpegversion=(int)1", "mpegversion=1"})) return "mpeg1";
        return "mpeg2";
    }
    return "unknown";
}

std::string audioCodecName(std::string_view caps) {
    const std::string type = mediaType(caps);
    if (type == "audio/x-ac3" && containsAny(caps, {"alignment=(string)iec61937", "alignment=iec61937"}))
        return "eac3";
    static const std::map<std::string_view, std::string_view> fixed = {
        {"audio/x-aac", "aac"},       {"audio/x-ac3", "ac3"},        {"audio/x-eac3", "eac3"},
        {"audio/x-dts", "dts"},       {"audio/x-true-hd", "truehd"}, {"audio/x-flac", "flac"},
        {"audio/x-vorbis", "vorbis"}, {"audio/x-opus", "opus"},      {"audio/x-wav", "wav"},
        {"audio/x-raw", "pcm"},
    };
    if (auto found = fixed.find(type); found != fixed.end()) return std::string(found->second);
    if (type == "audio/mpeg") {
        if (containsAny(caps, {"mpegversion=(int)4", "mpegversion=4"})) return "aac";
        if (containsAny(caps, {"mpegversion=(int)1", "mpegversion=1"})) {
            if (containsAny(caps, {"layer=(int)3", "layer=3"})) return "mp3";
            if (containsAny(caps, {"layer=(int)2", "layer=2"})) return "mp2";
            if (containsAny(caps, {"layer=(int)1", "layer=1"})) return "mp1";
            return "mp3";
        }
        return "aac";
    }
    if (type.find("/x-") != std::string::npos) return type.substr(type.find_last_of('-') + 1);
    return type.substr(type.find_last_of('/') + 1);
}

std::optional<int> avcNALLengthSize(std::string_view caps) {
    if (caps.rfind("video/x-h264", 0) != 0) return std::nullopt;
    const std::string lowered = text::lowercase(caps);
    const std::string marker = "codec_data=(buffer)";
    const size_t at = lowered.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string digits;
    for (size_t i = at + marker.size();
         i < lowered.size() && std::isxdigit(static_cast<unsigned char>(lowered[i])); ++i)
        digits += lowered[i];
    if (digits.size() <= 9) return std::nullopt;
    if (std::stoi(digits.substr(0, 2), nullptr, 16) != 1) return std::nullopt;
    return (std::stoi(digits.substr(8, 2), nullptr, 16) & 3) + 1;
}

std::string detectedContainerName(GstDiscovererInfo* info, std::string_view path) {
    GstDiscovererStreamInfo* top = info ? gst_discoverer_info_get_stream_info(info) : nullptr;
    std::optional<std::string> caps;
    std::string structureName;
    bool systemStream = false;
    if (top) {
        if (GstCaps* topCaps = gst_discoverer_stream_info_get_caps(top)) {
            caps = capsText(topCaps);
            if (gst_caps_get_size(topCaps) > 0) {
                const GstStructure* structure = gst_caps_get_structure(topCaps, 0);
                structureName = gst_structure_get_name(structure);
                gboolean flag = FALSE;
                systemStream = gst_structure_get_boolean(structure, "systemstream", &flag) && flag;
            }
            gst_caps_unref(topCaps);
        }
        gst_discoverer_stream_info_unref(top);
    }
    if (caps) {
        const std::string& text = *caps;
        const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
        if (structureName == "video/x-matroska" || structureName == "video/x-webm" ||
            has("video/x-matroska") || has("video/x-webm"))
            return "matroska";
        if (structureName == "video/quicktime" || has("video/quicktime")) return "mp4";
        if (structureName == "application/mxf" || has("application/mxf")) return "mxf";
        if ((structureName == "video/mpeg" && systemStream) ||
            (has("video/mpeg") && has("systemstream=true")))
            return "mpeg-ps";
        if (structureName == "video/mpegts" || has("video/mpegts")) return "mpeg-ts";
        if (structureName == "video/x-msvideo" || has("video/x-msvideo")) return "avi";
        if (structureName == "video/x-ms-asf" || has("video/x-ms-asf")) return "asf";
        if (structureName == "video/x-flv" || has("video/x-flv")) return "flv";
    }
    // The name decides only for the containers the discoverer could have told; camera RAW names do not.
    const auto byName = containerName(path);
    if (byName && *byName != medianame::kBRAW && *byName != medianame::kR3D) return *byName;
    return "auto";
}

MediaCompatibilityProfile selectMediaCompatibilityProfile(std::string_view container,
                                                          std::string_view videoCodec,
                                                          std::string_view audioCodec, bool hasPackedBFrames,
                                                          const AppLogger& logger) {
    const std::string audio = text::lowercase(audioCodec);
    if (text::lowercase(container) == "avi" && text::lowercase(videoCodec) == "mpeg4" &&
        (audio == "mp3" || audio == "mp2" || audio == "mp1")) {
        logger.info(hasPackedBFrames ? "Legacy AVI compatibility trigger: packed MPEG-4 B-frames detected"
                                     : "Legacy AVI compatibility trigger: AVI + MPEG-4 + MPEG layer audio");
        return MediaCompatibilityProfile::legacyAviMpeg4LayerAudio;
    }
    return MediaCompatibilityProfile::standard;
}

namespace {

void readVideoStream(GstDiscovererInfo* info, int32_t videoTrackIndex, DetectedMediaFormat& format,
                     const AppLogger& logger) {
    GList* videos = gst_discoverer_info_get_video_streams(info);
    GList* item = videoTrackIndex >= 0 ? g_list_nth(videos, static_cast<guint>(videoTrackIndex)) : nullptr;
    GstCaps* caps =
        item ? gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(item->data)) : nullptr;
    if (!caps) {
        gst_discoverer_stream_info_list_free(videos);
        return;
    }
    bool highLevel = false;
    if (auto text = capsText(caps)) {
        const std::string& s = *text;
        logger.info("Video track " + std::to_string(videoTrackIndex) + " caps: " + s);
        format.videoCodec = videoCodecName(s);
        logger.info("Detected video codec: " + format.videoCodec);
        if (format.videoCodec == "h264") {
            if (avcNALLengthSize(s) == 3) {
                format.prefersSoftwareH264Decoder = true;
                logger.warning(
                    "Invalid AVC decoder configuration (nal_length_size=3). Forcing software H.264 decoder.");
            }
            highLevel = containsAny(s, {"level=(string)5.1", "level=5.1", "level=(string)5.2", "level=5.2"});
            // Only a hardware decoder that exists and refuses the caps forces software; having none
            // is the normal case and software is used anyway.
            if (hardwareVideoDecoder("h264") && !hardwareDecoderCanSinkCaps("h264", s)) {
                format.prefersSoftwareH264Decoder = true;
                logger.warning(
                    "Hardware decoder cannot sink discovered H.264 caps; forcing software decoder fallback");
            }
        }
        if ((format.videoCodec == "hevc" || format.videoCodec == "h265") && hardwareVideoDecoder("hevc") &&
            !hardwareDecoderCanSinkCaps("hevc", s)) {
            format.prefersSoftwareHEVCDecoder = true;
            logger.warning(
                "Hardware decoder cannot sink discovered HEVC caps; forcing software decoder fallback");
        }
        format.hasPackedBFrames =
            containsAny(s, {"divx_packed=(boolean)true", "divx_packed=true", "packed=true"});
        const auto colorimetry = VideoColorimetryInfo::parse(s);
        format.isHDRVideo =
            isHDRColorimetry(colorimetry.colorPrimaries, colorimetry.transferCharacteristics) ||
            containsAny(s, {"bt2100", "bt2020", "main-10", "bit-depth-luma=(uint)10",
                            "mastering-display-info", "content-light-level"});
        format.isInterlaced =
            containsAny(s, {"interlace-mode=(string)interleaved", "interlace-mode=(string)mixed"});
    }
    if (gst_caps_get_size(caps) > 0) {
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        int width = 1920, height = 1080;
        if (!gst_structure_get_int(structure, "width", &width)) width = 1920;
        if (!gst_structure_get_int(structure, "height", &height)) height = 1080;
        int numerator = 0, denominator = 0;
        double rate = 30.0;
        if (gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) &&
            denominator >= 1) {
            const double quotient = static_cast<double>(numerator) / denominator;
            if (std::isfinite(quotient) && quotient > 0) rate = quotient;
        }
        if (gst_structure_get_fraction(structure, "pixel-aspect-ratio", &numerator, &denominator) &&
            denominator >= 1 && numerator != denominator) {
            const long display = std::lround(static_cast<double>(width) * numerator / denominator);
            width = static_cast<int>(display - display % 2);
            format.needsPARCorrection = true;
        }
        format.videoWidth = width;
        format.videoHeight = height;
        format.videoFrameRate = rate;
    }
    if (format.videoCodec == "h264" && format.container == "matroska" && highLevel)
        format.prefersSoftwareH264Decoder = true;
    gst_caps_unref(caps);
    gst_discoverer_stream_info_list_free(videos);
}

void readAudioStreams(GstDiscovererInfo* info, int32_t audioTrackIndex, DetectedMediaFormat& format,
                      const AppLogger& logger) {
    GList* audios = gst_discoverer_info_get_audio_streams(info);
    const auto chains = collectDiscovererStreamInfos(audios);
    gst_discoverer_stream_info_list_free(audios);
    std::vector<ResolvedDiscoveredAudioTrack> tracks;
    for (size_t i = 0; i < chains.size(); ++i) {
        if (auto track =
                resolveDiscoveredAudioTrack(chains[i], static_cast<int32_t>(i),
                                            [](const std::string& caps) { return audioCodecName(caps); }))
            tracks.push_back(*track);
    }
    if (tracks.empty()) {
        logger.info("No audio track found; playback will inject a silent audio track");
        format.audioCodec = medianame::kSilence;
        format.audioChannels = 2;
        format.audioSampleRate = 48000;
        format.hasAudio = false;
        return;
    }
    for (const auto& track : tracks) {
        if (track.index != audioTrackIndex) continue;
        logger.info("Audio track " + std::to_string(track.index) + " caps: " + track.capsString);
        logger.info("Detected audio codec: " + track.codec);
        format.audioCodec = track.codec;
        format.audioChannels = track.channels < 1 ? 2 : track.channels;
        format.audioSampleRate = track.sampleRate < 1 ? 48000 : track.sampleRate;
        format.hasDolbyCapsTagMismatch = format.container == "matroska" && track.dolbyAC3Core;
        logger.info("Audio channels: " + std::to_string(format.audioChannels) +
                    ", sampleRate: " + std::to_string(format.audioSampleRate) + "Hz");
        return;
    }
    format.audioCodec = medianame::kAAC;
    format.audioChannels = 2;
    format.audioSampleRate = 48000;
    format.hasAudio = true;
}

}  // namespace

DetectedMediaFormat detectMediaFormat(const std::string& path, int32_t videoTrackIndex,
                                      int32_t audioTrackIndex, const AppLogger& logger) {
    DetectedMediaFormat format;
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer) {
        logger.warning("Failed to create discoverer for media detection");
        if (error) g_error_free(error);
        return format;
    }
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, fileURI(path).c_str(), &error);
    if (error) g_error_free(error);
    // A source that cannot be read at all gives the defaults, not what its name suggests.
    if (info) {
        const GstDiscovererResult result = gst_discoverer_info_get_result(info);
        if (result == GST_DISCOVERER_URI_INVALID || result == GST_DISCOVERER_ERROR ||
            result == GST_DISCOVERER_TIMEOUT) {
            gst_discoverer_info_unref(info);
            info = nullptr;
        }
    }
    if (!info) {
        logger.warning("Failed to discover URI for media detection");
        g_object_unref(discoverer);
        return format;
    }
    logger.info("--- MEDIA FORMAT DETECTION ---");
    logger.info("File: " + path);
    format.container = detectedContainerName(info, path);
    logger.info("Container format: " + format.container);
    readVideoStream(info, videoTrackIndex, format, logger);
    readAudioStreams(info, audioTrackIndex, format, logger);
    logger.info("--- DETECTION COMPLETE ---");
    gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    return format;
}

}  // namespace quillmoor
