#include "networking/RequestCorrelator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

MessageEnvelope answer(const std::string& correlationID, bool isEof = false,
                       const std::string& payload = "") {
    MessageEnvelope envelope;
    envelope.setCorrelationID(correlationID);
    envelope.setIsEof(isEof);
    envelope.setPayload(payload);
    return envelope;
}

// Collects what a handler receives, from any thread.
struct Received {
    std::mutex mutex;
    std::vector<MessageEnvelope> envelopes;

    RequestCorrelator::Handler handler() {
        return [this](const MessageEnvelope& envelope) {
            std::lock_guard lock(mutex);
            envelopes.push_back(envelope);
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return envelopes.size();
    }
    bool waitFor(size_t n, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return count() >= n;
    }
};

TEST(RequestCorrelator, OrdinaryRequestGetsOneAnswerAndStrayAnswersAreCounted) {
    RequestCorrelator correlator;
    Received received;
    correlator.registerRequest("r1", received.handler());

    testing::internal::CaptureStderr();
    correlator.handleResponse(answer(""));  // no correlation ID: nothing at all
    const std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet, "");

    correlator.handleResponse(answer("r1", false, "first"));
    testing::internal::CaptureStderr();
    correlator.handleResponse(answer("r1", false, "second"));
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.envelopes[0].payload(), "first");
    EXPECT_NE(
        log.find("Dropped response: no pending handler for correlationID r1 (isEof=false). Possible late "
                 "response after timeout/cancel or server double-response."),
        std::string::npos)
        << log;
    const auto counts = correlator.diagnosticCounts();
    EXPECT_EQ(counts.pendingRequests, 0u);
    EXPECT_EQ(counts.droppedResponseCount, 1u);
    EXPECT_EQ(counts.droppedStreamingChunkCount, 0u);
}

TEST(RequestCorrelator, StreamDeliversChunksInOrderAndDropsLateChunks) {
    RequestCorrelator correlator;
    Received received;
    correlator.registerStreamingRequest("s1", received.handler());
    for (const char* chunk : {"a", "b", "c"}) correlator.handleResponse(answer("s1", false, chunk));
    EXPECT_EQ(correlator.diagnosticCounts().pendingRequests, 1u);
    correlator.handleResponse(answer("s1", true, "end"));
    EXPECT_EQ(correlator.diagnosticCounts().pendingRequests, 0u);

    testing::internal::CaptureStderr();
    correlator.handleResponse(answer("s1", true, "late"));
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(received.count(), 4u);
    std::string order;
    for (const auto& envelope : received.envelopes) order += envelope.payload();
    EXPECT_EQ(order, "abcend");
    EXPECT_NE(
        log.find(
            "Dropped streaming chunk: no pending handler for correlationID s1 (isEof=true). Likely C4 race, "
            "late chunk after cancel, or server double-send."),
        std::string::npos)
        << log;
    EXPECT_EQ(correlator.diagnosticCounts().droppedStreamingChunkCount, 1u);
    EXPECT_EQ(correlator.diagnosticCounts().droppedResponseCount, 0u);
}

// Scaled down from 20-second chunks under a 30-second limit: every chunk restarts the full timeout,
// and a longer gap delivers an empty final chunk.
TEST(RequestCorrelator, StreamTimeoutRestartsWithEachChunkAndEndsWithSynthesizedFinal) {
    RequestCorrelator correlator({1.0});
    Received received;
    correlator.registerStreamingRequest("s2", received.handler());
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(300ms);
        correlator.handleResponse(answer("s2", false, "chunk"));
    }
    EXPECT_EQ(received.count(), 5u);  // 1.5 seconds in, never timed out
    ASSERT_TRUE(received.waitFor(6, 3s));
    const MessageEnvelope& final = received.envelopes.back();
    EXPECT_EQ(final.correlationID(), "s2");
    EXPECT_TRUE(final.isEof());
    EXPECT_EQ(final.requestID(), "");
    EXPECT_EQ(final.messageType(), MessageEnvelope().messageType());
    EXPECT_EQ(final.payload(), "");
    EXPECT_EQ(correlator.diagnosticCounts().pendingRequests, 0u);
    EXPECT_EQ(correlator.recentStreamingIDs().back(), "s2");
}

TEST(RequestCorrelator, OrdinaryTimeoutRemovesWithoutHandlerCall) {
    RequestCorrelator correlator({30});
    Received received;
    correlator.registerRequest("r2", 0.1, received.handler());
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (correlator.diagnosticCounts().pendingRequests > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(correlator.diagnosticCounts().pendingRequests, 0u);
    EXPECT_EQ(received.count(), 0u);
    testing::internal::CaptureStderr();
    correlator.handleResponse(answer("r2"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(received.count(), 0u);
    EXPECT_EQ(correlator.diagnosticCounts().droppedResponseCount, 1u);
}

TEST(RequestCorrelator, InvalidTimeoutsUseTheDefault) {
    RequestCorrelator correlator({0.5});
    Received received;
    // With a 0.5-second default these entries are gone soon; a timeout taken as given would not
    // time out at all (infinity) or at once (0, -1).
    int index = 0;
    for (double timeout : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        correlator.registerRequest("t" + std::to_string(index++), timeout, received.handler());
    correlator.registerStreamingRequest("stream", received.handler());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(correlator.diagnosticCounts().pendingRequests, 5u);
    ASSERT_TRUE(received.waitFor(1, 2s));  // the stream's synthesized final
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (correlator.diagnosticCounts().pendingRequests > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(correlator.diagnosticCounts().pendingRequests, 0u);
}

TEST(RequestCorrelator, CancelAndReplace) {
    RequestCorrelator correlator({0.3});
    Received first, second;
    correlator.registerStreamingRequest("x", first.handler());
    correlator.cancelRequest("x");
    correlator.cancelRequest("never-registered");
    EXPECT_EQ(correlator.recentStreamingIDs().back(), "x");

    // Replacing an entry: the old timer runs out later and is ignored.
    correlator.registerRequest("y", 0.1, first.handler());
    correlator.registerRequest("y", 5, second.handler());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(correlator.diagnosticCounts().pendingRequests, 1u);
    correlator.handleResponse(answer("y"));
    EXPECT_EQ(first.count(), 0u);
    EXPECT_EQ(second.count(), 1u);
}

TEST(RequestCorrelator, KeepsThe256MostRecentStreamIDs) {
    RequestCorrelator correlator;
    for (int i = 0; i < 300; ++i) correlator.rememberStreamingID("id" + std::to_string(i));
    const auto ids = correlator.recentStreamingIDs();
    ASSERT_EQ(ids.size(), 256u);
    EXPECT_EQ(ids.front(), "id44");
    EXPECT_EQ(ids.back(), "id299");
}

}  // namespace
}  // namespace quillmoor
