#include "media/NativeRemuxPlaylists.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "media/CameraRawSidecarMetadata.h"
#include "media/NativeRemuxHLSSupport.h"

namespace quillmoor::remuxplaylist {

namespace {

bool isLineBreak(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || isLineBreak(c); };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

const std::regex& mapURIExpression() {
    static const std::regex expression("URI=\"[^\"]+\"");
    return expression;
}

// The resource name of the URI attribute of a map line, when it has one.
std::optional<std::string> mapURIName(const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, mapURIExpression())) return std::nullopt;
    const std::string value = match.str().substr(5, match.length() - 6);
    return playlistResourceName(value);
}

std::string entryForm(std::string_view text);
std::string tokenForm(std::string_view text) {
    return alphanumericsOnly(entryForm(text));
}

std::string entryForm(std::string_view text) {
    return NativeRemuxHLSSupport::cleanedName(text);
}

struct HEVCLevel {
    int idc;
    int64_t maxLumaPs;
    int64_t maxLumaSr;
    int64_t maxBitrate;
};
constexpr HEVCLevel kHEVCLevels[] = {
    {90, 552960, 16588800, 6000000},        {93, 983040, 33177600, 10000000},
    {120, 2228224, 66846720, 12000000},     {123, 2228224, 133693440, 20000000},
    {150, 8912896, 267386880, 25000000},    {153, 8912896, 534773760, 40000000},
    {156, 8912896, 1069547520, 60000000},   {180, 35651584, 1069547520, 60000000},
    {183, 35651584, 2139095040, 120000000}, {186, 35651584, 4278190080, 240000000},
};

bool usesTenBitHEVCProfile(const pb::VideoTrackInfo& track) {
    if (track.dolby_vision_profile() > 0 || track.is_hdr()) return true;
    const auto entry = entryForm(track.hevc_sample_entry());
    if (entry == "dvh1" || entry == "dvhe") return true;
    const auto codec = tokenForm(track.codec());
    if (codec.find("main10") != std::string::npos || codec.find("10bit") != std::string::npos) return true;
    for (const auto* field : {&track.hdr_transfer_characteristics(), &track.transfer_characteristics(),
                              &track.hdr_color_primaries(), &track.color_primaries()}) {
        const auto token = tokenForm(*field);
        for (const char* marker : {"smpte2084", "aribstdb67", "bt2020", "bt2100"}) {
            if (token.find(marker) != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isLineBreak(static_cast<unsigned char>(text[i]))) {
            lines.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

std::string formatPlaylistSeconds(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text.empty() ? "0" : text;
}

std::string playlistResourceName(std::string_view uri) {
    std::string_view path = uri;
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
    if (path.empty()) path = uri;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::string name;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            name += static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            name += path[i];
        }
    }
    return name;
}

std::optional<double> extinfDurationSeconds(std::string_view line) {
    line = trimmed(line);
    if (!startsWith(line, "#EXTINF:")) return std::nullopt;
    line.remove_prefix(8);
    const auto end = line.find_first_of(", \t\n\r\v\f");
    const std::string run(line.substr(0, end));
    if (run.empty()) return std::nullopt;
    char* parsedEnd = nullptr;
    const double value = std::strtod(run.c_str(), &parsedEnd);
    if (parsedEnd != run.c_str() + run.size() || !(value > 0) || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool containsEndList(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const auto& line) { return trimmed(line) == "#EXT-X-ENDLIST"; });
}

namespace {
// Inserts after the first line matching, trying each test in turn, else at the beginning.
void insertAfterFirst(std::vector<std::string>& lines, const std::string& line,
                      std::initializer_list<bool (*)(std::string_view)> tests) {
    for (auto test : tests) {
        auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const auto& candidate) { return test(trimmed(candidate)); });
        if (found != lines.end()) {
            lines.insert(found + 1, line);
            return;
        }
    }
    lines.insert(lines.begin(), line);
}
bool isVersionLine(std::string_view line) {
    return startsWith(line, "#EXT-X-VERSION:");
}
bool isHeaderLine(std::string_view line) {
    return line == "#EXTM3U";
}
bool isIndependentLine(std::string_view line) {
    return line == "#EXT-X-INDEPENDENT-SEGMENTS";
}
}  // namespace

