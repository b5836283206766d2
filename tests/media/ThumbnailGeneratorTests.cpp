#include <gtest/gtest.h>

#include <chrono>

#include "MediaTestSupport.h"
#include "media/GStreamerThumbnailGenerator.h"
#include "media/ProviderPullSource.h"

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;

// Width and height from a JPEG's start-of-frame segment.
std::optional<std::pair<int, int>> jpegSize(const std::string& jpeg) {
    if (jpeg.size() < 4 || static_cast<uint8_t>(jpeg[0]) != 0xFF || static_cast<uint8_t>(jpeg[1]) != 0xD8) {
        return std::nullopt;
    }
    size_t offset = 2;
    while (offset + 9 < jpeg.size()) {
        if (static_cast<uint8_t>(jpeg[offset]) != 0xFF) return std::nullopt;
        const uint8_t marker = static_cast<uint8_t>(jpeg[offset + 1]);
        const size_t length =
            (static_cast<uint8_t>(jpeg[offset + 2]) << 8) | static_cast<uint8_t>(jpeg[offset + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            const int height =
                (static_cast<uint8_t>(jpeg[offset + 5]) << 8) | static_cast<uint8_t>(jpeg[offset + 6]);
            const int width =
                (static_cast<uint8_t>(jpeg[offset + 7]) << 8) | static_cast<uint8_t>(jpeg[offset + 8]);
            return std::make_pair(width, height);
        }
        offset += 2 + length;
    }
    return std::nullopt;
}

std::vector<ThumbnailBatchStream::Element> drain(ThumbnailBatchStream& stream) {
    std::vector<ThumbnailBatchStream::Element> elements;
    while (auto element = stream.next()) elements.push_back(std::move(*element));
    return elements;
}

std::vector<double> offsetsOf(const std::vector<ThumbnailBatchStream::Element>& elements) {
    std::vector<double> offsets;
    for (const auto& element : elements) offsets.push_back(element.first);
    return offsets;
}

class ThumbnailGeneratorTests : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }
    MediaFixtures& media = MediaFixtures::shared();
    GStreamerThumbnailGenerator generator;
    test::TemporaryFolder scratch;
};

TEST_F(ThumbnailGeneratorTests, SingleLocalThumbnailWithinTheMaximumSize) {
    for (double offset : {0.0, 2.5}) {
        const std::string jpeg =
            generator.generateThumbnail(media.longVideo().string(), offset, 300, 200, 75);
        const auto size = jpegSize(jpeg);
        ASSERT_TRUE(size) << offset;
        // 16:9 within 300 by 200.
        EXPECT_EQ(size->first, 300);
        EXPECT_NEAR(size->second, 169, 1);
    }
}

TEST_F(ThumbnailGeneratorTests, FileNamesThatLaunchTextCouldNotCarry) {
    // Quotes, backslashes and bytes that are not UTF-8: the path never goes through the parser.
    const auto odd = scratch.path() / "a \"quoted\" \\ name \xff\xfe.mkv";
    std::filesystem::copy_file(media.mkv(), odd);
    EXPECT_EQ(GStreamerThumbnailGenerator::localPipelineDescription(1, 2, 3),
              "filesrc name=file_src ! parsebin ! decodebin name=decode ! videoconvert ! videoscale ! "
              "video/x-raw,width=[1,1],height=[1,2],pixel-aspect-ratio=1/1 ! jpegenc quality=3 ! "
              "appsink name=sink max-buffers=1 drop=true");
    EXPECT_TRUE(jpegSize(generator.generateThumbnail(odd.string(), 0, 64, 64, 50)));
    EXPECT_EQ(drain(*generator.generateBatchThumbnails(odd.string(), {0.0}, 64, 64, 50, 1)).size(), 1u);
}

