#include "server/MainActor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quillmoor {
namespace {

TEST(MainActorTest, RunsTasksOneAtATimeInOrderOnItsOwnThread) {
    MainActor actor;
    std::vector<int> order;  // touched on the actor only
    for (int i = 0; i < 50; ++i) actor.post([&, i] { order.push_back(i); });
    const bool onActor = actor.run([&] { return actor.isCurrent(); });
    EXPECT_TRUE(onActor);
    EXPECT_FALSE(actor.isCurrent());
    EXPECT_EQ(actor.run([&] { return order.size(); }), 50u);
    EXPECT_TRUE(actor.run([&] { return std::is_sorted(order.begin(), order.end()); }));
    // Nested runs do not wait for themselves; failures reach the caller.
    EXPECT_EQ(actor.run([&] { return actor.run([] { return 7; }); }), 7);
    EXPECT_THROW(actor.run([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    // A failing posted task is logged and the actor goes on.
    actor.post([] { throw std::runtime_error("posted"); });
    EXPECT_EQ(actor.run([] { return 8; }), 8);
}

}  // namespace
}  // namespace quillmoor