std::vector<std::string> ensureTargetDuration(std::vector<std::string> lines) {
    std::optional<double> longest;
    for (const auto& line : lines) {
        if (auto duration = extinfDurationSeconds(line)) longest = std::max(longest.value_or(0), *duration);
    }
    if (!longest) return lines;
    const auto computed = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(*longest)));
    constexpr std::string_view tag = "#EXT-X-TARGETDURATION:";
    for (auto& line : lines) {
        auto value = trimmed(line);
        if (!startsWith(value, tag)) continue;
        const std::string declaredText(trimmed(value.substr(tag.size())));
        int64_t declared = 0;
        try {
            size_t used = 0;
            declared = std::stoll(declaredText, &used);
            if (used != declaredText.size()) declared = 0;
        } catch (...) {
            declared = 0;
        }
        line = std::string(tag) + std::to_string(std::max(declared, computed));
        return lines;
    }
    insertAfterFirst(lines, std::string(tag) + std::to_string(computed), {isVersionLine, isHeaderLine});
    return lines;
}

std::vector<std::string> replaceStartTag(std::vector<std::string> lines, double offsetSeconds) {
    std::erase_if(lines, [](const auto& line) { return startsWith(trimmed(line), "#EXT-X-START:"); });
    insertAfterFirst(lines,
                     "#EXT-X-START:TIME-OFFSET=" + formatPlaylistSeconds(offsetSeconds) + ",PRECISE=YES",
                     {isIndependentLine, isVersionLine, isHeaderLine});
    return lines;
}

std::string rewriteMediaPlaylist(std::string_view text, bool appendEndList, double startOffsetSeconds) {
    auto lines = splitLines(text);
    for (auto& line : lines) {
        if (startsWith(line, "#EXT-X-MAP:")) {
            std::smatch match;
            if (std::regex_search(line, match, mapURIExpression())) {
                const std::string value = match.str().substr(5, match.length() - 6);
                line = match.prefix().str() + "URI=\"" + playlistResourceName(value) + "\"" +
                       match.suffix().str();
            }
        } else if (!startsWith(line, "#") && !trimmed(line).empty()) {
            line = playlistResourceName(line);
        }
    }
    lines = replaceStartTag(ensureTargetDuration(std::move(lines)), startOffsetSeconds);
    if (appendEndList && !containsEndList(lines)) {
        while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
        lines.push_back("#EXT-X-ENDLIST");
    }
    return joinLines(lines);
}

std::optional<std::vector<std::string>> startupResourceNames(std::string_view playlist,
                                                             int minimumSegmentCount,
                                                             double minimumDurationSeconds) {
    const double minimumDuration = minimumDurationSeconds >= 0 ? minimumDurationSeconds : 0;
    const int minimumCount = std::max(1, minimumSegmentCount);
    std::optional<std::string> initName;
    double pending = 0;
    std::vector<std::string> segments;
    double total = 0;
    bool ended = false;
    bool reached = false;
    for (const auto& raw : splitLines(playlist)) {
        const std::string line(trimmed(raw));
        if (startsWith(line, "#EXT-X-MAP:")) {
            if (auto name = mapURIName(line)) {
                initName = name;
                continue;
            }
        }
        if (startsWith(line, "#EXTINF:")) {
            pending = extinfDurationSeconds(line).value_or(0);
            continue;
        }
        if (line == "#EXT-X-ENDLIST") ended = true;
        if (line.empty() || startsWith(line, "#")) continue;
        segments.push_back(playlistResourceName(line));
        total += pending;
        pending = 0;
        if (int(segments.size()) >= minimumCount && total >= minimumDuration) {
            reached = true;
            break;
        }
    }
    if (segments.empty() || (!ended && !reached)) return std::nullopt;
    std::vector<std::string> names;
    if (initName) names.push_back(*initName);
    names.insert(names.end(), segments.begin(), segments.end());
    return names;
}

