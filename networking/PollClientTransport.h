#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "protocol/MessageEnvelope.h"

namespace quillmoor {

// A transport whose clients collect what the server sends them by polling (the HTTP long-poll
// server). The networking coordinator asks it for the clients the WebSocket server does not know.
class PollClientTransport {
  public:
    virtual ~PollClientTransport() = default;
    // Queues the envelope for the client's next poll (or answers its waiting poll). Throws
    // ClientTransportError::clientNotFound when the client has no poll session.
    virtual void sendToPollClient(const MessageEnvelope& envelope, const std::string& clientID) = 0;
    virtual std::size_t pollClientCount() const = 0;
    // The server's own address on the client's sign-in connection, when known.
    virtual std::optional<std::string> pollClientLocalIP(const std::string& clientID) const = 0;
};

}  // namespace quillmoor
