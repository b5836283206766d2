#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

namespace quillmoor {

// One accepted WebSocket connection as a client connection drives it: the TLS handshake (when
// the listener has TLS) and the HTTP upgrade, whole-message reads in pieces, binary writes,
// pings, the close message and a hard cancel. Every operation must be started on the
// transport's executor (the connection's strand); at most one read and one write-side operation
// (write, ping or close) are outstanding at a time. Boost.Beast answers client pings by itself.
class WebSocketTransport {
public:
    using Handler = std::function<void(boost::system::error_code)>;
    using ReadHandler = std::function<void(boost::system::error_code, std::size_t)>;
    enum class ControlFrame { ping, pong, close };

    struct TLSMetadata {
        int protocolVersion = 0;  // the 16-bit protocol number, e.g. 772 for TLS 1.3
        int cipherSuite = 0;      // the 16-bit IANA cipher suite number
        std::vector<std::string> peerCertificateSubjects;
    };

    // Wraps an accepted socket whose executor is a strand. A TLS context makes it a TLS transport.
    // `keepAlive` (the socket's I/O context) is held until the socket is gone. With
    // `refuseBrowserOrigin` an upgrade request that carries an Origin header (which every browser
    // sends and native clients do not) is answered with 403 and the handshake fails.
    static std::unique_ptr<WebSocketTransport> make(boost::asio::ip::tcp::socket socket,
                                                    std::shared_ptr<boost::asio::ssl::context> tls,
                                                    std::shared_ptr<void> keepAlive = nullptr,
                                                    bool refuseBrowserOrigin = false);

    virtual ~WebSocketTransport() = default;

    virtual boost::asio::any_io_executor executor() = 0;
    virtual bool isTLS() const = 0;

    // TLS handshake (TLS transports), then the WebSocket upgrade.
    virtual void asyncHandshake(Handler handler) = 0;
    // Reads part of the current message into `buffer`; `isMessageDone()` and `isTextMessage()`
    // describe the message after each completion.
    virtual void asyncReadSome(boost::asio::mutable_buffer buffer, ReadHandler handler) = 0;
    virtual bool isMessageDone() const = 0;
    virtual bool isTextMessage() const = 0;
    // Called for every control frame the peer sends, with its payload, while a read is outstanding.
    virtual void setControlFrameHandler(
        std::function<void(ControlFrame, std::string_view payload)> handler) = 0;

    virtual void asyncWriteBinary(boost::asio::const_buffer bytes, Handler handler) = 0;
    // Sends a ping carrying `payload` (at most 125 bytes); the peer's pong echoes it.
    virtual void asyncPing(std::string payload, Handler handler) = 0;
    // Sends a close message with code 1000 (normal closure).
    virtual void asyncClose(Handler handler) = 0;

    // Closes the socket at once; outstanding operations complete with operation_aborted.
    virtual void cancel() = 0;

    virtual std::optional<boost::asio::ip::tcp::endpoint> remoteEndpoint() const = 0;
    virtual std::optional<boost::asio::ip::tcp::endpoint> localEndpoint() const = 0;
    // Absent for plain transports and before a TLS session exists.
    virtual std::optional<TLSMetadata> tlsMetadata() const = 0;
};

}  // namespace quillmoor
