#include "media/Mp4Boxes.h"

#include "media/NativeRemuxMP4InitDiagnostics.h"

namespace quillmoor::mp4 {

namespace {
constexpr uint32_t kSampleIsNonSync = 0x00010000;
}

uint32_t readU32(std::span<const uint8_t> bytes, size_t offset) {
    return NativeRemuxMP4InitDiagnostics::readUInt32BE(bytes, static_cast<int64_t>(offset)).value_or(0);
}

uint64_t readU64(std::span<const uint8_t> bytes, size_t offset) {
    return NativeRemuxMP4InitDiagnostics::readUInt64BE(bytes, static_cast<int64_t>(offset)).value_or(0);
}

std::optional<Box> readBox(std::span<const uint8_t> bytes) {
    const auto header = NativeRemuxMP4InitDiagnostics::box(bytes, 0, static_cast<int64_t>(bytes.size()));
    if (!header) return std::nullopt;
    Box box;
    box.type = std::string_view(reinterpret_cast<const char*>(bytes.data() + 4), 4);
    box.body = bytes.subspan(static_cast<size_t>(header->headerSize),
                             static_cast<size_t>(header->size - header->headerSize));
    box.totalSize = static_cast<size_t>(header->size);
    return box;
}

std::optional<Box> findChild(std::span<const uint8_t> body, std::string_view type) {
    while (auto box = readBox(body)) {
        if (box->type == type) return box;
        body = body.subspan(box->totalSize);
    }
    return std::nullopt;
}

std::optional<Box> findPath(std::span<const uint8_t> body, std::initializer_list<std::string_view> path) {
    std::optional<Box> current;
    for (auto type : path) {
        current = findChild(current ? current->body : body, type);
        if (!current) return std::nullopt;
    }
    return current;
}

std::optional<TrackDefaults> readTrackDefaults(std::span<const uint8_t> moovBody) {
    auto mdhd = findPath(moovBody, {"trak", "mdia", "mdhd"});
    if (!mdhd || mdhd->body.empty()) return std::nullopt;
    TrackDefaults defaults;
    // Version 1 carries 64-bit creation and modification times before the timescale.
    defaults.timescale = readU32(mdhd->body, mdhd->body[0] == 1 ? 20 : 12);
    if (defaults.timescale == 0) return std::nullopt;
    if (auto hdlr = findPath(moovBody, {"trak", "mdia", "hdlr"}); hdlr && hdlr->body.size() >= 12) {
        defaults.handler = std::string_view(reinterpret_cast<const char*>(hdlr->body.data() + 8), 4);
    }
    if (auto trex = findPath(moovBody, {"mvex", "trex"}); trex && trex->body.size() >= 24) {
        defaults.defaultSampleDuration = readU32(trex->body, 12);
        defaults.defaultSampleFlags = readU32(trex->body, 20);
    }
    return defaults;
}

std::optional<FragmentTiming> readFragmentTiming(std::span<const uint8_t> moofBody,
                                                 const TrackDefaults& defaults) {
    auto traf = findChild(moofBody, "traf");
    if (!traf) return std::nullopt;
    uint32_t defaultDuration = defaults.defaultSampleDuration;
    uint32_t defaultFlags = defaults.defaultSampleFlags;
    if (auto tfhd = findChild(traf->body, "tfhd"); tfhd && tfhd->body.size() >= 8) {
        const uint32_t flags = readU32(tfhd->body, 0) & 0xFFFFFF;
        size_t at = 8;
        if (flags & 0x01) at += 8;
        if (flags & 0x02) at += 4;
        if (flags & 0x08) defaultDuration = readU32(tfhd->body, at), at += 4;
        if (flags & 0x10) at += 4;
        if (flags & 0x20) defaultFlags = readU32(tfhd->body, at);
    }
    FragmentTiming timing;
    if (auto tfdt = findChild(traf->body, "tfdt"); tfdt && tfdt->body.size() >= 8) {
        timing.baseDecodeTime = tfdt->body[0] == 1 ? readU64(tfdt->body, 4) : readU32(tfdt->body, 4);
    }
    // A fragment may carry several runs; their samples follow each other.
    bool first = true;
    std::span<const uint8_t> rest = traf->body;
    while (auto box = readBox(rest)) {
        rest = rest.subspan(box->totalSize);
        if (box->type != "trun" || box->body.size() < 8) continue;
        const auto body = box->body;
        const uint32_t flags = readU32(body, 0) & 0xFFFFFF;
        const uint32_t count = readU32(body, 4);
        size_t at = 8;
        if (flags & 0x01) at += 4;
        std::optional<uint32_t> firstSampleFlags;
        if (flags & 0x04) firstSampleFlags = readU32(body, at), at += 4;
        const size_t entrySize =
            4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) + ((flags >> 11) & 1));
        if (at + entrySize * count > body.size()) return std::nullopt;
        for (uint32_t i = 0; i < count; ++i) {
            size_t field = at + entrySize * i;
            uint32_t duration = defaultDuration;
            uint32_t sampleFlags = defaultFlags;
            if (flags & 0x100) duration = readU32(body, field), field += 4;
            if (flags & 0x200) field += 4;
            if (flags & 0x400) sampleFlags = readU32(body, field);
            if (first && i == 0 && firstSampleFlags) sampleFlags = *firstSampleFlags;
            if (first && i == 0) timing.startsWithSyncSample = (sampleFlags & kSampleIsNonSync) == 0;
            timing.duration += duration;
        }
        timing.sampleCount += count;
        if (count > 0) first = false;
    }
    if (defaults.handler != "vide") timing.startsWithSyncSample = true;
    return timing;
}

}  // namespace quillmoor::mp4
