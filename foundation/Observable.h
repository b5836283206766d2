#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillmoor {

// A value plus the callbacks that want to hear of its changes. `set` notifies the subscribers
// (outside the lock, on the caller's thread) only when the new value differs from the old one.
// Safe from any thread.
template <class T>
class Observable {
  public:
    using Callback = std::function<void(const T&)>;

    // Unsubscribes when destroyed or reset. Outliving the Observable is harmless.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                state_ = std::move(other.state_);
                id_ = other.id_;
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }

        void reset() {
            if (auto state = state_.lock()) {
                std::lock_guard lock(state->mutex);
                state->callbacks.erase(id_);
            }
            state_.reset();
        }

      private:
        friend class Observable;
        std::weak_ptr<typename Observable::State> state_;
        uint64_t id_ = 0;
    };

    Observable() : state_(std::make_shared<State>()) {}
    explicit Observable(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void set(T value) {
        std::unique_lock lock(state_->mutex);
        if (state_->value == value) return;
        storeAndNotify(std::move(value), lock);
    }

    // Stores the value and notifies the subscribers even when it equals the old one.
    void publish(T value) {
        std::unique_lock lock(state_->mutex);
        storeAndNotify(std::move(value), lock);
    }

    [[nodiscard]] Subscription subscribe(Callback callback) {
        Subscription subscription;
        std::lock_guard lock(state_->mutex);
        subscription.id_ = ++state_->nextId;
        state_->callbacks.emplace(subscription.id_, std::make_shared<Callback>(std::move(callback)));
        subscription.state_ = state_;
        return subscription;
    }

  private:
    // Called with the state locked; unlocks before the callbacks run.
    void storeAndNotify(T value, std::unique_lock<std::mutex>& lock) {
        state_->value = std::move(value);
        std::vector<std::shared_ptr<Callback>> callbacks;
        callbacks.reserve(state_->callbacks.size());
        for (const auto& [id, callback] : state_->callbacks) callbacks.push_back(callback);
        value = state_->value;
        lock.unlock();
        for (const auto& callback : callbacks) (*callback)(value);
    }

    struct State {
        State() = default;
        explicit State(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        T value{};
        uint64_t nextId = 0;
        std::map<uint64_t, std::shared_ptr<Callback>> callbacks;
    };

    std::shared_ptr<State> state_;
};

}  // namespace quillmoor
