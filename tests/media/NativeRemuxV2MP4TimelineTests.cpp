// Re-timing CMAF fragments made of boxes built by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/NativeRemuxV2MP4Timeline.h"

namespace quillmoor {
namespace {

namespace timeline = NativeRemuxV2MP4Timeline;
using Kind = NativeRemuxV2TimelineError::Kind;

std::string u32(uint64_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}
std::string u64(uint64_t value) {
    return u32(value >> 32) + u32(value & 0xFFFFFFFF);
}
std::string box(const std::string& type, const std::string& payload) {
    return u32(8 + payload.size()) + type + payload;
}
std::string full(int version, uint32_t flags) {
    return std::string(1, static_cast<char>(version)) + u32(flags).substr(1);
}

std::string initSegment(uint32_t timescale, int version = 1) {
    const std::string mdhd = version == 1 ? full(1, 0) + u64(0) + u64(0) + u32(timescale) + u64(0)
                                          : full(0, 0) + u32(0) + u32(0) + u32(timescale) + u32(0);
    return box("ftyp", "iso6") +
           box("moov", box("trak", box("mdia", box("mdhd", mdhd) + box("hdlr", std::string(20, '\0')))));
}

// A fragment with per-sample durations (or a default duration in tfhd when `perSample` is false).
std::string fragment(uint64_t tfdt, int tfdtVersion, const std::vector<uint32_t>& durations,
                     bool perSample = true, std::optional<uint32_t> defaultDuration = std::nullopt) {
    const std::string tfhd = defaultDuration ? box("tfhd", full(0, 0x000008) + u32(1) + u32(*defaultDuration))
                                             : box("tfhd", full(0, 0) + u32(1));
    const std::string tfdtBox =
        box("tfdt", full(tfdtVersion, 0) + (tfdtVersion == 1 ? u64(tfdt) : u32(tfdt)));
    std::string entries;
    for (uint32_t duration : durations) entries += perSample ? u32(duration) + u32(100) : u32(100);
    const std::string trun =
        box("trun", full(0, perSample ? 0x000300 : 0x000200) + u32(durations.size()) + entries);
    return box("moof", box("mfhd", full(0, 0) + u32(1)) + box("traf", tfhd + tfdtBox + trun)) + u32(0) +
           "mdat" + "sample-bytes";
}

// The walk of a re-timed fragment: its tfdt and the durations it now holds.
timeline::WalkState reread(const std::string& bytes) {
    return timeline::collectPatches(bytes, 0, 0);
}

TEST(MP4TimelineTest, DecodeTimesAndSequenceNumbersMoveOntoThePlaylist) {
    const std::string init = initSegment(90'000);
    EXPECT_EQ(timeline::mediaTimescale(init), 90'000u);
    EXPECT_EQ(timeline::mediaTimescale(initSegment(48'000, 0)), 48'000u);

    for (const auto& [old, expected] : {std::pair<uint64_t, uint64_t>{0, 900'000}, {1'500, 901'500}}) {
        const std::string retimed = timeline::retime(fragment(old, 0, {3000}), init, 7, 0, 10.0, false);
        const timeline::WalkState state = reread(retimed);
        EXPECT_EQ(state.fragmentTFDT, expected);
        EXPECT_EQ(retimed.size(), fragment(old, 0, {3000}).size());
        EXPECT_EQ(retimed.substr(retimed.size() - 12), "sample-bytes");  // media data untouched
        EXPECT_EQ(retimed.substr(20, 4), u32(7));                        // mfhd sequence number
    }

    // A 32-bit decode time that cannot hold the start fails; a 64-bit one takes it.
    try {
        timeline::retime(fragment(0, 0, {3000}), init, 1, 0, 47'722.0, false);
        FAIL() << "overflow not detected";
    } catch (const NativeRemuxV2TimelineError& error) {
        EXPECT_EQ(error.kind(), Kind::tfdtVersion0Overflow);
    }
    EXPECT_EQ(reread(timeline::retime(fragment(0, 1, {3000}), init, 1, 0, 47'722.0, false)).fragmentTFDT,
              4'294'980'000u);

    // Sequence numbers are clamped to 32 bits.
    EXPECT_EQ(timeline::retime(fragment(0, 1, {1}), init, 5'000'000'000, 0, 0, false).substr(20, 4),
              u32(0xFFFFFFFF));
    EXPECT_EQ(timeline::retime(fragment(0, 1, {1}), init, -3, 0, 0, false).substr(20, 4), u32(0));
}

TEST(MP4TimelineTest, LastSampleStretchesToTheSegmentEndWithinTheTolerance) {
    const std::string init = initSegment(90'000);
    struct Case {
        std::vector<uint32_t> durations;
        double duration;
        bool keepsEnd;
        uint32_t expectedLast;
    };
    const Case cases[] = {
        {{180'000, 179'000}, 4, false, 180'000},  // 1,000 ticks short: stretched
        {{180'000, 170'000}, 4, false, 170'000},  // 10,000 short, beyond 9,000: kept
        {{180'000, 179'000}, 4, true, 179'000},   // the caller keeps the end
        {{180'000, 179'000}, 0, false, 179'000},  // no duration given
    };
    for (const Case& c : cases) {
        const std::string retimed =
            timeline::retime(fragment(0, 1, c.durations), init, 1, c.duration, 10, c.keepsEnd);
        EXPECT_EQ(reread(retimed).lastDuration, c.expectedLast) << c.durations[1];
    }
    // Default durations count but leave nothing to stretch; without a default they count 0.
    const timeline::WalkState defaults =
        timeline::collectPatches(fragment(0, 1, {0, 0, 0}, false, 3000), 0, 1);
    EXPECT_EQ(defaults.durationSum, 9000u);
    EXPECT_FALSE(defaults.lastDurationPosition);
    EXPECT_EQ(timeline::collectPatches(fragment(0, 1, {0, 0}, false), 0, 1).durationSum, 0u);
}

TEST(MP4TimelineTest, MissingBoxesAndDamagedSizes) {
    try {
        timeline::retime(fragment(0, 1, {1}), box("moov", ""), 1, 0, 0, false);
        FAIL();
    } catch (const NativeRemuxV2TimelineError& error) {
        EXPECT_STREQ(error.what(), "CMAF init segment has no media timescale.");
    }
    try {
        timeline::retime(box("moof", box("mfhd", full(0, 0) + u32(1))), initSegment(90'000), 1, 0, 0, false);
        FAIL();
    } catch (const NativeRemuxV2TimelineError& error) {
        EXPECT_STREQ(error.what(), "CMAF fragment has no tfdt box.");
    }
    // A box claiming more bytes than remain ends the walk of its level quietly.
    const std::string truncated = fragment(0, 1, {1}) + u32(1000) + "free";
    EXPECT_NO_THROW(timeline::retime(truncated, initSegment(90'000), 1, 0, 0, false));
    EXPECT_FALSE(timeline::readBox(u32(1000) + "free", 0, 8));
    EXPECT_EQ(timeline::readBox(u32(0) + "mdat" + "abcd", 0, 12), (timeline::Box{0, 12, 8, "mdat"}));
    EXPECT_EQ(timeline::readBox(u32(1) + "mdat" + u64(20) + "abcd", 0, 20),
              (timeline::Box{0, 20, 16, "mdat"}));
}

}  // namespace
}  // namespace quillmoor
