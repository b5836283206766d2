#include "media/NativeRemuxMP4InitDiagnostics.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using namespace NativeRemuxMP4InitDiagnostics;

// Builders for small boxes.
std::vector<uint8_t> u32(uint32_t value) {
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}
std::vector<uint8_t> makeBox(const char* type, std::vector<uint8_t> payload) {
    auto out = u32(uint32_t(8 + payload.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// moov/trak/mdia/{mdhd, minf/stbl/stsd} and mvex/trex for one audio track.
std::vector<uint8_t> initSegment(uint32_t timescale, uint32_t entries = 1, bool withEsds = true) {
    std::vector<uint8_t> mdhd(20, 0);
    const auto scale = u32(timescale);
    std::copy(scale.begin(), scale.end(), mdhd.begin() + 12);
    std::vector<uint8_t> entryPayload(28, 1);
    if (withEsds) {
        const auto esds = makeBox("esds", {9, 9});
        entryPayload.insert(entryPayload.end(), esds.begin(), esds.end());
    }
    const auto skipped = makeBox("btrt", {7});
    entryPayload.insert(entryPayload.end(), skipped.begin(), skipped.end());
    const auto stsd = makeBox("stsd", join({u32(0), u32(entries), makeBox("mp4a", entryPayload)}));
    const auto trak = makeBox(
        "trak", makeBox("mdia", join({makeBox("mdhd", mdhd), makeBox("minf", makeBox("stbl", stsd))})));
    const auto mvex =
        makeBox("mvex", makeBox("trex", join({u32(0), u32(1), u32(1), u32(1024), u32(0), u32(0)})));
    return join({makeBox("ftyp", {'i', 's', 'o', '6'}), makeBox("moov", join({trak, mvex}))});
}

TEST(NativeRemuxMP4InitDiagnosticsTests, ReadsBoxHeadersWithinTheirLimits) {
    const auto data = join({makeBox("free", {1, 2, 3}), makeBox("skip", {})});
    EXPECT_EQ(box(data, 0, int64_t(data.size())), (Box{"free", 0, 11, 8}));
    EXPECT_FALSE(box(data, 0, 10));  // ends beyond the limit
    EXPECT_FALSE(box(data, -1, int64_t(data.size())));
    EXPECT_EQ(boxes(data, 0, int64_t(data.size())).size(), 2u);
    // Size 0 runs to the limit; size 1 reads a 64-bit size; sizes below the header fail.
    const auto toEnd = join({u32(0), {'m', 'd', 'a', 't'}, {1, 2}});
    EXPECT_EQ(box(toEnd, 0, 10), (Box{"mdat", 0, 10, 8}));
    const auto large = join({u32(1), {'m', 'd', 'a', 't'}, u32(0), u32(17), {5}});
    EXPECT_EQ(box(large, 0, 17), (Box{"mdat", 0, 17, 16}));
    EXPECT_FALSE(box(join({u32(4), {'b', 'a', 'd', '!'}}), 0, 8));
    EXPECT_FALSE(box(join({u32(9), {'b', 0xC3, 'd', '!'}, {0}}), 0, 9));  // not ASCII
    EXPECT_EQ(sampleEntryChildrenStart("hvc1", 100, 8), 186);
    EXPECT_EQ(sampleEntryChildrenStart("ac-3", 100, 8), 136);
    EXPECT_EQ(sampleEntryChildrenStart("tx3g", 100, 8), 108);
}

TEST(NativeRemuxMP4InitDiagnosticsTests, SignatureFollowsTrackDescriptionsOnly) {
    const auto signature = initSegmentSignature(initSegment(48000));
    ASSERT_TRUE(signature);
    const std::string text(signature->begin(), signature->end());
    EXPECT_EQ(text.substr(0, 4), "mdhd");
    EXPECT_NE(text.find("stsdmp4a"), std::string::npos);
    EXPECT_NE(text.find(std::string("esds\x09\x09")), std::string::npos);
    EXPECT_EQ(text.find("btrt"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 20, 4), "trex");
    EXPECT_EQ(initSegmentSignature(initSegment(48000)), signature);
    EXPECT_NE(initSegmentSignature(initSegment(44100)), signature);
    EXPECT_NE(initSegmentSignature(initSegment(48000, 1, false)), signature);
    EXPECT_FALSE(initSegmentSignature(initSegment(48000, 2)));  // fewer entries than declared
    EXPECT_FALSE(initSegmentSignature(makeBox("ftyp", {})));
}

TEST(NativeRemuxMP4InitDiagnosticsTests, SummariesForTheStartupLog) {
    const auto segment = initSegment(48000);
    EXPECT_EQ(initSegmentSummary("audio_init_00000.mp4", segment),
              "resource=audio_init_00000.mp4 bytes=" + std::to_string(segment.size()) +
                  " ftyp=missing topBoxes=ftyp,moov sampleEntries=mp4a[esds,btrt] hasDolbyVisionConfig=false "
                  "hasHDRMetadata=false");
    EXPECT_EQ(
        mediaPlaylistSummary("#EXTM3U\r\n#EXT-X-TARGETDURATION:4\n\n #EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:4,\n"
                             "s0.m4s\n#EXTINF:4,\ns1.m4s\n#EXT-X-ENDLIST\n"),
        "lineCount=8 segmentCount=2 targetDuration=#EXT-X-TARGETDURATION:4 mediaSequence=missing "
        "playlistType=missing start=missing endList=true map=#EXT-X-MAP:URI=\"i.mp4\" firstSegment=s0.m4s");
    EXPECT_EQ(mediaPlaylistSummary(""),
              "lineCount=0 segmentCount=0 targetDuration=missing mediaSequence=missing playlistType=missing "
              "start=missing endList=false map=none firstSegment=none");
}

}  // namespace
}  // namespace quillmoor
