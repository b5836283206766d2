#include "media/NativeRemuxHLSSupport.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "media/CameraRawSidecarMetadata.h"
#include "media/FragmentedMp4HlsSink.h"
#include "media/GStreamerUtilities.h"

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

std::optional<std::string> timestamperElementName(std::string_view parser) {
    if (parser == "h264parse") return "h264timestamper";
    if (parser == "h265parse") return "h265timestamper";
    return std::nullopt;
}

Refusal aacRequirementRefusal(const pb::AudioTrackInfo& track, const pb::ClientCapabilities* capabilities) {
    const auto name = normalizedAudioCodecName(track.codec());
    const auto display = audioCodecDisplayName(track.codec());
    const std::string convertMessage =
        "Remux HLS playback requires AAC support on this device so the server can convert " + display +
        " audio.";
    std::string message;
    if (isAC3Family(track)) {
        message = convertMessage;
    } else if (passthroughAudioCodecs().contains(name)) {
        message = "Remux HLS playback requires native " + display +
                  " audio support on this device, or AAC support so the server can convert the audio.";
    } else if (convertibleAudioCodecs().contains(name)) {
        message = capabilities
                      ? convertMessage
                      : "Native remux-HLS supports AAC, AC3, and EAC3 audio passthrough. Audio conversion "
                        "requires client AAC support.";
    } else {
        message = "Remux HLS playback cannot convert " + display + " audio for Original playback.";
    }
    return {pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC, message};
}

std::optional<std::set<std::string>> conversionDecoderElements(std::string_view codec) {
    static const std::map<std::string, std::set<std::string>, std::less<>> table{
        {"truehd", {"avdec_truehd"}},
        {"dts", {"dcaparse", "avdec_dca"}},
        {"flac", {"flacparse", "flacdec"}},
        {"alac", {"avdec_alac"}},
        {"opus", {"opusparse", "opusdec"}},
        {"vorbis", {"vorbisdec"}},
        {"mp3", {"mpegaudioparse", "avdec_mp3"}},
        {"mp2", {"mpegaudioparse", "avdec_mp2float"}},
        {"mp1", {"mpegaudioparse", "avdec_mp1float"}},
        {"pcm", {"identity"}},
        {"aac", {"aacparse", "avdec_aac"}},
    };
    if (codec == "ac3" || codec == "eac3") {
        std::set<std::string> elements{codec == "ac3" ? "avdec_ac3" : "avdec_eac3"};
        if (elementFactoryExists("ac3parse")) elements.insert("ac3parse");
        return elements;
    }
    if (auto found = table.find(codec); found != table.end()) return found->second;
    return std::nullopt;
}

std::pair<std::set<std::string>, std::optional<Refusal>> requiredAudioElements(
    const NativeRemuxHLSAudioOutput& output, const pb::AudioTrackInfo& track, bool switchingDolbyDecode) {
    if (output.isPassthrough()) {
        // Copied AC-3 is written as MPEG-TS audio segments by hlssink2.
        if (output.codec == "aac") return {{"aacparse"}, std::nullopt};
        if (output.codec == "eac3") return {{"ac3parse"}, std::nullopt};
        if (output.codec == "ac3") return {{"ac3parse", "hlssink2"}, std::nullopt};
        return {{},
                Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
                        "Remux HLS playback cannot package " + audioCodecDisplayName(output.codec) +
                            " audio directly."}};
    }
    const auto encoder = selectAACEncoder(384000);
    if (!encoder) {
        return {{},
                Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
                        "Remux HLS audio conversion requires an unavailable AAC encoder."}};
    }
    if (track.codec() == "silence") {
        return {{"audiotestsrc", "aacparse", "audioconvert", "audioresample", encoder->elementName},
                std::nullopt};
    }
    const auto name = normalizedAudioCodecName(track.codec());
    const auto decoders = switchingDolbyDecode
                              ? std::optional<std::set<std::string>>({"switchbin", "avdec_ac3", "avdec_eac3"})
                              : conversionDecoderElements(name);
    if (!decoders) {
        return {{},
                Refusal{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
                        "Remux HLS playback cannot convert " + audioCodecDisplayName(name) +
                            " audio for Original playback."}};
    }
    std::set<std::string> elements{"aacparse", "audioconvert", "audioresample", encoder->elementName};
    if (track.channel_count() > 2) elements.insert("volume");
    if (switchingDolbyDecode) elements.insert("audiobuffersplit");
    if (name != "aac" && name != "ac3" && name != "eac3") elements.insert("audiowsinclimit");
    elements.insert(decoders->begin(), decoders->end());
    return {elements, std::nullopt};
}

