#include "media/NativeRemuxV2MP4Timeline.h"

#include <cmath>
#include <functional>
#include <limits>

namespace quillmoor {

namespace {

std::string errorText(NativeRemuxV2TimelineError::Kind kind) {
    switch (kind) {
        case NativeRemuxV2TimelineError::Kind::missingMediaTimescale:
            return "CMAF init segment has no media timescale.";
        case NativeRemuxV2TimelineError::Kind::tfdtVersion0Overflow:
            return "CMAF tfdt version 0 overflows at this source position.";
        case NativeRemuxV2TimelineError::Kind::missingTFDTBox:
            return "CMAF fragment has no tfdt box.";
    }
    return {};
}

uint32_t readUInt32(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint32_t flagsOf(std::string_view bytes, std::size_t payload) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[payload + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[payload + 2])) << 8 |
           static_cast<uint8_t>(bytes[payload + 3]);
}

bool isContainer(const std::string& type) {
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
           type == "moof" || type == "traf";
}

// Depth-first, in file order, over the boxes of [at, end) and the payloads of the containers.
void walk(std::string_view bytes, std::size_t at, std::size_t end,
          const std::function<void(const NativeRemuxV2MP4Timeline::Box&)>& visit) {
    while (end >= at && end - at >= 8) {
        const auto box = NativeRemuxV2MP4Timeline::readBox(bytes, at, end);
        if (!box) return;
        visit(*box);
        if (isContainer(box->type)) walk(bytes, at + box->headerSize, at + box->size, visit);
        at += box->size;
    }
}

// max(0, seconds) × timescale, rounded half away from zero; not-a-number counts as 0.
uint64_t ticks(double seconds, uint32_t timescale) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    const double value = std::round(seconds * timescale);
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

}  // namespace

NativeRemuxV2TimelineError::NativeRemuxV2TimelineError(Kind kind)
    : std::runtime_error(errorText(kind)), kind_(kind) {}

