#pragma once

// A small blocking WebSocket client for tests: connects to the server over TLS (the server's
// self-signed certificate is accepted) or plain TCP, sends envelopes or raw frames and reads the
// server's messages with a time limit. Reading answers the server's pings automatically (as a
// real client does); a client that never reads never answers them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "protocol/MessageEnvelope.h"
#include "protocol/MessageSerializer.h"

namespace quillmoor::test {

class TestWebSocketClient {
public:
    using Duration = std::chrono::milliseconds;

    // What one read produced.
    struct Frame {
        enum class Kind { binary, text, closed, timedOut, failed } kind;
        std::string bytes;
        boost::system::error_code error;
        // The close code when `closed` and the server sent one.
        std::optional<int> closeCode;
    };

    // How the client connects beyond port and TLS.
    struct Options {
        Duration timeout = Duration(5000);
        // The local address to connect from (e.g. "127.0.0.2" to act as another host); any when empty.
        std::string sourceAddress;
        // An Origin header for the upgrade request, as a browser sends one.
        std::optional<std::string> origin;
    };

    // Connects and performs the TLS handshake (when `tls`) and the WebSocket upgrade. Throws on failure.
    TestWebSocketClient(uint16_t port, bool tls, Duration timeout = Duration(5000))
        : TestWebSocketClient(port, tls, Options{timeout, {}, std::nullopt}) {}

    TestWebSocketClient(uint16_t port, bool tls, const Options& options)
        : tls_(tls), sslContext_(boost::asio::ssl::context::tls_client) {
        sslContext_.set_verify_mode(boost::asio::ssl::verify_none);
        const auto connect = [&](auto& ws) {
            auto& tcpStream = boost::beast::get_lowest_layer(ws);
            tcpStream.expires_after(options.timeout);
            if (!options.sourceAddress.empty()) {
                tcpStream.socket().open(boost::asio::ip::tcp::v4());
                tcpStream.socket().bind({boost::asio::ip::make_address(options.sourceAddress), 0});
            }
            tcpStream.connect(endpoint(port));
            if (options.origin) {
                ws.set_option(boost::beast::websocket::stream_base::decorator(
                    [origin = *options.origin](boost::beast::websocket::request_type& request) {
                        request.set(boost::beast::http::field::origin, origin);
                    }));
            }
        };
        if (tls) {
            auto& ws = stream_.emplace<TLSStream>(ioContext_, sslContext_);
            connect(ws);
            ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
            ws.handshake("127.0.0.1", "/");
            boost::beast::get_lowest_layer(ws).expires_never();
        } else {
            auto& ws = stream_.emplace<PlainStream>(ioContext_);
            connect(ws);
            ws.handshake("127.0.0.1", "/");
            boost::beast::get_lowest_layer(ws).expires_never();
        }
        visit([](auto& ws) {
            ws.binary(true);
            ws.read_message_max(0);
            ws.auto_fragment(false);
        });
    }

    static boost::asio::ip::tcp::endpoint endpoint(uint16_t port) {
        return {boost::asio::ip::make_address("127.0.0.1"), port};
    }

    void sendEnvelope(const MessageEnvelope& envelope) { sendBinary(MessageSerializer().serialize(envelope)); }

    void sendBinary(const std::string& bytes) {
        visit([&](auto& ws) {
            ws.binary(true);
            ws.write(boost::asio::buffer(bytes));
        });
    }

    void sendText(const std::string& text) {
        visit([&](auto& ws) {
            ws.text(true);
            ws.write(boost::asio::buffer(text));
            ws.binary(true);
        });
    }

    void ping() {
        visit([](auto& ws) { ws.ping({}); });
    }

    // An unsolicited pong, as a client that never reads could send to look alive.
    void pong() {
        visit([](auto& ws) { ws.pong({}); });
    }

    // Reads one message, answering pings meanwhile.
    Frame read(Duration timeout = Duration(5000)) {
        Frame frame{Frame::Kind::failed, {}, {}, std::nullopt};
        visit([&](auto& ws) {
            boost::beast::flat_buffer buffer;
            boost::system::error_code error;
            bool done = false;
            ws.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
                error = e;
                done = true;
            });
            ioContext_.restart();
            ioContext_.run_for(timeout);
            if (!done) {
                boost::beast::get_lowest_layer(ws).cancel();
                ioContext_.restart();
                ioContext_.run();
                frame.kind = Frame::Kind::timedOut;
                broken_ = true;
                return;
            }
            if (error == boost::beast::websocket::error::closed) {
                frame.kind = Frame::Kind::closed;
                frame.closeCode = static_cast<int>(ws.reason().code);
                return;
            }
            if (error) {
                frame.kind = Frame::Kind::failed;
                frame.error = error;
                return;
            }
            frame.kind = ws.got_text() ? Frame::Kind::text : Frame::Kind::binary;
            frame.bytes = boost::beast::buffers_to_string(buffer.data());
        });
        return frame;
    }

    // Reads one envelope; throws when something else comes.
    MessageEnvelope readEnvelope(Duration timeout = Duration(5000)) {
        Frame frame = read(timeout);
        if (frame.kind != Frame::Kind::binary) {
            throw std::runtime_error("expected a binary message, got kind " + std::to_string(static_cast<int>(frame.kind)) +
                                     " " + frame.error.message());
        }
        return MessageSerializer().deserialize(frame.bytes);
    }

    // Whether the server ended the connection within `timeout` (close message, end of stream or
    // reset); messages arriving before that are skipped.
    bool waitForServerClose(Duration timeout = Duration(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
            if (left <= Duration(0)) return false;
            Frame frame = read(left);
            if (frame.kind == Frame::Kind::closed || frame.kind == Frame::Kind::failed) return true;
            if (frame.kind == Frame::Kind::timedOut) return false;
        }
    }

    void close() {
        visit([](auto& ws) {
            boost::system::error_code ignored;
            ws.close(boost::beast::websocket::close_code::normal, ignored);
        });
    }

private:
    using PlainStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    using TLSStream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    template <class F>
    void visit(F&& f) {
        if (auto* plain = std::get_if<PlainStream>(&stream_)) f(*plain);
        if (auto* secure = std::get_if<TLSStream>(&stream_)) f(*secure);
    }

    bool tls_;
    bool broken_ = false;
    boost::asio::io_context ioContext_;
    boost::asio::ssl::context sslContext_;
    std::variant<std::monostate, PlainStream, TLSStream> stream_;
};

}  // namespace quillmoor::test
