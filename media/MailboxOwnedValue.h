#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmoor {

// A payload that leaves the box exactly once: either through take(), or through `release` when the
// box is destroyed still holding it. Shared by reference between the queue, the delivery call and
// whichever thread drops the last reference.
template <typename Value>
class MailboxOwnedValue {
  public:
    MailboxOwnedValue(Value value, std::function<void(Value)> release)
        : value_(std::move(value)), release_(std::move(release)) {}
    ~MailboxOwnedValue() {
        std::optional<Value> left;
        {
            std::lock_guard guard(lock_);
            left.swap(value_);
        }
        if (left && release_) release_(std::move(*left));
    }
    MailboxOwnedValue(const MailboxOwnedValue&) = delete;
    MailboxOwnedValue& operator=(const MailboxOwnedValue&) = delete;

    // The payload, leaving the box empty; none when it was taken before.
    std::optional<Value> take() {
        std::lock_guard guard(lock_);
        std::optional<Value> taken;
        taken.swap(value_);
        return taken;
    }

  private:
    std::mutex lock_;
    std::optional<Value> value_;
    std::function<void(Value)> release_;
};

}  // namespace quillmoor
