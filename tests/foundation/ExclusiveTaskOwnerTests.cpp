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

// The owner owns its threads: destroying it cancels the run and waits until its thread ended,
// and threads of finished runs are joined when the next run starts.
TEST(ExclusiveTaskOwner, DestroyingTheOwnerCancelsTheRunAndJoinsItsThread) {
    BlockingJob job;
    std::shared_ptr<ExclusiveTaskOwner<std::string>::Task> task;
    auto jobEnded = std::make_shared<std::atomic<bool>>(false);
    {
        ExclusiveTaskOwner<std::string> owner;
        for (int run = 0; run < 3; ++run) {
            auto handle = owner.startIfIdle([](std::stop_token) { return std::string("quick"); });
            ASSERT_TRUE(handle);
            EXPECT_EQ(handle->task->value(), "quick");
            owner.clear(handle->id);
        }
        task = owner
                   .startIfIdle([inner = job.job("last"), jobEnded](std::stop_token stop) {
                       auto result = inner(stop);
                       // Still running when the owner's destructor starts waiting.
                       std::this_thread::sleep_for(20ms);
                       jobEnded->store(true);
                       return result;
                   })
                   ->task;
    }
    EXPECT_TRUE(jobEnded->load());
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(task->value(), "last cancelled");
}

}  // namespace
}  // namespace quillmoor
