#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "foundation/AppLogger.h"
#include "networking/HTTPRequestReading.h"

namespace quillmoor {

// One accepted connection of an HTTPListener, handed to the request handler with each request.
// Safe from any thread.
class HTTPConnection {
  public:
    virtual ~HTTPConnection() = default;
    // Writes one complete response in one send; then reads the next request on the connection
    // (`keepAlive`) or closes it. A connection that is already closed ignores it.
    virtual void respond(std::string wire, bool keepAlive) = 0;
    // Writes part of a response (its head or a piece of its body) and then calls `completion` with
    // the error text of a failed write, or none; the response stays open until finish(). A
    // connection that is closed or still writing calls the completion with an error at once.
    // The connection is closed after a failed write.
    virtual void send(std::string bytes,
                      std::function<void(const std::optional<std::string>& error)> completion) = 0;
    // Ends a response written with send(): reads the next request (`keepAlive`) or closes.
    virtual void finish(bool keepAlive) = 0;
    // Closes the connection without a response.
    virtual void cancel() = 0;
    // The peer's address, or "unknown".
    virtual const std::string& clientIP() const = 0;
    // The server's own address on this connection, when known.
    virtual const std::optional<std::string>& localIP() const = 0;
};

// A small HTTP/1.1 listener (over TLS or plain TCP) that admits at most 128 connections at a
// time and reads one request at a time from each within fixed limits:
// - the whole request head (from the start of the wait for it, TLS handshake included) and any
//   body must arrive within the head deadline (15 s), else the connection is closed; a kept
//   connection waiting for its next request is under the same deadline;
// - the head may hold at most 16,384 bytes before its blank line (431 otherwise);
// - a POST body is read by its Content-Length (413 above the body limit; a peer that ends
//   before the whole body is closed without a response);
// - bytes that arrive after a request (a pipelined request) are kept for the next request.
// Answers 400 and 431 close the connection. Everything else goes to the request handler.
class HTTPListener {
  public:
    struct Options {
        std::string loggerCategory = "HTTPListener";
        // Whether POST bodies are read (by Content-Length) before the handler is called.
        bool readsBodies = true;
        std::size_t maxBodySize = 65'536;
        double headTimeoutSeconds = 15;
        std::size_t maxConnections = HTTPConnectionThrottle::kDefaultMaxConnections;
        std::size_t threadCount = 2;
        // The warning logged when a connection is refused at capacity.
        std::string capacityWarning = "HTTP listener at capacity; rejecting connection";
        // The prefix of the warning logged on a receive error.
        std::string receiveErrorPrefix = "HTTP connection receive error: ";
        // The whole response for a status the listener answers itself (400, 413, 431).
        std::function<std::string(int statusCode)> errorResponse;
    };
    using RequestHandler = std::function<void(HTTPRequestHead head, std::string body,
                                              std::shared_ptr<HTTPConnection> connection)>;

    // `tls` null: plain TCP.
    HTTPListener(Options options, std::shared_ptr<boost::asio::ssl::context> tls, RequestHandler handler);
    // Stops.
    ~HTTPListener();
    HTTPListener(const HTTPListener&) = delete;
    HTTPListener& operator=(const HTTPListener&) = delete;

    // Listens on the address and port (0: any free port); returns the bound port. Throws
    // std::runtime_error when the listener cannot be opened.
    uint16_t start(const std::string& address, uint16_t port);
    // Closes the listener and every connection, and joins the I/O threads. Call it from a thread
    // that is not one of the listener's (never from the handler).
    void stop();
    bool isRunning() const;
    std::optional<uint16_t> port() const;
    std::size_t activeConnections() const { return throttle_->activeCount(); }

    // The I/O context, for the owner's timers and strands.
    boost::asio::io_context& context() { return *context_; }
    // A timer on the I/O context that keeps the context alive as long as the timer exists (so a
    // timer held past stop() is destroyed before its context).
    std::shared_ptr<boost::asio::steady_timer> makeTimer();

    // What the connections share with their listener.
    struct Shared;

  private:
    void accept();

    Options options_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::shared_ptr<HTTPConnectionThrottle> throttle_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<boost::asio::io_context> context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::optional<uint16_t> port_;
};

}  // namespace quillmoor
