#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include "foundation/AppLogger.h"

namespace quillmoor {

// The main actor: one serial executor (a thread with a task queue) on which the lifecycle manager
// and the observed managers keep their state. Tasks run one at a time in the order posted.
class MainActor {
public:
    MainActor();
    // Runs the tasks already queued, then stops the thread.
    ~MainActor();
    MainActor(const MainActor&) = delete;
    MainActor& operator=(const MainActor&) = delete;

    // Queues a task and returns at once.
    void post(std::function<void()> task);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs `work` on the main actor and waits for its result; runs it at once when already on the
    // main actor. An exception thrown by `work` reaches the caller.
    template <class Work>
    auto run(Work&& work) -> std::invoke_result_t<Work> {
        using Result = std::invoke_result_t<Work>;
        if (isCurrent()) return work();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        std::future<Result> result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

private:
    void loop();

    AppLogger logger_{"MainActor"};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillmoor
