#include "media/CapsVocabulary.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

#include "foundation/Regex.h"
#include "foundation/WhitespaceTrimming.h"
#include "tracks.pb.h"

namespace quillmoor {

namespace capsfields {
const std::vector<std::string> sampleEntry = {
    "sample-entry", "sample_entry", "stream-format", "stream_format", "codec",
    "codec-id",     "codec_id",     "codec-tag",     "codec_tag",     "fourcc"};
const std::vector<std::string> dolbyVisionConfiguration = {"dvcc",
                                                           "dvvc",
                                                           "dolby-vision-configuration",
                                                           "dolby_vision_configuration",
                                                           "dovi-configuration",
                                                           "dovi_configuration"};
const std::vector<std::string> codecData = {"codec-data", "codec_data"};
const std::vector<std::string> dolbyVisionProfile = {"dolby-vision-profile", "dolby_vision_profile",
                                                     "dovi-profile",         "dovi_profile",
                                                     "dv-profile",           "dv_profile"};
const std::vector<std::string> dolbyVisionLevel = {"dolby-vision-level", "dolby_vision_level", "dovi-level",
                                                   "dovi_level",         "dv-level",           "dv_level"};
const std::vector<std::string> dolbyVisionCompatibility = {
    "dolby-vision-compatibility-id", "dolby_vision_compatibility_id",
    "dovi-compatibility-id",         "dovi_compatibility_id",
    "dv-compatibility-id",           "dv_compatibility_id",
    "dv-bl-signal-compatibility-id", "dv_bl_signal_compatibility_id",
    "bl-compatibility-id",           "bl_compatibility_id"};
const std::vector<std::string> dolbyVisionRpu = {"dolby-vision-has-rpu",
                                                 "dolby_vision_has_rpu",
                                                 "dolby-vision-rpu-present",
                                                 "dolby_vision_rpu_present",
                                                 "dovi-rpu-present",
                                                 "dovi_rpu_present",
                                                 "rpu-present",
                                                 "rpu_present"};
const std::vector<std::string> masteringDisplay = {"mastering-display-metadata", "mastering_display_metadata",
                                                   "mastering-display-info",     "mastering_display_info",
                                                   "mastering-display",          "mastering_display"};
const std::vector<std::string> contentLightLevel = {"content-light-level", "content_light_level",
                                                    "content-light-levels", "content_light_levels"};
const std::vector<std::string> maxContentLightLevel = {"max-cll",
                                                       "max_cll",
                                                       "max-content-light-level",
                                                       "max_content_light_level",
                                                       "maximum-content-light-level",
                                                       "maximum_content_light_level"};
const std::vector<std::string> maxFrameAverageLightLevel = {"max-fall",
                                                            "max_fall",
                                                            "max-frame-average-light-level",
                                                            "max_frame_average_light_level",
                                                            "maximum-frame-average-light-level",
                                                            "maximum_frame_average_light_level"};
const std::vector<std::string> channelLayout = {"channel-layout", "channel_layout", "audio-channel-layout",
                                                "audio_channel_layout"};
const std::vector<std::string> channelMask = {"channel-mask", "channel_mask"};
const std::vector<std::string> forcedSubtitle = {"forced",          "is-forced",       "is_forced",
                                                 "forced-subtitle", "forced_subtitle", "subtitle-forced",
                                                 "subtitle_forced"};
const std::vector<std::string> defaultSubtitle = {"default",         "is-default",    "is_default",
                                                  "default-track",   "default_track", "subtitle-default",
                                                  "subtitle_default"};
}  // namespace capsfields

namespace {

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

const std::map<std::string, std::string, std::less<>>& mediaTypeTable() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"video/x-h264", "h264"},         {"video/x-h265", "hevc"},
        {"video/x-divx", "mpeg4"},        {"video/x-xvid", "mpeg4"},
        {"video/x-msmpeg", "mpeg4"},      {"video/x-vp8", "vp8"},
        {"video/x-vp9", "vp9"},           {"video/x-av1", "av1"},
        {"video/x-theora", "theora"},     {"video/x-raw", "raw"},
        {"video/x-prores", "prores"},     {"video/x-dnxhd", "dnxhd"},
        {"video/x-vc3", "dnxhd"},         {"video/x-cineform", "cineform"},
        {"image/x-j2c", "jpeg2000"},      {"image/x-jpc", "jpeg2000"},
        {"image/jp2", "jpeg2000"},        {"video/x-dv", "dv"},
        {"image/jpeg", "mjpeg"},          {"video/x-hap", "hap"},
        {"video/x-ffv", "ffv1"},          {"video/x-huffyuv", "huffyuv"},
        {"video/x-lagarith", "lagarith"}, {"video/x-utvideo", "utvideo"},
        {"video/x-speedhq", "speedhq"},   {"video/x-apple-intermediate-codec", "aic"},
        {"video/x-mjpeg-b", "mjpegb"},    {"video/x-ffvhuff", "ffvhuff"},
        {"video/x-m101", "m101"},         {"audio/x-aac", "aac"},
        {"audio/x-ac3", "ac3"},           {"audio/x-eac3", "eac3"},
        {"audio/x-dts", "dts"},           {"audio/x-true-hd", "truehd"},
        {"audio/x-flac", "flac"},         {"audio/x-alac", "alac"},
        {"audio/x-vorbis", "vorbis"},     {"audio/x-opus", "opus"},
        {"audio/x-wav", "wav"},           {"audio/x-aiff", "aiff"},
        {"audio/x-raw", "pcm"},           {"text/x-raw", "text"},
        {"application/x-ass", "ass"},     {"application/x-ssa", "ssa"},
        {"subpicture/x-dvd", "dvdsub"},   {"subpicture/x-pgs", "pgs"},
    };
    return table;
}

// The last non-empty piece of `text` split at `separator`, or nothing.
std::optional<std::string> lastNonEmptyPiece(std::string_view text, char separator) {
    std::optional<std::string> last;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) last = std::string(text.substr(start, end - start));
        start = end + 1;
    }
    return last;
}

std::optional<int32_t> clampedInt32(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, 2147483647));
}

}  // namespace

std::vector<std::string> splitCapsFields(std::string_view caps) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    int depth = 0;
    for (size_t i = 0; i < caps.size(); ++i) {
        const char c = caps[i];
        if (c == '\\') {
            current += c;
            if (i + 1 < caps.size()) current += caps[++i];
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            current += c;
            continue;
        }
        if (quoted) {
            current += c;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            parts.push_back(trimmingWhitespaceAndNewlines(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) parts.push_back(trimmingWhitespaceAndNewlines(current));
    return parts;
}

std::string cleanedCapsValue(std::string_view value) {
    static const std::vector<std::string_view> annotations = {
        "string", "int", "uint", "boolean", "fraction", "bitmask", "buffer", "double", "float"};
    std::string text = trimmingWhitespaceAndNewlines(value);
    if (!text.empty() && text.front() == '(') {
        const size_t close = text.find(')');
        if (close != std::string::npos) {
            const std::string annotation = lowercased(std::string_view(text).substr(1, close - 1));
            if (std::find(annotations.begin(), annotations.end(), annotation) != annotations.end()) {
                text = trimmingWhitespaceAndNewlines(std::string_view(text).substr(close + 1));
            }
        }
    }
    if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    std::string unescaped;
    unescaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '"' || next == ',' || next == '(' || next == ')') {
                unescaped += next;
                ++i;
                continue;
            }
        }
        unescaped += text[i];
    }
    return trimmingWhitespaceAndNewlines(unescaped);
}

std::vector<std::string> capsFieldValues(const std::vector<std::string>& names, std::string_view caps) {
    std::vector<std::string> wanted;
    wanted.reserve(names.size());
    for (const auto& name : names) wanted.push_back(lowercased(name));
    std::vector<std::string> values;
    for (const auto& part : splitCapsFields(caps)) {
        const size_t equals = part.find('=');
        if (equals == std::string::npos) continue;
        const std::string name =
            lowercased(trimmingWhitespaceAndNewlines(std::string_view(part).substr(0, equals)));
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
        std::string value = cleanedCapsValue(std::string_view(part).substr(equals + 1));
        if (!value.empty()) values.push_back(std::move(value));
    }
    return values;
}