namespace NativeRemuxV2MP4Timeline {

uint64_t readUInt64(std::string_view bytes, std::size_t at) {
    return static_cast<uint64_t>(readUInt32(bytes, at)) << 32 | readUInt32(bytes, at + 4);
}

std::optional<Box> readBox(std::string_view bytes, std::size_t at, std::size_t end) {
    end = std::min(end, bytes.size());
    if (at > end || end - at < 8) return std::nullopt;
    const uint32_t size32 = readUInt32(bytes, at);
    Box box;
    box.offset = at;
    for (std::size_t i = 4; i < 8; ++i) {
        const auto c = static_cast<unsigned char>(bytes[at + i]);
        if (c >= 0x80) {
            box.type.clear();
            break;
        }
        box.type += static_cast<char>(c);
    }
    if (size32 == 0) {
        box.size = end - at;
    } else if (size32 == 1) {
        if (end - at < 16) return std::nullopt;
        const uint64_t size = readUInt64(bytes, at + 8);
        if (size > end - at) return std::nullopt;
        box.size = static_cast<std::size_t>(size);
        box.headerSize = 16;
    } else {
        box.size = size32;
    }
    if (box.size < box.headerSize || box.size > end - at) return std::nullopt;
    return box;
}

std::optional<uint32_t> mediaTimescale(std::string_view initSegment) {
    std::optional<uint32_t> timescale;
    walk(initSegment, 0, initSegment.size(), [&](const Box& box) {
        if (timescale || box.type != "mdhd") return;
        const std::size_t payload = box.offset + box.headerSize;
        const std::size_t end = box.offset + box.size;
        if (payload >= end) return;
        const auto version = static_cast<uint8_t>(initSegment[payload]);
        if (version == 0 && payload + 16 <= end) timescale = readUInt32(initSegment, payload + 12);
        if (version == 1 && payload + 24 <= end) timescale = readUInt32(initSegment, payload + 20);
    });
    return timescale;
}

WalkState collectPatches(std::string_view fragment, uint64_t baseDecodeTime, int64_t sequenceNumber) {
    WalkState state;
    walk(fragment, 0, fragment.size(), [&](const Box& box) {
        const std::size_t p = box.offset + box.headerSize;
        const std::size_t end = box.offset + box.size;
        if (box.type == "mfhd") {
            if (p + 8 <= end) {
                const int64_t clamped = std::clamp<int64_t>(sequenceNumber, 0, 4'294'967'295);
                state.patches.push_back({p + 4, static_cast<uint64_t>(clamped), 4});
            }
        } else if (box.type == "traf") {
            state.defaultSampleDuration.reset();
        } else if (box.type == "tfhd") {
            if (p + 8 > end) return;
            const uint32_t flags = flagsOf(fragment, p);
            if (!(flags & 0x000008)) return;
            std::size_t position = p + 8 + ((flags & 0x000001) ? 8 : 0) + ((flags & 0x000002) ? 4 : 0);
            if (position + 4 <= end) state.defaultSampleDuration = readUInt32(fragment, position);
        } else if (box.type == "tfdt") {
            if (p >= end) return;
            const auto version = static_cast<uint8_t>(fragment[p]);
            uint64_t old = 0;
            if (version == 0 && p + 8 <= end) {
                old = readUInt32(fragment, p + 4);
                const uint64_t added = baseDecodeTime + old;
                if (added < baseDecodeTime || added > 4'294'967'295) {
                    throw NativeRemuxV2TimelineError(NativeRemuxV2TimelineError::Kind::tfdtVersion0Overflow);
                }
                state.patches.push_back({p + 4, added, 4});
            } else if (version == 1 && p + 12 <= end) {
                old = readUInt64(fragment, p + 4);
                state.patches.push_back({p + 4, baseDecodeTime + old, 8});
            } else {
                return;
            }
            state.sawTFDT = true;
            state.fragmentTFDT = old;
            state.durationSum = 0;
        } else if (box.type == "trun") {
            if (p + 8 > end) return;
            const uint32_t flags = flagsOf(fragment, p);
            const uint32_t count = readUInt32(fragment, p + 4);
            std::size_t entry = p + 8 + ((flags & 0x000001) ? 4 : 0) + ((flags & 0x000004) ? 4 : 0);
            std::size_t entrySize = 0;
            for (uint32_t flag : {0x000100u, 0x000200u, 0x000400u, 0x000800u})
                entrySize += (flags & flag) ? 4 : 0;
            for (uint32_t sample = 0; sample < count; ++sample) {
                uint32_t duration = 0;
                if (flags & 0x000100) {
                    if (entry + 4 > end) return;
                    duration = readUInt32(fragment, entry);
                    state.lastDurationPosition = entry;
                } else {
                    duration = state.defaultSampleDuration.value_or(0);
                    state.lastDurationPosition.reset();
                }
                state.durationSum += duration;
                state.lastDuration = duration;
                entry += entrySize;
            }
        }
    });
    return state;
}

std::string retime(std::string_view fragment, std::string_view initSegment, int64_t sequenceNumber,
                   double durationSeconds, double startSeconds, bool keepsFragmentEnd) {
    const std::optional<uint32_t> timescale = mediaTimescale(initSegment);
    if (!timescale || *timescale == 0) {
        throw NativeRemuxV2TimelineError(NativeRemuxV2TimelineError::Kind::missingMediaTimescale);
    }
    const uint64_t base = ticks(startSeconds, *timescale);
    WalkState state = collectPatches(fragment, base, sequenceNumber);
    if (!state.sawTFDT) throw NativeRemuxV2TimelineError(NativeRemuxV2TimelineError::Kind::missingTFDTBox);
    if (!keepsFragmentEnd && durationSeconds > 0 && state.lastDurationPosition) {
        const uint64_t targetEnd = ticks(startSeconds + durationSeconds, *timescale);
        const auto tolerance = static_cast<int64_t>(ticks(0.1, *timescale));
        const uint64_t actualEnd = base + state.fragmentTFDT + state.durationSum;
        const auto delta = static_cast<int64_t>(targetEnd - actualEnd);
        const int64_t newLast = static_cast<int64_t>(state.lastDuration) + delta;
        if (delta != 0 && (delta < 0 ? -delta : delta) <= tolerance && newLast > 0 &&
            newLast <= 4'294'967'295) {
            state.patches.push_back({*state.lastDurationPosition, static_cast<uint64_t>(newLast), 4});
        }
    }
    if (state.patches.empty()) return std::string(fragment);
    std::string copy(fragment);
    for (const Patch& patch : state.patches) {
        for (int i = 0; i < patch.width; ++i) {
            copy[patch.offset + static_cast<std::size_t>(i)] =
                static_cast<char>((patch.value >> (8 * (patch.width - 1 - i))) & 0xFF);
        }
    }
    return copy;
}

}  // namespace NativeRemuxV2MP4Timeline

}  // namespace quillmoor
