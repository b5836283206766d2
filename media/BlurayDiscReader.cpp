#include "media/BlurayDiscReader.h"

#include <libbluray/bluray.h>
#include <libbluray/meta_data.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/Text.h"

namespace quillmoor {
namespace {

double ticksToSeconds(uint64_t ticks) {
    return static_cast<double>(ticks) / BlurayDiscReader::kTicksPerSecond;
}

bool isVideoCodingType(uint8_t codingType) {
    switch (codingType) {
        case 0x01:
        case 0x02:
        case 0x1B:
        case 0x24:
        case 0xEA:
            return true;
        default:
            return false;
    }
}

bool isAudioCodingType(uint8_t codingType) {
    switch (codingType) {
        case 0x03:
        case 0x04:
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x84:
        case 0x85:
        case 0x86:
        case 0xA1:
        case 0xA2:
            return true;
        default:
            return false;
    }
}

std::string audioFormatName(uint8_t format) {
    switch (format) {
        case 1:
            return "mono";
        case 3:
            return "stereo";
        case 6:
            return "5.1";
        case 12:
            return "combo";
        default:
            return "unknown";
    }
}

std::string videoFormatName(uint8_t format) {
    switch (format) {
        case 1:
            return "480i";
        case 2:
            return "576i";
        case 3:
            return "480p";
        case 4:
            return "1080i";
        case 5:
            return "720p";
        case 6:
            return "1080p";
        case 7:
            return "576p";
        case 8:
            return "2160p";
        default:
            return "unknown";
    }
}

// The bytes up to the first zero byte, at most `limit` of them; empty when they are not UTF-8.
std::string fixedText(const void* bytes, std::size_t limit) {
    const char* text = static_cast<const char*>(bytes);
    std::size_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    std::string_view view(text, length);
    return text::isValidUTF8(view) ? std::string(view) : std::string();
}

std::optional<std::string> optionalCString(const char* text) {
    if (!text || *text == '\0') return std::nullopt;
    return std::string(text);
}

BlurayStreamInfo convertStream(const BLURAY_STREAM_INFO& stream) {
    BlurayStreamInfo info;
    info.pid = stream.pid;
    info.codingType = stream.coding_type;
    info.codecName = blurayCodecName(stream.coding_type);
    info.formatName = blurayFormatName(stream.format, stream.coding_type);
    info.rateName = blurayRateName(stream.rate, stream.coding_type);
    info.language = fixedText(stream.lang, 4);
    info.channelLayout = blurayChannelLayout(stream.format, stream.coding_type);
    info.resolution = blurayResolution(stream.format, stream.coding_type);
    if (stream.aspect == 3)
        info.aspectRatio = "16:9";
    else if (stream.aspect == 2)
        info.aspectRatio = "4:3";
    return info;
}

std::vector<BlurayStreamInfo> convertStreams(const BLURAY_STREAM_INFO* streams, uint8_t count) {
    std::vector<BlurayStreamInfo> result;
    if (!streams) return result;
    result.reserve(count);
    for (uint8_t i = 0; i < count; ++i) result.push_back(convertStream(streams[i]));
    return result;
}

BlurayTitleInfo convertTitle(uint32_t index, const BLURAY_TITLE_INFO& title) {
    BlurayTitleInfo info;
    info.index = index;
    info.playlist = title.playlist;
    info.durationSeconds = ticksToSeconds(title.duration);
    info.clipCount = title.clip_count;
    info.angleCount = title.angle_count;
    info.chapterCount = title.chapter_count;
    if (title.chapters) {
        for (uint32_t i = 0; i < title.chapter_count; ++i) {
            const auto& chapter = title.chapters[i];
            info.chapters.push_back({chapter.idx, ticksToSeconds(chapter.start),
                                     ticksToSeconds(chapter.duration), chapter.clip_ref});
        }
    }
    if (title.clips) {
        for (uint32_t i = 0; i < title.clip_count; ++i) {
            const auto& clip = title.clips[i];
            info.clips.push_back({fixedText(clip.clip_id, sizeof clip.clip_id), clip.pkt_count,
                                  ticksToSeconds(clip.start_time), ticksToSeconds(clip.in_time),
                                  ticksToSeconds(clip.out_time), clip.video_stream_count,
                                  clip.audio_stream_count, clip.pg_stream_count});
        }
        if (title.clip_count > 0) {
            const auto& first = title.clips[0];
            info.videoStreams = convertStreams(first.video_streams, first.video_stream_count);
            info.audioStreams = convertStreams(first.audio_streams, first.audio_stream_count);
            info.subtitleStreams = convertStreams(first.pg_streams, first.pg_stream_count);
        }
    }
    return info;
}

std::string formatMillis(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

}  // namespace

std::string_view rawValue(BlurayContentType type) {
    switch (type) {
        case BlurayContentType::movie:
            return "movie";
        case BlurayContentType::tvSeason:
            return "tvSeason";
        case BlurayContentType::ambiguous:
            return "ambiguous";
    }
    return {};
}

std::unique_ptr<BlurayDiscReader> BlurayDiscReader::open(const std::string& path) {
    ::bluray* bd = bd_open(path.c_str(), nullptr);
    if (!bd) {
        AppLogger(std::string(AppLogger::kSubsystem), "BlurayDiscReader")
            .error("Failed to open Blu-ray disc at: " + path);
        return nullptr;
    }
    return std::unique_ptr<BlurayDiscReader>(new BlurayDiscReader(bd, path));
}

BlurayDiscReader::BlurayDiscReader(::bluray* bd, std::string path) : bd_(bd), discPath_(std::move(path)) {}

BlurayDiscReader::~BlurayDiscReader() {
    logger_.debug("Closing Blu-ray disc handle for: " + discPath_);
    bd_close(bd_);
}

std::vector<BlurayTitleInfo> BlurayDiscReader::titles(uint32_t minimumLength) {
    std::lock_guard guard(lock_);
    const uint32_t count = bd_get_titles(bd_, TITLES_RELEVANT, minimumLength);
    std::vector<BlurayTitleInfo> result;
    for (uint32_t i = 0; i < count; ++i) {
        BLURAY_TITLE_INFO* title = bd_get_title_info(bd_, i, 0);
        if (!title) continue;
        result.push_back(convertTitle(i, *title));
        bd_free_title_info(title);
    }
    return result;
}

uint32_t BlurayDiscReader::mainTitleIndex() {
    std::lock_guard guard(lock_);
    const int main = bd_get_main_title(bd_);
    return main < 0 ? 0 : static_cast<uint32_t>(main);
}

BlurayDiscSummary BlurayDiscReader::discInfo() {
    std::lock_guard guard(lock_);
    BlurayDiscSummary summary;
    if (const META_DL* meta = bd_get_meta(bd_)) {
        summary.discName = optionalCString(meta->di_name);
        summary.discSetNumber = meta->di_set_number;
        summary.discSetCount = meta->di_num_sets;
        if (meta->toc_entries) {
            for (uint32_t i = 0; i < meta->toc_count; ++i)
                summary.tocEntries.push_back(
                    {meta->toc_entries[i].title_number, optionalCString(meta->toc_entries[i].title_name)});
        }
    }
    const BLURAY_DISC_INFO* disc = bd_get_disc_info(bd_);
    summary.titleCount = disc ? disc->num_titles : 0;
    return summary;
}

bool BlurayDiscReader::selectTitle(uint32_t titleIndex) {
    std::lock_guard guard(lock_);
    return bd_select_title(bd_, titleIndex) != 0;
}

std::string BlurayDiscReader::read(int64_t maxBytes) {
    // A negative or zero request reads nothing.
    const int length =
        static_cast<int>(std::clamp<int64_t>(maxBytes, 0, std::numeric_limits<int32_t>::max()));
    if (length == 0) return {};
    std::string buffer(static_cast<std::size_t>(length), '\0');
    std::lock_guard guard(lock_);
    const int result = bd_read(bd_, reinterpret_cast<unsigned char*>(buffer.data()), length);
    if (result < 0) {
        logger_.error("bd_read returned error: " + std::to_string(result));
        return {};
    }
    buffer.resize(static_cast<std::size_t>(result));
    return buffer;
}

int64_t BlurayDiscReader::seek(double seconds) {
    // Negative and not-a-number requests start at 0; infinite or too large ones end at the largest
    // tick count.
    const double clamped = (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
    const double ticksValue = std::trunc(clamped * kTicksPerSecond);
    const uint64_t ticks = ticksValue >= 18446744073709549568.0 ? std::numeric_limits<uint64_t>::max()
                                                                : static_cast<uint64_t>(ticksValue);
    std::lock_guard guard(lock_);
    const int64_t position = bd_seek_time(bd_, ticks);
    const uint64_t reached = bd_tell_time(bd_);
    logger_.info("BDMV seek diagnostics: requested=" + formatMillis(clamped) +
                 "s, ticks=" + std::to_string(ticks) + ", seekPosition=" + std::to_string(position) +
                 ", tellTime=" + formatMillis(ticksToSeconds(reached)) + "s (" + std::to_string(reached) +
                 " ticks)");
    return position;
}

uint64_t BlurayDiscReader::currentTimeTicks() {
    std::lock_guard guard(lock_);
    return bd_tell_time(bd_);
}

std::string blurayCodecName(uint8_t codingType) {
    switch (codingType) {
        case 0x01:
            return "mpeg1";
        case 0x02:
            return "mpeg2";
        case 0x03:
            return "mp1";
        case 0x04:
            return "mp2";
        case 0x1B:
            return "h264";
        case 0x24:
            return "hevc";
        case 0x80:
            return "lpcm";
        case 0x81:
            return "ac3";
        case 0x82:
            return "dts";
        case 0x83:
            return "truehd";
        case 0x84:
            return "eac3";
        case 0x85:
            return "dtshd";
        case 0x86:
            return "dtshd-ma";
        case 0x90:
            return "pgs";
        case 0x91:
            return "igs";
        case 0x92:
            return "text-subtitle";
        case 0xA1:
            return "eac3-secondary";
        case 0xA2:
            return "dtshd-secondary";
        case 0xEA:
            return "vc1";
        default: {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "unknown-0x%x", static_cast<unsigned>(codingType));
            return buffer;
        }
    }
}

std::string blurayFormatName(uint8_t format, uint8_t codingType) {
    return isVideoCodingType(codingType) ? videoFormatName(format) : audioFormatName(format);
}

std::string blurayRateName(uint8_t rate, uint8_t codingType) {
    if (isVideoCodingType(codingType)) {
        switch (rate) {
            case 1:
                return "23.976";
            case 2:
                return "24";
            case 3:
                return "25";
            case 4:
                return "29.97";
            case 6:
                return "50";
            case 7:
                return "59.94";
            default:
                return "unknown";
        }
    }
    switch (rate) {
        case 1:
            return "48kHz";
        case 4:
            return "96kHz";
        case 5:
            return "192kHz";
        case 12:
        case 14:
            return "48/96kHz combo";
        default:
            return "unknown";
    }
}

std::optional<std::string> blurayChannelLayout(uint8_t format, uint8_t codingType) {
    if (!isAudioCodingType(codingType)) return std::nullopt;
    return audioFormatName(format);
}

std::optional<std::string> blurayResolution(uint8_t format, uint8_t codingType) {
    if (!isVideoCodingType(codingType)) return std::nullopt;
    return videoFormatName(format);
}

BlurayContentType classifyBlurayContent(const std::vector<BlurayTitleInfo>& titles) {
    if (titles.empty()) return BlurayContentType::ambiguous;
    if (titles.size() == 1) return BlurayContentType::movie;
    std::vector<double> durations;
    durations.reserve(titles.size());
    for (const auto& title : titles) durations.push_back(title.durationSeconds);
    std::stable_sort(durations.begin(), durations.end(), std::greater<>());
    if (durations[1] > 0 && durations[0] > 2 * durations[1]) return BlurayContentType::movie;
    const double median = durations[durations.size() / 2];
    const auto similar = std::count_if(durations.begin(), durations.end(), [&](double duration) {
        return duration >= 600 && duration >= 0.5 * median && duration <= 1.5 * median;
    });
    return similar >= 2 ? BlurayContentType::tvSeason : BlurayContentType::ambiguous;
}

bool containsVideoRandomAccessPoint(std::string_view bytes, std::string_view codecName) {
    const std::string codec = text::lowercase(codecName);
    if (bytes.size() < 4) return false;
    const auto at = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    for (std::size_t p = 0; p + 3 < bytes.size(); ++p) {
        std::size_t q;
        if (at(p) == 0 && at(p + 1) == 0 && at(p + 2) == 1) {
            q = p + 3;
        } else if (at(p) == 0 && at(p + 1) == 0 && at(p + 2) == 0 && at(p + 3) == 1 && p + 4 < bytes.size()) {
            q = p + 4;
        } else {
            continue;
        }
        const uint8_t b = at(q);
        bool found = false;
        if (codec == "h264") {
            found = (b & 0x1F) == 5;
        } else if (codec == "hevc" || codec == "h265") {
            const uint8_t type = (b >> 1) & 0x3F;
            found = type == 19 || type == 20;
        } else if (codec == "mpeg2" || codec == "mpeg1") {
            found = b == 0xB3 || (b == 0x00 && q + 2 < bytes.size() && (at(q + 2) & 0x38) == 0x08);
        } else if (codec == "vc1") {
            found = b == 0x0E || b == 0x0F;
        }
        if (found) return true;
        p = q;  // the loop's step resumes at q + 1
    }
    return false;
}

}  // namespace quillmoor