std::optional<bool> capsFlag(const std::vector<std::string>& names, std::string_view caps) {
    for (const auto& raw : capsFieldValues(names, caps)) {
        const std::string value = lowercased(trimmingWhitespaceAndNewlines(raw));
        if (value == "true" || value == "1" || value == "yes" || value == "present") return true;
        if (value == "false" || value == "0" || value == "no" || value == "absent") return false;
        if (contains(value, "true")) return true;
        if (contains(value, "present")) return true;
        if (contains(value, "false")) return false;
        if (contains(value, "absent")) return false;
    }
    return std::nullopt;
}

std::vector<int64_t> positiveIntegers(std::string_view text) {
    std::vector<int64_t> numbers;
    size_t i = 0;
    while (i < text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        int64_t value = 0;
        const auto result = std::from_chars(text.data() + i, text.data() + end, value);
        if (result.ec == std::errc() && value >= 1) numbers.push_back(value);
        i = end;
    }
    return numbers;
}

std::optional<int32_t> firstPositiveInt32(const std::vector<std::string>& names, std::string_view caps) {
    for (const auto& value : capsFieldValues(names, caps)) {
        const auto numbers = positiveIntegers(value);
        if (!numbers.empty()) return clampedInt32(numbers.front());
    }
    return std::nullopt;
}

std::string audioMPEGCodecName(std::string_view caps) {
    if (contains(caps, "mpegversion=(int)4") || contains(caps, "mpegversion=4")) return "aac";
    if (contains(caps, "mpegversion=(int)1") || contains(caps, "mpegversion=1")) {
        return (contains(caps, "layer=(int)3") || contains(caps, "layer=3")) ? "mp3" : "mp1";
    }
    if (contains(caps, "mpegversion=(int)2") || contains(caps, "mpegversion=2")) return "mp2";
    return "mpeg";
}

std::string videoMPEGCodecName(std::string_view caps) {
    if (contains(caps, "mpegversion=(int)4") || contains(caps, "mpegversion=4")) return "mpeg4";
    if (contains(caps, "mpegversion=(int)2") || contains(caps, "mpegversion=2")) return "mpeg2";
    if (contains(caps, "mpegversion=(int)1") || contains(caps, "mpegversion=1")) return "mpeg1";
    return "mpeg";
}

std::string codecNameFromCaps(std::string_view caps) {
    const size_t end = caps.find_first_of(", ");
    const std::string_view mediaType = end == std::string_view::npos ? caps : caps.substr(0, end);
    if (mediaType == "audio/x-ac3" &&
        (contains(caps, "alignment=(string)iec61937") || contains(caps, "alignment=iec61937"))) {
        return "eac3";
    }
    if (mediaType == "video/x-rle") {
        return (contains(caps, "layout=(string)quicktime") || contains(caps, "layout=quicktime")) ? "qtrle"
                                                                                                  : "unknown";
    }
    const auto& table = mediaTypeTable();
    if (auto found = table.find(mediaType); found != table.end()) return found->second;
    if (mediaType == "audio/mpeg") return audioMPEGCodecName(caps);
    if (mediaType == "video/mpeg") return videoMPEGCodecName(caps);
    const std::string subtype = lastNonEmptyPiece(mediaType, '/').value_or(std::string(mediaType));
    if (contains(lowercased(subtype), "dts")) return "dts";
    if (contains(mediaType, "/x-")) return lastNonEmptyPiece(mediaType, '-').value_or("");
    return subtype;
}

bool isBitmapSubtitleFormat(std::string_view codec) {
    const std::string name = lowercased(trimmingWhitespaceAndNewlines(codec));
    return name == "pgs" || name == "hdmv-pgs" || name == "dvdsub" || name == "vobsub" || name == "dvbsub" ||
           name == "dvb-subtitle";
}

