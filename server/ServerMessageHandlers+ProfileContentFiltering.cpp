#include "server/ServerMessageHandlers.h"

namespace quillmoor {

std::optional<std::string> ServerMessageHandlers::profileContentPolicyHash(const std::string&) {
    return std::nullopt;
}

}  // namespace quillmoor
