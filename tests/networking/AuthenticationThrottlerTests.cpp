#include "networking/AuthenticationThrottler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// A throttler on a hand-moved clock whose delays wait until the test fires them.
struct ThrottlerFixture : ::testing::Test {
    AuthenticationThrottler::Clock::time_point now = AuthenticationThrottler::Clock::time_point{} + 1000h;
    std::vector<double> waits;
    std::vector<std::function<void()>> due;
    AuthenticationThrottler throttler{[this] { return now; },
                                      [this](double seconds, std::function<void()> fire) {
                                          waits.push_back(seconds);
                                          due.push_back(std::move(fire));
                                      }};
    std::vector<std::string> judged;

    // An attempt that records `failed` and notes that it was judged.
    void submit(const std::string& key, const std::string& name, bool failed = true) {
        throttler.submitAttempt(key, [this, key, name, failed] {
            judged.push_back(name);
            if (failed) {
                throttler.recordFailure(key);
            } else {
                throttler.recordSuccess(key);
            }
        });
    }
    // Lets the oldest waiting delay pass.
    void fireNext() {
        ASSERT_FALSE(due.empty());
        auto fire = std::move(due.front());
        due.erase(due.begin());
        fire();
    }
};

TEST_F(ThrottlerFixture, ParallelAttemptsOfOneKeyEachPayTheDelayEarnedBeforeThem) {
    for (int i = 0; i < 6; ++i) submit("10.0.0.1", "guess-" + std::to_string(i));
    // The first is judged at once; every later one waits for the failures before it.
    EXPECT_EQ(judged, std::vector<std::string>{"guess-0"});
    EXPECT_EQ(throttler.pendingAttempts("10.0.0.1"), 5u);
    for (int i = 0; i < 5; ++i) fireNext();
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 8}));
    EXPECT_EQ(judged.size(), 6u);
    EXPECT_EQ(throttler.pendingAttempts("10.0.0.1"), 0u);
    // Many more failures stay at the ceiling.
    for (int i = 0; i < 100; ++i) throttler.recordFailure("10.0.0.1");
    EXPECT_EQ(throttler.currentDelay("10.0.0.1"), 8);
}

TEST_F(ThrottlerFixture, OtherKeysAreNeverHeldBack) {
    throttler.recordFailure("guesser");
    submit("guesser", "waiting");
    submit("guesser", "queued");
    submit("owner", "owner", false);
    EXPECT_EQ(judged, std::vector<std::string>{"owner"});
    EXPECT_EQ(waits, std::vector<double>{1});
    fireNext();
    fireNext();
    EXPECT_EQ(judged, (std::vector<std::string>{"owner", "waiting", "queued"}));
    EXPECT_EQ(waits, (std::vector<double>{1, 2}));
}

TEST_F(ThrottlerFixture, SuccessClearsAndTheCountStartsAgain) {
    throttler.recordSuccess("never-failed");
    throttler.recordFailure("key");
    throttler.recordFailure("key");
    throttler.recordSuccess("key");
    submit("key", "after-success");
    EXPECT_TRUE(waits.empty());
    submit("key", "next");
    fireNext();
    EXPECT_EQ(waits, (std::vector<double>{1}));
}

TEST_F(ThrottlerFixture, RecordsExpireOnlyAfterMoreThan900Seconds) {
    throttler.recordFailure("key");
    now += 900s;
    submit("key", "at-900s", false);
    EXPECT_EQ(waits, (std::vector<double>{1}));
    fireNext();
    throttler.recordFailure("key");
    now += 900s + 1ms;
    submit("key", "after-900s");
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(judged.size(), 2u);
}

TEST_F(ThrottlerFixture, AnyKeysAttemptExpiresEveryOldRecord) {
    throttler.recordFailure("A");
    now += 1000s;
    submit("B", "b", false);
    EXPECT_EQ(throttler.currentDelay("A"), 0);
    throttler.recordFailure("A");
    EXPECT_EQ(throttler.currentDelay("A"), 1);
}

TEST_F(ThrottlerFixture, AFailingAttemptStillLetsTheNextOneRun) {
    throttler.submitAttempt("key", [] { throw std::runtime_error("store failed"); });
    submit("key", "next");
    EXPECT_EQ(judged, std::vector<std::string>{"next"});
}

TEST(AuthenticationThrottler, RealDelayIsATimerAndAttemptsRunThroughTheRunner) {
    AuthenticationThrottler throttler;
    throttler.recordFailure("key");
    std::promise<std::thread::id> ran;
    const auto start = std::chrono::steady_clock::now();
    std::mutex runnersLock;
    std::vector<std::jthread> runners;
    throttler.submitAttempt(
        "key", [&] { ran.set_value(std::this_thread::get_id()); },
        [&](std::function<void()> attempt) {
            std::lock_guard lock(runnersLock);
            runners.emplace_back(std::move(attempt));
        });
    // The caller is not held up by the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    std::lock_guard lock(runnersLock);
    runners.clear();
}

TEST(AuthenticationThrottler, WaitingAttemptsAreDroppedWithTheThrottler) {
    bool judged = false;
    {
        AuthenticationThrottler throttler;
        for (int i = 0; i < 4; ++i) throttler.recordFailure("key");  // 8 s
        throttler.submitAttempt("key", [&] { judged = true; });
    }
    EXPECT_FALSE(judged);
}

}  // namespace
}  // namespace quillmoor
