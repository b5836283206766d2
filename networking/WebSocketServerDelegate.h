#pragma once

#include <memory>
#include <string>

#include "networking/WebSocketServerState.h"
#include "protocol/MessageEnvelope.h"

namespace quillmoor {

class ClientConnection;
class WebSocketServer;

// What the WebSocket server reports to its owner (the networking coordinator). State changes come
// from the thread that called start()/stop() or from an I/O thread; the others always from an
// I/O thread (the client's own strand for messages and disconnects). Return quickly: hand work to
// another executor and never wait on a send to the same client from inside these calls.
class WebSocketServerDelegate {
public:
    virtual ~WebSocketServerDelegate() = default;

    virtual void serverDidChangeState(WebSocketServer& server, const WebSocketServerState& state) = 0;
    // After the connection was registered and started.
    virtual void serverDidAcceptConnection(WebSocketServer& server, const std::shared_ptr<ClientConnection>& connection) = 0;
    // After a registered connection failed or was cancelled and was removed.
    virtual void serverClientDidDisconnect(WebSocketServer& server, const std::string& clientID) = 0;
    // Every envelope a client sent, in arrival order per client. Control responses have already
    // been offered to the request correlator by the connection; do not offer them again. Keep
    // `token` until the envelope is handled and its reply written (the connection's back-pressure,
    // see ClientConnection).
    virtual void serverDidReceiveMessage(WebSocketServer& server, const MessageEnvelope& envelope,
                                         const std::string& clientID, std::shared_ptr<void> token) = 0;
};

}  // namespace quillmoor
