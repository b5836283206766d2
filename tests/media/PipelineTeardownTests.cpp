#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/DecodeMetadata.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerPipelineTeardown.h"

namespace quillmoor {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Holds a streaming thread inside an element's handoff until released, so the pipeline cannot
// reach NULL in the meantime.
struct StreamingThreadBlocker {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    static void handoff(GstElement*, GstBuffer*, gpointer data) {
        auto* self = static_cast<StreamingThreadBlocker*>(data);
        std::unique_lock guard(self->lock);
        self->entered = true;
        self->changed.notify_all();
        self->changed.wait(guard, [&] { return self->released; });
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
};

class PipelineTeardownTests : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }

    static GstElement* launch(const char* description) {
        GstElement* pipeline = gst_parse_launch(description, nullptr);
        EXPECT_TRUE(pipeline);
        return pipeline;
    }
    static void watchFinalization(GstElement* pipeline, std::atomic<bool>* finalized) {
        g_object_weak_ref(
            G_OBJECT(pipeline),
            [](gpointer data, GObject*) { static_cast<std::atomic<bool>*>(data)->store(true); }, finalized);
    }
};

TEST_F(PipelineTeardownTests, PlayingPipelineAndItsCompanionsAreReleasedBeforeReturning) {
    GstElement* pipeline = launch("videotestsrc is-live=true ! fakesink name=sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    std::atomic<bool> pipelineGone = false;
    watchFinalization(pipeline, &pipelineGone);
    // A second reference on the sink proves the teardown releases exactly the one it was given.
    gst_object_ref(sink);

    teardownOwnedPipelineReferencesWithTimeout({pipeline, {{"sink", sink}}, "test", AppLogger("test")}, 5.0,
                                               5.0);

    EXPECT_TRUE(pipelineGone);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(sink), 1);
    gst_object_unref(sink);
}

TEST_F(PipelineTeardownTests, StuckPipelineIsQuarantinedUntilItReachesNull) {
    StreamingThreadBlocker blocker;
    GstElement* pipeline = launch("videotestsrc ! identity name=gate signal-handoffs=true ! fakesink");
    GstElement* gate = gst_bin_get_by_name(GST_BIN(pipeline), "gate");
    g_signal_connect(gate, "handoff", G_CALLBACK(StreamingThreadBlocker::handoff), &blocker);
    gst_object_unref(gate);
    std::atomic<bool> pipelineGone = false;
    watchFinalization(pipeline, &pipelineGone);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    {
        std::unique_lock guard(blocker.lock);
        ASSERT_TRUE(
            blocker.changed.wait_for(guard, std::chrono::seconds(30), [&] { return blocker.entered; }));
    }

    const auto started = Clock::now();
    teardownOwnedPipelineReferencesWithTimeout({pipeline, {}, "stuck", AppLogger("test")}, 0.3, 0.2);
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_FALSE(pipelineGone);

    blocker.release();
    EXPECT_TRUE(waitFor([&] { return pipelineGone.load(); }));
}

TEST_F(PipelineTeardownTests, AbsentPipelineNeedsNoTeardown) {
    const auto started = Clock::now();
    teardownPipelineWithTimeout(nullptr, 5.0);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
}

TEST(DecodeMetadataTests, DefaultsDescribeStereoAACInMatroskaAndProfileNamesAreExact) {
    const DetectedMediaFormat format;
    EXPECT_EQ(format.container, "matroska");
    EXPECT_EQ(format.videoCodec, "h264");
    EXPECT_EQ(format.audioCodec, "aac");
    EXPECT_EQ(format.videoWidth, 1920);
    EXPECT_EQ(format.videoHeight, 1080);
    EXPECT_EQ(format.videoFrameRate, 30.0);
    EXPECT_EQ(format.audioSampleRate, 48000);
    EXPECT_TRUE(format.hasAudio);
    EXPECT_FALSE(format.isHDRVideo || format.isInterlaced || format.needsPARCorrection);

    EXPECT_EQ(mediaCompatibilityProfile("legacyAviMpeg4LayerAudio"),
              MediaCompatibilityProfile::legacyAviMpeg4LayerAudio);
    EXPECT_EQ(mediaCompatibilityProfile(rawValue(MediaCompatibilityProfile::standard)),
              MediaCompatibilityProfile::standard);
    EXPECT_FALSE(mediaCompatibilityProfile("Standard"));
}

}  // namespace
}  // namespace quillmoor
