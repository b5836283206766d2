#include "foundation/ExclusiveTaskOwner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// A job that runs until it is cancelled or released, and reports which.
struct BlockingJob {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();

    std::function<std::string(std::stop_token)> job(std::string name) const {
        return [released = released, name](std::stop_token stop) {
            while (!stop.stop_requested())
                if (released.wait_for(5ms) == std::future_status::ready) return name + " finished";
            return name + " cancelled";
        };
    }
};

TEST(ExclusiveTaskOwner, SecondStartWhileRunningDoesNothing) {
    ExclusiveTaskOwner<std::string> owner;
    BlockingJob first;
    auto handle = owner.startIfIdle(first.job("first"));
    ASSERT_TRUE(handle);
    int started = 0;
    EXPECT_FALSE(owner.startIfIdle(BlockingJob().job("second"), [&] { ++started; }));
    EXPECT_EQ(started, 0);
    first.release->set_value();
    EXPECT_EQ(handle->task->value(), "first finished");

    // Finished but not cleared: still current.
    EXPECT_FALSE(owner.startIfIdle(BlockingJob().job("third")));
    owner.clear(handle->id);
    BlockingJob fourth;
    auto next = owner.startIfIdle(fourth.job("fourth"), [&] { ++started; });
    ASSERT_TRUE(next);
    EXPECT_EQ(started, 1);
    EXPECT_NE(next->id, handle->id);

    owner.clear(handle->id);  // stale id: the new run stays
    EXPECT_TRUE(owner.isRunning());
    owner.cancelCurrent();
    EXPECT_EQ(next->task->value(), "fourth cancelled");
    owner.clear(next->id);
    EXPECT_FALSE(owner.isRunning());
    owner.cancelCurrent();  // idle: nothing happens
}

TEST(ExclusiveTaskOwner, CancellingTheWaiterCancelsTheJobAndClearsAfterIt) {
    ExclusiveTaskOwner<std::string> owner;
    BlockingJob job;
    std::stop_source waiter;
    auto result = std::async(std::launch::async,
                             [&] { return owner.runExclusively(job.job("scan"), waiter.get_token()); });
    while (!owner.isRunning()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(owner.runExclusively(BlockingJob().job("other")));  // already running
    waiter.request_stop();
    EXPECT_EQ(result.get(), "scan cancelled");
    EXPECT_FALSE(owner.isRunning());
}

TEST(ExclusiveTaskOwner, JobOutlivesItsOwner) {
    BlockingJob job;
    std::shared_ptr<ExclusiveTaskOwner<std::string>::Task> task;
    {
        ExclusiveTaskOwner<std::string> owner;
        task = owner.startIfIdle(job.job("orphan"))->task;
    }
    EXPECT_FALSE(task->isCancelled());
    job.release->set_value();
    EXPECT_EQ(task->value(), "orphan finished");
}

}  // namespace
}  // namespace quillmoor
