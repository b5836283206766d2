#pragma once

#include <stdexcept>
#include <stop_token>

namespace quillmoor {

// Thrown when the calling task was cancelled (its stop token was triggered). Not a failure of the
// operation itself: callers pass it on instead of reporting it as an error of their own.
class CancellationError : public std::runtime_error {
  public:
    CancellationError() : std::runtime_error("The operation was cancelled") {}

    // Throws CancellationError when a stop was requested on `token`.
    static void checkCancellation(const std::stop_token& token) {
        if (token.stop_requested()) throw CancellationError();
    }
};

}  // namespace quillmoor
