#include "networking/NetworkingCoordinatorError.h"

namespace quillmoor {

NetworkingCoordinatorError::NetworkingCoordinatorError(Kind kind, const std::string& description, std::string detail)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

NetworkingCoordinatorError NetworkingCoordinatorError::certificateInitializationFailed(const std::string& text) {
    return {Kind::certificateInitializationFailed, "Certificate initialization failed: " + text, text};
}

NetworkingCoordinatorError NetworkingCoordinatorError::serverStartFailed(const std::string& text) {
    return {Kind::serverStartFailed, "Server failed to start: " + text, text};
}

NetworkingCoordinatorError NetworkingCoordinatorError::messageRoutingFailed(const std::string& text) {
    return {Kind::messageRoutingFailed, "Message routing failed: " + text, text};
}

NetworkingCoordinatorError NetworkingCoordinatorError::serverNotStarted() {
    return {Kind::serverNotStarted, "Server is not started", std::string()};
}

}  // namespace quillmoor
