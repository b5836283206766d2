#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "library/TrackedThreads.h"

namespace quillmoor {

// The one error of every SMB operation. what() is the description: the case's prefix followed by
// the detail; userMessage() is the short text for the location views.
class SMBClientError : public std::runtime_error {
  public:
    enum class Kind {
        badCredentials,
        hostNotFound,
        shareNotFound,
        pathNotFound,
        smb1Refused,
        timeout,
        shareEnumerationUnavailable,
        sessionExpired,
        invalidConfiguration,
        other
    };

    SMBClientError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string userMessage() const;

    // An SMBClientError comes back unchanged; an error with a POSIX number (std::system_error of
    // the generic category) maps by that number; anything else becomes `other`. The context names
    // the step that failed.
    static SMBClientError mapped(const std::exception& error, std::string_view context);
    static SMBClientError mapped(std::exception_ptr error, std::string_view context);

    bool operator==(const SMBClientError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_;
    }

  private:
    Kind kind_;
    std::string detail_;
};

// "Operation exceeded 5.0s": the limit with at least one digit after the point.
std::string operationExceededDetail(double seconds);

// Runs `operation` on a thread of its own and waits at most `seconds` for it. Its result or its
// own error comes out unchanged; past the limit the call fails with SMBClientError::timeout while
// the operation finishes in the background (blocking calls cannot be interrupted), holding what it
// captured, on a thread that TrackedThreads::blockingCalls() owns and joins at exit.
template <class Operation>
auto withTimeout(double seconds, Operation operation) -> decltype(operation()) {
    using Result = decltype(operation());
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    TrackedThreads::blockingCalls().start([state, operation = std::move(operation)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                operation();
                std::lock_guard guard(state->mutex);
                state->value = true;
            } else {
                auto result = operation();
                std::lock_guard guard(state->mutex);
                state->value.emplace(std::move(result));
            }
        } catch (...) {
            std::lock_guard guard(state->mutex);
            state->error = std::current_exception();
        }
        std::lock_guard guard(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock guard(state->mutex);
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    if (!state->done.wait_for(guard, limit, [&] { return state->finished; })) {
        throw SMBClientError(SMBClientError::Kind::timeout, operationExceededDetail(seconds));
    }
    if (state->error) std::rethrow_exception(state->error);
    if (!state->value) throw SMBClientError(SMBClientError::Kind::timeout, "Operation produced no result");
    if constexpr (!std::is_void_v<Result>) return std::move(*state->value);
}

}  // namespace quillmoor
