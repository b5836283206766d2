// The send gate of a relay stream, the pacing of its video, and the batches of an audio-only stream.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "media/EncodeOutputStream.h"
#include "media/GStreamerAudioSession.h"
#include "networking/PendingStreamSend.h"
#include "server/StreamDelivery.h"
#include "support/LogCapture.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

TEST(StreamDataSendGateTest, OneMessageInFlightAndFailuresStayWithTheirSender) {
    std::mutex mutex;
    std::vector<std::string> sent;
    std::atomic<int> inFlight = 0;
    std::atomic<int> mostInFlight = 0;
    std::promise<void> firstMayFinish;
    std::shared_future<void> release = firstMayFinish.get_future().share();
    std::atomic<bool> firstEntered = false;
    StreamDataSendGate gate([&](std::string bytes) {
        const int now = ++inFlight;
        mostInFlight = std::max(mostInFlight.load(), now);
        if (bytes == "first") {
            firstEntered = true;
            release.wait();
        }
        {
            std::lock_guard guard(mutex);
            sent.push_back(bytes);
        }
        --inFlight;
        if (bytes == "broken") throw std::runtime_error("send failed");
    });
    auto first = std::async(std::launch::async, [&] { gate.send("first"); });
    while (!firstEntered) std::this_thread::yield();
    // Both wait behind the first; the broken one fails alone.
    auto broken = std::async(std::launch::async, [&] { gate.send("broken"); });
    auto third = std::async(std::launch::async, [&] { gate.send("third"); });
    firstMayFinish.set_value();
    first.get();
    EXPECT_THROW(broken.get(), std::runtime_error);
    EXPECT_NO_THROW(third.get());
    // One sender's messages keep their order.
    gate.send("fourth");
    gate.send("fifth");
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent.front(), "first");
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"fourth", "fifth"}));
    EXPECT_EQ(mostInFlight.load(), 1);
}

std::vector<pb::VideoFrameData> frames(std::initializer_list<double> timestamps) {
    std::vector<pb::VideoFrameData> result;
    for (double pts : timestamps) {
        pb::VideoFrameData frame;
        frame.set_presentation_timestamp(pts);
        result.push_back(frame);
    }
    return result;
}

TEST(ConservativeRelayVideoPacerTest, SleepsOnlyBeyondTheLeadAndAtMostTheSleepLimit) {
    using Clock = ConservativeRelayVideoPacer::Clock;
    Clock::time_point now{};
    std::vector<double> sleeps;
    const auto sleep = [&](std::chrono::nanoseconds span) { sleeps.push_back(span.count() / 1e9); };
    ConservativeRelayVideoPacer pacer(
        2.0, 0.25, [&] { return now; }, sleep);

    pacer.pace(frames({10.0, 10.1}));  // anchors, never sleeps
    pacer.pace(frames({11.0, 12.0}));  // 2.0 s ahead: within the lead
    now += std::chrono::milliseconds(500);
    pacer.pace(frames({12.5, 12.6}));  // 2.1 s ahead: sleeps the excess
    pacer.pace(frames({14.0, 15.0}));  // 4.5 s ahead: sleeps the limit
    pacer.pace({});
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_NEAR(sleeps[0], 0.1, 1e-6);
    EXPECT_NEAR(sleeps[1], 0.25, 1e-6);

    ConservativeRelayVideoPacer unpaced(
        0, 0, [&] { return now; }, sleep);
    unpaced.pace(frames({0}));
    unpaced.pace(frames({100}));
    EXPECT_EQ(sleeps.size(), 2u);
}

TEST(VideoFrameBatchingPolicyTest, PolicyByPacingAndProfile) {
    EXPECT_EQ(VideoFrameBatchingPolicy::choose(true, false).description(),
              "batchWallMs=200 batchMaxBytes=5242880 batchMaxMediaMs=none maxVideoLeadSeconds=none");
    EXPECT_EQ(VideoFrameBatchingPolicy::choose(true, true).description(),
              "batchWallMs=100 batchMaxBytes=262144 batchMaxMediaMs=250 maxVideoLeadSeconds=2.0");
    EXPECT_EQ(VideoFrameBatchingPolicy::choose(false, true).description(),
              "batchWallMs=200 batchMaxBytes=262144 batchMaxMediaMs=none maxVideoLeadSeconds=none");
}

