// The gates that order a playback stream behind its start response, and the start tokens that let
// a client cancel a start still running.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "server/PlaybackStartRegistry.h"
#include "server/PlaybackStreamBarriers.h"

namespace quillmoor {
namespace {

TEST(PlaybackStreamStartBarrierTest, FirstDecisionWinsAndReachesEveryWaiter) {
    PlaybackStreamStartBarrier barrier;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] { return barrier.waitForResponseDelivery(); }));
    }
    barrier.release();
    barrier.cancel();
    for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(barrier.waitForResponseDelivery());

    PlaybackStreamStartBarrier cancelled;
    cancelled.cancel();
    cancelled.release();
    EXPECT_FALSE(cancelled.waitForResponseDelivery());

    PlaybackStreamInitializationBarrier initialization;
    initialization.markFailed();
    initialization.markInitialized();
    EXPECT_FALSE(initialization.waitForInitialization());
}

TEST(PlaybackStreamStartBarrierTest, RegistryReplacesReleasesAndCancelsByID) {
    PlaybackStreamStartBarrierRegistry registry;
    auto first = registry.makeBarrier("S1");
    auto waiter = std::async(std::launch::async, [&] { return first->waitForResponseDelivery(); });
    auto second = registry.makeBarrier("S1");
    EXPECT_FALSE(waiter.get());  // replaced: its producer sends nothing
    auto other = registry.makeBarrier("S2");

    registry.releaseBarrier("S1");
    EXPECT_EQ(second->state(), PlaybackStreamStartBarrier::State::released);
    EXPECT_EQ(other->state(), PlaybackStreamStartBarrier::State::pending);
    EXPECT_FALSE(registry.hasBarrier("S1"));
    registry.cancelBarrier("S1");  // gone: nothing changes
    EXPECT_EQ(second->state(), PlaybackStreamStartBarrier::State::released);
    registry.cancelBarrier("S2");
    EXPECT_EQ(other->state(), PlaybackStreamStartBarrier::State::cancelled);
}

TEST(StreamSessionStateStoreTest, ContextsAreTrimmedAndCountedExactly) {
    StreamSessionStateStore store;
    store.setSharedPlaybackContext("  party\n", "A");
    store.setSharedPlaybackContext("party", "B");
    store.setSharedPlaybackContext("Party", "C");
    EXPECT_EQ(store.sessionCount(" party "), 2);
    EXPECT_EQ(store.sessionCount("Party"), 1);
    EXPECT_EQ(store.sessionCount("  "), 0);
    store.setSharedPlaybackContext("   ", "A");
    store.clearSession("C");
    EXPECT_EQ(store.sessionCount("party"), 1);
    EXPECT_EQ(store.sessionCount("Party"), 0);
}

class PlaybackStartRegistryTest : public ::testing::Test {
  protected:
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'000'000)};
    PlaybackStartRegistry registry{[this] { return now; }};
};

TEST_F(PlaybackStartRegistryTest, StopBeforeAndAfterTheStartRegistered) {
    // Before: the stop finds nothing; the start learns of it when it registers.
    EXPECT_EQ(registry.cancel("client", " early\n"), std::nullopt);
    EXPECT_TRUE(registry.registerToken("client", "early", "S1"));
    registry.finish("client", "early");
    EXPECT_FALSE(registry.registerToken("client", "early", "S1"));

    // After: the stop is told the bound session.
    EXPECT_FALSE(registry.registerToken("client", "late", "S2"));
    EXPECT_EQ(registry.cancel("client", "late"), "S2");

    // Blank tokens are no tokens.
    EXPECT_FALSE(registry.registerToken("client", " \n", "S3"));
    EXPECT_EQ(registry.cancel("client", "  "), std::nullopt);
}

TEST_F(PlaybackStartRegistryTest, TokensBelongToTheirClient) {
    EXPECT_FALSE(registry.registerToken("owner", "tok", "S1"));
    EXPECT_EQ(registry.cancel("intruder", "tok"), std::nullopt);
    EXPECT_FALSE(registry.registerToken("owner", "tok", "S1"));  // the intruder's stop cancelled nothing
    EXPECT_EQ(registry.cancel("owner", "tok"), "S1");
}

TEST_F(PlaybackStartRegistryTest, ReuseForgetAndExpiry) {
    registry.registerToken("c", "tok", "S1");
    registry.registerToken("c", "tok", "S2");
    registry.forgetSessions({"S1"});  // the token now belongs to S2
    EXPECT_EQ(registry.cancel("c", "tok"), "S2");
    registry.forgetSessions({"S2"});
    EXPECT_EQ(registry.cancel("c", "tok"), std::nullopt);

    registry.cancel("c", "stale");
    now += PlaybackStartRegistry::kEntryLifetime;
    EXPECT_FALSE(registry.registerToken("c", "stale", "S3"));  // the cancellation expired unmatched
    now += PlaybackStartRegistry::kEntryLifetime;
    EXPECT_EQ(registry.cancel("c", "stale"), std::nullopt);  // and so did the binding
}

}  // namespace
}  // namespace quillmoor
