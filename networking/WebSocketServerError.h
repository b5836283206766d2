#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// The errors of the WebSocket transport: thrown by the WebSocket server and by each client
// connection. `what()` is the user-facing description; callers recognise the error by `kind()`.
class WebSocketServerError : public std::runtime_error {
public:
    enum class Kind {
        serverStartFailed,
        connectionFailed,
        sendFailed,
        receiveFailed,
        clientNotFound,
        serverAlreadyRunning,
        streamClosed,
    };

    static WebSocketServerError serverStartFailed(std::string text);
    static WebSocketServerError connectionFailed(std::string text);
    static WebSocketServerError sendFailed(std::string text);
    static WebSocketServerError receiveFailed(std::string text);
    static WebSocketServerError clientNotFound(std::string text);
    static WebSocketServerError serverAlreadyRunning();
    static WebSocketServerError streamClosed();

    Kind kind() const { return kind_; }
    // The text payload (empty for the cases without one).
    const std::string& text() const { return text_; }

    // Errors compare by case.
    bool operator==(const WebSocketServerError& other) const { return kind_ == other.kind_; }

private:
    WebSocketServerError(Kind kind, std::string text, const std::string& description);

    Kind kind_;
    std::string text_;
};

}  // namespace quillmoor
