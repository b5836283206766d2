#include "media/VideoBitstream.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmoor {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

std::string lengthPrefixed(const std::string& unit) {
    const auto n = static_cast<uint32_t>(unit.size());
    return bytes({static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xff),
                  static_cast<int>((n >> 8) & 0xff), static_cast<int>(n & 0xff)}) +
           unit;
}

const std::string kSPS = bytes({0x67, 0x42, 0x00, 0x1f});
const std::string kPPS = bytes({0x68, 0xce, 0x3c, 0x80});
const std::string kSEI = bytes({0x06, 0x05, 0x01});
const std::string kIDR = bytes({0x65, 0x88, 0x84, 0x00, 0x33});
const std::string kSlice = bytes({0x41, 0x9a, 0x02});

TEST(VideoBitstreamTests, AnnexBBecomesLengthPrefixedWithoutParameterSets) {
    // 4-byte and 3-byte start codes mixed; the extra zero before the last start code stays with
    // the SEI unit in front of it.
    const std::string annexB = bytes({0, 0, 0, 1}) + kSPS + bytes({0, 0, 1}) + kPPS + bytes({0, 0, 1}) +
                               kSEI + bytes({0, 0, 0, 0, 1}) + kIDR;
    EXPECT_EQ(annexBToLengthPrefixed(annexB, pb::VIDEO_CODEC_H264, true),
              lengthPrefixed(kSEI + bytes({0})) + lengthPrefixed(kIDR));
    EXPECT_EQ(annexBToLengthPrefixed(annexB, pb::VIDEO_CODEC_H264, false),
              lengthPrefixed(kSPS) + lengthPrefixed(kPPS) + lengthPrefixed(kSEI + bytes({0})) +
                  lengthPrefixed(kIDR));
    EXPECT_EQ(annexBToLengthPrefixed(kIDR, pb::VIDEO_CODEC_H264, true), "");
}

TEST(VideoBitstreamTests, KeyFramesAreToldFromDeltaFrames) {
    EXPECT_EQ(frameTypeOfLengthPrefixedAccessUnit(lengthPrefixed(kSEI) + lengthPrefixed(kIDR),
                                                  pb::VIDEO_CODEC_H264),
              pb::FRAME_TYPE_KEYFRAME);
    EXPECT_EQ(frameTypeOfLengthPrefixedAccessUnit(lengthPrefixed(kSlice), pb::VIDEO_CODEC_H264),
              pb::FRAME_TYPE_DELTA);
    const std::string cra = bytes({21 << 1, 0x01, 0xaa});
    EXPECT_EQ(frameTypeOfLengthPrefixedAccessUnit(lengthPrefixed(cra), pb::VIDEO_CODEC_HEVC),
              pb::FRAME_TYPE_KEYFRAME);
    EXPECT_EQ(frameTypeOfLengthPrefixedAccessUnit(lengthPrefixed(kIDR), pb::VIDEO_CODEC_UNSPECIFIED),
              pb::FRAME_TYPE_DELTA);
    // A length that runs past the end stops the walk without reading beyond the buffer.
    EXPECT_EQ(frameTypeOfLengthPrefixedAccessUnit(bytes({0, 0, 0, 50, 0x65}), pb::VIDEO_CODEC_H264),
              pb::FRAME_TYPE_DELTA);
}

TEST(VideoBitstreamTests, ParameterSetsAreFoundInEitherForm) {
    const auto h264 = extractParameterSets(
        bytes({0, 0, 0, 1}) + kSPS + bytes({0, 0, 0, 1}) + kPPS + bytes({0, 0, 0, 1}) + kIDR,
        pb::VIDEO_CODEC_H264);
    EXPECT_EQ(h264.sps, kSPS);
    EXPECT_EQ(h264.pps, kPPS);
    EXPECT_FALSE(h264.vps);
    EXPECT_TRUE(hasCompleteParameterSets(pb::VIDEO_CODEC_H264, h264));

    const std::string vps = bytes({32 << 1, 0x01, 0x0c});
    const std::string sps = bytes({33 << 1, 0x01, 0x01});
    const std::string pps = bytes({34 << 1, 0x01, 0xc1});
    const auto prefixed = extractParameterSets(
        lengthPrefixed(vps) + lengthPrefixed(sps) + lengthPrefixed(pps), pb::VIDEO_CODEC_HEVC);
    EXPECT_EQ(prefixed.vps, vps);
    EXPECT_EQ(prefixed.pps, pps);
    // Without a VPS an HEVC set stays incomplete but keeps what it found.
    const auto partial =
        extractParameterSets(bytes({0, 0, 1}) + sps + bytes({0, 0, 1}) + pps, pb::VIDEO_CODEC_HEVC);
    EXPECT_EQ(partial.sps, sps);
    EXPECT_FALSE(hasCompleteParameterSets(pb::VIDEO_CODEC_HEVC, partial));
}

TEST(VideoBitstreamTests, RandomAccessPointsByCodec) {
    const std::string h264 = bytes({0xff, 0, 0, 1}) + kSlice + bytes({0, 0, 1}) + kIDR;
    EXPECT_TRUE(containsRandomAccessPoint(h264, 0, h264.size(), "H264"));
    EXPECT_FALSE(containsRandomAccessPoint(h264, 0, 8, "h264"));
    const std::string craOnly = bytes({0, 0, 1, 21 << 1, 1, 0, 0});
    EXPECT_FALSE(containsRandomAccessPoint(craOnly, 0, craOnly.size(), "hevc"));
    const std::string idr = bytes({0, 0, 1, 19 << 1, 1, 0, 0});
    EXPECT_TRUE(containsRandomAccessPoint(idr, 0, idr.size(), "h265"));
    const std::string sequenceHeader = bytes({0, 0, 1, 0xb3, 0x10, 0x20, 0x30});
    EXPECT_TRUE(containsRandomAccessPoint(sequenceHeader, 0, sequenceHeader.size(), "mpeg2"));
    const std::string intraPicture = bytes({0, 0, 1, 0x00, 0x00, 0x08, 0x00});
    EXPECT_TRUE(containsRandomAccessPoint(intraPicture, 0, intraPicture.size(), "mpeg1"));
    const std::string predicted = bytes({0, 0, 1, 0x00, 0x00, 0x10, 0x00});
    EXPECT_FALSE(containsRandomAccessPoint(predicted, 0, predicted.size(), "mpeg2"));
    EXPECT_FALSE(containsRandomAccessPoint(h264, 0, h264.size(), "vp9"));
}

}  // namespace
}  // namespace quillmoor
