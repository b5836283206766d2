// The cue index of Matroska files made by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "library/LocalFileAccessProvider.h"
#include "media/NativeRemuxV2ByteSources.h"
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

    // The mapped file and a provider source read the same index.
    NativeRemuxV2MappedFile mapped(path.string());
    EXPECT_EQ(NativeRemuxV2EBMLReader(mapped).buildIndex("key-1", fingerprint(), 0, 0).segments,
              index.segments);
    NativeRemuxV2ProviderByteSource remote(std::make_shared<LocalFileAccessProvider>(), path.string(),
                                           source.count());
    EXPECT_EQ(NativeRemuxV2EBMLReader(remote).buildIndex("key-1", fingerprint(), 0, 0).segments,
              index.segments);
    remote.close();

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

std::string invalidSourceMessage(const std::function<void()>& work) {
    try {
        work();
    } catch (const NativeRemuxV2IndexError& error) {
        return error.what();
    }
    return "no error";
}

TEST(NativeRemuxV2IndexTest, ProviderSourceBlocksEvictionAndBudget) {
    test::TemporaryFolder folder;
    const auto small = folder.path() / "small.bin";
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(small, std::ios::binary) << bytes;
    const auto provider = std::make_shared<LocalFileAccessProvider>();

    NativeRemuxV2ProviderByteSource source(provider, small.string(), 300'000);
    EXPECT_EQ(source.byte(262'143), static_cast<uint8_t>(bytes[262'143]));
    EXPECT_EQ(source.fetchedBytes(), 262'144);
    EXPECT_EQ(source.byte(262'144), static_cast<uint8_t>(bytes[262'144]));
    EXPECT_EQ(source.fetchedBytes(), 300'000);  // the last block holds 37,856 bytes
    EXPECT_EQ(source.byte(0), static_cast<uint8_t>(bytes[0]));
    EXPECT_EQ(source.fetchedBytes(), 300'000);  // a hit
    EXPECT_EQ(invalidSourceMessage([&] { source.byte(300'000); }), "EBML read outside the source bounds.");

    // A file shorter than announced: reads past its real end fail, reads before it succeed.
    NativeRemuxV2ProviderByteSource announced(provider, small.string(), 400'000);
    EXPECT_EQ(invalidSourceMessage([&] { announced.byte(350'000); }),
              "Provider returned a short block inside the source bounds.");
    EXPECT_EQ(announced.byte(299'999), static_cast<uint8_t>(bytes[299'999]));

    // 65 blocks: fetching them in turn evicts the first fetched; cycling through them refetches
    // every block until the 64 MiB budget is spent.
    const auto large = folder.path() / "large.bin";
    std::ofstream(large, std::ios::binary) << std::string(65 * 262'144, 'L');
    NativeRemuxV2ProviderByteSource cycling(provider, large.string(), 65 * 262'144);
    for (int64_t block = 0; block < 65; ++block) cycling.byte(block * 262'144);
    EXPECT_FALSE(cycling.isCached(0));
    EXPECT_TRUE(cycling.isCached(1));
    std::string failure;
    int fetches = 65;
    for (int round = 0; round < 4 && failure.empty(); ++round) {
        for (int64_t block = 0; block < 65 && failure.empty(); ++block) {
            if (cycling.isCached(block)) continue;
            failure = invalidSourceMessage([&] { cycling.byte(block * 262'144); });
            if (failure == "no error") {
                failure.clear();
                ++fetches;
            }
        }
    }
    EXPECT_EQ(fetches, 256);
    EXPECT_EQ(
        failure,
        "Cue index scan exceeded its provider read budget (no usable SeekHead/Cues within 67108864 bytes).");

    EXPECT_EQ(invalidSourceMessage([&] {
                  NativeRemuxV2MappedFile empty((folder.path() / "none").string());
              }).rfind("Unable to open Matroska source: ", 0),
              0u);
    std::ofstream(folder.path() / "empty.mkv").close();
    EXPECT_EQ(
        invalidSourceMessage([&] { NativeRemuxV2MappedFile empty((folder.path() / "empty.mkv").string()); }),
        "Unable to stat Matroska source.");
}

TEST(NativeRemuxV2IndexTest, BoundariesCloserThanAQuarterSecondAreMerged) {
    EXPECT_EQ(NativeRemuxV2EBMLReader::trimCueBoundaries({0, 0.1, 5, 5.1, 10}, 12),
              (std::vector<double>{0, 5.1, 10}));
    EXPECT_EQ(NativeRemuxV2EBMLReader::trimCueBoundaries({0, 5, 11.9}, 12), (std::vector<double>{0, 5}));
    EXPECT_EQ(NativeRemuxV2EBMLReader::trimCueBoundaries({3}, 3.1), (std::vector<double>{3}));
}

}  // namespace
}  // namespace quillmoor
