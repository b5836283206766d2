#include "networking/WebSocketTransport.h"

#include <chrono>
#include <utility>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quillmoor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// How long a close message waits for the client's close reply once the connection is up.
constexpr std::chrono::seconds kClosingHandshakeTimeout{5};

template <class NextLayer>
class BeastWebSocketTransport final : public WebSocketTransport {
public:
  template <class... Args>
  BeastWebSocketTransport(std::shared_ptr<void> keepAlive, std::shared_ptr<asio::ssl::context> tls,
                          bool refuseBrowserOrigin, Args&&... args)
      : keepAlive_(std::move(keepAlive)),
        tls_(std::move(tls)),
        refuseBrowserOrigin_(refuseBrowserOrigin),
        stream_(std::forward<Args>(args)...) {
      // Timeouts are the connection's own; a message is read in pieces against its own cap.
      stream_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                         websocket::stream_base::none(), false});
      stream_.read_message_max(0);
      stream_.auto_fragment(false);
      stream_.binary(true);
  }

    ~BeastWebSocketTransport() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream_).close(ignored);
    }

    asio::any_io_executor executor() override { return stream_.get_executor(); }
    bool isTLS() const override { return static_cast<bool>(tls_); }

    void asyncHandshake(Handler handler) override {
        if constexpr (std::is_same_v<NextLayer, tcp::socket>) {
            acceptUpgrade(std::move(handler));
        } else {
            stream_.next_layer().async_handshake(
                asio::ssl::stream_base::server, [this, handler = std::move(handler)](boost::system::error_code error) {
                    if (error) return handler(error);
                    acceptUpgrade(handler);
                });
        }
    }

    void asyncReadSome(asio::mutable_buffer buffer, ReadHandler handler) override {
        stream_.async_read_some(buffer, [handler = std::move(handler)](boost::system::error_code error,
                                                                       std::size_t count) { handler(error, count); });
    }
    bool isMessageDone() const override { return stream_.is_message_done(); }
    bool isTextMessage() const override { return stream_.got_text(); }

    void setControlFrameHandler(std::function<void(ControlFrame, std::string_view)> handler) override {
        stream_.control_callback(
            [handler = std::move(handler)](websocket::frame_type kind, beast::string_view payload) {
                const std::string_view text(payload.data(), payload.size());
                switch (kind) {
                    case websocket::frame_type::ping:
                        handler(ControlFrame::ping, text);
                        break;
                    case websocket::frame_type::pong:
                        handler(ControlFrame::pong, text);
                        break;
                    case websocket::frame_type::close:
                        handler(ControlFrame::close, text);
                        break;
                }
            });
    }

    void asyncWriteBinary(asio::const_buffer bytes, Handler handler) override {
        stream_.binary(true);
        stream_.async_write(bytes, [handler = std::move(handler)](boost::system::error_code error, std::size_t) {
            handler(error);
        });
    }
    void asyncPing(std::string payload, Handler handler) override {
        // The payload is copied into the frame when the operation starts.
        pingPayload_ = websocket::ping_data(payload.data(), payload.size());
        stream_.async_ping(pingPayload_, std::move(handler));
    }
    void asyncClose(Handler handler) override {
        // After the peer's close (or a failure) the stream has no handshake left to make.
        if (!stream_.is_open()) {
            asio::post(stream_.get_executor(),
                       [handler = std::move(handler)]() mutable { handler(websocket::error::closed); });
            return;
        }
        stream_.async_close(websocket::close_code::normal, std::move(handler));
    }

    void cancel() override {
        boost::system::error_code ignored;
        auto& socket = beast::get_lowest_layer(stream_);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    std::optional<tcp::endpoint> remoteEndpoint() const override {
        boost::system::error_code error;
        auto endpoint = beast::get_lowest_layer(stream_).remote_endpoint(error);
        if (error) return std::nullopt;
        return endpoint;
    }
    std::optional<tcp::endpoint> localEndpoint() const override {
        boost::system::error_code error;
        auto endpoint = beast::get_lowest_layer(stream_).local_endpoint(error);
        if (error) return std::nullopt;
        return endpoint;
    }

    std::optional<TLSMetadata> tlsMetadata() const override {
        if constexpr (std::is_same_v<NextLayer, tcp::socket>) {
            return std::nullopt;
        } else {
            SSL* ssl = const_cast<NextLayer&>(stream_.next_layer()).native_handle();
            const SSL_CIPHER* cipher = ssl ? SSL_get_current_cipher(ssl) : nullptr;
            if (cipher == nullptr) return std::nullopt;
            TLSMetadata metadata;
            metadata.protocolVersion = SSL_version(ssl);
            metadata.cipherSuite = static_cast<int>(SSL_CIPHER_get_protocol_id(cipher));
            if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
                for (int index = 0; index < sk_X509_num(chain); ++index) {
                    X509_NAME* subject = X509_get_subject_name(sk_X509_value(chain, index));
                    if (subject == nullptr) continue;
                    char buffer[512];
                    if (X509_NAME_oneline(subject, buffer, sizeof buffer) == nullptr) continue;
                    metadata.peerCertificateSubjects.emplace_back(buffer);
                }
            }
            return metadata;
        }
    }

