#include "media/GStreamerUtilities.h"

#include <gst/gst.h>

#include <array>
#include <cmath>
#include <vector>

#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

constexpr unsigned kPreferredRank = 1024;  // above GStreamer's primary rank (256)
constexpr unsigned kSecondRank = 896;

std::string lowered(std::string_view text) {
    return text::lowercase(text);
}

// The factory of `name` with one reference the caller releases, or null.
GstPluginFeature* findFeature(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    return factory ? GST_PLUGIN_FEATURE(factory) : nullptr;
}

// Sets the rank of an existing factory when it differs; false when the factory does not exist.
bool setRankIfFound(const char* name, unsigned rank) {
    GstPluginFeature* feature = findFeature(name);
    if (!feature) return false;
    if (gst_plugin_feature_get_rank(feature) != rank) gst_plugin_feature_set_rank(feature, rank);
    gst_object_unref(feature);
    return true;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
}

}  // namespace

bool elementFactoryExists(const char* name) {
    GstPluginFeature* feature = findFeature(name);
    if (!feature) return false;
    gst_object_unref(feature);
    return true;
}

void primeDolbyDecoderRanks() {
    setRankIfFound("avdec_ac3", kPreferredRank);
    setRankIfFound("avdec_eac3", kPreferredRank);
    setRankIfFound("a52dec", GST_RANK_NONE);
}

void primeMPEGAudioDecoderRanks() {
    bool anyFound = false;
    for (const char* name : {"avdec_mp3", "avdec_mp2float", "avdec_mp1float"}) {
        anyFound = setRankIfFound(name, kPreferredRank) || anyFound;
    }
    if (anyFound) setRankIfFound("mpg123audiodec", GST_RANK_NONE);
}

AudioDecoderChain audioDecoderChain(std::string_view codec, bool useDecodebinForMPEGAudio,
                                    bool useDolbySwitchbin) {
    const std::string name = lowered(codec);
    auto is = [&](std::initializer_list<std::string_view> names) {
        for (auto candidate : names) {
            if (name == candidate) return true;
        }
        return false;
    };
    auto dolby = [&](bool isEAC3) {
        preferDolbyDecoder(isEAC3);
        if (useDolbySwitchbin) {
            return AudioDecoderChain{
                "switchbin num-paths=2 path0::element=\"avdec_eac3\" path0::caps=\"audio/x-eac3\" "
                "path1::element=\"avdec_ac3\" path1::caps=\"audio/x-ac3\"",
                false, false};
        }
        return AudioDecoderChain{ac3DecoderChain(isEAC3 ? "eac3" : "ac3", isEAC3), false, false};
    };
    if (is({"truehd", "true-hd"})) return {"avdec_truehd", true, false};
    if (is({"dts", "dts-hd", "dtshd", "dtshd-ma", "dtshd-hra", "dtshd-secondary"})) {
        return {"dcaparse ! avdec_dca", true, false};
    }
    if (is({"ac3"})) return dolby(false);
    if (is({"eac3", "eac3-secondary"})) return dolby(true);
    if (is({"aac"})) return {"aacparse ! avdec_aac", false, false};
    if (is({"mp3", "mp2", "mp1"})) {
        if (useDecodebinForMPEGAudio) return {"decodebin", false, true};
        if (name == "mp3") return {"mpegaudioparse ! avdec_mp3", true, false};
        if (name == "mp2") return {"mpegaudioparse ! avdec_mp2float", true, false};
        return {"mpegaudioparse ! avdec_mp1float", true, false};
    }
    if (is({"opus"})) return {"opusparse ! opusdec", true, false};
    if (is({"vorbis"})) return {"vorbisdec", true, false};
    if (is({"flac"})) return {"flacparse ! flacdec", true, false};
    if (is({"alac"})) return {"avdec_alac", true, false};
    if (is({"pcm", "wav", "lpcm"})) return {"identity", true, false};
    return {"decodebin", true, false};
}

bool needsDolbySwitchbin(std::string_view container, std::string_view audioCodec,
                         bool hasDolbyCapsTagMismatch) {
    if (lowered(container) != "matroska") return false;
    const std::string codec = lowered(audioCodec);
    if (codec == "ac3") return true;
    if (codec == "eac3" || codec == "eac3-secondary") return hasDolbyCapsTagMismatch;
    return false;
}

void preferDolbyDecoder(bool forEAC3) {
    const bool hasAC3 = elementFactoryExists("avdec_ac3");
    const bool hasEAC3 = elementFactoryExists("avdec_eac3");
    setRankIfFound("a52dec", GST_RANK_NONE);
    if (!hasAC3 && !hasEAC3) return;
    if (hasEAC3) setRankIfFound("avdec_eac3", forEAC3 ? kPreferredRank : kSecondRank);
    if (hasAC3) setRankIfFound("avdec_ac3", forEAC3 ? kSecondRank : kPreferredRank);
}

std::string ac3DecoderChain(std::string_view codec, bool isEAC3) {
    const std::string prefix = elementFactoryExists("ac3parse") ? "ac3parse ! " : "";
    const std::string caps = lowered(codec) == "eac3" ? "audio/x-eac3" : "audio/x-ac3";
    const std::array<const char*, 2> candidates = isEAC3
                                                      ? std::array<const char*, 2>{"avdec_eac3", "avdec_ac3"}
                                                      : std::array<const char*, 2>{"avdec_ac3", "avdec_eac3"};
    for (const char* candidate : candidates) {
        if (elementCanSinkCaps(candidate, caps)) return prefix + candidate;
    }
    return prefix + "decodebin";
}

