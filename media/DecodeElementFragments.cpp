#include "media/DecodeElementFragments.h"

#include <gst/gst.h>

#include <charconv>
#include <initializer_list>

#include "foundation/AppLogger.h"
#include "foundation/Text.h"
#include "media/GStreamerUtilities.h"

namespace quillmoor {

namespace {

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (value == name) return true;
    }
    return false;
}

std::string decimal(uint64_t value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

struct SingleDecoder {
    std::string_view codec;
    std::string_view decoder;
    bool maxThreadsZero;
};

constexpr SingleDecoder kSingleDecoders[] = {
    {"prores", "avdec_prores", true},     {"dnxhd", "avdec_dnxhd", true},
    {"vc3", "avdec_dnxhd", true},         {"cineform", "avdec_cfhd", true},
    {"jpeg2000", "avdec_jpeg2000", true}, {"hap", "avdec_hap", true},
    {"ffv1", "avdec_ffv1", true},         {"huffyuv", "avdec_huffyuv", true},
    {"lagarith", "avdec_lagarith", true}, {"utvideo", "avdec_utvideo", true},
    {"speedhq", "avdec_speedhq", true},   {"aic", "avdec_aic", true},
    {"ffvhuff", "avdec_ffvhuff", true},   {"mjpegb", "avdec_mjpegb", false},
    {"qtrle", "avdec_qtrle", false},      {"m101", "avdec_m101", false},
};

const char* const kAllVideoCaps =
    "video/x-h264;video/x-h265;video/mpeg;video/x-vc1;video/x-wmv;video/x-vp8;video/x-vp9;video/x-av1;"
    "video/x-prores;video/x-dnxhd;video/x-vc3;video/x-cineform;image/x-j2c;image/x-jpc;image/jp2;video/x-dv;"
    "image/jpeg;video/x-hap;video/x-ffv;video/x-huffyuv;video/x-lagarith;video/x-utvideo;video/x-speedhq;"
    "video/x-apple-intermediate-codec;video/x-mjpeg-b;video/x-rle,layout=(string)quicktime;video/x-ffvhuff;"
    "video/x-m101;video/x-raw";

}  // namespace

std::optional<std::string> hardwareVideoDecoder(std::string_view codec) {
    const std::string name = text::lowercase(codec);
    std::vector<const char*> candidates;
    if (name == "h264")
        candidates = {"vah264dec", "vaapih264dec"};
    else if (name == "hevc" || name == "h265")
        candidates = {"vah265dec", "vaapih265dec"};
    else if (name == "av1")
        candidates = {"vaav1dec"};
    for (const char* candidate : candidates) {
        if (elementFactoryExists(candidate)) return std::string(candidate);
    }
    return std::nullopt;
}

bool hardwareDecoderCanSinkCaps(std::string_view codec, const std::string& caps) {
    const auto decoder = hardwareVideoDecoder(codec);
    return decoder && elementCanSinkCaps(decoder->c_str(), caps);
}

std::string namedVideoDecoder(std::string_view element, bool maxThreadsZero) {
    if (!elementFactoryExists(std::string(element).c_str())) return "decodebin name=video_decoder";
    return std::string(element) + " name=video_decoder" + (maxThreadsZero ? " max-threads=0" : "");
}