private:
    void acceptUpgrade(Handler handler) {
        if (!refuseBrowserOrigin_) {
            stream_.async_accept([this, handler = std::move(handler)](boost::system::error_code error) {
                upgraded(error, handler);
            });
            return;
        }
        // The upgrade request is read first so that its headers can be checked before accepting.
        upgradeRequest_.emplace();
        http::async_read(stream_.next_layer(), upgradeBuffer_, *upgradeRequest_,
                         [this, handler = std::move(handler)](boost::system::error_code error, std::size_t) {
                             if (error) return handler(error);
                             if (upgradeRequest_->find(http::field::origin) != upgradeRequest_->end()) {
                                 refuseUpgrade(handler);
                                 return;
                             }
                             stream_.async_accept(*upgradeRequest_,
                                                  [this, handler](boost::system::error_code acceptError) {
                                                      upgraded(acceptError, handler);
                                                  });
                         });
    }

    // Answers an upgrade request from a web page with 403 and fails the handshake.
    void refuseUpgrade(const Handler& handler) {
        auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden,
                                                                            upgradeRequest_->version());
        response->set(http::field::content_type, "text/plain");
        response->keep_alive(false);
        response->body() = "WebSocket connections from web pages are not accepted on this port.\n";
        response->prepare_payload();
        http::async_write(stream_.next_layer(), *response,
                          [response, handler](boost::system::error_code, std::size_t) {
                              handler(boost::asio::error::access_denied);
                          });
    }

    void upgraded(boost::system::error_code error, const Handler& handler) {
        upgradeRequest_.reset();
        upgradeBuffer_.clear();
        if (!error) {
            // From now on the timeout only bounds the closing handshake.
            stream_.set_option(websocket::stream_base::timeout{kClosingHandshakeTimeout,
                                                               websocket::stream_base::none(), false});
        }
        handler(error);
    }

    // Keeps the I/O context alive as long as the socket (declared first: destroyed last).
    std::shared_ptr<void> keepAlive_;
    std::shared_ptr<asio::ssl::context> tls_;
    const bool refuseBrowserOrigin_;
    websocket::stream<NextLayer> stream_;
    websocket::ping_data pingPayload_;
    beast::flat_buffer upgradeBuffer_;
    std::optional<http::request<http::string_body>> upgradeRequest_;
};

}  // namespace

std::unique_ptr<WebSocketTransport> WebSocketTransport::make(tcp::socket socket,
                                                             std::shared_ptr<asio::ssl::context> tls,
                                                             std::shared_ptr<void> keepAlive,
                                                             bool refuseBrowserOrigin) {
    if (tls) {
        auto& context = *tls;
        return std::make_unique<BeastWebSocketTransport<asio::ssl::stream<tcp::socket>>>(
            std::move(keepAlive), std::move(tls), refuseBrowserOrigin, std::move(socket), context);
    }
    return std::make_unique<BeastWebSocketTransport<tcp::socket>>(std::move(keepAlive), nullptr,
                                                                  refuseBrowserOrigin, std::move(socket));
}

}  // namespace quillmoor