std::optional<Refusal> prepareNativeRemuxHLSSelection(const pb::NativeSourceMediaCharacteristics& source,
                                                      int32_t videoTrackIndex, int32_t audioTrackIndex,
                                                      int32_t subtitleTrackIndex, bool providerIsLocal,
                                                      const pb::ClientCapabilities& clientCapabilities,
                                                      bool indexedRemux) {
    using R = Refusal;
    if (!providerIsLocal && source.file_size_bytes() <= 0) {
        return R{pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
                 "Native remux-HLS needs a known source size for provider-backed streaming."};
    }
    const auto container = resolvedContainerName(source.container(), source.path());
    if (!isMatroskaContainer(container)) {
        return R{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
                 "Native remux-HLS currently supports Matroska/WebM sources with selected-pad remuxing."};
    }
    const auto* video = videoTrackIndex < 0 ? nullptr : selectedTrack(source.video_tracks(), videoTrackIndex);
    if (!video) {
        return R{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                 "Selected video track metadata is unavailable for native remux-HLS."};
    }
    const auto silent = silentPlaceholderTrack();
    const pb::AudioTrackInfo* audio = &silent;
    if (!source.audio_tracks().empty()) {
        audio = audioTrackIndex < 0 ? nullptr : selectedTrack(source.audio_tracks(), audioTrackIndex);
        if (!audio) {
            return R{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                     "Selected audio track metadata is unavailable for native remux-HLS."};
        }
    }
    const auto parser = videoParserElementName(video->codec());
    if (!parser) {
        return R{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_VIDEO_CODEC,
                 "Native remux-HLS supports H.264, HEVC, and AV1 video only."};
    }
    const auto output = indexedRemux ? nativeRemuxAudioOutput(*audio, &clientCapabilities)
                                     : remuxAudioOutput(*audio, &clientCapabilities);
    if (!output) return aacRequirementRefusal(*audio, &clientCapabilities);
    // The fragmented-MP4 HLS writer is our own segmenter after mp4mux.
    std::set<std::string> elements{providerIsLocal ? "filesrc" : "appsrc",
                                   "queue",
                                   "mp4mux",
                                   kFragmentedMp4HlsSinkName,
                                   "matroskademux",
                                   *parser};
    if (auto timestamper = timestamperElementName(*parser)) elements.insert(*timestamper);
    const auto outputName = normalizedAudioCodecName(output->codec);
    if (indexedRemux && output->isPassthrough() && (outputName == "ac3" || outputName == "eac3")) {
        elements.insert("appsink");
    } else {
        auto [audioElements, refusal] =
            requiredAudioElements(*output, *audio, usesSwitchingDolbyDecode(container, *audio, output));
        if (refusal) return refusal;
        elements.insert(audioElements.begin(), audioElements.end());
    }
    if (subtitleTrackIndex >= 0) {
        const auto* subtitle = selectedTrack(source.subtitle_tracks(), subtitleTrackIndex);
        if (!subtitle) {
            return R{pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN,
                     "Selected subtitle track metadata is unavailable for native remux-HLS."};
        }
        const auto format = remuxSubtitleFormatName(subtitle->format());
        const bool textFormat = format == "srt" || format == "ass" || format == "ssa";
        if (!subtitle->is_text_format() && !textFormat) {
            return R{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_SUBTITLE_FORMAT,
                     "Native remux-HLS can only convert selected SRT, ASS, or SSA text subtitles to WebVTT."};
        }
        elements.insert("webvttenc");
        if (format == "ass" || format == "ssa") elements.insert("ssaparse");
    }
    registerFragmentedMp4HlsSink();
    std::string missing;
    for (const auto& element : elements) {
        if (element.empty() || elementFactoryExists(element.c_str())) continue;
        missing += (missing.empty() ? "" : ", ") + element;
    }
    if (!missing.empty()) {
        return R{pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
                 "Native remux-HLS requires unavailable GStreamer element(s): " + missing + "."};
    }
    return std::nullopt;
}

pb::NativePlaybackPlanResponse applyRemuxHLSRefusal(const std::optional<Refusal>& refusal,
                                                    pb::NativePlaybackPlanResponse plan) {
    if (!refusal) return plan;
    for (auto* list : {plan.mutable_eligible_mechanisms(), plan.mutable_ineligible_mechanisms()}) {
        auto kept = std::remove_if(list->begin(), list->end(), [](const auto& entry) {
            return entry.mechanism() == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS;
        });
        list->erase(kept, list->end());
    }
    auto* entry = plan.add_ineligible_mechanisms();
    entry->set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS);
    entry->set_reason_code(refusal->reason);
    entry->set_detail_message(refusal->message);
    return plan;
}

}  // namespace quillmoor::NativeRemuxHLSSupport
