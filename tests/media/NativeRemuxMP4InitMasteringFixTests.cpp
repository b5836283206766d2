#include "media/NativeRemuxMP4InitMasteringFix.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using namespace NativeRemuxMP4InitMasteringFix;

std::vector<uint8_t> makeBox(const char* type, const std::vector<uint8_t>& payload) {
    const uint32_t size = uint32_t(8 + payload.size());
    std::vector<uint8_t> out{uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An HEVC initialization segment whose sample entry carries this mdcv payload.
std::vector<uint8_t> hevcInit(const std::vector<uint8_t>& mdcv, const char* entry = "hvc1") {
    const auto sampleEntry =
        makeBox(entry, concat({std::vector<uint8_t>(78, 0), makeBox("colr", {1, 2}), makeBox("mdcv", mdcv)}));
    const auto stsd = makeBox("stsd", concat({{0, 0, 0, 0, 0, 0, 0, 1}, sampleEntry}));
    const auto trak = makeBox("trak", makeBox("mdia", makeBox("minf", makeBox("stbl", stsd))));
    return concat(
        {makeBox("ftyp", {'i', 's', 'o', '6'}), makeBox("moov", concat({makeBox("mvhd", {0}), trak}))});
}

Payload payloadOf(std::initializer_list<uint16_t> values, uint32_t maximum, uint32_t minimum) {
    Payload out;
    for (auto value : values) out.insert(out.end(), {uint8_t(value >> 8), uint8_t(value)});
    for (auto value : {maximum, minimum}) {
        out.insert(out.end(),
                   {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
    }
    return out;
}

TEST(NativeRemuxMP4InitMasteringFixTests, BuildsPayloadsFromMetadataInGreenBlueRedOrder) {
    EXPECT_EQ(masteringPayload("35400:14600:8500:39850:6550:2300:15635:16450:10000000:50"),
              payloadOf({8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450}, 10000000, 50));
    for (const char* bad : {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9:9", "1:2:3:4:5:6:7:8:9: 1",
                            "70000:2:3:4:5:6:7:8:9:1", "-1:2:3:4:5:6:7:8:9:1", "a:2:3:4:5:6:7:8:9:1"}) {
        EXPECT_FALSE(masteringPayload(bad)) << bad;
    }
    EXPECT_TRUE(masteringPayload("+1::2:3:4:5:6:7:8:9:1"));  // empty pieces dropped, a plus sign allowed
}

TEST(NativeRemuxMP4InitMasteringFixTests, RepairsTheSampleEntryPayloadWithoutChangingSizes) {
    // Written red-first with the minimum equal to the maximum: corrected in place.
    const auto broken = payloadOf({35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450}, 10000000, 10000000);
    const auto segment = hevcInit(broken);
    ASSERT_TRUE(masteringPayloadRange(segment));
    const auto repaired = repairedInitSegment(segment, std::nullopt);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->size(), segment.size());
    // green 8500,39850 / blue 6550,2300 / red 35400,14600 / white 15635,16450 / 1000 cd/m2 / 0.0001 cd/m2
    EXPECT_EQ(masteringPayloadHex(*repaired),
              "21349baa199608fc8a4839083d134042"
              "0098968000000001");
    // Metadata text wins; an unparsable text falls back to the correction; no change gives nothing.
    const auto fromText = repairedInitSegment(segment, "1:2:3:4:5:6:7:8:100:1");
    ASSERT_TRUE(fromText);
    EXPECT_EQ(masteringPayloadHex(*fromText),
              "0003000400050006000100020007000800000064"
              "00000001");
    EXPECT_EQ(repairedInitSegment(segment, "nonsense"), repaired);
    EXPECT_FALSE(repairedInitSegment(*repaired, std::nullopt));
    EXPECT_FALSE(repairedInitSegment(hevcInit(broken, "avc1"), std::nullopt));  // not an HEVC entry
    EXPECT_FALSE(repairedInitSegment(hevcInit(Payload(20, 1)), std::nullopt));  // not 24 bytes
}

}  // namespace
}  // namespace quillmoor
