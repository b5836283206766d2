#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// The one error every client transport (WebSocket server, long-poll server, the coordinator's
// send) throws for a client identifier it does not know. `what()` is the user-facing description.
class ClientTransportError : public std::runtime_error {
public:
    enum class Kind { clientNotFound };

    static ClientTransportError clientNotFound(std::string clientID);

    Kind kind() const { return kind_; }
    const std::string& clientID() const { return clientID_; }

    bool operator==(const ClientTransportError& other) const { return kind_ == other.kind_; }

private:
    ClientTransportError(Kind kind, std::string clientID, const std::string& description);

    Kind kind_;
    std::string clientID_;
};

}  // namespace quillmoor
