#include "media/DASHSidxIndex.h"

#include <algorithm>
#include <limits>

namespace quillmoor {

namespace {

using Kind = DASHSidxParseError::Kind;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

uint64_t readBig(std::string_view bytes, int64_t at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(at + i)]);
    return value;
}

[[noreturn]] void malformed(const std::string& message) {
    throw DASHSidxParseError(Kind::malformed, message);
}

// Ticks to nanoseconds without overflowing the intermediate product.
int64_t nanoseconds(uint64_t ticks, uint64_t timescale) {
    const uint64_t whole = ticks / timescale;
    if (whole > static_cast<uint64_t>(kMax) / 1'000'000'000ULL) malformed("sidx time overflows");
    const unsigned __int128 part =
        static_cast<unsigned __int128>(ticks % timescale) * 1'000'000'000ULL / timescale;
    return static_cast<int64_t>(whole * 1'000'000'000ULL + static_cast<uint64_t>(part));
}

int64_t checkedAdd(int64_t a, uint64_t b, const char* what) {
    if (b > static_cast<uint64_t>(kMax - a)) malformed(std::string("sidx ") + what + " overflows");
    return a + static_cast<int64_t>(b);
}

DASHSidxIndex parseSidx(std::string_view bytes, int64_t offset, int64_t size, int64_t headerLength) {
    const auto length = static_cast<int64_t>(bytes.size());
    const int64_t boxEnd = offset + size;
    if (boxEnd > length) throw DASHSidxParseError(Kind::needMoreData, "more data needed", boxEnd);
    const int64_t p = offset + headerLength;
    if (boxEnd < p + 12) malformed("sidx too small");
    const int version = static_cast<uint8_t>(bytes[static_cast<size_t>(p)]);
    const uint64_t timescale = readBig(bytes, p + 8, 4);
    if (timescale == 0) malformed("sidx timescale is zero");
    uint64_t earliest, firstOffset;
    int64_t q;
    if (version == 0) {
        if (boxEnd < p + 20) malformed("sidx v0 truncated");
        earliest = readBig(bytes, p + 12, 4);
        firstOffset = readBig(bytes, p + 16, 4);
        q = p + 20;
    } else {
        if (boxEnd < p + 28) malformed("sidx v1 truncated");
        earliest = readBig(bytes, p + 12, 8);
        firstOffset = readBig(bytes, p + 20, 8);
        q = p + 28;
    }
    if (boxEnd < q + 4) malformed("sidx reference count truncated");
    const int64_t references = static_cast<int64_t>(readBig(bytes, q + 2, 2));
    if (references == 0) malformed("sidx has zero references");
    if (boxEnd < q + 4 + 12 * references) malformed("sidx references extend past box end");
    DASHSidxIndex index;
    index.initSegmentEnd = boxEnd;
    int64_t byte = checkedAdd(boxEnd, firstOffset, "first offset");
    int64_t time = nanoseconds(earliest, timescale);
    const int64_t start = time;
    for (int64_t i = 0; i < references; ++i) {
        const int64_t at = q + 4 + 12 * i;
        const uint64_t word = readBig(bytes, at, 4);
        if (word & 0x8000'0000ULL)
            throw DASHSidxParseError(Kind::unsupported, "hierarchical sidx (reference_type=1)");
        const int64_t size = static_cast<int64_t>(word & 0x7FFF'FFFFULL);
        const int64_t duration = nanoseconds(readBig(bytes, at + 4, 4), timescale);
        index.fragments.push_back({byte, size, time, duration});
        byte = checkedAdd(byte, static_cast<uint64_t>(size), "byte range");
        time = checkedAdd(time, static_cast<uint64_t>(duration), "time");
    }
    index.totalEndByte = byte;
    index.durationNs = time - start;
    return index;
}

}  // namespace

DASHSidxIndex DASHSidxIndex::parse(std::string_view bytes) {
    const auto length = static_cast<int64_t>(bytes.size());
    if (length < 8) throw DASHSidxParseError(Kind::sidxNotFound, "no sidx box");
    int64_t offset = 0;
    while (true) {
        uint64_t size = readBig(bytes, offset, 4);
        int64_t headerLength = 8;
        if (size == 1) {
            if (offset + 16 > length)
                throw DASHSidxParseError(Kind::needMoreData, "more data needed", offset + 16);
            size = readBig(bytes, offset + 8, 8);
            headerLength = 16;
        }
        if (size < static_cast<uint64_t>(headerLength) || size > static_cast<uint64_t>(kMax - offset))
            malformed("box with size " + std::to_string(size) + " at offset " + std::to_string(offset));
        const std::string_view type = bytes.substr(static_cast<size_t>(offset + 4), 4);
        if (type == "mdat" || type == "moof") throw DASHSidxParseError(Kind::sidxNotFound, "no sidx box");
        if (type == "sidx") return parseSidx(bytes, offset, static_cast<int64_t>(size), headerLength);
        offset += static_cast<int64_t>(size);
        if (offset > length - 8) throw DASHSidxParseError(Kind::sidxNotFound, "no sidx box");
    }
}

const DASHSidxIndex::Fragment& DASHSidxIndex::fragment(int64_t atTimeNs) const {
    auto after = std::upper_bound(fragments.begin(), fragments.end(), atTimeNs,
                                  [](int64_t time, const Fragment& f) { return time < f.timeStartNs; });
    return after == fragments.begin() ? fragments.front() : *std::prev(after);
}

}  // namespace quillmoor
