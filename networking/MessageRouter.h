#pragma once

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
// outside it, so the handlers of many requests run at the same time.
class MessageRouter {
public:
    // Returns the reply, or none for a fire-and-forget request; may throw.
    using Handler = std::function<std::optional<MessageEnvelope>(const MessageEnvelope&, const std::string& clientID)>;

    explicit MessageRouter(std::string label);

    // Replaces any earlier handler of the type. Any 32-bit type number is a key of its own.
    void registerHandler(pb::MessageType type, Handler handler);
    // The reply to send to the client, or none. Never throws.
    std::optional<MessageEnvelope> routeMessage(const MessageEnvelope& envelope, const std::string& clientID) const;

    const std::string& label() const { return label_; }

private:
    // The router error response to a request whose handler failed with `description`.
    static MessageEnvelope errorResponse(const MessageEnvelope& request, const std::string& description, int32_t code);

    std::unordered_map<int, Handler> handlers_;
    AppLogger logger_;
    std::string label_;
    mutable std::mutex mutex_;
};

}  // namespace quillmoor
