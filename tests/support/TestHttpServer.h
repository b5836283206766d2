#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests that stand a local server in for a web service.
// Each route handler writes raw response bytes, so tests can send any status, header, length or
// timing (stalls, partial bodies). One thread per connection; the connection closes after one
// response. Given a TestCertificate, it speaks HTTPS instead.

#include "support/TestCertificate.h"

#include <openssl/ssl.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmoor::test {

class TestHttpServer {
  public:
    struct Request {
        std::string method;
        std::string target;                          // path and query
        std::map<std::string, std::string> headers;  // lower-case names
        std::string body;
    };

    class Connection {
      public:
        // Writes raw bytes; false when the client has gone.
        bool write(std::string_view bytes) { return writer_(bytes); }
        // Sleeps, returning early (false) when the server is stopping.
        bool sleepFor(std::chrono::milliseconds duration) {
            std::unique_lock lock(server_.mutex_);
            return !server_.stopCondition_.wait_for(lock, duration,
                                                    [this] { return server_.stopping_.load(); });
        }

      private:
        friend class TestHttpServer;
        Connection(TestHttpServer& server, std::function<bool(std::string_view)> writer)
            : server_(server), writer_(std::move(writer)) {}
        TestHttpServer& server_;
        std::function<bool(std::string_view)> writer_;
    };

    using Handler = std::function<void(const Request&, Connection&)>;

    explicit TestHttpServer(const TestCertificate* certificate = nullptr)
        : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          tls_(boost::asio::ssl::context::tls_server) {
        if (certificate) {
            useTLS_ = true;
            SSL_CTX_use_certificate(tls_.native_handle(), certificate->certificate());
            SSL_CTX_use_PrivateKey(tls_.native_handle(), certificate->privateKey());
        }
        acceptor_.non_blocking(true);
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~TestHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopCondition_.notify_all();
        acceptThread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(connectionThreads_);
        }
        for (auto& thread : threads) thread.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string url(std::string_view path) const {
        return (useTLS_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) +
               std::string(path);
    }

    void route(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(handler);
    }

    // Convenience: a fixed response for `path`.
    void serve(const std::string& path, int status, std::string body, std::string contentType = "text/plain",
               std::vector<std::pair<std::string, std::string>> headers = {}) {
        route(path, [=](const Request&, Connection& connection) {
            connection.write(response(status, body, contentType, headers));
        });
    }

    int requestCount(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A complete response with Content-Length.
    static std::string response(int status, std::string_view body,
                                std::string_view contentType = "text/plain",
                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\n";
        if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
        for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        out += body;
        return out;
    }

    // Only the status line and headers; the handler writes the body itself (no length announced).
    static std::string headOnly(int status, std::string_view contentType = "application/octet-stream",
                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\n";
        if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
        for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
        return out + "\r\n";
    }

  private:
    void acceptLoop() {
        while (!stopping_) {
            boost::system::error_code error;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, error);
            if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
                std::unique_lock lock(mutex_);
                stopCondition_.wait_for(lock, std::chrono::milliseconds(10),
                                        [this] { return stopping_.load(); });
                continue;
            }
            if (error) continue;
            std::lock_guard lock(mutex_);
            connectionThreads_.emplace_back(
                [this, s = std::move(socket)]() mutable { serveConnection(std::move(s)); });
        }
    }

    void serveConnection(boost::asio::ip::tcp::socket socket) {
        socket.non_blocking(false);
        timeval timeout{5, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        boost::system::error_code error;
        if (useTLS_) {
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, tls_);
            stream.handshake(boost::asio::ssl::stream_base::server, error);
            if (error) return;
            exchange(stream);
            stream.shutdown(error);
        } else {
            exchange(socket);
        }
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }

    template <class Stream>
    void exchange(Stream& stream) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> parsed;
        boost::system::error_code error;
        http::read(stream, buffer, parsed, error);
        if (error) return;
        Request request;
        request.method = std::string(parsed.method_string());
        request.target = std::string(parsed.target());
        for (const auto& field : parsed) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = std::string(field.value());
        }
        request.body = parsed.body();
        const std::string path = request.target.substr(0, request.target.find('?'));
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            ++counts_[path];
            requests_.push_back(request);
            if (auto it = routes_.find(path); it != routes_.end()) handler = it->second;
        }
        Connection connection(*this, [&stream](std::string_view bytes) {
            boost::system::error_code writeError;
            boost::asio::write(stream, boost::asio::buffer(bytes.data(), bytes.size()), writeError);
            return !writeError;
        });
        if (handler) {
            handler(request, connection);
        } else {
            connection.write(response(404, "not found"));
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ssl::context tls_;
    bool useTLS_ = false;
    mutable std::mutex mutex_;
    std::condition_variable stopCondition_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, Handler> routes_;
    std::map<std::string, int> counts_;
    std::vector<Request> requests_;
    std::vector<std::thread> connectionThreads_;
    std::thread acceptThread_;
};

}  // namespace quillmoor::test
