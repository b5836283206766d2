#include "media/M2TSPTSDiagnostics.h"

#include <cstdio>

#include "media/BlurayDiscReader.h"

namespace quillmoor {

namespace {

constexpr size_t kPacketSize = 192;

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

std::string fixed(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

std::string seconds(uint64_t ticks) {
    return fixed(static_cast<double>(ticks) / 90000.0, 6);
}

bool acceptedStreamID(unsigned id) {
    return id == 0xBD || id == 0xFD || (id >= 0xC0 && id <= 0xDF) || (id >= 0xE0 && id <= 0xEF);
}

// The payload start of the packet at `i`, or none when it carries no payload.
std::optional<size_t> payloadStart(const unsigned char* data, size_t i) {
    size_t start = i + 8;
    if (data[i + 7] & 0x20) {
        if ((data[i + 7] & 0x30) == 0x20) return std::nullopt;
        start = i + 8 + 1 + data[i + 8];
    }
    if (start >= i + kPacketSize) return std::nullopt;
    return start;
}

void noteIDRIfFound(M2TSPTSDiagnostics& d, const AppLogger& logger, const char* where, uint16_t pid) {
    if (d.firstVideoIDRPTSTicks || !d.currentVideoPESPTSTicks || d.videoPESPayload.empty()) return;
    if (!containsVideoRandomAccessPoint(d.videoPESPayload, d.videoCodecName)) return;
    d.firstVideoIDRPTSTicks = d.currentVideoPESPTSTicks;
    logger.info(std::string("M2TS video IDR found (") + where + "): PID=0x" + hex(pid) +
                ", PTS=" + std::to_string(*d.firstVideoIDRPTSTicks) +
                " ticks = " + seconds(*d.firstVideoIDRPTSTicks) + "s");
}

void appendPayload(M2TSPTSDiagnostics& d, const unsigned char* data, size_t from, size_t packetEnd) {
    const size_t room = static_cast<size_t>(d.maxVideoPESAccumulationBytes) - d.videoPESPayload.size();
    const size_t end = std::min(packetEnd, from + room);
    if (from < end) d.videoPESPayload.append(reinterpret_cast<const char*>(data + from), end - from);
}

}  // namespace

uint64_t decodePESTimestamp(const unsigned char* b) {
    return (static_cast<uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
           (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) |
           static_cast<uint64_t>(b[4] >> 1);
}

void scanM2TSForPESPTS(std::string_view chunk, M2TSPTSDiagnostics& d, const AppLogger& logger) {
    const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
    const size_t length = chunk.size();
    size_t i = 0;
    while (length >= kPacketSize && i + kPacketSize <= length) {
        if (data[i + 4] != 0x47) {
            ++i;
            continue;
        }
        const size_t end = i + kPacketSize;
        const bool unitStart = data[i + 5] & 0x40;
        const uint16_t pid = static_cast<uint16_t>(((data[i + 5] & 0x1F) << 8) | data[i + 6]);
        const size_t next = end;
        if (pid == 0 || pid == 0x1FFF) {
            if (pid == 0 && unitStart) d.sawPAT = true;
            i = next;
            continue;
        }
        if (!unitStart) {
            if (pid == d.videoPID && !d.firstVideoIDRPTSTicks &&
                static_cast<int>(d.videoPESPayload.size()) < d.maxVideoPESAccumulationBytes) {
                if (auto start = payloadStart(data, i)) appendPayload(d, data, *start, end);
            }
            i = next;
            continue;
        }
        auto type = d.pidStreamType.find(pid);
        if (type != d.pidStreamType.end() && ((type->second == "audio" && d.firstPTSByPID.count(pid)) ||
                                              (type->second == "video" && d.firstVideoIDRPTSTicks))) {
            i = next;
            continue;
        }
        const auto start = payloadStart(data, i);
        const bool isVideo = pid == d.videoPID;
        if (!start || *start + 9 > end || (!isVideo && pid != d.audioPID)) {
            i = next;
            continue;
        }
        const size_t p = *start;
        if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) {
            i = next;
            continue;
        }
        if (!d.sawPAT) {
            ++d.prePATPESCount;
            i = next;
            continue;
        }
        const unsigned streamID = data[p + 3];
        if (!acceptedStreamID(streamID)) {
            i = next;
            continue;
        }
        const std::string kind = isVideo ? "video" : "audio";
        d.pidStreamType[pid] = kind;
        if (p + 14 > end || !(data[p + 7] & 0x80)) {
            i = next;
            continue;
        }
        const uint64_t pts = decodePESTimestamp(data + p + 9);
        if (!d.firstPTSByPID.count(pid)) {
            d.firstPTSByPID[pid] = pts;
            logger.info("M2TS raw PES PTS: PID=0x" + hex(pid) + " (" + kind + "), streamID=0x" +
                        hex(streamID) + ", PTS=" + std::to_string(pts) + " ticks = " + seconds(pts) + "s");
        }
        if (isVideo && !d.firstVideoIDRPTSTicks) {
            noteIDRIfFound(d, logger, "cross-packet", pid);
            d.currentVideoPESPTSTicks = pts;
            d.videoPESPayload.clear();
            const size_t payload = p + 9 + data[p + 8];
            if (payload < end) appendPayload(d, data, payload, end);
        }
        i = next;
    }
    noteIDRIfFound(d, logger, "end-of-chunk", d.videoPID);
    ++d.chunksScanned;
}

void logM2TSDiagnosticsSummary(const M2TSPTSDiagnostics& d, double readerTimeAtSeek, double requestedOffset,
                               const AppLogger& logger) {
    auto video = d.firstPTSByPID.find(d.videoPID);
    auto audio = d.firstPTSByPID.find(d.audioPID);
    const bool videoFound = video != d.firstPTSByPID.end();
    const bool audioFound = audio != d.firstPTSByPID.end();
    if (videoFound && audioFound) {
        const double audioSeconds = static_cast<double>(audio->second) / 90000.0;
        const std::string idr =
            d.firstVideoIDRPTSTicks ? seconds(*d.firstVideoIDRPTSTicks) + "s" : "not found";
        const std::string gap =
            d.firstVideoIDRPTSTicks
                ? fixed(static_cast<double>(*d.firstVideoIDRPTSTicks) / 90000.0 - audioSeconds, 6) + "s"
                : "n/a";
        logger.warning("M2TS PES PTS DIAGNOSTIC SUMMARY: videoPID=0x" + hex(d.videoPID) +
                       " firstPTS=" + seconds(video->second) + "s, idrPTS=" + idr + ", audioPID=0x" +
                       hex(d.audioPID) + " PTS=" + seconds(audio->second) + "s, keyframeGap=" + gap +
                       ", readerTimeAtSeek=" + fixed(readerTimeAtSeek, 3) + "s, requestedOffset=" +
                       fixed(requestedOffset, 3) + "s, chunksScanned=" + std::to_string(d.chunksScanned) +
                       ", prePATPESSkipped=" + std::to_string(d.prePATPESCount));
        return;
    }
    std::string observed;
    for (const auto& [pid, pts] : d.firstPTSByPID) observed += (observed.empty() ? "0x" : ", 0x") + hex(pid);
    logger.warning(
        "M2TS PES PTS diagnostics incomplete after " + std::to_string(d.chunksScanned) +
        " chunks: targetVideoPID=0x" + hex(d.videoPID) + " found=" + (videoFound ? "true" : "false") +
        ", foundIDR=" + (d.firstVideoIDRPTSTicks ? "true" : "false") + ", targetAudioPID=0x" +
        hex(d.audioPID) + " found=" + (audioFound ? "true" : "false") + ", observedPIDs=" + observed);
}

}  // namespace quillmoor