std::string videoDecoderChain(std::string_view codecName, bool forceSoftwareH264, bool preferSoftwareHEVC,
                              const std::optional<DecodeVideoPostParseQueueLimits>& limits) {
    const std::string codec = text::lowercase(codecName);
    const std::string queue =
        limits ? "queue name=video_postparse_queue max-size-time=" + decimal(limits->maxSizeTimeNanoseconds) +
                     " max-size-buffers=0 max-size-bytes=" + decimal(limits->maxSizeBytes)
               : "queue name=video_postparse_queue max-size-time=0 max-size-buffers=0 max-size-bytes=0";
    if (codec == "h264") {
        const auto hardware = forceSoftwareH264 ? std::nullopt : hardwareVideoDecoder(codec);
        if (hardware)
            return "h264parse name=video_input_parse ! " + queue + " ! " + *hardware + " name=video_decoder";
        if (!elementFactoryExists("avdec_h264")) return "decodebin name=video_decoder";
        return "h264parse name=video_input_parse ! " + queue + " ! avdec_h264 name=video_decoder";
    }
    if (codec == "hevc" || codec == "h265") {
        const auto hardware = preferSoftwareHEVC ? std::nullopt : hardwareVideoDecoder(codec);
        if (hardware)
            return "h265parse name=video_input_parse ! " + queue + " ! " + *hardware + " name=video_decoder";
        if (!elementFactoryExists("avdec_h265")) return "decodebin name=video_decoder";
        return "h265parse name=video_input_parse ! " + queue +
               " ! avdec_h265 name=video_decoder max-threads=0";
    }
    if (codec == "mpeg1" || codec == "mpeg2")
        return elementFactoryExists("avdec_mpeg2video") ? "mpegvideoparse ! avdec_mpeg2video" : "decodebin";
    if (codec == "mpeg4") return "mpeg4videoparse ! avdec_mpeg4";
    if (codec == "dv") {
        if (!elementFactoryExists("avdec_dvvideo")) return "decodebin name=video_decoder";
        return std::string(elementFactoryExists("dvparse") ? "dvparse ! " : "") +
               "avdec_dvvideo name=video_decoder max-threads=0";
    }
    if (codec == "mjpeg") {
        return elementFactoryExists("jpegparse") && elementFactoryExists("avdec_mjpeg")
                   ? "jpegparse ! avdec_mjpeg name=video_decoder"
                   : "decodebin name=video_decoder";
    }
    if (codec == "raw") return "identity name=video_decoder";
    if (codec == "vp8") return "vp8dec";
    if (codec == "vp9") return "vp9dec";
    if (codec == "av1") {
        if (elementFactoryExists("av1parse")) {
            if (auto hardware = hardwareVideoDecoder(codec);
                hardware && hardwareDecoderCanSinkCaps(codec, "video/x-av1"))
                return "av1parse ! " + *hardware;
        }
        if (elementFactoryExists("av1dec")) return "av1dec";
        return "decodebin";
    }
    if (codec == "theora") return "theoradec";
    if (codec == "flv1" || codec == "flashscreen") return "avdec_flv";
    for (const auto& single : kSingleDecoders) {
        if (single.codec == codec) return namedVideoDecoder(single.decoder, single.maxThreadsZero);
    }
    return "decodebin";
}

std::string demuxerElementName(std::string_view container) {
    if (container == "matroska") return "matroskademux";
    if (container == "mpeg-ps") return "mpegpsdemux";
    if (container == "mpeg-ts") {
        if (elementFactoryExists("tsdemux")) return "tsdemux";
        if (elementFactoryExists("mpegtsdemux")) return "mpegtsdemux";
        return "tsdemux";
    }
    if (container == "mp4") return "qtdemux";
    if (container == "mxf") return "mxfdemux";
    if (container == "avi") return "avidemux";
    if (container == "asf") return "asfdemux";
    if (container == "flv") return "flvdemux";
    return "decodebin";
}

