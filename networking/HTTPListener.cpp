#include "networking/HTTPListener.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

namespace quillmoor {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What the connections share with their listener: the handler, the options and the list of
// open connections (so that stop() can close them).
struct HTTPListener::Shared {
    Shared(Options options, RequestHandler handler, std::shared_ptr<HTTPConnectionThrottle> throttle)
        : options(std::move(options)),
          handler(std::move(handler)),
          logger(this->options.loggerCategory),
          throttle(std::move(throttle)) {}

    Options options;
    RequestHandler handler;
    AppLogger logger;
    std::shared_ptr<HTTPConnectionThrottle> throttle;
    std::mutex mutex;
    std::vector<std::weak_ptr<HTTPConnection>> connections;
    bool stopped = false;
};

namespace {

bool isEndOfData(const boost::system::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

template <class Stream>
class Connection final : public HTTPConnection, public std::enable_shared_from_this<Connection<Stream>> {
  public:
    Connection(std::shared_ptr<asio::io_context> context, std::shared_ptr<HTTPListener::Shared> shared,
               Stream stream, std::string clientIP, std::optional<std::string> localIP,
               asio::strand<asio::io_context::executor_type> strand)
        : context_(std::move(context)),
          shared_(std::move(shared)),
          stream_(std::move(stream)),
          strand_(strand),
          deadline_(strand),
          clientIP_(std::move(clientIP)),
          localIP_(std::move(localIP)) {}

    ~Connection() override { shared_->throttle->release(); }

    void start() {
        asio::post(strand_, [self = this->shared_from_this()] {
            self->armDeadline();
            if constexpr (std::is_same_v<Stream, asio::ssl::stream<tcp::socket>>) {
                self->stream_.async_handshake(asio::ssl::stream_base::server,
                                              [self](const boost::system::error_code& error) {
                                                  if (error) return self->close();
                                                  self->nextRequest();
                                              });
            } else {
                self->nextRequest();
            }
        });
    }

    void respond(std::string wire, bool keepAlive) override {
        if (context_->stopped()) return;
        asio::post(strand_, [self = this->shared_from_this(), wire = std::move(wire), keepAlive]() mutable {
            if (self->closed_ || self->writing_) return;
            self->writing_ = true;
            auto data = std::make_shared<std::string>(std::move(wire));
            asio::async_write(
                self->stream_, asio::buffer(*data),
                [self, data, keepAlive](const boost::system::error_code& error, std::size_t) {
                    self->writing_ = false;
                    if (error) {
                        self->shared_->logger.warning(self->sendErrorPrefix() + error.message());
                        return self->close();
                    }
                    if (!keepAlive) return self->close();
                    self->armDeadline();
                    self->nextRequest();
                });
        });
    }

    void send(std::string bytes,
              std::function<void(const std::optional<std::string>& error)> completion) override {
        // A context that stopped runs nothing more: a handler left in it would keep the connection
        // (and through it the context) alive forever.
        if (context_->stopped()) return completion("connection closed");
        asio::post(strand_, [self = this->shared_from_this(), bytes = std::move(bytes),
                             completion = std::move(completion)]() mutable {
            if (self->closed_ || self->writing_) return completion("connection closed");
            self->writing_ = true;
            auto data = std::make_shared<std::string>(std::move(bytes));
            asio::async_write(self->stream_, asio::buffer(*data),
                              [self, data, completion = std::move(completion)](
                                  const boost::system::error_code& error, std::size_t) {
                                  self->writing_ = false;
                                  if (error) {
                                      self->close();
                                      return completion(error.message());
                                  }
                                  completion(std::nullopt);
                              });
        });
    }

    void finish(bool keepAlive) override {
        if (context_->stopped()) return;
        asio::post(strand_, [self = this->shared_from_this(), keepAlive] {
            if (self->closed_ || self->writing_) return;
            if (!keepAlive) return self->close();
            self->armDeadline();
            self->nextRequest();
        });
    }

    void cancel() override {
        if (context_->stopped()) return;
        asio::post(strand_, [self = this->shared_from_this()] { self->close(); });
    }

    const std::string& clientIP() const override { return clientIP_; }
    const std::optional<std::string>& localIP() const override { return localIP_; }

  private:
    std::string sendErrorPrefix() const {
        return shared_->options.loggerCategory == "HLSHTTPServer" ? "HLS send error: " : "HTTP send error: ";
    }

    // The deadline covers the wait for a request's head and body.
    void armDeadline() {
        deadline_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(shared_->options.headTimeoutSeconds)));
        deadline_.async_wait([weak = this->weak_from_this()](const boost::system::error_code& error) {
            if (error) return;
            if (const auto self = weak.lock()) self->close();
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        deadline_.cancel();
        boost::system::error_code ignored;
        auto& socket = stream_.lowest_layer();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // Answers a request the listener refuses itself and closes the connection.
    void refuse(int statusCode) {
        deadline_.cancel();
        respond(shared_->options.errorResponse(statusCode), false);
    }

    void receive() {
        stream_.async_read_some(
            asio::buffer(chunk_),
            [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t count) {
                if (self->closed_) return;
                if (error && !isEndOfData(error)) {
                    if (error != asio::error::operation_aborted) {
                        self->shared_->logger.warning(self->shared_->options.receiveErrorPrefix +
                                                      error.message());
                    }
                    return self->close();
                }
                self->buffer_.append(self->chunk_.data(), count);
                if (error) self->ended_ = true;
                self->nextRequest();
            });
    }

    // Takes the next request from the bytes received so far, receiving more when needed.
    void nextRequest() {
        if (closed_) return;
        if (!bodyLength_) {
            const std::optional<std::size_t> end = requestHeadEnd(buffer_);
            if (end && *end > kHTTPRequestHeadLimit) return refuse(431);
            if (!end) {
                if (buffer_.size() > kHTTPRequestHeadLimit) return refuse(431);
                if (ended_) {
                    if (buffer_.empty()) return close();
                    return refuse(400);
                }
                return receive();
            }
            head_ = parseHTTPRequestHead(std::string_view(buffer_).substr(0, *end));
            buffer_.erase(0, *end + 4);
            int64_t length = 0;
            if (shared_->options.readsBodies && head_.isUTF8 && !head_.requestLine.empty() &&
                head_.requestLine.front() == "POST") {
                const auto found = head_.headers.find("content-length");
                length = parseContentLength(found == head_.headers.end() ? nullptr : &found->second);
                if (length > static_cast<int64_t>(shared_->options.maxBodySize)) return refuse(413);
            }
            bodyLength_ = static_cast<std::size_t>(std::max<int64_t>(length, 0));
        }
        if (buffer_.size() < *bodyLength_) {
            if (ended_) {
                shared_->logger.warning("HTTP: truncated body (" + std::to_string(buffer_.size()) + "/" +
                                        std::to_string(*bodyLength_) + " bytes)");
                return close();
            }
            return receive();
        }
        std::string body = buffer_.substr(0, *bodyLength_);
        buffer_.erase(0, *bodyLength_);
        bodyLength_.reset();
        deadline_.cancel();
        shared_->handler(std::move(head_), std::move(body), this->shared_from_this());
    }

    // Kept alive while the connection exists (a parked connection may outlive its listener).
    std::shared_ptr<asio::io_context> context_;
    std::shared_ptr<HTTPListener::Shared> shared_;
    Stream stream_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer deadline_;
    std::string clientIP_;
    std::optional<std::string> localIP_;
    std::array<char, 8192> chunk_{};
    // Received bytes not yet taken by a request.
    std::string buffer_;
    HTTPRequestHead head_;
    // The body length of the request whose head was read; none while reading a head.
    std::optional<std::size_t> bodyLength_;
    bool ended_ = false;
    bool closed_ = false;
    bool writing_ = false;
};

std::string addressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

}  // namespace

HTTPListener::HTTPListener(Options options, std::shared_ptr<asio::ssl::context> tls, RequestHandler handler)
    : options_(std::move(options)),
      tls_(std::move(tls)),
      throttle_(std::make_shared<HTTPConnectionThrottle>(options_.maxConnections)) {
    if (!options_.errorResponse) {
        options_.errorResponse = [](int status) {
            return formatHTTPResponse(status, "text/plain",
                                      status == 413 ? "Request body too large" : httpStatusText(status),
                                      false);
        };
    }
    shared_ = std::make_shared<Shared>(options_, std::move(handler), throttle_);
}

HTTPListener::~HTTPListener() {
    stop();
}

uint16_t HTTPListener::start(const std::string& address, uint16_t port) {
    std::lock_guard lock(mutex_);
    if (port_) throw std::runtime_error("already listening");
    context_ = std::make_shared<asio::io_context>();
    auto acceptor = std::make_unique<tcp::acceptor>(*context_);
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(address), port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        if (endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false));
        acceptor->bind(endpoint);
        acceptor->listen();
    } catch (const boost::system::system_error& error) {
        // The acceptor belongs to the context's socket service: it goes first.
        acceptor.reset();
        context_.reset();
        throw std::runtime_error(error.code().message());
    }
    {
        std::lock_guard sharedLock(shared_->mutex);
        shared_->stopped = false;
    }
    acceptor_ = std::move(acceptor);
    port_ = acceptor_->local_endpoint().port();
    work_.emplace(context_->get_executor());
    accept();
    for (std::size_t i = 0; i < std::max<std::size_t>(options_.threadCount, 1); ++i) {
        threads_.emplace_back([context = context_] { context->run(); });
    }
    return *port_;
}

void HTTPListener::accept() {
    acceptor_->async_accept(
        asio::make_strand(*context_), [this](const boost::system::error_code& error, tcp::socket socket) {
            if (error) {
                if (error == asio::error::operation_aborted || !acceptor_->is_open()) return;
                return accept();
            }
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->stopped) return;
            }
            if (!throttle_->admit()) {
                shared_->logger.warning(options_.capacityWarning);
                boost::system::error_code ignored;
                socket.close(ignored);
                return accept();
            }
            boost::system::error_code endpointError;
            const tcp::endpoint remote = socket.remote_endpoint(endpointError);
            std::string clientIP = endpointError ? "unknown" : addressText(remote.address());
            const tcp::endpoint local = socket.local_endpoint(endpointError);
            std::optional<std::string> localIP;
            if (!endpointError) localIP = addressText(local.address());
            socket.set_option(tcp::no_delay(true), endpointError);
            socket.set_option(asio::socket_base::keep_alive(true), endpointError);
            auto strand = asio::make_strand(*context_);
            std::shared_ptr<HTTPConnection> connection;
            if (tls_) {
                auto made = std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(
                    context_, shared_, asio::ssl::stream<tcp::socket>(std::move(socket), *tls_),
                    std::move(clientIP), std::move(localIP), strand);
                made->start();
                connection = made;
            } else {
                auto made = std::make_shared<Connection<tcp::socket>>(
                    context_, shared_, std::move(socket), std::move(clientIP), std::move(localIP), strand);
                made->start();
                connection = made;
            }
            {
                std::lock_guard lock(shared_->mutex);
                std::erase_if(shared_->connections, [](const auto& weak) { return weak.expired(); });
                shared_->connections.push_back(connection);
            }
            accept();
        });
}

