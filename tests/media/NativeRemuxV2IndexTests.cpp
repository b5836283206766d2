// The cue index of Matroska files made by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "media/NativeRemuxV2Index.h"
#include "support/GStreamerTestPipeline.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

// The bytes of a file, held in memory.
class MemorySource final : public NativeRemuxV2ByteSource {
  public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    int64_t count() const override { return static_cast<int64_t>(bytes_.size()); }
    uint8_t byte(int64_t offset) override {
        return static_cast<uint8_t>(bytes_.at(static_cast<std::size_t>(offset)));
    }

  private:
    std::string bytes_;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

pb::SourceFileFingerprint fingerprint() {
    pb::SourceFileFingerprint value;
    value.set_size_bytes(1234);
    value.set_modified_at_unix_ms(99);
    value.set_entity_tag("etag");
    return value;
}

TEST(NativeRemuxV2IndexTest, SegmentsFollowTheVideoKeyFramesOfAMatroskaFile) {
    test::TemporaryFolder folder;
    const auto path = folder.path() / "keys.mkv";
    // 10 s of 10 fps video with a key frame every 2 s.
    ASSERT_TRUE(
        test::runPipeline("videotestsrc num-buffers=100 ! video/x-raw,width=160,height=90,framerate=10/1 ! "
                          "x264enc key-int-max=20 speed-preset=ultrafast ! matroskamux ! filesink location=" +
                          path.string()));
    MemorySource source(readFile(path));
    NativeRemuxV2EBMLReader reader(source);
    const NativeRemuxV2Index index = reader.buildIndex("key-1", fingerprint(), 0, 0);
    EXPECT_EQ(index.formatVersion, 4);
    EXPECT_EQ(index.cacheKey, "key-1");
    EXPECT_EQ(index.sourceSizeBytes, 1234);
    EXPECT_EQ(index.sourceEntityTag, "etag");
    EXPECT_EQ(index.videoTrackNumber, 1u);
    EXPECT_EQ(index.timecodeScaleNanoseconds, 1'000'000u);
    EXPECT_NEAR(index.durationSeconds, 10.0, 0.15);
    ASSERT_GE(index.segments.size(), 2u);
    double expectedStart = index.segments.front().startSeconds;
    EXPECT_NEAR(expectedStart, 0, 0.01);
    for (std::size_t i = 0; i < index.segments.size(); ++i) {
        const NativeRemuxV2Segment& segment = index.segments[i];
        EXPECT_EQ(segment.ordinal, static_cast<int>(i));
        EXPECT_DOUBLE_EQ(segment.startSeconds, expectedStart);  // contiguous
        EXPECT_GE(segment.durationSeconds, 0.25);
        // Every boundary is a key frame: a multiple of 2 s.
        EXPECT_NEAR(std::fmod(segment.startSeconds + 0.01, 2.0), 0.01, 0.02) << segment.startSeconds;
        expectedStart += segment.durationSeconds;
    }
    EXPECT_NEAR(expectedStart, index.durationSeconds, 1e-9);
    EXPECT_EQ(index.segment(-1).ordinal, 0);
    EXPECT_EQ(index.segment(NAN).ordinal, 0);
    EXPECT_EQ(index.segment(1e9).ordinal, index.segments.back().ordinal);
    EXPECT_EQ(index.segment(index.segments[1].startSeconds).ordinal, 1);

    // Only video tracks that exist can be chosen.
    NativeRemuxV2EBMLReader second(source);
    try {
        second.buildIndex("key-1", fingerprint(), 1, 0);
        FAIL() << "a missing video track was chosen";
    } catch (const NativeRemuxV2IndexError& error) {
        EXPECT_STREQ(error.what(), "Selected Matroska video track is unavailable.");
    }
}

TEST(NativeRemuxV2IndexTest, OtherSourcesAndDamagedHeadersAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x00\x00\x00\x18"
                     "ftypisom",
                     12),
         "Invalid EBML integer."},
        {"\x1A\x45\xDF\xA3\x80", "Matroska Segment element is missing."},
        {"\x1A\x45\xDF\xA3\x85"
         "ab",
         "EBML element extends beyond its parent."},
        {"\x1A\x45\xDF", "Truncated EBML integer."},
        {"\x42\x86\x81\x01", "Remux HLS v2 currently supports Matroska/WebM sources only."},
    };
    for (const auto& [bytes, message] : cases) {
        MemorySource source(bytes);
        NativeRemuxV2EBMLReader reader(source);
        try {
            reader.buildIndex("k", fingerprint(), 0, 0);
            ADD_FAILURE() << message;
        } catch (const NativeRemuxV2IndexError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(NativeRemuxV2IndexTest, BoundariesCloserThanAQuarterSecondAreMerged) {
    EXPECT_EQ(NativeRemuxV2EBMLReader::trimCueBoundaries({0, 0.1, 5, 5.1, 10}, 12),
              (std::vector<double>{0, 5.1, 10}));
    EXPECT_EQ(NativeRemuxV2EBMLReader::trimCueBoundaries({0, 5, 11.9}, 12), (std::vector<double>{0, 5}));
    EXPECT_EQ(NativeRemuxV2EBMLReader::trimCueBoundaries({3}, 3.1), (std::vector<double>{3}));
}

}  // namespace
}  // namespace quillmoor
