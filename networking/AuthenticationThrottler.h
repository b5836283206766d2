#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "foundation/AppLogger.h"

namespace quillmoor {

// Slows down repeated failed sign-ins. Per key (normally the requester's address) it counts the
// failures in a row and makes the next attempt wait 1, 2, 4 and then 8 seconds before it is
// judged. A success clears the key; a key whose last failure lies more than 900 seconds back
// starts again from zero. One instance is shared by every sign-in path, so failures on one path
// delay the others for the same key.
//
// Attempts are submitted, not waited for: the attempts of one key are taken one after another,
// each after the delay that the failures recorded before its turn earned, so parallel guesses
// from one address pay the same as guesses made one at a time. The delay is a timer; no thread
// sleeps, and attempts of other keys are never held back. Safe from any thread.
class AuthenticationThrottler {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // Calls `fire` once `seconds` have passed (at once for 0), on any thread.
    using Schedule = std::function<void(double seconds, std::function<void()> fire)>;
    // Runs a due attempt, e.g. by posting it to a worker pool; absent: on the throttler's timer.
    using Runner = std::function<void(std::function<void()> attempt)>;

    static constexpr double kMaxDelay = 8;
    static constexpr double kExpirationInterval = 900;

    // Delays on a timer thread of its own.
    AuthenticationThrottler();
    AuthenticationThrottler(Now now, Schedule schedule);
    // Stops the timer; attempts still waiting are dropped unjudged.
    ~AuthenticationThrottler();
    AuthenticationThrottler(const AuthenticationThrottler&) = delete;
    AuthenticationThrottler& operator=(const AuthenticationThrottler&) = delete;

    // Queues an attempt for `key`. Once the attempts queued before it for the key are done, old
    // records (of every key) are expired, the key's current delay passes, and `attempt` runs
    // through `runner`. The attempt records its outcome (recordFailure/recordSuccess) before it
    // returns; the next attempt of the key is then started.
    void submitAttempt(const std::string& key, std::function<void()> attempt, Runner runner = {});
    void recordFailure(const std::string& key);
    void recordSuccess(const std::string& key);
    // Drops every record whose last failure is more than 900 seconds old.
    void pruneExpiredRecords();

    // The delay the key would wait now, in seconds (0 without a record).
    double currentDelay(const std::string& key) const;
    // Attempts of the key that are waiting or running.
    std::size_t pendingAttempts(const std::string& key) const;

  private:
    struct State;

    std::shared_ptr<State> state_;
    // The default schedule's timers (absent with a schedule of the caller's).
    std::unique_ptr<boost::asio::io_context> timerContext_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> timerWork_;
    std::jthread timerThread_;
};

}  // namespace quillmoor