void HTTPListener::stop() {
    std::vector<std::thread> threads;
    std::shared_ptr<asio::io_context> context;
    {
        std::lock_guard lock(mutex_);
        if (!port_) return;
        port_.reset();
        asio::post(*context_, [acceptor = acceptor_.get()] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
        std::vector<std::weak_ptr<HTTPConnection>> connections;
        {
            std::lock_guard sharedLock(shared_->mutex);
            shared_->stopped = true;
            connections.swap(shared_->connections);
        }
        for (const auto& weak : connections) {
            if (const auto connection = weak.lock()) connection->cancel();
        }
        work_.reset();
        threads.swap(threads_);
        context = context_;
    }
    // The closes run first; the threads end once nothing is pending. Whatever still waits after
    // a second (a timer of the owner) is stopped.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!context->stopped() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    context->stop();
    for (std::thread& thread : threads) {
        // A listener released from inside its own handler cannot wait for the thread it runs on.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    std::lock_guard lock(mutex_);
    acceptor_.reset();
    context_.reset();
}

std::shared_ptr<asio::steady_timer> HTTPListener::makeTimer() {
    struct Holder {
        std::shared_ptr<asio::io_context> context;
        asio::steady_timer timer;
    };
    auto holder = std::make_shared<Holder>(Holder{context_, asio::steady_timer(*context_)});
    return std::shared_ptr<asio::steady_timer>(holder, &holder->timer);
}

bool HTTPListener::isRunning() const {
    std::lock_guard lock(mutex_);
    return port_.has_value();
}

std::optional<uint16_t> HTTPListener::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

}  // namespace quillmoor
