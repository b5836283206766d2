#pragma once

// The gates that keep a session's stream behind its start response and its media behind the
// stream initialisation, and the per-session facts that outlive a start handler. Every decision
// of a gate is final; each waiter gets it exactly once. Safe from any thread.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

// A once-only yes/no decision that any number of threads can wait for.
class OneShotDecision {
  public:
    // True when this call made the decision.
    bool decide(bool value) {
        {
            std::lock_guard guard(mutex_);
            if (decision_) return false;
            decision_ = value;
        }
        decided_.notify_all();
        return true;
    }
    bool wait() {
        std::unique_lock guard(mutex_);
        decided_.wait(guard, [&] { return decision_.has_value(); });
        return *decision_;
    }
    std::optional<bool> current() const {
        std::lock_guard guard(mutex_);
        return decision_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable decided_;
    std::optional<bool> decision_;
};

// One per started session: the stream producer waits until the start response was delivered
// (true) or the start was abandoned (false).
class PlaybackStreamStartBarrier {
  public:
    enum class State { pending, released, cancelled };

    bool waitForResponseDelivery() { return decision_.wait(); }
    void release() { decision_.decide(true); }
    void cancel() { decision_.decide(false); }
    State state() const {
        const auto value = decision_.current();
        if (!value) return State::pending;
        return *value ? State::released : State::cancelled;
    }

  private:
    OneShotDecision decision_;
};

// The start barriers by session ID, so that the response delivery finds the barrier its start
// handler made.
class PlaybackStreamStartBarrierRegistry {
  public:
    // Cancels and replaces a barrier already registered under the ID.
    std::shared_ptr<PlaybackStreamStartBarrier> makeBarrier(const std::string& sessionID) {
        auto barrier = std::make_shared<PlaybackStreamStartBarrier>();
        std::shared_ptr<PlaybackStreamStartBarrier> previous;
        {
            std::lock_guard guard(mutex_);
            auto& slot = barriers_[sessionID];
            previous = std::move(slot);
            slot = barrier;
        }
        if (previous) previous->cancel();
        return barrier;
    }
    void releaseBarrier(const std::string& sessionID) {
        if (auto barrier = take(sessionID)) barrier->release();
    }
    void cancelBarrier(const std::string& sessionID) {
        if (auto barrier = take(sessionID)) barrier->cancel();
    }
    bool hasBarrier(const std::string& sessionID) const {
        std::lock_guard guard(mutex_);
        return barriers_.contains(sessionID);
    }

  private:
    std::shared_ptr<PlaybackStreamStartBarrier> take(const std::string& sessionID) {
        std::lock_guard guard(mutex_);
        auto found = barriers_.find(sessionID);
        if (found == barriers_.end()) return nullptr;
        auto barrier = std::move(found->second);
        barriers_.erase(found);
        return barrier;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<PlaybackStreamStartBarrier>> barriers_;
};

// One per stream: the media senders wait until the stream's initialisation was sent (true) or
// could not be (false).
class PlaybackStreamInitializationBarrier {
  public:
    bool waitForInitialization() { return decision_.wait(); }
    void markInitialized() { decision_.decide(true); }
    void markFailed() { decision_.decide(false); }
    std::optional<bool> result() const { return decision_.current(); }

  private:
    OneShotDecision decision_;
};

// Per-session facts kept from the start until the session ends: the shared playback context
// that groups the sessions of one watch party.
class StreamSessionStateStore {
  public:
    // Stores the trimmed context; an empty one removes the session's entry.
    void setSharedPlaybackContext(const std::string& context, const std::string& sessionID);
    // The number of sessions whose context equals the trimmed argument; 0 for a blank one.
    int sessionCount(const std::string& sharedPlaybackContext) const;
    void clearSession(const std::string& sessionID);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> sharedPlaybackContextBySessionID_;
};

}  // namespace quillmoor
