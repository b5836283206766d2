#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

namespace quillmoor {

// The handle of one stream-data message in flight (ClientConnection::beginStreamDataSend). The
// transport completes it once; `completion()` waits for that report, or answers at once when it
// already came, as often as it is called.
class PendingStreamSend {
public:
    PendingStreamSend() = default;
    PendingStreamSend(const PendingStreamSend&) = delete;
    PendingStreamSend& operator=(const PendingStreamSend&) = delete;

    // Stores the result (null for success) unless one is stored already; the first result wins.
    void complete(std::exception_ptr error);

    // Blocks until the send was reported; throws its error (WebSocketServerError::sendFailed).
    void completion();
    // Whether the transport has reported.
    bool isComplete() const;

private:
    mutable std::mutex lock_;
    std::condition_variable reported_;
    std::optional<std::exception_ptr> result_;
};

}  // namespace quillmoor
