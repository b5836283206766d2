// Packed Dolby audio segments from AC-3 and E-AC-3 syncframes made by the test.
#include <gtest/gtest.h>

#include <string>

#include "media/NativeRemuxV2PackedDolby.h"

namespace quillmoor {
namespace {

namespace packed = NativeRemuxV2PackedDolby;
using Error = NativeRemuxV2PackedDolbyError;

// An AC-3 syncframe of the given rate code and size code (bsid 8), padded to its length.
std::string ac3Frame(int fscod, int frmsizecod, std::size_t length) {
    std::string frame = {
        '\x0B', '\x77', '\0', '\0', static_cast<char>(fscod << 6 | frmsizecod), static_cast<char>(8 << 3)};
    frame.resize(length, '\x55');
    return frame;
}

// An E-AC-3 syncframe (bsid 16) of `words` 16-bit words.
std::string eac3Frame(int streamType, int fscod, int next, std::size_t words) {
    const std::size_t frmsiz = words - 1;
    std::string frame = {'\x0B',
                         '\x77',
                         static_cast<char>(streamType << 6 | static_cast<int>(frmsiz >> 8)),
                         static_cast<char>(frmsiz & 0xFF),
                         static_cast<char>(fscod << 6 | next << 4),
                         static_cast<char>(16 << 3)};
    frame.resize(words * 2, '\x33');
    return frame;
}

std::string invalidMessage(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::invalidSyncframe) << error.what();
        return error.message();
    }
    return "no error";
}

TEST(PackedDolbyTest, FrameLengthsRatesAndSampleCounts) {
    struct Case {
        int fscod;
        int frmsizecod;
        std::size_t length;
        int rate;
    };
    for (const Case& c :
         {Case{1, 0, 138, 44100}, Case{1, 1, 140, 44100}, Case{0, 37, 2560, 48000}, Case{2, 0, 192, 32000}}) {
        const std::string frame = ac3Frame(c.fscod, c.frmsizecod, c.length);
        const auto frames = packed::parseSyncframes(frame + frame, false);
        ASSERT_EQ(frames.size(), 2u) << c.frmsizecod;
        EXPECT_EQ(frames[0], (packed::Frame{0, c.length, c.rate, false, true, 1536}));
        EXPECT_EQ(frames[1].begin, c.length);
    }
    EXPECT_EQ(packed::parseEAC3Frame(eac3Frame(0, 0, 3, 100), 0).sampleCount, 1536);
    const packed::Frame low = packed::parseEAC3Frame(eac3Frame(0, 3, 1, 100), 0);
    EXPECT_EQ(low.sampleRate, 22050);
    EXPECT_EQ(low.sampleCount, 1536);
    EXPECT_EQ(packed::parseEAC3Frame(eac3Frame(0, 0, 0, 100), 0).sampleCount, 256);

    // An independent frame (stream type 2 counts as one) and its dependent frame form one unit.
    const std::string unit = eac3Frame(2, 0, 3, 100) + eac3Frame(1, 0, 3, 50);
    const auto units = packed::accessUnits(packed::parseSyncframes(unit, true), unit);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0], (packed::AccessUnit{0, 300, 48000, 1536}));
}

TEST(PackedDolbyTest, MalformedSyncframesNameTheirPlace) {
    const std::string good = ac3Frame(0, 0, 128);
    std::string reservedRate = good;
    reservedRate[4] = '\xE6';
    std::string reservedSize = good;
    reservedSize[4] = static_cast<char>(38);
    std::string reservedBsid = good;
    reservedBsid[5] = static_cast<char>(9 << 3);
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty payload"},
        {good + "\x0B\x77", "truncated header at byte 128"},
        {good + "xxxxxxxx", "sync word missing at byte 128"},
        {reservedRate, "reserved rate/size code at byte 0"},
        {reservedSize, "reserved rate/size code at byte 0"},
        {reservedBsid, "reserved bsid 9 at byte 0"},
        {good.substr(0, 100), "truncated frame at byte 0"},
        {good + eac3Frame(0, 0, 3, 10), "E-AC-3 syncframe in an AC-3 track at byte 128"},
        {eac3Frame(3, 0, 3, 10), "reserved E-AC-3 stream type at byte 0"},
        {eac3Frame(0, 3, 3, 10), "reserved E-AC-3 sample rate at byte 0"},
    };
    for (const auto& [bytes, message] : cases) {
        const bool allowEAC3 = message.starts_with("reserved E-AC-3");
        EXPECT_EQ(invalidMessage([&] { packed::parseSyncframes(bytes, allowEAC3); }), message);
    }
    EXPECT_EQ(invalidMessage([&] {
                  const std::string dependent = eac3Frame(1, 0, 3, 10);
                  packed::accessUnits(packed::parseSyncframes(dependent, true), dependent);
              }),
              "dependent substream without an independent frame at byte 0");
}

