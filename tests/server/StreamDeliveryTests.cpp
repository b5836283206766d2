// The send gate of a relay stream and the pacing of its video.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/StreamDelivery.h"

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

}  // namespace
}  // namespace quillmoor
