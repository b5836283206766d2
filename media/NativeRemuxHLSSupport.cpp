#include "media/NativeRemuxHLSSupport.h"

#include <algorithm>
#include <filesystem>

#include "media/CameraRawSidecarMetadata.h"

namespace quillmoor::NativeRemuxHLSSupport {

namespace {

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}
bool endsWith(const std::string& text, std::string_view part) {
    return text.size() >= part.size() && text.compare(text.size() - part.size(), part.size(), part) == 0;
}
std::string alphanumericName(std::string_view name) {
    return alphanumericsOnly(cleanedName(name));
}

bool isAC3Family(const pb::AudioTrackInfo& track) {
    const auto name = normalizedAudioCodecName(track.codec());
    return name == "ac3" || (name == "eac3" && track.dolby_ac3_core());
}

}  // namespace

const std::set<std::string>& passthroughAudioCodecs() {
    static const std::set<std::string> codecs{"aac", "ac3", "eac3"};
    return codecs;
}

const std::set<std::string>& convertibleAudioCodecs() {
    static const std::set<std::string> codecs{"aac",  "ac3",    "eac3", "truehd", "dts", "flac", "alac",
                                              "opus", "vorbis", "mp3",  "mp2",    "mp1", "pcm"};
    return codecs;
}

std::string cleanedName(std::string_view name) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

std::string upperCased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return upper;
}

pb::AudioTrackInfo silentPlaceholderTrack() {
    pb::AudioTrackInfo track;
    track.set_index(-1);
    track.set_codec("silence");
    track.set_channel_count(2);
    track.set_sample_rate(48000);
    return track;
}

std::string normalizedAudioCodecName(std::string_view codec) {
    const auto s = alphanumericName(codec);
    if (s.empty()) return s;
    struct Rule {
        const char* result;
        std::initializer_list<const char*> equals, endsWith, contains;
    };
    static const Rule rules[] = {
        {"aac", {"aac"}, {"aac"}, {"mpeg4aac", "mp4a", "adts"}},
        {"truehd", {"mlp"}, {}, {"truehd"}},
        {"dts", {"dca"}, {}, {"dts"}},
        {"flac", {}, {}, {"flac"}},
        {"alac", {}, {}, {"alac", "applelossless"}},
        {"eac3", {"eac3", "ec3"}, {}, {"eac3"}},
        {"ac3", {"ac3", "a52"}, {"ac3"}, {}},
        {"opus", {"opus"}, {}, {}},
        {"vorbis", {"vorbis"}, {}, {}},
        {"mp3", {"mp3"}, {}, {"mpeg1layer3", "mpeglayer3"}},
        {"mp2", {"mp2"}, {}, {"mpeg1layer2", "mpeglayer2"}},
        {"mp1", {"mp1"}, {}, {"mpeg1layer1", "mpeglayer1"}},
        {"pcm", {"pcm", "lpcm", "wav"}, {}, {}},
    };
    for (const auto& rule : rules) {
        for (const char* value : rule.equals)
            if (s == value) return rule.result;
        for (const char* value : rule.endsWith)
            if (endsWith(s, value)) return rule.result;
        for (const char* value : rule.contains)
            if (contains(s, value)) return rule.result;
    }
    return s;
}

bool isRecognizedAudioCodec(std::string_view codec) {
    return convertibleAudioCodecs().contains(normalizedAudioCodecName(normalizedAudioCodecName(codec)));
}

std::string audioCodecDisplayName(std::string_view codec) {
    static const std::pair<const char*, const char*> names[] = {
        {"aac", "AAC"},   {"ac3", "AC3"},   {"eac3", "E-AC3"}, {"truehd", "TrueHD"}, {"dts", "DTS"},
        {"flac", "FLAC"}, {"alac", "ALAC"}, {"opus", "Opus"},  {"vorbis", "Vorbis"}, {"mp3", "MP3"},
        {"mp2", "MP2"},   {"mp1", "MP1"},   {"pcm", "PCM"},
    };
    const auto name = normalizedAudioCodecName(codec);
    for (const auto& [key, display] : names) {
        if (name == key) return display;
    }
    std::string upper(codec);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return upper;
}

