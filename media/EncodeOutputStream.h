#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

// What became of one element handed to an output stream.
struct StreamYieldOutcome {
    enum class Result { enqueued, dropped, terminated };
    Result result = Result::enqueued;
    int64_t remaining = 0;  // free capacity after an enqueue
};

// A single-consumer stream from a pipeline's pull loop to its reader. A bounded stream keeps the
// newest `capacity` elements: when it is full, the oldest waiting element is discarded and the
// producer is told ("dropped"). The producer finishes the stream; the consumer may cancel it, after
// which every yield answers "terminated". Safe from any thread.
template <typename Element>
class EncodeOutputStream {
  public:
    static constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

    explicit EncodeOutputStream(int64_t capacity = kUnbounded) : capacity_(capacity < 1 ? 1 : capacity) {}

    StreamYieldOutcome yield(Element element) {
        std::optional<Element> discarded;
        StreamYieldOutcome outcome;
        {
            std::lock_guard guard(lock_);
            if (finished_ || cancelled_) return {StreamYieldOutcome::Result::terminated, 0};
            if (static_cast<int64_t>(queue_.size()) >= capacity_) {
                discarded.emplace(std::move(queue_.front()));
                queue_.pop_front();
                outcome.result = StreamYieldOutcome::Result::dropped;
            }
            queue_.push_back(std::move(element));
            outcome.remaining =
                capacity_ == kUnbounded ? kUnbounded : capacity_ - static_cast<int64_t>(queue_.size());
        }
        changed_.notify_all();
        return outcome;
    }

    // The producer's end: the consumer still receives what is waiting, then the end.
    void finish() {
        {
            std::lock_guard guard(lock_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // The consumer gives up: waiting elements are discarded and later yields are refused.
    void cancel() {
        std::deque<Element> dropped;
        {
            std::lock_guard guard(lock_);
            cancelled_ = true;
            dropped.swap(queue_);
        }
        changed_.notify_all();
    }

    // The next element; none once the stream has ended (or, with a time limit, when none came).
    std::optional<Element> next() { return nextWithin(std::chrono::hours(24 * 365)); }

    template <typename Rep, typename Period>
    std::optional<Element> nextWithin(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, limit, [&] { return !queue_.empty() || finished_ || cancelled_; });
        if (queue_.empty()) return std::nullopt;
        Element element = std::move(queue_.front());
        queue_.pop_front();
        return element;
    }

    // True once the producer finished and nothing is left to read, or the consumer cancelled.
    bool isEnded() const {
        std::lock_guard guard(lock_);
        return cancelled_ || (finished_ && queue_.empty());
    }
    bool isFinished() const {
        std::lock_guard guard(lock_);
        return finished_;
    }
    std::size_t waitingCount() const {
        std::lock_guard guard(lock_);
        return queue_.size();
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Element> queue_;
    int64_t capacity_;
    bool finished_ = false;
    bool cancelled_ = false;
};

}  // namespace quillmoor
