#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MediaTestSupport.h"
#include "media/ProviderPullSource.h"

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;

// Reads a local file and counts every close call (not only the first).
class CountingReader : public ProviderFileReader {
  public:
    CountingReader(std::string path, std::shared_ptr<std::atomic<int>> closes)
        : path_(std::move(path)), closes_(std::move(closes)) {}
    std::vector<uint8_t> read(int64_t offset, int64_t length) override {
        return LocalFolderProvider(true).readData(path_, offset, length);
    }
    void close() noexcept override { ++*closes_; }
    int64_t preferredReadSize() const override { return 16 * 1024; }

  private:
    std::string path_;
    std::shared_ptr<std::atomic<int>> closes_;
};

// Plays the file through an appsrc fed by a pull source; returns the bus's closing message text
// ("eos" or the error text).
std::string playThroughPullSource(const std::filesystem::path& file, int64_t recordedSize,
                                  const std::shared_ptr<std::atomic<int>>& closes) {
    GStreamerInitializer::shared().initialize();
    GstElement* pipeline =
        gst_parse_launch("appsrc name=src format=bytes ! decodebin ! fakesink sync=false", nullptr);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    std::string outcome;
    {
        ProviderPullSource source(std::make_unique<CountingReader>(file.string(), closes), recordedSize,
                                  appsrc, AppLogger("ProviderPullSourceTests"));
        source.attach();
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            outcome = error->message;
            g_error_free(error);
        } else if (message) {
            outcome = "eos";
        }
        if (message) gst_message_unref(message);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        source.detach();
    }  // destroying the source unbinds it again: no effect
    gst_object_unref(appsrc);
    gst_object_unref(pipeline);
    return outcome;
}

TEST(ProviderPullSourceTest, FeedsARandomAccessSourceAndClosesTheReaderOnce) {
    const auto file = MediaFixtures::shared().mkv();
    auto closes = std::make_shared<std::atomic<int>>(0);
    EXPECT_EQ(playThroughPullSource(file, static_cast<int64_t>(std::filesystem::file_size(file)), closes),
              "eos");
    EXPECT_TRUE(waitUntil([&] { return *closes >= 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(closes->load(), 1);
}

TEST(ProviderPullSourceTest, ASourceShorterThanRecordedFailsThePull) {
    const auto file = MediaFixtures::shared().mkv();
    auto closes = std::make_shared<std::atomic<int>>(0);
    const auto outcome =
        playThroughPullSource(file, static_cast<int64_t>(std::filesystem::file_size(file)) + 100'000, closes);
    EXPECT_NE(outcome, "eos");
    EXPECT_TRUE(waitUntil([&] { return *closes >= 1; }));
}

TEST(ProviderPullSourceTest, RefusesAnUnknownSize) {
    GStreamerInitializer::shared().initialize();
    GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
    gst_object_ref_sink(appsrc);
    auto closes = std::make_shared<std::atomic<int>>(0);
    EXPECT_THROW(ProviderPullSource(std::make_unique<CountingReader>("/none", closes), 0, appsrc,
                                    AppLogger("ProviderPullSourceTests")),
                 ProviderPullSourceError);
    EXPECT_EQ(closes->load(), 1);
    gst_object_unref(appsrc);
}

}  // namespace
}  // namespace quillmoor::testing
