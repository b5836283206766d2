#include "server/MainActor.h"

#include <exception>
#include <string>

namespace quillmoor {

MainActor::MainActor() : thread_([this] { loop(); }) {}

MainActor::~MainActor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void MainActor::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void MainActor::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            // A posted task has no caller to hand its failure to; the actor keeps serving.
            logger_.error(std::string("Main-actor task failed: ") + error.what());
        } catch (...) {
            logger_.error("Main-actor task failed with an unknown error");
        }
    }
}

}  // namespace quillmoor