std::string videoCapsFilter(std::string_view codecName) {
    const std::string codec = text::lowercase(codecName);
    if (codec == "h264") return "video/x-h264";
    if (codec == "h265" || codec == "hevc") return "video/x-h265";
    if (codec == "mpeg1" || codec == "mpeg2") return "video/mpeg,mpegversion=(int){1,2}";
    if (codec == "mpeg4") return "video/mpeg,mpegversion=(int)4";
    if (isOneOf(codec, {"vc1", "wmv3", "wmv"})) return "video/x-vc1;video/x-wmv";
    if (isOneOf(codec, {"vp8", "vp9", "av1"})) return "video/x-" + codec;
    if (codec == "prores") return "video/x-prores";
    if (codec == "dnxhd" || codec == "vc3") return "video/x-dnxhd;video/x-vc3";
    if (codec == "cineform") return "video/x-cineform";
    if (codec == "jpeg2000") return "image/x-j2c;image/x-jpc;image/jp2";
    if (codec == "dv") return "video/x-dv";
    if (codec == "mjpeg") return "image/jpeg";
    if (codec == "ffv1") return "video/x-ffv";
    if (isOneOf(codec, {"hap", "huffyuv", "lagarith", "utvideo", "speedhq", "ffvhuff", "m101", "raw"}))
        return "video/x-" + codec;
    if (codec == "aic") return "video/x-apple-intermediate-codec";
    if (codec == "mjpegb") return "video/x-mjpeg-b";
    if (codec == "qtrle") return "video/x-rle,layout=(string)quicktime";
    if (codec == "flv1" || codec == "flashscreen") return "video/x-flash-video;video/x-flash-screen";
    return kAllVideoCaps;
}

std::string audioCapsFilter(std::string_view codecName) {
    const std::string codec = text::lowercase(codecName);
    if (codec == "ac3") return "audio/x-ac3;audio/x-eac3";
    if (codec == "eac3" || codec == "eac3-secondary") return "audio/x-eac3";
    if (isOneOf(codec, {"dts", "dts-hd", "dtshd", "dtshd-ma", "dtshd-hra", "dtshd-secondary"}))
        return "audio/x-dts";
    if (codec == "truehd" || codec == "true-hd") return "audio/x-true-hd";
    if (codec == "lpcm") return "audio/x-private1-lpcm;audio/x-lpcm";
    if (codec == "aac") return "audio/mpeg,mpegversion=(int){2,4}";
    if (codec == "mp3") return "audio/mpeg,mpegversion=(int)1,layer=(int)3";
    if (codec == "mp2") return "audio/mpeg,mpegversion=(int)1,layer=(int)2";
    if (codec == "mp1") return "audio/mpeg,mpegversion=(int)1,layer=(int)1";
    if (isOneOf(codec, {"opus", "vorbis", "flac"})) return "audio/x-" + codec;
    if (isOneOf(codec, {"pcm", "raw", "wav"})) return "audio/x-raw";
    return "audio/x-ac3;audio/x-eac3;audio/x-dts;audio/x-true-hd;audio/mpeg;audio/x-opus;audio/"
           "x-vorbis;audio/x-flac";
}

std::string channelGain(int channels) {
    if (channels <= 2) return "1.0";
    if (channels <= 4) return "1.8";
    if (channels <= 6) return "2.5";
    return "3.0";
}

std::string audioBranchDescription(std::string_view codec, MediaCompatibilityProfile profile, int channels,
                                   bool useDolbySwitchbin) {
    const auto chain = audioDecoderChain(
        codec, profile == MediaCompatibilityProfile::legacyAviMpeg4LayerAudio, useDolbySwitchbin);
    std::string branch = chain.chain + " ! audioconvert";
    if (chain.needsAudioRate) branch += " ! " + std::string(kAudioRateElement);
    if (chain.needsHighPassFilter) branch += " ! " + std::string(kHighPassFilterElement);
    return branch + " ! audioresample ! volume volume=" + channelGain(channels) +
           " ! audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved";
}

bool isHTTPTokenName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool token =
            std::isalnum(c) ||
            std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!token || c >= 0x80) return false;
    }
    return true;
}

std::string escapeQuoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string extraHeadersStructure(const std::map<std::string, std::string>& headers) {
    static const AppLogger logger("DecodePipeline");
    std::string structure;
    for (const auto& [name, value] : headers) {  // std::map keeps the keys sorted ascending
        if (name == "User-Agent") continue;
        if (!isHTTPTokenName(name)) {
            logger.warning("Dropped an extra HTTP header whose name is not a token");
            continue;
        }
        std::string escaped;
        for (char c : value) {
            if (c == '\\')
                escaped += "\\\\";
            else if (c == '"' || c == ',')
                escaped += std::string("\\") + c;
            else
                escaped += c;
        }
        if (structure.empty()) structure = "extra-headers";
        structure += "," + name + "=(string)\"" + escaped + "\"";
    }
    return structure;
}

