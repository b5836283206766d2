#include "networking/WebSocketServerError.h"

#include <utility>

namespace quillmoor {

WebSocketServerError::WebSocketServerError(Kind kind, std::string text, const std::string& description)
    : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}

WebSocketServerError WebSocketServerError::serverStartFailed(std::string text) {
    std::string description = "Failed to start server: " + text;
    return WebSocketServerError(Kind::serverStartFailed, std::move(text), description);
}

WebSocketServerError WebSocketServerError::connectionFailed(std::string text) {
    std::string description = "Connection failed: " + text;
    return WebSocketServerError(Kind::connectionFailed, std::move(text), description);
}

WebSocketServerError WebSocketServerError::sendFailed(std::string text) {
    std::string description = "Failed to send message: " + text;
    return WebSocketServerError(Kind::sendFailed, std::move(text), description);
}

WebSocketServerError WebSocketServerError::receiveFailed(std::string text) {
    std::string description = "Failed to receive message: " + text;
    return WebSocketServerError(Kind::receiveFailed, std::move(text), description);
}

WebSocketServerError WebSocketServerError::clientNotFound(std::string text) {
    std::string description = "Client not found: " + text;
    return WebSocketServerError(Kind::clientNotFound, std::move(text), description);
}

WebSocketServerError WebSocketServerError::serverAlreadyRunning() {
    return WebSocketServerError(Kind::serverAlreadyRunning, {}, "Server is already running");
}

WebSocketServerError WebSocketServerError::streamClosed() {
    return WebSocketServerError(Kind::streamClosed, {}, "Stream closed");
}

}  // namespace quillmoor