// One run of the batched audio sender over a test transport that records every batch and
// completes its sends as the test decides.
class BatchedAudioSenderTest : public ::testing::Test {
  protected:
    using Samples = EncodeOutputStream<pb::AudioSampleData>;

    void SetUp() override { reset(); }
    void TearDown() override { finish(); }

    // Ends the previous run and starts over with a fresh session and sample stream.
    void reset() {
        finish();
        samples = std::make_unique<Samples>();
        session = GStreamerAudioSession::create("S", "/music/song.flac", 0, pb::AUDIO_CODEC_PCM,
                                                AudioSourceMode::localFile(), AudioDeliveryPacing::burst);
        batches.clear();
        sends.clear();
    }

    static pb::AudioSampleData sample(size_t bytes, double pts) {
        pb::AudioSampleData data;
        data.set_audio_data(std::string(bytes, 'a'));
        data.set_presentation_timestamp(pts);
        return data;
    }

    // Runs the sender on its own thread; sends complete at once unless `holdSends` is set.
    void run() {
        sender = std::thread([this] {
            sendBatchedAudioSamples(
                *session, *samples,
                [this](const pb::AudioSampleBatch& batch) {
                    if (failSerialization) throw std::runtime_error("cannot encode");
                    return batch.SerializeAsString();
                },
                [this](std::string bytes) {
                    auto send = std::make_shared<PendingStreamSend>();
                    pb::AudioSampleBatch batch;
                    batch.ParseFromString(bytes);
                    std::lock_guard guard(mutex);
                    batches.push_back(batch);
                    sends.push_back(send);
                    if (!holdSends) send->complete(nullptr);
                    return send;
                },
                AppLogger("BatchedAudioSenderTest"), "sessionID=S clientID=C");
        });
    }
    // Lets the run end (stream finished, open sends completed) and waits for it.
    void finish() {
        if (samples) samples->finish();
        {
            std::lock_guard guard(mutex);
            for (auto& send : sends) send->complete(nullptr);
        }
        if (sender.joinable()) sender.join();
    }
    std::vector<size_t> batchSizes() {
        std::lock_guard guard(mutex);
        std::vector<size_t> sizes;
        for (const auto& batch : batches) sizes.push_back(static_cast<size_t>(batch.samples_size()));
        return sizes;
    }
    size_t issued() {
        std::lock_guard guard(mutex);
        return sends.size();
    }
    // Completes the oldest open send, with an error when given.
    void completeOldest(std::exception_ptr error = nullptr) {
        std::lock_guard guard(mutex);
        for (auto& send : sends) {
            if (send->isComplete()) continue;
            send->complete(error);
            return;
        }
    }

    std::shared_ptr<GStreamerAudioSession> session;
    std::unique_ptr<Samples> samples;
    bool holdSends = false;
    bool failSerialization = false;
    std::thread sender;
    std::mutex mutex;
    std::vector<pb::AudioSampleBatch> batches;
    std::vector<std::shared_ptr<PendingStreamSend>> sends;
};