TEST(PackedDolbyTest, SegmentOwnsItsWindowAndIsTagged) {
    // 48 kHz AC-3: 1536 samples = 32 ms per unit. The window is [64 ms, 160 ms).
    const std::string frame = ac3Frame(0, 16, 512);
    NativeRemuxV2PackedDolbyAssembler assembler(64'000'000, 160'000'000);
    assembler.append({frame + frame, 0, 2});                     // 0 and 32 ms: before the window
    assembler.append({frame + frame + frame, std::nullopt, 2});  // 64, 96, 128 ms: continues in time
    assembler.append({frame, 160'000'000, std::nullopt});        // from the window's end: not owned
    EXPECT_EQ(assembler.expectedNextPTS, 192'000'000u);
    EXPECT_EQ(assembler.deliveredStartPTS, 0u);
    const NativeRemuxV2PackedDolbySegment segment = assembler.finish(NativeRemuxV2PackedDolbyCodec::ac3);
    EXPECT_EQ(segment.accessUnitCount, 3);
    EXPECT_EQ(segment.sampleCount, 3 * 1536);
    EXPECT_EQ(segment.payloadByteCount, 3 * 512u);
    EXPECT_EQ(segment.firstPTSNanoseconds, 64'000'000u);
    EXPECT_EQ(segment.lastPTSNanoseconds, 128'000'000u);
    EXPECT_EQ(segment.channelCount, 2);
    ASSERT_EQ(segment.data.size(), 73u + 3 * 512);
    EXPECT_EQ(segment.data.substr(0, 3), "ID3");
    EXPECT_EQ(packed::transportStreamTimestamp(segment.data), 5760u);  // 64 ms in 90 kHz ticks
    EXPECT_EQ(packed::payloadAfterID3Tag(segment.data), frame + frame + frame);

    // E-AC-3 bytes in a track planned as AC-3 give an E-AC-3 segment.
    NativeRemuxV2PackedDolbyAssembler eac3(0, 1'000'000'000);
    eac3.append({eac3Frame(0, 0, 3, 100), 0, std::nullopt});
    EXPECT_EQ(eac3.finish(NativeRemuxV2PackedDolbyCodec::ac3).codec, NativeRemuxV2PackedDolbyCodec::eac3);
}

TEST(PackedDolbyTest, TimingFailures) {
    const std::string frame = ac3Frame(0, 16, 512);
    {
        NativeRemuxV2PackedDolbyAssembler assembler(0, 1'000'000'000);
        assembler.append({frame, 0, std::nullopt});
        assembler.append({frame, 32'900'000, std::nullopt});  // 0.9 ms late: accepted
        try {
            assembler.append({frame, 64'000'000 + 1'500'000, std::nullopt});
            FAIL() << "a unit 1.5 ms late was accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error, Error::timestampDiscontinuity(64'000'000, 65'500'000));
        }
    }
    NativeRemuxV2PackedDolbyAssembler untimed(0, 1'000'000'000);
    EXPECT_THROW(untimed.append({frame, std::nullopt, std::nullopt}), Error);
    NativeRemuxV2PackedDolbyAssembler outside(0, 10);
    outside.append({frame, 100, std::nullopt});
    try {
        (void)outside.finish(NativeRemuxV2PackedDolbyCodec::ac3);
        FAIL() << "an empty segment was packed";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::emptySegment);
    }
    NativeRemuxV2PackedDolbyAssembler late(0, UINT64_MAX);
    EXPECT_EQ(invalidMessage([&] {
                  late.append({frame, UINT64_MAX - 5, std::nullopt});
              }),
              "access-unit timestamp overflows UInt64");
    EXPECT_THROW(packed::nanosecondRange(2, 1), Error);
    EXPECT_EQ(packed::nanosecondRange(1.5, 2), (std::pair<uint64_t, uint64_t>{1'500'000'000, 2'000'000'000}));
}

TEST(PackedDolbyTest, TimestampTagRoundTripsAndRejectsDamage) {
    EXPECT_EQ(packed::transportStreamTicks(10'000'000'000), 900'000u);
    EXPECT_EQ(packed::transportStreamTicks(1), 0u);
    const uint64_t wrapNanoseconds = (uint64_t{1} << 33) / 90'000 * 1'000'000'000 + 1'000'000'000;
    EXPECT_LT(packed::transportStreamTicks(wrapNanoseconds), uint64_t{1} << 33);
    const std::string tag = packed::transportStreamTimestampTag(10'000'000'000);
    ASSERT_EQ(tag.size(), 73u);
    EXPECT_EQ(packed::transportStreamTimestamp(tag + "payload"), 900'000u);

    // Seven timestamp bytes in a frame whose sizes say so.
    std::string shortStamp = tag.substr(0, 72);
    shortStamp.replace(6, 4, packed::syncSafeBytes(62));
    shortStamp.replace(14, 4, packed::syncSafeBytes(52));
    EXPECT_EQ(invalidMessage([&] { packed::transportStreamTimestamp(shortStamp + "x"); }),
              "incorrect PRIV timestamp length");
    // A second frame after the PRIV frame.
    std::string twoFrames = tag + "TXXX" + packed::syncSafeBytes(1) + std::string(3, '\0');
    twoFrames.replace(6, 4, packed::syncSafeBytes(63 + 11));
    EXPECT_EQ(invalidMessage([&] { packed::transportStreamTimestamp(twoFrames); }), "inconsistent ID3 sizes");
    std::string wrongOwner = tag;
    wrongOwner[20] = 'x';
    EXPECT_EQ(invalidMessage([&] { packed::transportStreamTimestamp(wrongOwner); }), "incorrect PRIV owner");
    EXPECT_EQ(invalidMessage([&] { packed::payloadAfterID3Tag("ID3"); }), "truncated ID3 tag");
    EXPECT_EQ(invalidMessage([&] { packed::syncSafeInteger(std::string("\x80\0\0\0", 4)); }),
              "invalid sync-safe integer");
}

}  // namespace
}  // namespace quillmoor
