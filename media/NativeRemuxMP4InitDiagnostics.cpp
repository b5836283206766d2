#include "media/NativeRemuxMP4InitDiagnostics.h"

#include <algorithm>
#include <limits>
#include <set>

namespace quillmoor::NativeRemuxMP4InitDiagnostics {

namespace {

const std::set<std::string, std::less<>> kContainers{"moov", "trak", "mdia", "minf", "stbl", "mvex"};
const std::set<std::string, std::less<>> kCollected{"stsd", "mdhd", "trex"};
const std::set<std::string, std::less<>> kVisualEntries{"avc1", "avc3", "hvc1", "hev1", "dvh1", "dvhe"};
const std::set<std::string, std::less<>> kAudioEntries{"mp4a", "ac-3", "ec-3"};
const std::set<std::string, std::less<>> kSignatureChildren{"avcC", "hvcC", "pasp", "colr", "clli",
                                                            "mdcv", "dvcC", "dvvC", "esds", "dac3",
                                                            "dec3", "dOps", "dfLa", "alac"};

void collectBoxes(Bytes data, const std::vector<Box>& siblings, std::vector<Box>& into) {
    for (const auto& item : siblings) {
        if (kCollected.contains(item.type)) into.push_back(item);
        if (kContainers.contains(item.type))
            collectBoxes(data, boxes(data, item.payloadStart(), item.end()), into);
    }
}

void append(std::vector<uint8_t>& out, Bytes data, int64_t from, int64_t to) {
    if (to > from) out.insert(out.end(), data.begin() + from, data.begin() + to);
}

void appendType(std::vector<uint8_t>& out, const std::string& type) {
    out.insert(out.end(), type.begin(), type.end());
}

bool appendSampleDescription(const Box& stsd, Bytes data, std::vector<uint8_t>& out) {
    const int64_t payload = stsd.payloadStart();
    const int64_t end = stsd.end();
    if (payload + 8 > end) return false;
    const uint32_t count = readUInt32BE(data, payload + 4).value_or(0);
    int64_t cursor = payload + 8;
    uint32_t read = 0;
    while (cursor + 8 <= end && read < count) {
        const auto entry = box(data, cursor, end);
        if (!entry) return false;
        appendType(out, entry->type);
        const int64_t childrenStart =
            std::min(sampleEntryChildrenStart(entry->type, entry->start, entry->headerSize), entry->end());
        append(out, data, entry->payloadStart(), childrenStart);
        for (const auto& child : boxes(data, childrenStart, entry->end())) {
            if (!kSignatureChildren.contains(child.type)) continue;
            appendType(out, child.type);
            append(out, data, child.payloadStart(), child.end());
        }
        cursor = entry->end();
        ++read;
    }
    return read == count;
}

}  // namespace

std::optional<uint32_t> readUInt32BE(Bytes data, int64_t offset) {
    if (offset < 0 || offset + 4 > static_cast<int64_t>(data.size())) return std::nullopt;
    return (uint32_t{data[offset]} << 24) | (uint32_t{data[offset + 1]} << 16) |
           (uint32_t{data[offset + 2]} << 8) | uint32_t{data[offset + 3]};
}

std::optional<uint64_t> readUInt64BE(Bytes data, int64_t offset) {
    const auto high = readUInt32BE(data, offset);
    const auto low = readUInt32BE(data, offset + 4);
    if (!high || !low) return std::nullopt;
    return (uint64_t{*high} << 32) | *low;
}

std::optional<Box> box(Bytes data, int64_t offset, int64_t limit) {
    if (offset < 0 || offset + 8 > limit || offset + 8 > static_cast<int64_t>(data.size()))
        return std::nullopt;
    const auto size32 = readUInt32BE(data, offset);
    if (!size32) return std::nullopt;
    std::string type;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = data[offset + 4 + i];
        if (c > 0x7F) return std::nullopt;
        type += static_cast<char>(c);
    }
    int64_t size = 0;
    int64_t headerSize = 8;
    if (*size32 == 0) {
        size = limit - offset;
        if (size < 8) return std::nullopt;
    } else if (*size32 == 1) {
        if (offset + 16 > limit) return std::nullopt;
        const auto size64 = readUInt64BE(data, offset + 8);
        if (!size64 || *size64 > uint64_t(std::numeric_limits<int64_t>::max()) || *size64 < 16)
            return std::nullopt;
        size = static_cast<int64_t>(*size64);
        headerSize = 16;
    } else {
        if (*size32 < 8) return std::nullopt;
        size = *size32;
    }
    if (size > limit - offset) return std::nullopt;
    return Box{type, offset, size, headerSize};
}

std::vector<Box> boxes(Bytes data, int64_t from, int64_t to) {
    std::vector<Box> list;
    int64_t cursor = from;
    while (auto next = box(data, cursor, to)) {
        cursor = next->end();
        list.push_back(std::move(*next));
    }
    return list;
}

int64_t sampleEntryChildrenStart(std::string_view type, int64_t start, int64_t headerSize) {
    const int64_t fixed = kVisualEntries.contains(type) ? 78 : kAudioEntries.contains(type) ? 28 : 0;
    return start + headerSize + fixed;
}

std::optional<std::vector<uint8_t>> initSegmentSignature(Bytes data) {
    std::vector<Box> collected;
    collectBoxes(data, boxes(data, 0, static_cast<int64_t>(data.size())), collected);
    if (std::none_of(collected.begin(), collected.end(),
                     [](const Box& item) { return item.type == "stsd"; })) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    for (const auto& item : collected) {
        appendType(out, item.type);
        if (item.type == "stsd") {
            if (!appendSampleDescription(item, data, out)) return std::nullopt;
        } else if (item.type == "mdhd") {
            const int64_t payload = item.payloadStart();
            const uint8_t version = payload < item.end() ? data[payload] : 0;
            const int64_t at = payload + (version == 1 ? 20 : 12);
            if (at + 4 > item.end()) return std::nullopt;
            append(out, data, at, at + 4);
        } else if (item.type == "trex") {
            const int64_t at = item.payloadStart() + 8;
            if (at > item.end()) return std::nullopt;
            append(out, data, at, item.end());
        }
    }
    return out;
}

}  // namespace quillmoor::NativeRemuxMP4InitDiagnostics
