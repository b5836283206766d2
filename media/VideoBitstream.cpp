#include "media/VideoBitstream.h"

#include <cstdint>
#include <functional>

#include "foundation/Text.h"

namespace quillmoor {

namespace {

bool isH264(pb::VideoCodec codec) {
    return codec == pb::VIDEO_CODEC_H264;
}
bool isHEVC(pb::VideoCodec codec) {
    return codec == pb::VIDEO_CODEC_HEVC;
}

unsigned h264Type(unsigned char header) {
    return header & 0x1f;
}
unsigned hevcType(unsigned char header) {
    return (header >> 1) & 0x3f;
}

// Length of the start code at `offset` (4, 3) or 0.
std::size_t startCodeAt(std::string_view buffer, std::size_t offset) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
    if (offset + 4 <= buffer.size() && byte(offset) == 0 && byte(offset + 1) == 0 && byte(offset + 2) == 0 &&
        byte(offset + 3) == 1) {
        return 4;
    }
    if (offset + 3 <= buffer.size() && byte(offset) == 0 && byte(offset + 1) == 0 && byte(offset + 2) == 1)
        return 3;
    return 0;
}

// Calls `visit` with every Annex B unit until it returns false.
void walkAnnexB(std::string_view buffer, const std::function<bool(std::string_view)>& visit) {
    std::size_t offset = 0;
    while (offset < buffer.size()) {
        const std::size_t codeLength = startCodeAt(buffer, offset);
        if (codeLength == 0) {
            ++offset;
            continue;
        }
        const std::size_t start = offset + codeLength;
        if (start >= buffer.size()) return;
        std::size_t end = buffer.size();
        for (std::size_t p = start; p + 3 < buffer.size(); ++p) {
            if (startCodeAt(buffer, p) != 0) {
                end = p;
                break;
            }
        }
        if (!visit(buffer.substr(start, end - start))) return;
        offset = end;
    }
}

// Calls `visit` with every length-prefixed unit until it returns false.
void walkLengthPrefixed(std::string_view buffer, const std::function<bool(std::string_view)>& visit) {
    std::size_t offset = 0;
    while (offset + 4 < buffer.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data() + offset);
        const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                     (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
        if (length == 0 || length > buffer.size() - offset - 4) return;
        if (!visit(buffer.substr(offset + 4, length))) return;
        offset += 4 + length;
    }
}

bool isParameterSet(pb::VideoCodec codec, unsigned char header) {
    if (isH264(codec)) return h264Type(header) == 7 || h264Type(header) == 8;
    if (isHEVC(codec)) {
        const unsigned type = hevcType(header);
        return type >= 32 && type <= 34;
    }
    return false;
}

}  // namespace

std::string annexBToLengthPrefixed(std::string_view annexB, pb::VideoCodec codec, bool dropParameterSets) {
    std::string out;
    out.reserve(annexB.size() + 16);
    walkAnnexB(annexB, [&](std::string_view unit) {
        if (dropParameterSets && isParameterSet(codec, static_cast<unsigned char>(unit[0]))) return true;
        const auto length = static_cast<std::uint32_t>(unit.size());
        out += static_cast<char>(length >> 24);
        out += static_cast<char>(length >> 16);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length);
        out += unit;
        return true;
    });
    return out;
}

pb::FrameType frameTypeOfLengthPrefixedAccessUnit(std::string_view accessUnit, pb::VideoCodec codec) {
    if (!isH264(codec) && !isHEVC(codec)) return pb::FRAME_TYPE_DELTA;
    bool key = false;
    walkLengthPrefixed(accessUnit, [&](std::string_view unit) {
        const auto header = static_cast<unsigned char>(unit[0]);
        key = isH264(codec) ? h264Type(header) == 5 : (hevcType(header) >= 19 && hevcType(header) <= 21);
        return !key;
    });
    return key ? pb::FRAME_TYPE_KEYFRAME : pb::FRAME_TYPE_DELTA;
}

bool hasCompleteParameterSets(pb::VideoCodec codec, const VideoParameterSets& sets) {
    return sets.sps && sets.pps && (isH264(codec) || sets.vps);
}

VideoParameterSets extractParameterSets(std::string_view buffer, pb::VideoCodec codec) {
    VideoParameterSets sets;
    const bool h264 = isH264(codec);
    auto take = [&](std::string_view unit) {
        const auto header = static_cast<unsigned char>(unit[0]);
        if (h264) {
            if (h264Type(header) == 7) sets.sps = std::string(unit);
            if (h264Type(header) == 8) sets.pps = std::string(unit);
        } else {
            const unsigned type = hevcType(header);
            if (type == 32) sets.vps = std::string(unit);
            if (type == 33) sets.sps = std::string(unit);
            if (type == 34) sets.pps = std::string(unit);
        }
        return !hasCompleteParameterSets(h264 ? pb::VIDEO_CODEC_H264 : pb::VIDEO_CODEC_HEVC, sets);
    };
    walkAnnexB(buffer, take);
    if (hasCompleteParameterSets(h264 ? pb::VIDEO_CODEC_H264 : pb::VIDEO_CODEC_HEVC, sets)) return sets;
    walkLengthPrefixed(buffer, take);
    return sets;
}

bool containsRandomAccessPoint(std::string_view buffer, std::size_t from, std::size_t to,
                               std::string_view codecName) {
    const std::string codec = text::lowercase(codecName);
    if (to > buffer.size()) to = buffer.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
    std::size_t p = from;
    while (p + 3 < to) {
        std::size_t codeLength = 0;
        if (byte(p) == 0 && byte(p + 1) == 0 && byte(p + 2) == 1) {
            codeLength = 3;
        } else if (p + 4 < to && byte(p) == 0 && byte(p + 1) == 0 && byte(p + 2) == 0 && byte(p + 3) == 1) {
            codeLength = 4;
        }
        const std::size_t headerAt = p + codeLength;
        if (codeLength == 0 || headerAt >= to) {
            ++p;
            continue;
        }
        const unsigned char header = byte(headerAt);
        bool found = false;
        if (codec == "h264") {
            found = h264Type(header) == 5;
        } else if (codec == "hevc" || codec == "h265") {
            found = hevcType(header) == 19 || hevcType(header) == 20;
        } else if (codec == "mpeg2" || codec == "mpeg1") {
            found = header == 0xB3 || (header == 0 && headerAt + 2 < to && (byte(headerAt + 2) & 0x38) == 8);
        } else if (codec == "vc1") {
            found = header == 0x0E || header == 0x0F;
        }
        if (found) return true;
        p = headerAt + 1;
    }
    return false;
}

}  // namespace quillmoor