std::optional<AACEncoderChoice> selectAACEncoder(int64_t bitrate, bool (*exists)(const char*)) {
    if (!exists) exists = elementFactoryExists;
    const std::string rate = std::to_string(bitrate);
    if (exists("avenc_aac"))
        return AACEncoderChoice{"avenc_aac bitrate=" + rate, "F32LE", "avenc_aac"};
    if (exists("voaacenc"))
        return AACEncoderChoice{"voaacenc bitrate=" + rate, "S16LE", "voaacenc"};
    return std::nullopt;
}

bool isAACEncoderAvailable() {
    if (!elementFactoryExists("aacparse")) return false;
    return selectAACEncoder(192000).has_value();
}

bool isVideoPathElementName(std::string_view name) {
    const std::string lower = lowered(name);
    if (lower == "demux") return true;
    for (std::string_view part : {"video_", "vtdec", "vtenc", "videodecoder", "videoparse"}) {
        if (lower.find(part) != std::string::npos) return true;
    }
    return false;
}

bool elementCanSinkCaps(const char* factoryName, const std::string& caps) {
    GstElementFactory* factory = gst_element_factory_find(factoryName);
    if (!factory) return false;
    GstCaps* parsed = gst_caps_from_string(caps.c_str());
    bool result = false;
    if (parsed) {
        result = gst_element_factory_can_sink_any_caps(factory, parsed);
        gst_caps_unref(parsed);
    }
    gst_object_unref(factory);
    return result;
}

int nearestStandardSampleRate(int rate) {
    static constexpr std::array<int, 12> kRates = {8000,  11025, 12000, 16000, 22050, 24000,
                                                   32000, 44100, 48000, 64000, 88200, 96000};
    if (rate < 1) return 48000;
    int best = kRates.front();
    for (int candidate : kRates) {
        if (candidate == rate) return rate;
        if (std::abs(static_cast<long>(candidate) - rate) < std::abs(static_cast<long>(best) - rate))
            best = candidate;
    }
    return best;
}

FittedDimensions fitDimensions(int width, int height, int maxWidth, int maxHeight) {
    if (width <= maxWidth && height <= maxHeight) return {width, height, false};
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    const double candidateHeight = static_cast<double>(maxWidth) / aspect;
    int fittedWidth = maxWidth;
    int fittedHeight = maxHeight;
    if (candidateHeight <= maxHeight) {
        fittedHeight = static_cast<int>(std::round(candidateHeight));
    } else {
        fittedWidth = static_cast<int>(std::round(aspect * maxHeight));
    }
    return {fittedWidth / 2 * 2, fittedHeight / 2 * 2, true};
}

int keyframeIntervalFrames(double frameRate, double seconds) {
    if (!std::isfinite(frameRate) || frameRate <= 0) frameRate = 30;
    const double frames = std::round(frameRate * seconds);
    if (!std::isfinite(frames) || frames < 1) return 1;
    if (frames > 600) return 600;
    return static_cast<int>(frames);
}

std::string quotedLaunchValue(std::string_view value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string cleanSubtitleText(std::string_view input) {
    std::string text(input);
    if (text.starts_with("Dialogue:")) {
        std::size_t position = 0;
        int commas = 0;
        while (commas < 9) {
            const std::size_t comma = text.find(',', position);
            if (comma == std::string::npos) break;
            position = comma + 1;
            ++commas;
        }
        if (commas == 9) text = text.substr(position);
    }
    replaceAll(text, "&amp;", "&");
    replaceAll(text, "&lt;", "<");
    replaceAll(text, "&gt;", ">");
    replaceAll(text, "&apos;", "'");
    replaceAll(text, "&quot;", "\"");
    static const Regex drawing(R"(\{\\p[1-9]\d*\}[^{]*(\{\\p0\})?)");
    static const Regex override(R"(\{\\[^}]*\})");
    static const Regex markup(R"(</?[a-zA-Z][^>]*>)");
    text = drawing.replaceAll(text, "");
    text = override.replaceAll(text, "");
    text = markup.replaceAll(text, "");
    replaceAll(text, "\\N", "\n");
    replaceAll(text, "\\n", "\n");
    replaceAll(text, "\\h", " ");
    return trimmingWhitespaceAndNewlines(text);
}

std::string gstStateName(int state) {
    static constexpr std::array<const char*, 5> kNames = {"VOID_PENDING", "NULL", "READY", "PAUSED",
                                                          "PLAYING"};
    if (state >= 0 && state < static_cast<int>(kNames.size())) return kNames[static_cast<std::size_t>(state)];
    return "UNKNOWN(" + std::to_string(state) + ")";
}

std::string gstStateChangeReturnName(int result) {
    static constexpr std::array<const char*, 4> kNames = {"FAILURE", "SUCCESS", "ASYNC", "NO_PREROLL"};
    if (result >= 0 && result < static_cast<int>(kNames.size()))
        return kNames[static_cast<std::size_t>(result)];
    return "UNKNOWN(" + std::to_string(result) + ")";
}

std::optional<std::string> gObjectStringProperty(GObject* object, const char* name) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_object_get_property(object, name, &value);
    std::optional<std::string> result;
    if (const gchar* text = g_value_get_string(&value)) result = text;
    g_value_unset(&value);
    return result;
}

}  // namespace quillmoor