bool isTextSubtitleFormat(std::string_view codec) {
    const std::string name = lowercased(codec);
    return name == "text" || name == "ass" || name == "ssa";
}

std::optional<std::string> normalizedChannelLayoutName(std::string_view value) {
    std::string trimmed = trimmingWhitespaceAndNewlines(value);
    if (trimmed.empty()) return std::nullopt;
    const std::string lower = lowercased(trimmed);
    if (lower == "interleaved" || lower == "non-interleaved" || lower == "none" || lower == "unknown") {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<uint64_t> parseChannelMask(std::string_view value) {
    const std::string lower = lowercased(value);
    uint64_t mask = 0;
    const size_t hex = lower.find("0x");
    if (hex != std::string::npos) {
        const char* begin = lower.data() + hex + 2;
        const char* end = begin;
        while (end < lower.data() + lower.size() && std::isxdigit(static_cast<unsigned char>(*end))) ++end;
        if (begin == end) return std::nullopt;
        if (std::from_chars(begin, end, mask, 16).ec != std::errc()) return std::nullopt;
        return mask;
    }
    const char* begin = lower.data();
    const char* end = begin;
    while (end < lower.data() + lower.size() && std::isdigit(static_cast<unsigned char>(*end))) ++end;
    if (begin == end) return std::nullopt;
    if (std::from_chars(begin, end, mask, 10).ec != std::errc()) return std::nullopt;
    return mask;
}

std::optional<std::string> channelLayoutNameForMask(uint64_t mask, int32_t channels) {
    switch (mask) {
        case 0:
            return std::nullopt;
        case 0x3:
            return "stereo";
        case 0x4:
            if (channels == 1) return "mono";
            break;
        case 0x7:
            return "3.0";
        case 0x33:
            return "4.0";
        case 0x3F:
            return "5.1";
        case 0x60F:
            return "5.1(side)";
        case 0x70F:
            return "6.1";
        case 0x63F:
            return "7.1";
        default:
            break;
    }
    char text[40];
    std::snprintf(text, sizeof text, "channel-mask:0x%016llx", static_cast<unsigned long long>(mask));
    return std::string(text);
}

std::optional<std::string> channelLayoutFromCaps(std::string_view caps, int32_t channels) {
    const auto layouts = capsFieldValues(capsfields::channelLayout, caps);
    if (!layouts.empty()) {
        if (auto name = normalizedChannelLayoutName(layouts.front())) return name;
    }
    const auto masks = capsFieldValues(capsfields::channelMask, caps);
    if (!masks.empty()) {
        if (auto mask = parseChannelMask(masks.front())) return channelLayoutNameForMask(*mask, channels);
    }
    return std::nullopt;
}

std::optional<std::string> hevcSampleEntryFromCaps(std::string_view caps, std::string_view codecName) {
    std::vector<std::string> candidates = capsFieldValues(capsfields::sampleEntry, caps);
    candidates.emplace_back(codecName);
    candidates.emplace_back(caps);
    static const std::vector<std::pair<std::string, Regex>> codes = [] {
        std::vector<std::pair<std::string, Regex>> list;
        for (const char* code : {"dvh1", "dvhe", "hvc1", "hev1"}) {
            list.emplace_back(
                code, Regex("(?:^|[^A-Za-z0-9])" + Regex::escapedPattern(code) + "(?:\\.|[^A-Za-z0-9]|$)",
                            Regex::caseInsensitive));
        }
        return list;
    }();
    for (const auto& [code, pattern] : codes) {
        for (const auto& candidate : candidates) {
            if (pattern.contains(candidate)) return code;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int32_t, int32_t>> dolbyVisionProfileAndLevelFromCodecString(std::string_view text) {
    static const Regex pattern("(?:^|[^A-Za-z0-9])(dvh1|dvhe)\\.([0-9]{1,2})\\.([0-9]{1,2})(?:[^0-9]|$)",
                               Regex::caseInsensitive);
    const auto match = pattern.firstMatch(text);
    if (!match) return std::nullopt;
    int32_t profile = 0;
    int32_t level = 0;
    const auto& p = (*match)[2].text;
    const auto& l = (*match)[3].text;
    if (std::from_chars(p.data(), p.data() + p.size(), profile).ec != std::errc()) return std::nullopt;
    if (std::from_chars(l.data(), l.data() + l.size(), level).ec != std::errc()) return std::nullopt;
    if (profile < 1 || level < 1) return std::nullopt;
    return std::make_pair(profile, level);
}

bool capsMentionsDolbyVision(std::string_view text) {
    const std::string lower = lowercased(text);
    return contains(lower, "dolby-vision") || contains(lower, "dolby_vision") || contains(lower, "dovi") ||
           contains(lower, "dvcc") || contains(lower, "dvvc");
}

std::optional<std::string> hexBytesFromText(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() < 10) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        unsigned value = 0;
        if (std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16).ec != std::errc()) break;
        bytes += static_cast<char>(value);
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

std::optional<DolbyVisionConfiguration> parseDolbyVisionConfigurationRecord(std::string_view bytes) {
    if (bytes.size() < 5) return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    if (byte(0) != 1) return std::nullopt;
    if ((byte(2) & 0x01) != 0) return std::nullopt;
    const int32_t profile = byte(2) >> 1;
    if (profile < 1 || profile > 10) return std::nullopt;
    const int32_t level = byte(3) >> 3;
    if (level < 1) return std::nullopt;
    DolbyVisionConfiguration configuration;
    configuration.profile = profile;
    configuration.level = level;
    configuration.rpuPresent = (byte(3) & 0x04) != 0;
    configuration.compatibilityID = byte(4) >> 4;
    return configuration;
}

std::optional<DolbyVisionConfiguration> dolbyVisionConfigurationFromCaps(std::string_view caps,
                                                                         bool allowCodecData) {
    const auto fromFirstValue =
        [&](const std::vector<std::string>& names) -> std::optional<DolbyVisionConfiguration> {
        const auto values = capsFieldValues(names, caps);
        if (values.empty()) return std::nullopt;
        const auto bytes = hexBytesFromText(values.front());
        if (!bytes) return std::nullopt;
        return parseDolbyVisionConfigurationRecord(*bytes);
    };
    for (const auto& name : capsfields::dolbyVisionConfiguration) {
        if (auto configuration = fromFirstValue({name})) return configuration;
    }
    if (allowCodecData) return fromFirstValue(capsfields::codecData);
    return std::nullopt;
}

std::optional<std::pair<int32_t, std::optional<int32_t>>> contentLightLevelFromCaps(std::string_view caps) {
    const auto values = capsFieldValues(capsfields::contentLightLevel, caps);
    if (values.empty()) return std::nullopt;
    const auto numbers = positiveIntegers(values.front());
    if (numbers.empty()) return std::nullopt;
    std::optional<int32_t> second;
    if (numbers.size() > 1) second = clampedInt32(numbers[1]);
    return std::make_pair(*clampedInt32(numbers[0]), second);
}

NativeVideoTrackMetadata nativeVideoTrackMetadataFromCaps(std::string_view caps, std::string_view codecName,
                                                          const VideoColorimetryInfo& colorimetry) {
    NativeVideoTrackMetadata metadata;
    metadata.hevcSampleEntry = hevcSampleEntryFromCaps(caps, codecName);
    const auto codecString = dolbyVisionProfileAndLevelFromCodecString(caps);
    const bool allowCodecData = (metadata.hevcSampleEntry == "dvh1" || metadata.hevcSampleEntry == "dvhe") ||
                                codecString.has_value() || capsMentionsDolbyVision(caps);
    const auto configuration = dolbyVisionConfigurationFromCaps(caps, allowCodecData);

    metadata.dolbyVisionProfile = firstPositiveInt32(capsfields::dolbyVisionProfile, caps);
    if (!metadata.dolbyVisionProfile && codecString) metadata.dolbyVisionProfile = codecString->first;
    if (!metadata.dolbyVisionProfile && configuration) metadata.dolbyVisionProfile = configuration->profile;
    metadata.dolbyVisionLevel = firstPositiveInt32(capsfields::dolbyVisionLevel, caps);
    if (!metadata.dolbyVisionLevel && codecString) metadata.dolbyVisionLevel = codecString->second;
    if (!metadata.dolbyVisionLevel && configuration) metadata.dolbyVisionLevel = configuration->level;
    metadata.dolbyVisionCompatibilityID = firstPositiveInt32(capsfields::dolbyVisionCompatibility, caps);
    if (!metadata.dolbyVisionCompatibilityID && configuration && configuration->compatibilityID != 0) {
        metadata.dolbyVisionCompatibilityID = configuration->compatibilityID;
    }
    metadata.dolbyVisionHasRpu = capsFlag(capsfields::dolbyVisionRpu, caps);
    if (!metadata.dolbyVisionHasRpu && configuration) metadata.dolbyVisionHasRpu = configuration->rpuPresent;

    metadata.hdrTransferCharacteristics = colorimetry.transferCharacteristics;
    metadata.hdrColorPrimaries = colorimetry.colorPrimaries;
    metadata.hdrMatrixCoefficients = colorimetry.matrixCoefficients;
    metadata.hdrColorRange = colorimetry.colorRange;

    const auto mastering = capsFieldValues(capsfields::masteringDisplay, caps);
    if (!mastering.empty()) metadata.masteringDisplayMetadata = mastering.front();

    const auto lightLevel = contentLightLevelFromCaps(caps);
    metadata.maxCll = firstPositiveInt32(capsfields::maxContentLightLevel, caps);
    if (!metadata.maxCll && lightLevel) metadata.maxCll = lightLevel->first;
    metadata.maxFall = firstPositiveInt32(capsfields::maxFrameAverageLightLevel, caps);
    if (!metadata.maxFall && lightLevel) metadata.maxFall = lightLevel->second;
    return metadata;
}

void applyNativeVideoTrackMetadata(const NativeVideoTrackMetadata& metadata, pb::VideoTrackInfo& track) {
    track.set_hevc_sample_entry(metadata.hevcSampleEntry.value_or(""));
    track.set_hdr_transfer_characteristics(metadata.hdrTransferCharacteristics.value_or(""));
    track.set_hdr_color_primaries(metadata.hdrColorPrimaries.value_or(""));
    track.set_hdr_matrix_coefficients(metadata.hdrMatrixCoefficients.value_or(""));
    track.set_hdr_color_range(metadata.hdrColorRange.value_or(""));
    track.set_mastering_display_metadata(metadata.masteringDisplayMetadata.value_or(""));
    if (metadata.dolbyVisionProfile) track.set_dolby_vision_profile(*metadata.dolbyVisionProfile);
    if (metadata.dolbyVisionLevel) track.set_dolby_vision_level(*metadata.dolbyVisionLevel);
    if (metadata.dolbyVisionCompatibilityID) {
        track.set_dolby_vision_compatibility_id(*metadata.dolbyVisionCompatibilityID);
    }
    if (metadata.dolbyVisionHasRpu) track.set_dolby_vision_has_rpu(*metadata.dolbyVisionHasRpu);
    if (metadata.maxCll) track.set_max_cll(*metadata.maxCll);
    if (metadata.maxFall) track.set_max_fall(*metadata.maxFall);
}

bool hdrTransferKind(const std::string& colorPrimaries, const std::string& transferCharacteristics) {
    const auto normalise = [](const std::string& text) {
        std::string out = lowercased(trimmingWhitespaceAndNewlines(text));
        std::replace(out.begin(), out.end(), '_', '-');
        return out;
    };
    const std::string transfer = normalise(transferCharacteristics);
    const std::string primaries = normalise(colorPrimaries);
    return contains(transfer, "smpte2084") || contains(transfer, "pq") ||
           contains(transfer, "arib-std-b67") || contains(transfer, "hlg") || contains(primaries, "bt2020") ||
           contains(primaries, "bt-2020") || contains(primaries, "bt2100");
}

}  // namespace quillmoor
