#include "networking/ClientTransportError.h"

#include <utility>

namespace quillmoor {

ClientTransportError::ClientTransportError(Kind kind, std::string clientID, const std::string& description)
    : std::runtime_error(description), kind_(kind), clientID_(std::move(clientID)) {}

ClientTransportError ClientTransportError::clientNotFound(std::string clientID) {
    std::string description = "Client not found on transport: " + clientID;
    return ClientTransportError(Kind::clientNotFound, std::move(clientID), description);
}

}  // namespace quillmoor
