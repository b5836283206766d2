#include "media/NativeRemuxMP4InitMasteringFix.h"

#include <charconv>

#include "media/NativeRemuxMP4InitDiagnostics.h"

namespace quillmoor::NativeRemuxMP4InitMasteringFix {

namespace {

namespace diag = NativeRemuxMP4InitDiagnostics;

bool isHEVCEntry(const std::string& type) {
    return type == "hvc1" || type == "hev1" || type == "dvh1" || type == "dvhe";
}

// The first child of `type` in the payload of `parent`; none when a child cannot be read first.
std::optional<diag::Box> child(Bytes data, const diag::Box& parent, std::string_view type) {
    int64_t cursor = parent.payloadStart();
    while (auto next = diag::box(data, cursor, parent.end())) {
        if (next->type == type) return next;
        cursor = next->end();
    }
    return std::nullopt;
}

std::optional<diag::Box> descend(Bytes data, diag::Box from, std::initializer_list<std::string_view> path) {
    for (auto type : path) {
        auto next = child(data, from, type);
        if (!next) return std::nullopt;
        from = *next;
    }
    return from;
}

void appendUInt16BE(Payload& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void appendUInt32BE(Payload& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> masteringPayloadRange(Bytes segment) {
    const int64_t size = static_cast<int64_t>(segment.size());
    std::optional<diag::Box> moov;
    for (int64_t cursor = 0; !moov;) {
        auto next = diag::box(segment, cursor, size);
        if (!next) return std::nullopt;
        if (next->type == "moov") moov = next;
        cursor = next->end();
    }
    int64_t cursor = moov->payloadStart();
    while (cursor < moov->end()) {
        auto trak = diag::box(segment, cursor, moov->end());
        if (!trak) return std::nullopt;
        cursor = trak->end();
        if (trak->type != "trak") continue;
        auto stsd = descend(segment, *trak, {"mdia", "minf", "stbl", "stsd"});
        if (!stsd) continue;
        for (int64_t entryAt = stsd->payloadStart() + 8; entryAt + 8 <= stsd->end();) {
            auto entry = diag::box(segment, entryAt, stsd->end());
            if (!entry) break;
            entryAt = entry->end();
            if (!isHEVCEntry(entry->type)) continue;
            for (int64_t at = entry->payloadStart() + 78; at + 8 <= entry->end();) {
                auto item = diag::box(segment, at, entry->end());
                if (!item) break;
                at = item->end();
                if (item->type != "mdcv") continue;
                if (item->end() - item->payloadStart() == 24)
                    return std::make_pair(item->payloadStart(), item->end());
                break;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> masteringPayloadHex(Bytes segment) {
    const auto range = masteringPayloadRange(segment);
    if (!range) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int64_t i = range->first; i < range->second; ++i) {
        hex += kDigits[segment[i] >> 4];
        hex += kDigits[segment[i] & 0xF];
    }
    return hex;
}

Payload masteringPayload(const uint16_t (&primaries)[8], uint32_t maxLuminance, uint32_t minLuminance) {
    Payload out;
    for (int index : {2, 3, 4, 5, 0, 1, 6, 7}) appendUInt16BE(out, primaries[index]);
    appendUInt32BE(out, maxLuminance);
    appendUInt32BE(out, minLuminance);
    return out;
}

std::optional<Payload> masteringPayload(std::string_view metadata) {
    std::vector<int64_t> fields;
    size_t start = 0;
    while (start <= metadata.size()) {
        const auto colon = metadata.find(':', start);
        const auto piece =
            metadata.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!piece.empty()) {
            auto digits = piece;
            if (digits.front() == '+') digits.remove_prefix(1);
            int64_t value = 0;
            const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
                (digits.front() == '-' && digits.size() == 1)) {
                return std::nullopt;
            }
            fields.push_back(value);
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() != 10) return std::nullopt;
    uint16_t primaries[8];
    for (int i = 0; i < 8; ++i) {
        if (fields[i] < 0 || fields[i] > 65535) return std::nullopt;
        primaries[i] = static_cast<uint16_t>(fields[i]);
    }
    for (int i = 8; i < 10; ++i) {
        if (fields[i] < 0 || fields[i] > 4294967295LL) return std::nullopt;
    }
    if (!(fields[9] < fields[8])) return std::nullopt;
    return masteringPayload(primaries, static_cast<uint32_t>(fields[8]), static_cast<uint32_t>(fields[9]));
}

std::optional<Payload> normalizedMasteringPayload(Bytes payload) {
    if (payload.size() != 24) return std::nullopt;
    const uint32_t maximum = diag::readUInt32BE(payload, 16).value_or(0);
    const uint32_t minimum = diag::readUInt32BE(payload, 20).value_or(0);
    if (maximum < 2 || minimum != maximum) return std::nullopt;
    // The stored order is green, blue, red; read as red, green, blue it lands back in place.
    uint16_t primaries[8];
    for (int i = 0; i < 8; ++i)
        primaries[i] = static_cast<uint16_t>((payload[2 * i] << 8) | payload[2 * i + 1]);
    return masteringPayload(primaries, maximum, 1);
}

std::optional<std::vector<uint8_t>> repairedInitSegment(Bytes segment,
                                                        const std::optional<std::string>& metadata) {
    const auto range = masteringPayloadRange(segment);
    if (!range) return std::nullopt;
    const auto existing = segment.subspan(static_cast<size_t>(range->first), 24);
    std::optional<Payload> replacement;
    if (metadata) replacement = masteringPayload(*metadata);
    if (!replacement) replacement = normalizedMasteringPayload(existing);
    if (!replacement || std::equal(replacement->begin(), replacement->end(), existing.begin()))
        return std::nullopt;
    std::vector<uint8_t> repaired(segment.begin(), segment.end());
    std::copy(replacement->begin(), replacement->end(), repaired.begin() + range->first);
    return repaired;
}

}  // namespace quillmoor::NativeRemuxMP4InitMasteringFix