std::string httpSourceDescription(const std::string& name, const std::string& url,
                                  const std::map<std::string, std::string>& headers, bool sslStrict,
                                  std::optional<uint32_t> timeoutSeconds, std::optional<int32_t> retries,
                                  std::vector<ElementPropertySetting>& settings) {
    const auto agent = headers.find("User-Agent");
    settings.push_back({name, "location", url});
    settings.push_back({name, "user-agent", agent != headers.end() ? agent->second : "Mozilla/5.0"});
    if (auto structure = extraHeadersStructure(headers); !structure.empty())
        settings.push_back({name, "extra-headers", structure});
    std::string description = "souphttpsrc name=" + name + " ssl-strict=" + (sslStrict ? "true" : "false");
    if (timeoutSeconds) description += " timeout=" + decimal(*timeoutSeconds);
    if (retries) description += " retries=" + std::to_string(*retries);
    return description;
}

std::string rtspSourceDescription(const RTSPCameraSourceConfig& config,
                                  std::vector<ElementPropertySetting>& settings) {
    const auto& connection = config.connection;
    settings.push_back({"camera_src", "location", connection.url});
    if (connection.username && !connection.username->empty())
        settings.push_back({"camera_src", "user-id", *connection.username});
    if (connection.password && !connection.password->empty())
        settings.push_back({"camera_src", "user-pw", *connection.password});
    std::string description =
        "rtspsrc name=camera_src latency=" + decimal(config.latencyMilliseconds) +
        " protocols=" + (connection.transport == RTSPCameraTransport::udp ? "udp" : "tcp");
    const std::string scheme = text::lowercase(connection.url.substr(0, connection.url.find(':')));
    if (connection.acceptInvalidCerts && scheme == "rtsps") description += " tls-validation-flags=0";
    return description;
}

std::optional<std::string> rtpDepayloader(std::string_view codecName) {
    const std::string codec = text::lowercase(codecName);
    if (codec == "h264") return "rtph264depay";
    if (codec == "h265" || codec == "hevc") return "rtph265depay";
    // No AV1 depayloader ships here: AV1 cameras cannot be played.
    if (codec == "av1" && elementFactoryExists("rtpav1depay")) return "rtpav1depay";
    if (codec == "mjpeg" || codec == "jpeg") return "rtpjpegdepay";
    return std::nullopt;
}

std::string hlsDemuxerElementName(bool isLive) {
    static const AppLogger logger("DecodePipeline");
    const bool legacy = elementFactoryExists("hlsdemux");
    const bool adaptive = elementFactoryExists("hlsdemux2");
    if (!legacy && !adaptive) {
        logger.error(
            "[iptv.hls.pipeline] Neither hlsdemux2 nor hlsdemux is registered — HLS playback is not possible "
            "in "
            "this framework build");
        return "hlsdemux2";
    }
    if (isLive) {
        if (legacy) {
            logger.info(
                "[iptv.hls.pipeline] Selected hlsdemux (hls plugin, v1) for live stream — v2's URI-based "
                "playlist "
                "resync fails against providers that rewrite segment URIs on refresh");
            return "hlsdemux";
        }
        logger.warning(
            "[iptv.hls.pipeline] Legacy hlsdemux (v1) unavailable for live stream; falling back to hlsdemux2 "
            "(may "
            "exhibit playlist-resync rewinds on IPTV gateways that rewrite URIs)");
        return "hlsdemux2";
    }
    if (adaptive) {
        logger.info("[iptv.hls.pipeline] Selected hlsdemux2 (adaptivedemux2 plugin registered)");
        return "hlsdemux2";
    }
    logger.info(
        "[iptv.hls.pipeline] hlsdemux2 feature unavailable; falling back to legacy hlsdemux (hls plugin)");
    return "hlsdemux";
}

}  // namespace quillmoor