TEST_F(ThumbnailGeneratorTests, FailuresOfSingleThumbnails) {
    const auto message = [&](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { generator.generateThumbnail("/missing.mkv", 0, 10, 10, 50); }),
              "Media file not found: /missing.mkv");
    const auto corrupt = scratch.path() / "corrupt.mkv";
    writeFile(corrupt, std::string(50000, '\x13'));
    EXPECT_EQ(message([&] {
                  generator.generateThumbnail(corrupt.string(), 0, 10, 10, 50);
              }).rfind("Failed to create GStreamer pipeline: ", 0),
              0u);
    // An audio-only file never yields a frame.
    EXPECT_NE(message([&] { generator.generateThumbnail(media.flac().string(), 0, 10, 10, 50); }),
              "no error");

    LocalFolderProvider remote(true);
    EXPECT_EQ(message([&] { generator.generateThumbnail(remote, "/x/clip.mxf", 0, 10, 10, 50); }),
              "Unsupported container format for streaming thumbnail: mxf");
    remote.sizeOverride = 0;
    EXPECT_EQ(message([&] { generator.generateThumbnail(remote, media.mkv().string(), 0, 10, 10, 50); }),
              "Provider-fed playback requires a known source size");
    EXPECT_EQ(remote.readersOpened, 0);
}

TEST_F(ThumbnailGeneratorTests, ProviderBackedSingleThumbnail) {
    LocalFolderProvider remote(true);
    const std::string jpeg =
        generator.generateThumbnail(remote, media.longVideo().string(), 1.0, 160, 160, 80);
    const auto size = jpegSize(jpeg);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 160);
    EXPECT_EQ(remote.readersOpened, 1);
}

TEST_F(ThumbnailGeneratorTests, LocalBatchInAscendingOrder) {
    auto stream =
        generator.generateBatchThumbnails(media.longVideo().string(), {3.0, 1.0, 2.0, 1.0}, 120, 120, 60, 10);
    const auto elements = drain(*stream);
    EXPECT_EQ(offsetsOf(elements), (std::vector<double>{1.0, 1.0, 2.0, 3.0}));
    for (const auto& element : elements) EXPECT_TRUE(jpegSize(element.second));
    // Frames at different offsets differ.
    EXPECT_NE(elements[0].second, elements[3].second);

    EXPECT_FALSE(generator.generateBatchThumbnails(media.longVideo().string(), {}, 10, 10, 50, 1)->next());
    EXPECT_THROW(generator.generateBatchThumbnails("/missing.mkv", {}, 10, 10, 50, 1),
                 GStreamerThumbnailError);
}

TEST_F(ThumbnailGeneratorTests, ConsumerLeavingStopsTheBatch) {
    std::vector<double> offsets;
    for (int i = 0; i < 40; ++i) offsets.push_back(i * 0.1);
    auto stream = generator.generateBatchThumbnails(media.longVideo().string(), offsets, 64, 64, 50, 10);
    ASSERT_TRUE(stream->next());
    const auto started = std::chrono::steady_clock::now();
    stream.reset();  // waits for the producer to release its pipeline
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(ThumbnailGeneratorTests, CorruptFileFailsBatchSetUp) {
    const auto corrupt = scratch.path() / "corrupt.mkv";
    writeFile(corrupt, std::string(50000, '\x13'));
    EXPECT_THROW(generator.generateBatchThumbnails(corrupt.string(), {1.0}, 10, 10, 50, 1),
                 GStreamerThumbnailError);
}

TEST_F(ThumbnailGeneratorTests, ProviderBackedBatch) {
    LocalFolderProvider remote(true);
    auto stream =
        generator.generateBatchThumbnails(remote, media.longVideo().string(), {2.0, 0.0}, 96, 96, 60, 1);
    const auto elements = drain(*stream);
    EXPECT_EQ(offsetsOf(elements), (std::vector<double>{0.0, 2.0}));
    EXPECT_EQ(remote.readersOpened, 1);
    // The pull source was detached before the stream finished; it closes its reader in the background.
    EXPECT_TRUE(waitUntil([&] { return remote.readersClosed() == 1; }));
    // A local provider takes the local batch.
    LocalFolderProvider local(false);
    EXPECT_EQ(
        drain(*generator.generateBatchThumbnails(local, media.longVideo().string(), {1.0}, 96, 96, 60, 1))
            .size(),
        1u);
    EXPECT_EQ(local.readersOpened, 0);
}

}  // namespace
}  // namespace quillmoor::testing
