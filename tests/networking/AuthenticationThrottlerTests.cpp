#include "networking/AuthenticationThrottler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// A throttler on a hand-moved clock that records its waits instead of sleeping.
struct ThrottlerFixture : ::testing::Test {
    AuthenticationThrottler::Clock::time_point now = AuthenticationThrottler::Clock::time_point{} + 1000h;
    std::vector<double> waits;
    AuthenticationThrottler throttler{[this] { return now; },
                                      [this](double seconds, std::stop_token) { waits.push_back(seconds); }};
};

TEST_F(ThrottlerFixture, UnknownKeyDoesNotWait) {
    throttler.delayIfNeeded("10.0.0.1");
    EXPECT_TRUE(waits.empty());
}

TEST_F(ThrottlerFixture, DelayDoublesPerFailureUpToEightSeconds) {
    for (int i = 0; i < 5; ++i) {
        throttler.recordFailure("10.0.0.1");
        throttler.delayIfNeeded("10.0.0.1");
    }
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 8}));
    // Many more failures stay at the ceiling.
    for (int i = 0; i < 100; ++i) throttler.recordFailure("10.0.0.1");
    EXPECT_EQ(throttler.currentDelay("10.0.0.1"), 8);
    // Other keys are independent.
    throttler.delayIfNeeded("10.0.0.2");
    EXPECT_EQ(waits.size(), 5u);
}

TEST_F(ThrottlerFixture, SuccessClearsAndTheCountStartsAgain) {
    throttler.recordSuccess("never-failed");
    throttler.recordFailure("key");
    throttler.recordFailure("key");
    throttler.recordSuccess("key");
    throttler.delayIfNeeded("key");
    EXPECT_TRUE(waits.empty());
    throttler.recordFailure("key");
    throttler.delayIfNeeded("key");
    EXPECT_EQ(waits, (std::vector<double>{1}));
}

TEST_F(ThrottlerFixture, RecordsExpireOnlyAfterMoreThan900Seconds) {
    throttler.recordFailure("key");
    now += 900s;
    throttler.delayIfNeeded("key");
    EXPECT_EQ(waits, (std::vector<double>{1}));
    now += 1ms;
    throttler.delayIfNeeded("key");
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(throttler.currentDelay("key"), 0);
}

TEST_F(ThrottlerFixture, AnyKeysDelayExpiresEveryOldRecord) {
    throttler.recordFailure("A");
    now += 1000s;
    throttler.delayIfNeeded("B");
    EXPECT_EQ(throttler.currentDelay("A"), 0);
    throttler.recordFailure("A");
    EXPECT_EQ(throttler.currentDelay("A"), 1);
}

TEST(AuthenticationThrottler, StopRequestEndsTheRealWaitEarly) {
    AuthenticationThrottler throttler;
    for (int i = 0; i < 4; ++i) throttler.recordFailure("key");  // 8 s
    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    throttler.delayIfNeeded("key", stop.get_token());
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(AuthenticationThrottler, RealWaitLastsTheDelay) {
    AuthenticationThrottler throttler;
    throttler.recordFailure("key");
    const auto start = std::chrono::steady_clock::now();
    throttler.delayIfNeeded("key");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace quillmoor
