#pragma once

// The pre-scan of a Blu-ray title's transport stream after a seek: the first presentation time of
// the chosen video and audio streams and of the first video random-access point, read from raw
// 192-byte source packets without parsing the program tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/AppLogger.h"

namespace quillmoor {

struct M2TSPTSDiagnostics {
    std::map<uint16_t, uint64_t> firstPTSByPID;
    std::map<uint16_t, std::string> pidStreamType;
    std::optional<uint64_t> firstVideoIDRPTSTicks;
    std::string videoCodecName;
    uint16_t videoPID = 0;
    uint16_t audioPID = 0;
    uint64_t maxChunksToScan = 500;
    uint64_t chunksScanned = 0;
    bool sawPAT = false;
    int prePATPESCount = 0;
    std::string videoPESPayload;
    std::optional<uint64_t> currentVideoPESPTSTicks;
    int maxVideoPESAccumulationBytes = 4096;
};

// Updates `diagnostics` from one chunk of source packets as read from the disc.
void scanM2TSForPESPTS(std::string_view chunk, M2TSPTSDiagnostics& diagnostics, const AppLogger& logger);
// One warning line: what was found, or what is missing.
void logM2TSDiagnosticsSummary(const M2TSPTSDiagnostics& diagnostics, double readerTimeAtSeek,
                               double requestedOffset, const AppLogger& logger);
// The 33-bit PTS in the five bytes at `bytes`.
uint64_t decodePESTimestamp(const unsigned char* bytes);

}  // namespace quillmoor