std::optional<std::pair<std::set<std::string>, bool>> clientAudioCodecSupport(
    const pb::ClientCapabilities* capabilities) {
    if (!capabilities) return std::nullopt;
    if (!capabilities->has_avplayer_native_capabilities())
        return std::make_pair(std::set<std::string>{}, false);
    const auto& native = capabilities->avplayer_native_capabilities();
    std::set<std::string> declared;
    for (const auto& codec : native.supported_audio_codecs()) {
        if (auto name = normalizedAudioCodecName(codec); !name.empty()) declared.insert(name);
    }
    const bool listsAAC = declared.contains("aac");
    if (native.capability_schema_version() != 0 || native.supported_audio_codecs_size() > 0) {
        return std::make_pair(std::move(declared), listsAAC);
    }
    return std::make_pair(std::set<std::string>{"aac", "ac3", "eac3"}, listsAAC);
}

std::optional<NativeRemuxHLSAudioOutput> remuxAudioOutput(const pb::AudioTrackInfo& track,
                                                          const pb::ClientCapabilities* capabilities) {
    if (track.codec() == "silence") return NativeRemuxHLSAudioOutput::transcodeToAAC();
    const auto name = normalizedAudioCodecName(track.codec());
    if (name.empty()) return std::nullopt;
    const bool ac3Family = isAC3Family(track);
    const auto support = clientAudioCodecSupport(capabilities);
    if (!support) {
        if (!ac3Family && passthroughAudioCodecs().contains(name))
            return NativeRemuxHLSAudioOutput::passthrough(name);
        return std::nullopt;
    }
    if (!ac3Family && passthroughAudioCodecs().contains(name) && support->first.contains(name)) {
        return NativeRemuxHLSAudioOutput::passthrough(name);
    }
    if (support->second && convertibleAudioCodecs().contains(name))
        return NativeRemuxHLSAudioOutput::transcodeToAAC();
    return std::nullopt;
}

std::optional<NativeRemuxHLSAudioOutput> nativeRemuxAudioOutput(const pb::AudioTrackInfo& track,
                                                                const pb::ClientCapabilities* capabilities) {
    const auto name = normalizedAudioCodecName(track.codec());
    if (name == "ac3" || name == "eac3") {
        if (const auto support = clientAudioCodecSupport(capabilities);
            support && support->first.contains(name)) {
            return NativeRemuxHLSAudioOutput::passthrough(name);
        }
    }
    return remuxAudioOutput(track, capabilities);
}

std::string resolvedContainerName(std::string_view container, std::string_view path) {
    auto name = cleanedName(container);
    if (!name.empty()) return name;
    const auto fileName = std::filesystem::path(std::string(path)).filename().string();
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string{} : cleanedName(fileName.substr(dot + 1));
}

bool isMatroskaContainer(std::string_view container) {
    const auto name = cleanedName(container);
    return name == "mkv" || name == "mka" || name == "matroska" || name == "webm";
}

std::optional<std::string> videoParserElementName(std::string_view codec) {
    const auto token = alphanumericName(codec);
    auto has = [&](std::initializer_list<const char*> parts) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](const char* part) { return contains(token, part); });
    };
    if (has({"h264", "avc"})) return "h264parse";
    if (has({"hevc", "h265", "hvc1", "hev1", "dvh1", "dvhe"})) return "h265parse";
    if (has({"av1", "av01"})) return "av1parse";
    return std::nullopt;
}

std::string remuxSubtitleFormatName(std::string_view format) {
    const auto name = alphanumericName(format);
    if (name == "subrip") return "srt";
    if (name == "hdmvpgssubtitle" || name == "pgssubtitle") return "pgs";
    return name;
}

bool usesSwitchingDolbyDecode(std::string_view container, const pb::AudioTrackInfo& track,
                              const std::optional<NativeRemuxHLSAudioOutput>& output) {
    return output && !output->isPassthrough() && isAC3Family(track) && isMatroskaContainer(container);
}

}  // namespace quillmoor::NativeRemuxHLSSupport
