#include "networking/HLSHTTPServer.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "foundation/DecimalText.h"
#include "foundation/MediaResourceResponder.h"
#include "networking/IdentifierPrefix.h"

namespace quillmoor {

namespace {

constexpr std::string_view kPlaylistType = "#EXT-X-PLAYLIST-TYPE:";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
}

bool closesAfter(int statusCode) {
    return statusCode == 400 || statusCode == 431 || statusCode == 413;
}

}  // namespace

HLSHTTPServer::HLSHTTPServer() : HLSHTTPServer(Options{}) {}

HLSHTTPServer::HLSHTTPServer(Options options) : options_(std::move(options)) {}

HLSHTTPServer::~HLSHTTPServer() {
    stop();
}

std::filesystem::path HLSHTTPServer::defaultRoot() {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    return temporary / "quillmoor-hls";
}

uint16_t HLSHTTPServer::start(const ServerConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    if (state_ != State::stopped) {
        logger_.warning("HLS HTTP server already running or starting");
        if (listener_ && listener_->port()) return *listener_->port();
        throw std::runtime_error("HLS HTTP server already running or starting");
    }
    std::string line = "Starting HLS HTTP server on port ";
    appendDecimal(line, configuration.hlsPort);
    logger_.info(line);
    state_ = State::starting;
    HTTPListener::Options listenerOptions;
    listenerOptions.loggerCategory = "HLSHTTPServer";
    listenerOptions.headTimeoutSeconds = options_.headTimeoutSeconds;
    listenerOptions.capacityWarning = "HLS listener at capacity; rejecting connection";
    listenerOptions.receiveErrorPrefix = "HLS connection receive error: ";
    listenerOptions.errorResponse = &HLSHTTPServer::errorResponse;
    auto listener = std::make_unique<HTTPListener>(
        listenerOptions, nullptr,
        [this](HTTPRequestHead head, std::string, std::shared_ptr<HTTPConnection> connection) {
            handle(head, connection);
        });
    try {
        const uint16_t port = listener->start(options_.bindAddress, configuration.hlsPort);
        listener_ = std::move(listener);
        state_ = State::running;
        std::string started = "HLS HTTP server started on port ";
        appendDecimal(started, port);
        logger_.info(started);
        return port;
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to start HLS HTTP server: ") + error.what());
        state_ = State::failed;
        throw;
    }
}

void HLSHTTPServer::stop() {
    std::unique_ptr<HTTPListener> listener;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::stopped && !listener_) return;
        logger_.info("Stopping HLS HTTP server");
        listener = std::move(listener_);
        state_ = State::stopped;
    }
    if (listener) listener->stop();
    logger_.info("HLS HTTP server stopped");
}

HLSHTTPServer::State HLSHTTPServer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<uint16_t> HLSHTTPServer::port() const {
    std::lock_guard lock(mutex_);
    return listener_ ? listener_->port() : std::nullopt;
}

std::string HLSHTTPServer::errorResponse(int statusCode) {
    std::string body;
    appendDecimal(body, statusCode);
    body += " " + httpStatusText(statusCode);
    std::string response = "HTTP/1.1 ";
    appendDecimal(response, statusCode);
    response += " " + httpStatusText(statusCode) + "\r\nContent-Type: text/plain\r\nContent-Length: ";
    appendDecimal(response, static_cast<long>(body.size()));
    // A request the server could not read leaves the connection in an unknown state: close it.
    response +=
        closesAfter(statusCode) ? "\r\nConnection: close\r\n\r\n" : "\r\nConnection: keep-alive\r\n\r\n";
    return response + body;
}

std::string HLSHTTPServer::makeOKHeader(const std::string& contentType, std::size_t bodySize) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: ";
    appendDecimal(head, static_cast<long>(bodySize));
    head += "\r\nCache-Control: no-cache\r\nAccess-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n";
    return head;
}

std::pair<std::string, std::string> HLSHTTPServer::hlsContentTypeAndBody(const std::string& fileName,
                                                                         std::string data) {
    if (fileName.ends_with(".m3u8")) {
        if (parseHTTPRequestHead(data).isUTF8 && data.find(kPlaylistType) == std::string::npos) {
            replaceAll(data, "#EXTM3U\n", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n");
        }
        return {"application/vnd.apple.mpegurl", std::move(data)};
    }
    if (fileName.ends_with(".ts")) return {"video/MP2T", std::move(data)};
    return {"application/octet-stream", std::move(data)};
}

void HLSHTTPServer::handle(const HTTPRequestHead& head,
                           const std::shared_ptr<HTTPConnection>& connection) const {
    const auto refuse = [&](int statusCode) {
        connection->respond(errorResponse(statusCode), !closesAfter(statusCode));
    };
    if (!head.isUTF8) return refuse(400);
    if (head.requestLine.size() < 2 || head.requestLine[0] != "GET") return refuse(405);
    const std::string path(pathOfTarget(head.requestLine[1]));
    const std::vector<std::string> pieces = pathSegments(path);
    if (pieces.size() != 2) {
        logger_.debug("HLS 404: invalid path " + path);
        return refuse(404);
    }
    if (!isSafeHTTPPathIdentifier(pieces[0]) || !isSafeHTTPFileName(pieces[1])) {
        logger_.warning("HLS 403: rejected unsafe path " + path);
        return refuse(403);
    }
    serveFile(connection, pieces[0], pieces[1]);
}

void HLSHTTPServer::serveFile(const std::shared_ptr<HTTPConnection>& connection, const std::string& sessionID,
                              const std::string& fileName) const {
    const std::filesystem::path root = options_.root.empty() ? defaultRoot() : options_.root;
    const std::string directory = (root / sessionID).lexically_normal().string();
    const std::string file = (root / sessionID / fileName).lexically_normal().string();
    if (!file.starts_with(directory + "/")) {
        logger_.warning("HLS 403: rejected path traversal attempt for session " + sessionID);
        return connection->respond(errorResponse(403), true);
    }
    std::ifstream stream(file, std::ios::binary);
    std::error_code error;
    if (!stream || std::filesystem::is_directory(file, error)) {
        logger_.debug("HLS 404: file not found at " + file);
        return connection->respond(errorResponse(404), true);
    }
    std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        logger_.debug("HLS 404: file not found at " + file);
        return connection->respond(errorResponse(404), true);
    }
    auto [contentType, body] = hlsContentTypeAndBody(fileName, std::move(data));
    std::string line = "HLS 200: " + fileName + " (";
    appendDecimal(line, static_cast<long>(body.size()));
    line += " bytes) session=" + identifierPrefix(sessionID);
    logger_.info(line);
    connection->respond(makeOKHeader(contentType, body.size()) + body, true);
}

}  // namespace quillmoor
