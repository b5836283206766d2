#include "networking/PerClientRateLimiter.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// A limiter with the server's values on a clock the test moves by hand.
struct RateLimiterFixture : ::testing::Test {
    PerClientRateLimiter::Clock::time_point now = PerClientRateLimiter::Clock::time_point{} + 1000h;
    PerClientRateLimiter limiter{100, 200, 300, [this] { return now; }};

    int grantedOf(int requests, const std::string& client = "client-1") {
        int granted = 0;
        for (int i = 0; i < requests; ++i) granted += limiter.tryConsume(client) ? 1 : 0;
        return granted;
    }
};

TEST_F(RateLimiterFixture, NewClientHasAFullBucketThenRefillsAtTheRate) {
    EXPECT_EQ(grantedOf(200), 200);
    EXPECT_FALSE(limiter.tryConsume("client-1"));
    EXPECT_EQ(limiter.rejectedCount(), 1u);
    // Another client has a bucket of its own.
    EXPECT_TRUE(limiter.tryConsume("client-2"));

    now += 20ms;  // two tokens flowed back
    EXPECT_EQ(grantedOf(3), 2);
    EXPECT_EQ(limiter.rejectedCount(), 2u);
}

TEST_F(RateLimiterFixture, RefusalsCostNothingAndLongIdleCapsAtCapacity) {
    grantedOf(200);
    now += 5ms;  // 0.5 tokens
    EXPECT_FALSE(limiter.tryConsume("client-1"));
    now += 10ms;  // 0.5 + 1.0 = 1.5
    EXPECT_TRUE(limiter.tryConsume("client-1"));
    EXPECT_FALSE(limiter.tryConsume("client-1"));

    now += 1h;
    EXPECT_EQ(grantedOf(201), 200);
}

TEST_F(RateLimiterFixture, QuietBucketsExpireAtTheNextSweep) {
    EXPECT_TRUE(limiter.tryConsume("quiet"));  // first request sweeps an empty table
    grantedOf(200, "busy");
    ASSERT_TRUE(limiter.hasEntry("quiet"));

    // 60 s after the last sweep: no sweep yet, even though nothing expired anyway.
    now += 60s;
    EXPECT_TRUE(limiter.tryConsume("busy"));
    // 301 s of quiet for "quiet", more than 60 s since the sweep: the bucket goes.
    now += 241s;
    EXPECT_TRUE(limiter.tryConsume("busy"));
    EXPECT_FALSE(limiter.hasEntry("quiet"));
    EXPECT_TRUE(limiter.hasEntry("busy"));
    EXPECT_EQ(grantedOf(201, "quiet"), 200);
}

TEST_F(RateLimiterFixture, SweepsAtMostOncePerMinute) {
    // A short expiry shows when the sweeps run.
    PerClientRateLimiter shortLived{100, 200, 10, [this] { return now; }};
    EXPECT_TRUE(shortLived.tryConsume("a"));  // the first request sweeps the empty table
    now += 60s;
    EXPECT_TRUE(shortLived.tryConsume("b"));  // 60 s after the sweep: none
    EXPECT_TRUE(shortLived.hasEntry("a"));
    now += 1s;
    EXPECT_TRUE(shortLived.tryConsume("b"));  // 61 s: sweeps "a" (quiet 61 s), keeps "b" (1 s)
    EXPECT_FALSE(shortLived.hasEntry("a"));
    EXPECT_TRUE(shortLived.hasEntry("b"));
}

TEST_F(RateLimiterFixture, RemovedClientStartsAgainFromAFullBucket) {
    grantedOf(200);
    EXPECT_FALSE(limiter.tryConsume("client-1"));
    limiter.remove("client-1");
    limiter.remove("never-seen");
    EXPECT_EQ(grantedOf(201), 200);
}

}  // namespace
}  // namespace quillmoor
