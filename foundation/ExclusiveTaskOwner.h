#pragma once

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace quillmoor {

// Lets a long-running job run at most once at a time and lets anyone cancel the run in progress.
// A job runs on a thread of its own, independent of the caller; its stop token is its cancellation.
// The owner owns those threads: destroying it cancels the run in progress and waits for every
// thread it started (so never destroy it from inside one of its jobs).
template <class Result>
class ExclusiveTaskOwner {
  public:
    // The running job: its result and its cancellation.
    class Task {
      public:
        // Blocks until the job has produced its result (rethrows what the job threw).
        Result value() const { return future_.get(); }
        bool isFinished() const {
            return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }
        void cancel() { stop_.request_stop(); }
        bool isCancelled() const { return stop_.stop_requested(); }

      private:
        friend class ExclusiveTaskOwner;
        std::stop_source stop_;
        std::shared_future<Result> future_;
    };

    struct Handle {
        boost::uuids::uuid id;
        std::shared_ptr<Task> task;
    };

    using Job = std::function<Result(std::stop_token)>;

    ExclusiveTaskOwner() = default;
    ExclusiveTaskOwner(const ExclusiveTaskOwner&) = delete;
    ExclusiveTaskOwner& operator=(const ExclusiveTaskOwner&) = delete;
    ~ExclusiveTaskOwner() {
        std::vector<Run> runs;
        {
            std::lock_guard lock(lock_);
            runs.swap(runs_);
        }
        for (Run& run : runs) run.task->cancel();
        // Each jthread joins as it is destroyed here.
    }

    // Starts `job` when no run is current and returns its handle; nothing when a run is current.
    // `onStart` (optional) runs first, under the lock, for the user's own start bookkeeping.
    std::optional<Handle> startIfIdle(Job job, const std::function<void()>& onStart = {}) {
        std::vector<Run> finished;  // joined once the lock is released
        std::lock_guard lock(lock_);
        if (current_) return std::nullopt;
        if (onStart) onStart();
        auto task = std::shared_ptr<Task>(new Task());
        auto promise = std::make_shared<std::promise<Result>>();
        task->future_ = promise->get_future().share();
        finished = takeFinishedRunsLocked();
        std::jthread thread([promise, job = std::move(job), token = task->stop_.get_token()]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job(token);
                    promise->set_value();
                } else {
                    promise->set_value(job(token));
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        runs_.push_back(Run{task, std::move(thread)});
        current_ = Handle{newID(), task};
        return current_;
    }

    // Requests cancellation of the current run, if any.
    void cancelCurrent() {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(lock_);
            if (current_) task = current_->task;
        }
        if (task) task->cancel();
    }

    // Forgets the current run when it is the run `id`; a stale id leaves a newer run in place.
    void clear(const boost::uuids::uuid& id) {
        std::lock_guard lock(lock_);
        if (current_ && current_->id == id) current_.reset();
    }

    bool isRunning() const {
        std::lock_guard lock(lock_);
        return current_.has_value();
    }

    // The usual way to run a job: start it (nothing when a run is current), wait for its result
    // while a stop of `waiter` cancels the job, then clear the run.
    std::optional<Result> runExclusively(
        Job job, std::stop_token waiter = {},
        const std::function<void()>& onStart = {}) requires(!std::is_void_v<Result>) {
        auto handle = startIfIdle(std::move(job), onStart);
        if (!handle) return std::nullopt;
        struct ClearOnExit {
            ExclusiveTaskOwner* owner;
            boost::uuids::uuid id;
            ~ClearOnExit() { owner->clear(id); }
        } clearOnExit{this, handle->id};
        std::stop_callback cancelJob(waiter, [this] { cancelCurrent(); });
        return handle->task->value();
    }

  private:
    struct Run {
        std::shared_ptr<Task> task;
        std::jthread thread;
    };

    // Runs whose job has produced its result; their threads end at once, so joining them (when the
    // returned list is destroyed) waits for no job.
    std::vector<Run> takeFinishedRunsLocked() {
        std::vector<Run> finished;
        for (auto run = runs_.begin(); run != runs_.end();) {
            if (run->task->isFinished()) {
                finished.push_back(std::move(*run));
                run = runs_.erase(run);
            } else {
                ++run;
            }
        }
        return finished;
    }

    static boost::uuids::uuid newID() {
        static std::mutex generatorLock;
        static boost::uuids::random_generator generator;
        std::lock_guard lock(generatorLock);
        return generator();
    }

    mutable std::mutex lock_;
    std::optional<Handle> current_;
    std::vector<Run> runs_;
};

}  // namespace quillmoor
