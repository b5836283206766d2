#include "media/NativeRemuxMP4InitDiagnostics.h"

#include <algorithm>
#include <cstdio>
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

namespace {

struct SampleEntry {
    std::string type;
    std::vector<std::string> children;
    std::optional<std::string> hevcSummary;
};

std::optional<std::string> asciiText(Bytes data, int64_t at, int64_t length) {
    std::string text;
    for (int64_t i = 0; i < length; ++i) {
        if (data[at + i] > 0x7F) return std::nullopt;
        text += static_cast<char>(data[at + i]);
    }
    return text;
}

void collectSampleEntries(Bytes data, const std::vector<Box>& list, std::vector<SampleEntry>& into) {
    static const std::set<std::string, std::less<>> containers{"moov", "trak", "mdia", "minf", "stbl"};
    for (const auto& item : list) {
        if (item.type == "stsd") {
            const int64_t payload = item.payloadStart();
            if (payload + 8 > item.end()) continue;
            const uint32_t count = readUInt32BE(data, payload + 4).value_or(0);
            uint32_t read = 0;
            for (int64_t cursor = payload + 8; cursor + 8 <= item.end() && read < count; ++read) {
                const auto entry = box(data, cursor, item.end());
                if (!entry) break;
                SampleEntry described{entry->type, {}, std::nullopt};
                const int64_t childrenStart =
                    sampleEntryChildrenStart(entry->type, entry->start, entry->headerSize);
                if (childrenStart < entry->end()) {
                    for (const auto& child : boxes(data, childrenStart, entry->end())) {
                        described.children.push_back(child.type);
                        if (child.type == "hvcC" && !described.hevcSummary) {
                            described.hevcSummary = hevcConfigurationSummary(data, child);
                        }
                    }
                }
                into.push_back(std::move(described));
                cursor = entry->end();
            }
        } else if (containers.contains(item.type)) {
            collectSampleEntries(data, boxes(data, item.payloadStart(), item.end()), into);
        }
    }
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

}  // namespace

std::optional<std::string> hevcConfigurationSummary(Bytes data, const Box& hvcC) {
    const int64_t p = hvcC.payloadStart();
    if (p + 13 > hvcC.end()) return std::nullopt;
    char flags[16];
    std::snprintf(flags, sizeof flags, "%x", readUInt32BE(data, p + 2).value_or(0));
    return "hvcCProfile=" + std::to_string(data[p + 1] & 0x1F) + " compat=0x" + flags +
           " tier=" + ((data[p + 1] & 0x20) ? "H" : "L") + " level=" + std::to_string(data[p + 12]);
}

std::string ftypSummary(Bytes data, const std::vector<Box>& topBoxes) {
    const auto ftyp =
        std::find_if(topBoxes.begin(), topBoxes.end(), [](const Box& item) { return item.type == "ftyp"; });
    if (ftyp == topBoxes.end() || ftyp->end() - ftyp->payloadStart() < 8) return "missing";
    const auto major = asciiText(data, ftyp->payloadStart(), 4);
    if (!major) return "missing";
    std::vector<std::string> brands;
    for (int64_t at = ftyp->payloadStart() + 8; at + 4 <= ftyp->end(); at += 4) {
        if (auto brand = asciiText(data, at, 4)) brands.push_back(*brand);
    }
    return *major + "(" + joined(brands, ",") + ")";
}

std::string initSegmentSummary(std::string_view resourceName, Bytes data) {
    const auto top = boxes(data, 0, static_cast<int64_t>(data.size()));
    std::vector<SampleEntry> entries;
    collectSampleEntries(data, top, entries);
    std::vector<std::string> topTypes, descriptions;
    for (const auto& item : top) topTypes.push_back(item.type);
    bool dolbyVision = false, hdr = false;
    for (const auto& entry : entries) {
        std::string description = entry.type;
        if (!entry.children.empty()) description += "[" + joined(entry.children, ",") + "]";
        if (entry.hevcSummary) description += "{" + *entry.hevcSummary + "}";
        descriptions.push_back(description);
        dolbyVision = dolbyVision || entry.type == "dvh1" || entry.type == "dvhe";
        for (const auto& child : entry.children) {
            dolbyVision = dolbyVision || child == "dvcC" || child == "dvvC";
            hdr = hdr || child == "colr" || child == "mdcv" || child == "clli";
        }
    }
    return "resource=" + std::string(resourceName) + " bytes=" + std::to_string(data.size()) +
           " ftyp=" + ftypSummary(data, top) +
           " topBoxes=" + (topTypes.empty() ? "none" : joined(topTypes, ",")) +
           " sampleEntries=" + (descriptions.empty() ? "none" : joined(descriptions, ";")) +
           " hasDolbyVisionConfig=" + (dolbyVision ? "true" : "false") +
           " hasHDRMetadata=" + (hdr ? "true" : "false");
}

std::string mediaPlaylistSummary(std::string_view playlist) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= playlist.size()) {
        const auto end = playlist.find('\n', start);
        std::string_view line =
            playlist.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto first = [&](const char* prefix, const char* fallback) -> std::string {
        for (const auto& line : lines) {
            if (line.starts_with(prefix)) return line;
        }
        return fallback;
    };
    std::string firstSegment = "none";
    int segments = 0;
    for (const auto& line : lines) {
        if (line.starts_with("#")) continue;
        if (segments++ == 0) firstSegment = line;
    }
    const bool ended = std::find(lines.begin(), lines.end(), "#EXT-X-ENDLIST") != lines.end();
    return "lineCount=" + std::to_string(lines.size()) + " segmentCount=" + std::to_string(segments) +
           " targetDuration=" + first("#EXT-X-TARGETDURATION:", "missing") +
           " mediaSequence=" + first("#EXT-X-MEDIA-SEQUENCE:", "missing") +
           " playlistType=" + first("#EXT-X-PLAYLIST-TYPE:", "missing") +
           " start=" + first("#EXT-X-START:", "missing") + " endList=" + (ended ? "true" : "false") +
           " map=" + first("#EXT-X-MAP:", "none") + " firstSegment=" + firstSegment;
}

}  // namespace quillmoor::NativeRemuxMP4InitDiagnostics
