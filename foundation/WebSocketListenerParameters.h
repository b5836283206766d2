#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

namespace quillmoor {

// What a WebSocket listener applies to each connection: TLS (absent on the plain listener), the
// TCP options and the WebSocket options.
struct WebSocketListenerParameters {
    static constexpr int kWebSocketVersion = 13;
    static constexpr std::uint64_t kMaximumMessageSize = 16'777'216;
    static constexpr std::chrono::seconds kKeepAliveInterval{30};

    // The TLS context of the listener; null for a plain listener.
    std::shared_ptr<boost::asio::ssl::context> tls;

    int webSocketVersion = kWebSocketVersion;
    bool autoReplyPing = true;
    std::uint64_t maximumMessageSize = kMaximumMessageSize;
    bool noDelay = true;
    bool keepAlive = true;
    std::chrono::seconds keepAliveInterval = kKeepAliveInterval;

    // Sets no-delay, keep-alive and the keep-alive probe interval on an accepted socket.
    boost::system::error_code applyTo(boost::asio::ip::tcp::socket& socket) const;

    // Sets the message limit on a Boost.Beast WebSocket stream. Beast speaks version 13 only and
    // answers pings by itself, which covers the other two options.
    template <class WebSocketStream>
    void applyToWebSocket(WebSocketStream& stream) const {
        stream.read_message_max(static_cast<std::size_t>(maximumMessageSize));
    }
};

}  // namespace quillmoor