TEST_F(BatchedAudioSenderTest, BatchesCloseOnCountAndPayloadAndDeliveryOnlyMovesForward) {
    struct Case {
        std::vector<size_t> sampleBytes;
        std::vector<size_t> expectedBatches;
        double deliveredThrough;  // the latest last-sample timestamp of a batch
    };
    // Each stream ends with a small sample stamped behind what was delivered before it.
    for (const Case& test : {
             // 1,024 quick small samples: two full batches.
             Case{std::vector<size_t>(1024, 10), {512, 512, 1}, 20.48},
             // 262,143 bytes keep the batch open; the next byte closes it with both samples.
             Case{{262'143, 1, 7}, {2, 2}, 0.04},
             // A sample of the whole payload limit goes alone.
             Case{{262'144, 5}, {1, 2}, 0.02},
         }) {
        reset();
        double pts = 0;
        for (size_t bytes : test.sampleBytes) samples->yield(sample(bytes, pts += 0.02));
        samples->yield(sample(3, 0.01));
        samples->finish();
        test::LogCapture log;
        run();
        finish();
        const std::string lines = log.finish();
        EXPECT_EQ(batchSizes(), test.expectedBatches);
        // With burst pacing the session counts as played what was delivered; the final batch, whose
        // last sample lies behind, does not move that back.
        EXPECT_NEAR(session->sessionSnapshot().currentPosition, test.deliveredThrough, 1e-9);
        EXPECT_NE(lines.find("stream_event=audio_batch_stream_completed sessionID=S clientID=C batches=" +
                             std::to_string(test.expectedBatches.size()) +
                             " samples=" + std::to_string(test.sampleBytes.size() + 1)),
                  std::string::npos);
    }
}

TEST_F(BatchedAudioSenderTest, AnOldBatchClosesWhenTheNextSampleArrives) {
    samples->yield(sample(10, 0.1));
    run();
    // Past the age limit the next sample closes the batch, itself included.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    samples->yield(sample(10, 0.2));
    samples->yield(sample(10, 0.3));
    samples->finish();
    finish();
    EXPECT_EQ(batchSizes(), (std::vector<size_t>{2, 1}));
}

TEST_F(BatchedAudioSenderTest, AtMostThreeSendsOutstandingAndAFailedSendEndsTheRun) {
    holdSends = true;
    for (int i = 0; i < 6; ++i) samples->yield(sample(262'144, i));
    test::LogCapture log;
    run();
    // The third issued batch makes the sender wait for the oldest before it reads on.
    ASSERT_TRUE(testing::waitUntil([&] { return issued() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(issued(), 3u);
    completeOldest();
    ASSERT_TRUE(testing::waitUntil([&] { return issued() == 4; }));
    completeOldest(std::make_exception_ptr(std::runtime_error("connection reset")));
    if (sender.joinable()) sender.join();
    const std::string lines = log.finish();
    EXPECT_NE(
        lines.find("stream_event=audio_batch_send_failed sessionID=S clientID=C error=connection reset"),
        std::string::npos);
    // Failed during the stream: no statistics, and the rest is left unread.
    EXPECT_EQ(lines.find("audio_batch_stream_completed"), std::string::npos);
    EXPECT_EQ(issued(), 4u);
}

TEST_F(BatchedAudioSenderTest, AStoppedSessionOrAnUnencodableBatchSendsNothing) {
    for (bool stopped : {true, false}) {
        reset();
        if (stopped) session->stop();
        failSerialization = !stopped;
        for (int i = 0; i < 600; ++i) samples->yield(sample(10, i));
        samples->finish();
        test::LogCapture log;
        run();
        finish();
        const std::string lines = log.finish();
        EXPECT_EQ(issued(), 0u);
        EXPECT_NE(lines.find(stopped ? "stream_event=audio_batch_drain_abandoned_after_stop sessionID=S "
                                       "clientID=C pendingSamples=512"
                                     : "stream_event=audio_batch_encode_failed sessionID=S clientID=C "
                                       "error=cannot encode"),
                  std::string::npos);
        EXPECT_EQ(lines.find("audio_batch_stream_completed"), std::string::npos);
    }
}

TEST_F(BatchedAudioSenderTest, AnEmptyStreamReportsZeroes) {
    samples->finish();
    test::LogCapture log;
    run();
    finish();
    EXPECT_NE(log.finish().find("batches=0 samples=0 payloadBytes=0 drainWallSeconds=0.00 effectiveMbps=0.00 "
                                "maxSendSeconds=0.000 avgSendSeconds=0.000"),
              std::string::npos);
}

}  // namespace
}  // namespace quillmoor
