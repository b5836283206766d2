#include <gtest/gtest.h>

#include "BoxBytes.h"
#include "media/DASHSidxIndex.h"

namespace quillmoor {
namespace {

using Kind = DASHSidxParseError::Kind;

using testing::big;
using testing::box;

struct Reference {
    uint32_t size;
    uint32_t duration;
    bool hierarchical = false;
};

std::string sidx(int version, uint32_t timescale, uint64_t earliest, uint64_t firstOffset,
                 const std::vector<Reference>& references) {
    std::string payload =
        std::string(1, static_cast<char>(version)) + big(0, 3) + big(1, 4) + big(timescale, 4);
    payload += version == 0 ? big(earliest, 4) + big(firstOffset, 4) : big(earliest, 8) + big(firstOffset, 8);
    payload += big(0, 2) + big(references.size(), 2);
    for (const auto& reference : references)
        payload += big((reference.hierarchical ? 0x8000'0000u : 0u) | reference.size, 4) +
                   big(reference.duration, 4) + big(0x9000'0000u, 4);
    return box("sidx", payload);
}

DASHSidxParseError failure(const std::string& bytes) {
    try {
        DASHSidxIndex::parse(bytes);
    } catch (const DASHSidxParseError& error) {
        return error;
    }
    ADD_FAILURE() << "parsed";
    return DASHSidxParseError(Kind::malformed, "");
}

TEST(DASHSidxIndexTest, ParsesAnIndexAfterTheHeaderBoxes) {
    const std::string head = box("ftyp", std::string(16, 'a')) + box("moov", std::string(40, 'b'));
    const std::string index = sidx(1, 90'000, 0, 10, {{1000, 90'000}, {2000, 90'000}, {3000, 90'000}});
    const auto parsed = DASHSidxIndex::parse(head + index);
    const int64_t end = static_cast<int64_t>(head.size() + index.size());
    EXPECT_EQ(parsed.initSegmentEnd, end);
    ASSERT_EQ(parsed.fragments.size(), 3u);
    EXPECT_EQ(parsed.fragments[0], (DASHSidxIndex::Fragment{end + 10, 1000, 0, 1'000'000'000}));
    EXPECT_EQ(parsed.fragments[2].timeStartNs, 2'000'000'000);
    EXPECT_EQ(parsed.totalEndByte, end + 10 + 6000);
    EXPECT_EQ(parsed.durationNs, 3'000'000'000);

    // Durations are converted one by one with truncation.
    const auto truncated = DASHSidxIndex::parse(sidx(0, 48'000, 0, 0, {{1, 1001}, {1, 1001}}));
    EXPECT_EQ(truncated.fragments[0].durationNs, 20'854'166);
    EXPECT_EQ(truncated.fragments[1].timeStartNs, 20'854'166);
}

TEST(DASHSidxIndexTest, Failures) {
    EXPECT_EQ(failure("1234567").kind(), Kind::sidxNotFound);
    EXPECT_EQ(failure(box("mdat", "xx") + sidx(0, 1, 0, 0, {{1, 1}})).kind(), Kind::sidxNotFound);
    EXPECT_EQ(failure(sidx(0, 1, 0, 0, {{1, 1, true}})).kind(), Kind::unsupported);
    EXPECT_EQ(failure(sidx(0, 0, 0, 0, {{1, 1}})).what(), std::string("sidx timescale is zero"));
    EXPECT_EQ(failure(sidx(0, 1, 0, 0, {})).what(), std::string("sidx has zero references"));

    const auto zero = failure(box("free", std::string(32, '\0')) + big(0, 4) + "moov");
    EXPECT_EQ(zero.kind(), Kind::malformed);
    EXPECT_STREQ(zero.what(), "box with size 0 at offset 40");

    // A 200-byte index at offset 1000 with 1100 bytes given.
    std::string head = box("free", std::string(992, '\0'));
    std::string index = sidx(0, 1, 0, 0, std::vector<Reference>(10, {1, 1}));
    index += std::string(200 - index.size(), '\0');
    index.replace(0, 4, big(200, 4));
    const auto more = failure((head + index).substr(0, 1100));
    EXPECT_EQ(more.kind(), Kind::needMoreData);
    EXPECT_EQ(more.byteCount(), 1200);

    // Sizes that would run past any file are malformed, not a crash.
    std::string huge = big(1, 4) + "free" + big(0xFFFF'FFFF'FFFF'FFF0ULL, 8) + std::string(8, '\0');
    EXPECT_EQ(failure(huge).kind(), Kind::malformed);
    EXPECT_EQ(failure(sidx(1, 1, 0, 0x7FFF'FFFF'FFFF'FFF0ULL, {{1, 1}})).kind(), Kind::malformed);
}

}  // namespace
}  // namespace quillmoor
