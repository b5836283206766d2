#include "media/NativeRemuxV2PackedDolby.h"

#include <array>
#include <cmath>
#include <limits>

#include <gst/gst.h>

#include "foundation/AppLogger.h"

namespace quillmoor {

namespace {

constexpr uint64_t kAbsent = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

std::string errorText(NativeRemuxV2PackedDolbyError::Kind kind, const std::string& message, uint64_t expected,
                      uint64_t actual) {
    using Kind = NativeRemuxV2PackedDolbyError::Kind;
    switch (kind) {
        case Kind::pipelineCreationFailed:
            return "Packed Dolby audio extraction pipeline creation failed: " + message;
        case Kind::pipelineStateFailed:
            return "Packed Dolby audio extraction pipeline state change failed: " + message;
        case Kind::pipelineFailed:
            return "Packed Dolby audio extraction pipeline failed: " + message;
        case Kind::invalidSyncframe:
            return "Packed Dolby audio validation failed: " + message;
        case Kind::timestampDiscontinuity:
            return "Packed Dolby audio access-unit timestamps are discontinuous (expected " +
                   std::to_string(expected) + "ns, got " + std::to_string(actual) + "ns).";
        case Kind::invalidRange:
            return "Packed Dolby audio extraction received an invalid source range.";
        case Kind::seekFailed:
            return "Packed Dolby audio extraction could not seek to the indexed source range.";
        case Kind::extractionTimedOut:
            return "Packed Dolby audio extraction timed out.";
        case Kind::missingTimestamp:
            return "Packed Dolby audio extraction produced an access unit without a timestamp.";
        case Kind::emptySegment:
            return "Packed Dolby audio extraction produced no access units in the indexed range.";
    }
    return {};
}

[[noreturn]] void invalid(const std::string& message) {
    throw NativeRemuxV2PackedDolbyError::invalidSyncframe(message);
}

std::string at(std::size_t position) {
    return " at byte " + std::to_string(position);
}

uint8_t byteAt(std::string_view bytes, std::size_t index) {
    return static_cast<uint8_t>(bytes[index]);
}

// Nominal bit rates (kbit/s) of the AC-3 frame size code table, one per pair of codes.
constexpr std::array<int, 19> kAC3BitRates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                              192, 224, 256, 320, 384, 448, 512, 576, 640};

// Rounded half away from zero: count * 10^9 / rate, for non-negative operands.
std::optional<uint64_t> durationNanoseconds(int64_t samples, int rate) {
    if (rate <= 0 || samples < 0) return std::nullopt;
    const auto product = static_cast<unsigned __int128>(samples) * kNanosecondsPerSecond;
    const auto value =
        (product + static_cast<unsigned __int128>(rate) / 2) / static_cast<unsigned __int128>(rate);
    if (value > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(value);
}

bool addOverflows(uint64_t a, uint64_t b, uint64_t& sum) {
    return __builtin_add_overflow(a, b, &sum);
}

[[noreturn]] void overflow() {
    invalid("access-unit timestamp overflows UInt64");
}

}  // namespace

std::string_view rawValue(NativeRemuxV2PackedDolbyCodec codec) {
    return codec == NativeRemuxV2PackedDolbyCodec::eac3 ? "eac3" : "ac3";
}

std::optional<NativeRemuxV2PackedDolbyCodec> packedDolbyCodec(std::string_view raw) {
    if (raw == "ac3") return NativeRemuxV2PackedDolbyCodec::ac3;
    if (raw == "eac3") return NativeRemuxV2PackedDolbyCodec::eac3;
    return std::nullopt;
}

NativeRemuxV2PackedDolbyError::NativeRemuxV2PackedDolbyError(Kind kind, std::string text, std::string message,
                                                             uint64_t expected, uint64_t actual)
    : std::runtime_error(std::move(text)),
      kind_(kind),
      message_(std::move(message)),
      expected_(expected),
      actual_(actual) {}

NativeRemuxV2PackedDolbyError NativeRemuxV2PackedDolbyError::invalidSyncframe(std::string message) {
    return {Kind::invalidSyncframe, errorText(Kind::invalidSyncframe, message, 0, 0), std::move(message)};
}

NativeRemuxV2PackedDolbyError NativeRemuxV2PackedDolbyError::timestampDiscontinuity(uint64_t expected,
                                                                                    uint64_t actual) {
    return {Kind::timestampDiscontinuity,
            errorText(Kind::timestampDiscontinuity, {}, expected, actual),
            {},
            expected,
            actual};
}

NativeRemuxV2PackedDolbyError NativeRemuxV2PackedDolbyError::simple(Kind kind) {
    return {kind, errorText(kind, {}, 0, 0), {}};
}

NativeRemuxV2PackedDolbyError NativeRemuxV2PackedDolbyError::pipeline(Kind kind, std::string message) {
    return {kind, errorText(kind, message, 0, 0), std::move(message)};
}

namespace NativeRemuxV2PackedDolby {

std::pair<uint64_t, uint64_t> nanosecondRange(double startSeconds, double endSeconds) {
    if (!std::isfinite(startSeconds) || startSeconds < 0 || !std::isfinite(endSeconds) ||
        endSeconds <= startSeconds) {
        throw NativeRemuxV2PackedDolbyError::simple(NativeRemuxV2PackedDolbyError::Kind::invalidRange);
    }
    const double start = std::round(startSeconds * 1e9);
    const double end = std::round(endSeconds * 1e9);
    if (end >= 18446744073709551616.0) {
        throw NativeRemuxV2PackedDolbyError::simple(NativeRemuxV2PackedDolbyError::Kind::invalidRange);
    }
    return {static_cast<uint64_t>(start), static_cast<uint64_t>(end)};
}

Frame parseAC3Frame(std::string_view bytes, std::size_t position) {
    const uint8_t code = byteAt(bytes, position + 4);
    const int fscod = code >> 6;
    const int frmsizecod = code & 0x3F;
    if (fscod == 3 || frmsizecod > 37) invalid("reserved rate/size code" + at(position));
    const int rate = kAC3BitRates[static_cast<std::size_t>(frmsizecod / 2)];
    std::size_t length = 0;
    int sampleRate = 48000;
    if (fscod == 0) {
        length = static_cast<std::size_t>(4 * rate);
    } else if (fscod == 1) {
        sampleRate = 44100;
        length = static_cast<std::size_t>(
            2 * (static_cast<int64_t>(rate) * 1'536'000 / 705'600 + (frmsizecod & 1)));
    } else {
        sampleRate = 32000;
        length = static_cast<std::size_t>(6 * rate);
    }
    return {position, position + length, sampleRate, false, true, 1536};
}

Frame parseEAC3Frame(std::string_view bytes, std::size_t position) {
    const uint8_t second = byteAt(bytes, position + 2);
    const int streamType = second >> 6;
    if (streamType == 3) invalid("reserved E-AC-3 stream type" + at(position));
    const std::size_t frameSize =
        (static_cast<std::size_t>(second & 0x07) << 8) | byteAt(bytes, position + 3);
    const uint8_t rates = byteAt(bytes, position + 4);
    const int fscod = rates >> 6;
    const int next = (rates >> 4) & 0x03;
    int sampleRate = 0;
    int blocks = 6;
    if (fscod == 3) {
        if (next == 3) invalid("reserved E-AC-3 sample rate" + at(position));
        sampleRate = std::array{24000, 22050, 16000}[static_cast<std::size_t>(next)];
    } else {
        sampleRate = std::array{48000, 44100, 32000}[static_cast<std::size_t>(fscod)];
        blocks = std::array{1, 2, 3, 6}[static_cast<std::size_t>(next)];
    }
    const bool independent = streamType != 1;
    return {position,    position + (frameSize + 1) * 2, sampleRate, true,
            independent, independent ? blocks * 256 : 0};
}

std::vector<Frame> parseSyncframes(std::string_view bytes, bool allowEAC3) {
    std::vector<Frame> frames;
    std::size_t position = 0;
    while (true) {
        if (position == bytes.size()) {
            if (frames.empty()) invalid("empty payload");
            return frames;
        }
        if (bytes.size() - position < 6) invalid("truncated header" + at(position));
        if (byteAt(bytes, position) != 0x0B || byteAt(bytes, position + 1) != 0x77) {
            invalid("sync word missing" + at(position));
        }
        const int bsid = byteAt(bytes, position + 5) >> 3;
        if (bsid == 9 || bsid == 10 || bsid > 16) {
            invalid("reserved bsid " + std::to_string(bsid) + at(position));
        }
        Frame frame;
        if (bsid >= 11) {
            if (!allowEAC3) invalid("E-AC-3 syncframe in an AC-3 track" + at(position));
            frame = parseEAC3Frame(bytes, position);
        } else {
            frame = parseAC3Frame(bytes, position);
        }
        if (frame.end > bytes.size()) invalid("truncated frame" + at(position));
        frames.push_back(frame);
        position = frame.end;
    }
}

std::vector<AccessUnit> accessUnits(const std::vector<Frame>& frames, std::string_view) {
    std::vector<AccessUnit> units;
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const Frame& frame = frames[index];
        if (frame.isIndependent) {
            units.push_back({frame.begin, frame.end, frame.sampleRate, frame.sampleCount});
            continue;
        }
        if (units.empty()) invalid("dependent substream without an independent frame" + at(frame.begin));
        if (units.back().sampleRate != frame.sampleRate) {
            invalid("dependent substream sample rate differs at frame " + std::to_string(index));
        }
        units.back().end = frame.end;
    }
    for (const AccessUnit& unit : units) {
        if (unit.sampleRate != units.front().sampleRate) invalid("sample rate changes within a segment");
    }
    return units;
}

uint64_t transportStreamTicks(uint64_t nanoseconds) {
    const uint64_t ticks =
        (nanoseconds / kNanosecondsPerSecond) * 90'000 +
        ((nanoseconds % kNanosecondsPerSecond) * 90'000 + 500'000'000) / kNanosecondsPerSecond;
    return ticks & ((uint64_t{1} << 33) - 1);
}

std::string syncSafeBytes(uint32_t value) {
    return {static_cast<char>((value >> 21) & 0x7F), static_cast<char>((value >> 14) & 0x7F),
            static_cast<char>((value >> 7) & 0x7F), static_cast<char>(value & 0x7F)};
}

uint32_t syncSafeInteger(std::string_view bytes) {
    if (bytes.size() != 4) invalid("invalid sync-safe integer");
    uint32_t value = 0;
    for (char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x80) invalid("invalid sync-safe integer");
        value = (value << 7) | byte;
    }
    return value;
}

std::string transportStreamTimestampTag(uint64_t nanoseconds) {
    const uint64_t ticks = transportStreamTicks(nanoseconds);
    std::string body(kTimestampOwner);
    body += '\0';
    for (int shift = 56; shift >= 0; shift -= 8) body += static_cast<char>((ticks >> shift) & 0xFF);
    std::string frame = "PRIV" + syncSafeBytes(static_cast<uint32_t>(body.size()));
    frame += std::string(2, '\0') + body;
    std::string tag = "ID3";
    tag += std::string("\x04\x00\x00", 3) + syncSafeBytes(static_cast<uint32_t>(frame.size())) + frame;
    return tag;
}

uint64_t transportStreamTimestamp(std::string_view tagged) {
    if (tagged.size() < kTimestampTagSize || tagged.substr(0, 3) != "ID3" || byteAt(tagged, 3) != 4 ||
        tagged.substr(10, 4) != "PRIV") {
        invalid("missing ID3v2.4 PRIV timestamp");
    }
    const std::size_t tagSize = syncSafeInteger(tagged.substr(6, 4));
    const std::size_t frameSize = syncSafeInteger(tagged.substr(14, 4));
    if (tagSize + 10 > tagged.size() || frameSize + 20 != tagSize + 10) invalid("inconsistent ID3 sizes");
    const std::string_view body = tagged.substr(20, tagSize + 10 - 20);
    const std::size_t terminator = body.find('\0');
    if (terminator == std::string_view::npos || body.substr(0, terminator) != kTimestampOwner) {
        invalid("incorrect PRIV owner");
    }
    const std::string_view timestamp = body.substr(terminator + 1);
    if (timestamp.size() != 8) invalid("incorrect PRIV timestamp length");
    uint64_t value = 0;
    for (char c : timestamp) value = (value << 8) | static_cast<uint8_t>(c);
    return value;
}

std::string payloadAfterID3Tag(std::string_view tagged) {
    if (tagged.size() < 10) invalid("truncated ID3 tag");
    const std::size_t tagSize = syncSafeInteger(tagged.substr(6, 4));
    if (tagSize + 10 > tagged.size()) invalid("truncated ID3 body");
    return std::string(tagged.substr(tagSize + 10));
}

std::optional<int> channelCount(GstSample* sample) {
    GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
    if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
    gint channels = 0;
    if (!gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &channels) || channels <= 0) {
        return std::nullopt;
    }
    return channels;
}

}  // namespace NativeRemuxV2PackedDolby

void NativeRemuxV2PackedDolbyAssembler::append(const NativeRemuxV2PackedAudioSample& sample) {
    using namespace NativeRemuxV2PackedDolby;
    if (sample.channelCount) {
        if (channelCount && *channelCount != *sample.channelCount) {
            invalid("channel count changes between access units");
        }
        channelCount = sample.channelCount;
    }
    uint64_t base = 0;
    if (sample.pts && *sample.pts != kAbsent) {
        base = *sample.pts;
    } else if (expectedNextPTS && *expectedNextPTS != kAbsent) {
        base = *expectedNextPTS;
    } else {
        throw NativeRemuxV2PackedDolbyError::simple(NativeRemuxV2PackedDolbyError::Kind::missingTimestamp);
    }
    const std::vector<Frame> frames = parseSyncframes(sample.data, true);
    for (const Frame& frame : frames) sawEAC3 = sawEAC3 || frame.isEAC3;
    uint64_t offset = 0;
    for (const AccessUnit& unit : accessUnits(frames, sample.data)) {
        if (sampleRate && *sampleRate != unit.sampleRate) invalid("sample rate changes between access units");
        sampleRate = unit.sampleRate;
        uint64_t time = 0;
        if (addOverflows(base, offset, time)) overflow();
        const std::optional<uint64_t> duration = durationNanoseconds(unit.sampleCount, unit.sampleRate);
        uint64_t end = 0;
        uint64_t nextOffset = 0;
        if (!duration || addOverflows(time, *duration, end) || addOverflows(offset, *duration, nextOffset))
            overflow();
        expectedNextPTS = end;
        deliveredStartPTS = deliveredStartPTS ? std::min(*deliveredStartPTS, time) : time;
        deliveredEndPTS = deliveredEndPTS ? std::max(*deliveredEndPTS, end) : end;
        if (ownershipStart <= time && time < ownershipStop) {
            if (!firstPTS) {
                firstPTS = time;
            } else {
                const std::optional<uint64_t> elapsed =
                    durationNanoseconds(ownedSampleCount, unit.sampleRate);
                uint64_t expected = 0;
                if (!elapsed || addOverflows(*firstPTS, *elapsed, expected)) overflow();
                const uint64_t difference = expected > time ? expected - time : time - expected;
                if (difference > 1'000'000)
                    throw NativeRemuxV2PackedDolbyError::timestampDiscontinuity(expected, time);
            }
            payload.append(sample.data, unit.begin, unit.end - unit.begin);
            lastPTS = time;
            ++ownedUnitCount;
            ownedSampleCount += unit.sampleCount;
        }
        offset = nextOffset;
    }
}

NativeRemuxV2PackedDolbySegment NativeRemuxV2PackedDolbyAssembler::finish(
    NativeRemuxV2PackedDolbyCodec plannedCodec) const {
    using namespace NativeRemuxV2PackedDolby;
    if (!firstPTS || !lastPTS || !sampleRate || ownedUnitCount < 1) {
        throw NativeRemuxV2PackedDolbyError::simple(NativeRemuxV2PackedDolbyError::Kind::emptySegment);
    }
    const NativeRemuxV2PackedDolbyCodec detected =
        sawEAC3 ? NativeRemuxV2PackedDolbyCodec::eac3 : NativeRemuxV2PackedDolbyCodec::ac3;
    if (detected != plannedCodec) {
        AppLogger("PackedDolby")
            .notice("Packed Dolby codec detected from bytes: planned=" + std::string(rawValue(plannedCodec)) +
                    " actual=" + std::string(rawValue(detected)));
    }
    const std::vector<AccessUnit> units =
        accessUnits(parseSyncframes(payload, detected == NativeRemuxV2PackedDolbyCodec::eac3), payload);
    int64_t samples = 0;
    for (const AccessUnit& unit : units) {
        samples += unit.sampleCount;
        if (unit.sampleRate != *sampleRate) invalid("payload accounting mismatch");
    }
    if (static_cast<int>(units.size()) != ownedUnitCount || samples != ownedSampleCount) {
        invalid("payload accounting mismatch");
    }
    NativeRemuxV2PackedDolbySegment segment;
    segment.data = transportStreamTimestampTag(*firstPTS) + payload;
    if (transportStreamTimestamp(segment.data) != transportStreamTicks(*firstPTS) ||
        payloadAfterID3Tag(segment.data) != payload) {
        invalid("packed segment self-validation failed");
    }
    segment.payloadByteCount = payload.size();
    segment.accessUnitCount = static_cast<int>(units.size());
    segment.sampleCount = ownedSampleCount;
    segment.sampleRate = *sampleRate;
    segment.channelCount = channelCount;
    segment.codec = detected;
    segment.firstPTSNanoseconds = *firstPTS;
    segment.lastPTSNanoseconds = *lastPTS;
    return segment;
}

}  // namespace quillmoor
