#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quillmoor {

struct BoundedAsyncMailboxSnapshot {
    int64_t queuedCount = 0;
    int64_t maximumQueuedCount = 0;
    uint64_t deliveredCount = 0;
    uint64_t droppedCount = 0;
    uint64_t rejectedAfterCloseCount = 0;
    bool isAccepting = true;
    bool hasActiveDelivery = false;
    bool operator==(const BoundedAsyncMailboxSnapshot&) const = default;
};

// Queues at most `capacity` elements and hands them one at a time, oldest first, to `delivery` on a
// thread of its own. When full, the oldest queued element is dropped, so whoever enqueues never
// waits for a slow destination. Closing stops it for good and drops what is queued; a delivery call
// already under way runs to its end. Every method is safe from any thread.
template <typename Element>
class BoundedAsyncMailbox {
  public:
    using Delivery = std::function<void(Element&)>;

    BoundedAsyncMailbox(int64_t capacity, Delivery delivery) : state_(std::make_shared<State>()) {
        state_->capacity = capacity < 1 ? 1 : capacity;
        state_->delivery = std::move(delivery);
        worker_ = std::thread([state = state_] { state->run(); });
    }

    ~BoundedAsyncMailbox() {
        std::deque<Element> dropped;
        {
            std::lock_guard guard(state_->lock);
            state_->isAccepting = false;
            state_->shuttingDown = true;
            dropped.swap(state_->queue);
        }
        state_->wake.notify_all();
        dropped.clear();
        // Destroyed from inside a delivery call: the worker cannot join itself; it holds the shared
        // state and ends on its own once the call returns.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
    BoundedAsyncMailbox(const BoundedAsyncMailbox&) = delete;
    BoundedAsyncMailbox& operator=(const BoundedAsyncMailbox&) = delete;

    BoundedAsyncMailboxSnapshot enqueue(Element element) {
        std::optional<Element> discarded;
        BoundedAsyncMailboxSnapshot result;
        {
            std::lock_guard guard(state_->lock);
            if (!state_->isAccepting) {
                ++state_->rejectedAfterCloseCount;
                discarded.emplace(std::move(element));
            } else {
                if (static_cast<int64_t>(state_->queue.size()) >= state_->capacity) {
                    discarded.emplace(std::move(state_->queue.front()));
                    state_->queue.pop_front();
                    ++state_->droppedCount;
                }
                state_->queue.push_back(std::move(element));
                const auto length = static_cast<int64_t>(state_->queue.size());
                if (length > state_->maximumQueuedCount) state_->maximumQueuedCount = length;
                if (!state_->deliveryActive) {
                    state_->deliveryActive = true;
                    state_->wake.notify_all();
                }
            }
            result = state_->snapshotLocked();
        }
        // A dropped or rejected element is destroyed outside the lock (releasing what it holds).
        discarded.reset();
        return result;
    }

    BoundedAsyncMailboxSnapshot close() {
        std::deque<Element> dropped;
        BoundedAsyncMailboxSnapshot result;
        {
            std::lock_guard guard(state_->lock);
            state_->isAccepting = false;
            dropped.swap(state_->queue);
            result = state_->snapshotLocked();
        }
        dropped.clear();
        return result;
    }

    BoundedAsyncMailboxSnapshot snapshot() const {
        std::lock_guard guard(state_->lock);
        return state_->snapshotLocked();
    }

    // Returns once no delivery is running.
    void waitUntilIdle() const {
        std::unique_lock guard(state_->lock);
        state_->idle.wait(guard, [&] { return !state_->deliveryActive; });
    }

  private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable idle;
        int64_t capacity = 1;
        Delivery delivery;
        std::deque<Element> queue;
        bool deliveryActive = false;
        bool isAccepting = true;
        bool shuttingDown = false;
        int64_t maximumQueuedCount = 0;
        uint64_t deliveredCount = 0;
        uint64_t droppedCount = 0;
        uint64_t rejectedAfterCloseCount = 0;

        BoundedAsyncMailboxSnapshot snapshotLocked() const {
            return {static_cast<int64_t>(queue.size()),
                    maximumQueuedCount,
                    deliveredCount,
                    droppedCount,
                    rejectedAfterCloseCount,
                    isAccepting,
                    deliveryActive};
        }

        // One delivery run per wake-up: deliver while open and non-empty, then report idle.
        void run() {
            std::unique_lock guard(lock);
            while (true) {
                wake.wait(guard, [&] { return deliveryActive || shuttingDown; });
                while (isAccepting && !queue.empty()) {
                    Element element = std::move(queue.front());
                    queue.pop_front();
                    guard.unlock();
                    delivery(element);
                    { Element finished = std::move(element); }
                    guard.lock();
                    ++deliveredCount;
                }
                deliveryActive = false;
                idle.notify_all();
                if (shuttingDown) return;
            }
        }
    };

    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace quillmoor