std::string makeSubtitlePlaylist(std::string_view segmentName, double durationSeconds) {
    const auto target = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(durationSeconds)));
    char duration[64];
    std::snprintf(duration, sizeof duration, "%.3f", durationSeconds > 0.1 ? durationSeconds : 0.1);
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:" +
           std::to_string(target) + "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:" + duration + ",\n" +
           std::string(segmentName) + "\n#EXT-X-ENDLIST\n";
}

int64_t clampedBandwidth(int64_t minimum, double estimate) {
    if (!std::isfinite(estimate) || !(estimate > double(minimum))) return minimum;
    if (estimate >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(estimate);
}

std::string hlsAudioCodecString(std::string_view codec) {
    const auto name = NativeRemuxHLSSupport::normalizedAudioCodecName(codec);
    if (name == "aac") return "mp4a.40.2";
    if (name == "eac3") return "ec-3";
    if (name == "ac3") return "ac-3";
    return "";
}

std::string hlsVideoCodecString(const pb::VideoTrackInfo& track) {
    const auto codec = tokenForm(track.codec());
    const auto contains = [&](const char* part) { return codec.find(part) != std::string::npos; };
    const int64_t pixels = int64_t(std::max(0, track.width())) * std::max(0, track.height());
    if (contains("h264") || contains("avc")) return "avc1.640028";
    char buffer[64];
    if (contains("av1") || contains("av01")) {
        const int level = pixels <= 921600    ? 5
                          : pixels <= 2073600 ? 8
                          : pixels <= 3686400 ? 12
                          : pixels <= 8294400 ? 13
                                              : 17;
        std::snprintf(buffer, sizeof buffer, "av01.0.%02dM.%s", level, track.is_hdr() ? "10" : "08");
        return buffer;
    }
    const double rate = track.frame_rate() > 0 && std::isfinite(track.frame_rate()) ? track.frame_rate() : 30;
    const double lumaRate = double(pixels) * rate;
    HEVCLevel level = std::end(kHEVCLevels)[-1];
    for (const auto& row : kHEVCLevels) {
        if (row.maxLumaPs >= pixels && double(row.maxLumaSr) >= lumaRate) {
            level = row;
            break;
        }
    }
    const char* tag = entryForm(track.hevc_sample_entry()) == "hev1" ? "hev1" : "hvc1";
    std::snprintf(buffer, sizeof buffer, "%s.%s.%c%d.B0", tag, usesTenBitHEVCProfile(track) ? "2.4" : "1.6",
                  level.maxBitrate < track.bitrate() ? 'H' : 'L', level.idc);
    return buffer;
}

std::optional<std::string> dolbyVisionSupplementalCodecString(const pb::VideoTrackInfo& track) {
    if (track.dolby_vision_profile() < 1) return std::nullopt;
    const char* tag = entryForm(track.hevc_sample_entry()) == "dvhe" ? "dvhe" : "dvh1";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s.%02d.%02d", tag, track.dolby_vision_profile(),
                  std::max(0, track.dolby_vision_level()));
    std::string value = buffer;
    // Profile 8 names the base layer its decoders fall back to: an HDR10 (PQ) base for
    // compatibility 1, an HLG base for compatibility 4.
    if (track.dolby_vision_profile() == 8) {
        if (track.dolby_vision_compatibility_id() == 1) value += "/db1p";
        if (track.dolby_vision_compatibility_id() == 4) value += "/db4h";
    }
    return value;
}

std::optional<std::string> hlsVideoRange(const pb::VideoTrackInfo& track) {
    const auto hdr = tokenForm(track.hdr_transfer_characteristics());
    const auto plain = tokenForm(track.transfer_characteristics());
    for (const auto* token : {&hdr, &plain}) {
        if (token->find("aribstdb67") != std::string::npos || token->find("hlg") != std::string::npos)
            return "HLG";
    }
    for (const auto* token : {&hdr, &plain}) {
        if (token->find("smpte2084") != std::string::npos || *token == "pq" ||
            token->find("perceptualquant") != std::string::npos)
            return "PQ";
    }
    if (track.is_hdr()) return "PQ";
    return std::nullopt;
}

