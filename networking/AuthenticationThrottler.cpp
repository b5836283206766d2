#include "networking/AuthenticationThrottler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "networking/OwnedThreads.h"

namespace quillmoor {

namespace {

// A decimal number with at least one fractional digit: 1.0, 2.0, 4.0, 8.0.
std::string secondsText(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

// Everything the queued attempts and timers use; they hold it, so it outlives the throttler
// while any of them is still around.
struct AuthenticationThrottler::State : std::enable_shared_from_this<State> {
    struct FailureRecord {
        int64_t failureCount = 0;
        Clock::time_point lastAttempt;
    };
    struct Attempt {
        std::function<void()> work;
        Runner runner;
    };

    Now now;
    Schedule schedule;
    AppLogger logger{"AuthThrottle"};
    mutable std::mutex mutex;
    std::unordered_map<std::string, FailureRecord> failures;
    // Per key, the attempt at the front is due or running; the others wait for their turn.
    std::unordered_map<std::string, std::deque<Attempt>> queues;

    void pruneLocked(Clock::time_point time) {
        std::erase_if(failures, [&](const auto& entry) {
            return std::chrono::duration<double>(time - entry.second.lastAttempt).count() >
                   kExpirationInterval;
        });
    }

    double delayLocked(const std::string& key) const {
        const auto found = failures.find(key);
        if (found == failures.end() || found->second.failureCount <= 0) return 0;
        // Past 2^3 the delay is capped; keep the exponent small so large counts cannot overflow.
        const auto exponent = std::min<int64_t>(found->second.failureCount - 1, 16);
        return std::min(std::pow(2.0, static_cast<double>(exponent)), kMaxDelay);
    }

    // The front attempt of the key waits its delay, computed now from the failures so far.
    void startFront(const std::string& key) {
        double delay = 0;
        int64_t count = 0;
        {
            std::lock_guard lock(mutex);
            pruneLocked(now());
            delay = delayLocked(key);
            if (delay > 0) count = failures.at(key).failureCount;
        }
        if (delay > 0) {
            logger.info("Throttling auth response for " + key + ": " + secondsText(delay) +
                        "s delay (attempt " + std::to_string(count) + ")");
        }
        if (delay <= 0) {
            runFront(key);
            return;
        }
        schedule(delay, [self = shared_from_this(), key] { self->runFront(key); });
    }

    void runFront(const std::string& key) {
        Attempt attempt;
        {
            std::lock_guard lock(mutex);
            const auto found = queues.find(key);
            if (found == queues.end() || found->second.empty()) return;
            attempt = found->second.front();
        }
        auto run = [self = shared_from_this(), key, work = std::move(attempt.work)] {
            try {
                work();
            } catch (const std::exception& error) {
                self->logger.error("Sign-in attempt failed: " + std::string(error.what()));
            } catch (...) {
                self->logger.error("Sign-in attempt failed");
            }
            self->finishFront(key);
        };
        if (attempt.runner) {
            attempt.runner(std::move(run));
        } else {
            run();
        }
    }

    void finishFront(const std::string& key) {
        bool more = false;
        {
            std::lock_guard lock(mutex);
            auto found = queues.find(key);
            if (found == queues.end()) return;
            if (!found->second.empty()) found->second.pop_front();
            more = !found->second.empty();
            if (!more) queues.erase(found);
        }
        if (more) startFront(key);
    }
};

AuthenticationThrottler::AuthenticationThrottler()
    : state_(std::make_shared<State>()), timerContext_(std::make_unique<boost::asio::io_context>(1)) {
    state_->now = Clock::now;
    timerWork_.emplace(boost::asio::make_work_guard(*timerContext_));
    boost::asio::io_context* context = timerContext_.get();
    state_->schedule = [context](double seconds, std::function<void()> fire) {
        auto timer = std::make_shared<boost::asio::steady_timer>(
            *context, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        timer->async_wait([timer, fire = std::move(fire)](boost::system::error_code error) {
            if (!error) fire();
        });
    };
    timerThread_ = std::jthread([context] { context->run(); });
}

AuthenticationThrottler::AuthenticationThrottler(Now now, Schedule schedule)
    : state_(std::make_shared<State>()) {
    state_->now = std::move(now);
    state_->schedule = std::move(schedule);
}

AuthenticationThrottler::~AuthenticationThrottler() {
    if (!timerContext_) return;
    timerWork_.reset();
    timerContext_->stop();
    if (timerThread_.get_id() == std::this_thread::get_id()) {
        // Released from inside one of its own timers: the thread ends once that timer returns.
        // The context must then outlive this object as well.
        keepThreadUntilExit(std::move(timerThread_));
        static_cast<void>(timerContext_.release());
        return;
    }
    timerThread_ = std::jthread();
    // Timers never run again: the attempts they would have started go now.
    std::unordered_map<std::string, std::deque<State::Attempt>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->queues);
    }
}

void AuthenticationThrottler::submitAttempt(const std::string& key, std::function<void()> attempt,
                                            Runner runner) {
    bool first = false;
    {
        std::lock_guard lock(state_->mutex);
        auto& queue = state_->queues[key];
        queue.push_back({std::move(attempt), std::move(runner)});
        first = queue.size() == 1;
    }
    if (first) state_->startFront(key);
}

void AuthenticationThrottler::pruneExpiredRecords() {
    std::lock_guard lock(state_->mutex);
    state_->pruneLocked(state_->now());
}

double AuthenticationThrottler::currentDelay(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    return state_->delayLocked(key);
}

std::size_t AuthenticationThrottler::pendingAttempts(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->queues.find(key);
    return found == state_->queues.end() ? 0 : found->second.size();
}

void AuthenticationThrottler::recordFailure(const std::string& key) {
    int64_t count = 0;
    {
        std::lock_guard lock(state_->mutex);
        auto& record = state_->failures[key];
        record.failureCount += 1;
        record.lastAttempt = state_->now();
        count = record.failureCount;
    }
    state_->logger.info("Auth failure recorded for " + key + ": " + std::to_string(count) +
                        " total failures");
}

void AuthenticationThrottler::recordSuccess(const std::string& key) {
    bool removed = false;
    {
        std::lock_guard lock(state_->mutex);
        removed = state_->failures.erase(key) > 0;
    }
    if (removed) state_->logger.info("Auth throttle cleared for " + key + " after successful login");
}

}  // namespace quillmoor
