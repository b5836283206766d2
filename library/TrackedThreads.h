#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quillmoor {

// Owns threads that run a call which may block beyond its caller's patience (a hung mount, a slow
// server), and tasks that nobody awaits: the call finishes on its own thread, and the owner joins
// every such thread when it is destroyed (bounded by the calls' own time-outs). Finished threads
// are joined as new ones start. Safe from any thread.
class TrackedThreads {
  public:
    TrackedThreads() = default;
    TrackedThreads(const TrackedThreads&) = delete;
    TrackedThreads& operator=(const TrackedThreads&) = delete;
    ~TrackedThreads() { joinAll(); }

    // The owner of blocking calls that are not tied to one object; joined at process exit.
    static TrackedThreads& blockingCalls() {
        static TrackedThreads owner;
        return owner;
    }

    void start(std::function<void()> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::list<Entry> finished;
        std::lock_guard guard(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                finished.splice(finished.end(), threads_, it++);
            } else {
                ++it;
            }
        }
        threads_.push_back({std::jthread([work = std::move(work), done] {
                                work();
                                done->store(true);
                            }),
                            done});
        // The finished threads (they have returned) are joined as `finished` goes.
    }

    void joinAll() {
        std::list<Entry> all;
        {
            std::lock_guard guard(mutex_);
            all.swap(threads_);
        }
        for (Entry& entry : all) {
            // When the owner goes from one of its own threads (its task held the last reference to
            // the owning object), that thread is in its last step: it touches nothing of the owner
            // again and cannot join itself, so it is let go.
            if (entry.thread.get_id() == std::this_thread::get_id()) entry.thread.detach();
        }
    }

  private:
    struct Entry {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace quillmoor
