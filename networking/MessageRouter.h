#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/AppLogger.h"
#include "protocol/MessageEnvelope.h"

namespace quillmoor {

// Turns one received envelope into at most one reply: calls the handler registered for the
// envelope's message type with the envelope and the sending client's identifier. A handler's
// failure never escapes: it becomes an error envelope addressed to the failed request.
//
// Safe from any thread. The table is read under a lock; handlers run on the caller's thread
// outside it, so the handlers of many requests run at the same time. A handler may also answer
// later (for example after a timer) through the reply it is given, so that no thread waits.
class MessageRouter {
public:
    // Returns the reply, or none for a fire-and-forget request; may throw.
    using Handler = std::function<std::optional<MessageEnvelope>(const MessageEnvelope&, const std::string& clientID)>;
    // How an answer that comes later is given: the reply (or none), or the error that failed the
    // request. Call it once; a reply dropped without a call counts as none.
    using Reply = std::function<void(std::optional<MessageEnvelope> reply, std::exception_ptr error)>;
    // May throw instead of calling `reply`.
    using AsyncHandler =
        std::function<void(const MessageEnvelope&, const std::string& clientID, Reply reply)>;
    // Receives the routing's outcome: the envelope to send back, or none.
    using Completion = std::function<void(std::optional<MessageEnvelope>)>;

    explicit MessageRouter(std::string label);

    // Replaces any earlier handler of the type. Any 32-bit type number is a key of its own.
    void registerHandler(pb::MessageType type, Handler handler);
    void registerAsyncHandler(pb::MessageType type, AsyncHandler handler);
    // Routes the envelope; `completion` runs once with the reply to send to the client, or none,
    // on the thread that answered (the caller's for handlers that answer at once). Never throws.
    void routeMessage(const MessageEnvelope& envelope, const std::string& clientID,
                      Completion completion) const;
    // The same, waiting for the answer.
    std::optional<MessageEnvelope> routeMessage(const MessageEnvelope& envelope, const std::string& clientID) const;

    const std::string& label() const { return label_; }

private:
    // The router error response to a request whose handler failed with `description`.
    static MessageEnvelope errorResponse(const MessageEnvelope& request, const std::string& description, int32_t code);
    // The reply of a handler that failed with `error`, logged.
    static MessageEnvelope failureReply(const AppLogger& logger, const MessageEnvelope& request,
                                        std::exception_ptr error);

    std::unordered_map<int, AsyncHandler> handlers_;
    AppLogger logger_;
    std::string label_;
    mutable std::mutex mutex_;
};

}  // namespace quillmoor