std::string makeMasterPlaylist(std::string_view videoURI, const NativeRemuxAudioRendition& audio,
                               const std::optional<std::string>& subtitleURI,
                               std::string_view subtitleLanguage, double startOffsetSeconds,
                               const pb::VideoTrackInfo& videoTrack, int64_t peakBandwidth,
                               int64_t averageBandwidth) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-START:TIME-OFFSET=" +
                       formatPlaylistSeconds(startOffsetSeconds) + ",PRECISE=YES\n";
    text += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Original\",DEFAULT=YES,AUTOSELECT=YES";
    if (audio.channelCount) text += ",CHANNELS=\"" + std::to_string(std::max(1, *audio.channelCount)) + "\"";
    text += ",URI=\"" + audio.playlistName + "\"\n";
    if (subtitleURI) {
        text +=
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Subtitles\",DEFAULT=YES,AUTOSELECT=YES,"
            "LANGUAGE=\"" +
            std::string(subtitleLanguage.empty() ? "und" : subtitleLanguage) + "\",URI=\"" + *subtitleURI +
            "\"\n";
    }
    const int64_t peak = std::max<int64_t>(128000, peakBandwidth);
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(peak);
    if (averageBandwidth > 0) {
        text += ",AVERAGE-BANDWIDTH=" +
                std::to_string(std::min(peak, std::max<int64_t>(128000, averageBandwidth)));
    }
    std::string codecs = hlsVideoCodecString(videoTrack);
    if (!audio.codecs.empty()) codecs += (codecs.empty() ? "" : ",") + audio.codecs;
    text += ",CODECS=\"" + codecs + "\",AUDIO=\"audio\"";
    if (videoTrack.width() > 0 && videoTrack.height() > 0) {
        text +=
            ",RESOLUTION=" + std::to_string(videoTrack.width()) + "x" + std::to_string(videoTrack.height());
    }
    if (videoTrack.frame_rate() > 0 && std::isfinite(videoTrack.frame_rate())) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.3f", videoTrack.frame_rate());
        text += std::string(",FRAME-RATE=") + rate;
    }
    if (auto supplemental = dolbyVisionSupplementalCodecString(videoTrack);
        supplemental && !supplemental->empty())
        text += ",SUPPLEMENTAL-CODECS=\"" + *supplemental + "\"";
    if (auto range = hlsVideoRange(videoTrack)) text += ",VIDEO-RANGE=" + *range;
    if (subtitleURI) text += ",SUBTITLES=\"subs\"";
    text += "\n" + std::string(videoURI) + "\n";
    return text;
}

std::pair<int64_t, int64_t> remuxBandwidths(const pb::NativeSourceMediaCharacteristics& source,
                                            const pb::VideoTrackInfo& videoTrack,
                                            const pb::AudioTrackInfo& audioTrack, bool audioIsCopied) {
    constexpr double kConversionBitrate = 384000;
    double estimate = 8000000;
    if (videoTrack.bitrate() >= 1) {
        estimate = double(videoTrack.bitrate()) +
                   (audioIsCopied ? double(std::max<int64_t>(0, audioTrack.bitrate())) : kConversionBitrate);
    } else if (std::isfinite(source.duration_seconds()) && source.duration_seconds() > 0 &&
               source.file_size_bytes() > 0) {
        estimate = double(source.file_size_bytes()) * 8 / source.duration_seconds();
        if (!audioIsCopied && audioTrack.bitrate() > 0)
            estimate = estimate - double(audioTrack.bitrate()) + kConversionBitrate;
    }
    return {clampedBandwidth(128000, estimate * 2), clampedBandwidth(128000, estimate)};
}

}  // namespace quillmoor::remuxplaylist
