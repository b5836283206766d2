#include "networking/PendingStreamSend.h"

namespace quillmoor {

void PendingStreamSend::complete(std::exception_ptr error) {
    {
        std::lock_guard guard(lock_);
        if (result_) return;
        result_ = error;
    }
    reported_.notify_all();
}

void PendingStreamSend::completion() {
    std::unique_lock guard(lock_);
    reported_.wait(guard, [this] { return result_.has_value(); });
    if (*result_) std::rethrow_exception(*result_);
}

bool PendingStreamSend::isComplete() const {
    std::lock_guard guard(lock_);
    return result_.has_value();
}

}  // namespace quillmoor
