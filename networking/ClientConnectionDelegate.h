#pragma once

#include <memory>

#include "networking/ClientConnectionState.h"
#include "protocol/MessageEnvelope.h"

namespace quillmoor {

class ClientConnection;

// What a client connection tells its owner (the WebSocket server). Both calls run on the
// connection's own executor (an I/O thread): they must return quickly and must not wait for a
// send on the same connection.
class ClientConnectionDelegate {
public:
    virtual ~ClientConnectionDelegate() = default;

    // Every received envelope, in arrival order; the next message is read only after this returns.
    // Keep `token` until the envelope is handled and its reply written: while the connection's
    // limit of tokens is alive it reads nothing more from the client.
    virtual void connectionDidReceiveMessage(ClientConnection& connection, const MessageEnvelope& envelope,
                                             std::shared_ptr<void> token) = 0;
    // Every state the connection records, after it was recorded.
    virtual void connectionDidChangeState(ClientConnection& connection, const ClientConnectionState& state) = 0;
};

}  // namespace quillmoor
