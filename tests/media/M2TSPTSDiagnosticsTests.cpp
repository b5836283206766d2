#include <gtest/gtest.h>

#include "media/M2TSPTSDiagnostics.h"

namespace quillmoor {
namespace {

constexpr uint16_t kVideo = 0x1011;
constexpr uint16_t kAudio = 0x1100;

std::string ptsBytes(uint64_t pts) {
    std::string b(5, '\0');
    b[0] = static_cast<char>(0x21 | ((pts >> 29) & 0x0E));
    b[1] = static_cast<char>((pts >> 22) & 0xFF);
    b[2] = static_cast<char>(((pts >> 14) & 0xFE) | 1);
    b[3] = static_cast<char>((pts >> 7) & 0xFF);
    b[4] = static_cast<char>(((pts << 1) & 0xFE) | 1);
    return b;
}

// One 192-byte source packet with `payload` (padded with 0xFF).
std::string packet(uint16_t pid, bool unitStart, const std::string& payload) {
    std::string out(4, '\0');
    out += '\x47';
    out += static_cast<char>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    out += static_cast<char>(pid & 0xFF);
    out += '\x10';
    out += payload.substr(0, 184);
    out.resize(192, '\xFF');
    return out;
}

std::string pesStart(uint16_t pid, uint8_t streamID, uint64_t pts, const std::string& body) {
    std::string pes = std::string("\x00\x00\x01", 3) + static_cast<char>(streamID) +
                      std::string("\x00\x00\x80\x80\x05", 5) + ptsBytes(pts) + body;
    return packet(pid, true, pes);
}

const std::string kPAT = packet(0, true, std::string(1, '\0'));
const std::string kSlice = std::string("\x00\x00\x00\x01\x41\x9A", 6);  // non-IDR slice
const std::string kIDR = std::string("\x00\x00\x00\x01\x65\x88", 6);    // IDR slice

M2TSPTSDiagnostics fresh(const std::string& codec = "h264") {
    M2TSPTSDiagnostics d;
    d.videoPID = kVideo;
    d.audioPID = kAudio;
    d.videoCodecName = codec;
    return d;
}

const AppLogger kLogger("M2TSPTSDiagnosticsTests");

TEST(M2TSPTSDiagnosticsTests, DecodesTimestamps) {
    const unsigned char zero[] = {0x21, 0x00, 0x01, 0x00, 0x01};
    const unsigned char largest[] = {0x2F, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decodePESTimestamp(zero), 0u);
    EXPECT_EQ(decodePESTimestamp(largest), 8'589'934'591u);
    const std::string encoded = ptsBytes(123'456'789);
    EXPECT_EQ(decodePESTimestamp(reinterpret_cast<const unsigned char*>(encoded.data())), 123'456'789u);
}

TEST(M2TSPTSDiagnosticsTests, FirstTimestampsAfterTheProgramTableOnly) {
    auto d = fresh();
    const std::string chunk = pesStart(kAudio, 0xC0, 100, "") + kPAT + packet(0x1FFF, true, "") +
                              pesStart(kAudio, 0xBE, 150, "") +  // padding stream: ignored
                              pesStart(kAudio, 0xC0, 200, "") + pesStart(kAudio, 0xC0, 300, "") +
                              pesStart(0x1200, 0xC0, 50, "") + pesStart(kVideo, 0xE0, 900, kSlice);
    // The chunk starts mid-stream: five stray bytes before the first packet.
    scanM2TSForPESPTS(std::string(5, '\x00') + chunk, d, kLogger);
    EXPECT_EQ(d.prePATPESCount, 1);
    EXPECT_TRUE(d.sawPAT);
    EXPECT_EQ(d.firstPTSByPID, (std::map<uint16_t, uint64_t>{{kVideo, 900}, {kAudio, 200}}));
    EXPECT_FALSE(d.firstVideoIDRPTSTicks);
    EXPECT_EQ(d.chunksScanned, 1u);
    logM2TSDiagnosticsSummary(d, 10.0, 10.0, kLogger);
}

TEST(M2TSPTSDiagnosticsTests, RandomAccessPointBelongsToItsOwnPES) {
    struct Case {
        const char* name;
        std::string codec;
        bool nextPESInSameChunk;
        size_t idrOffset;  // payload bytes before the IDR, in continuation packets
        std::optional<uint64_t> expected;
    } cases[] = {
        {"cross-packet", "h264", true, 0, 900},
        {"end-of-chunk", "h264", false, 0, 900},
        {"beyond the gathered bytes", "h264", true, 4200, std::nullopt},
        {"unknown codec", "theora", true, 0, std::nullopt},
    };
    for (const Case& test : cases) {
        auto d = fresh(test.codec);
        std::string chunk = kPAT + pesStart(kVideo, 0xE0, 900, kSlice);
        for (size_t filler = test.idrOffset; filler > 0;) {
            const size_t part = std::min<size_t>(filler, 184);
            chunk += packet(kVideo, false, std::string(part, '\x22'));
            filler -= part;
        }
        chunk += packet(kVideo, false, kIDR);
        if (test.nextPESInSameChunk) chunk += pesStart(kVideo, 0xE0, 4500, kSlice);
        scanM2TSForPESPTS(chunk, d, kLogger);
        EXPECT_EQ(d.firstVideoIDRPTSTicks, test.expected) << test.name;
        EXPECT_EQ(d.firstPTSByPID.at(kVideo), 900u) << test.name;
    }
}

TEST(M2TSPTSDiagnosticsTests, ShortChunksAndPartialPacketsAreCounted) {
    auto d = fresh();
    scanM2TSForPESPTS(std::string(100, '\x47'), d, kLogger);
    scanM2TSForPESPTS(kPAT + pesStart(kAudio, 0xC0, 7, "").substr(0, 150), d, kLogger);
    EXPECT_EQ(d.chunksScanned, 2u);
    EXPECT_TRUE(d.sawPAT);
    EXPECT_TRUE(d.firstPTSByPID.empty());
    logM2TSDiagnosticsSummary(d, 0, 0, kLogger);
}

}  // namespace
}  // namespace quillmoor
