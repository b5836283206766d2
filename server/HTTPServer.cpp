#include "server/HTTPServer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "foundation/AppPaths.h"
#include "foundation/Base64.h"
#include "foundation/DecimalText.h"
#include "foundation/DeviceModelNames.h"
#include "foundation/SettingsManager.h"
#include "foundation/TLSConfigurationProvider.h"
#include "foundation/UUID.h"
#include "networking/AuthenticationThrottler.h"
#include "networking/ClientSessionManager.h"
#include "networking/ClientTransportError.h"
#include "networking/IdentifierPrefix.h"
#include "networking/MessageRouter.h"
#include "networking/ProfileSessionResolver.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/WebMediaResourceRegistry.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kInvalidToken = "Invalid or expired token";

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string redactedToken(std::string_view token) {
    if (token.size() < 11) return "<redacted>";
    return std::string(token.substr(0, 6)) + "..." + std::string(token.substr(token.size() - 4));
}

std::optional<KnownDevice> knownDevice(const DevicesManager& devices, const std::string& id) {
    for (const KnownDevice& device : devices.devices()) {
        if (device.id == id) return device;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<HTTPServer> HTTPServer::create(Dependencies dependencies) {
    return std::shared_ptr<HTTPServer>(new HTTPServer(std::move(dependencies)));
}

HTTPServer::HTTPServer(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      webMediaRegistry_(deps_.webMediaRegistry ? deps_.webMediaRegistry
                                               : WebMediaResourceRegistry::create()) {
    const fs::path folder = deps_.webClientDirectory.value_or(AppPaths::resourceDirectory() / "WebClient");
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        webClientDirectory_ = folder;
    } else {
        logger_.warning("WebClient bundle directory not found — static file serving will be unavailable");
    }
}

HTTPServer::~HTTPServer() {
    stop();
    workers_.join();
}

HTTPServer::Clock::time_point HTTPServer::now() const {
    return deps_.now ? deps_.now() : Clock::now();
}

uint16_t HTTPServer::start(const ServerConfiguration& configuration) {
    if (listener_) {
        logger_.warning("HTTP server already running");
        return listener_->port().value_or(configuration.httpPort);
    }
    std::string line = "Starting HTTP server on port ";
    appendDecimal(line, configuration.httpPort);
    logger_.info(line);
    try {
        if (!deps_.tlsProvider) throw std::runtime_error("no TLS identity");
        std::shared_ptr<boost::asio::ssl::context> tls = deps_.tlsProvider->createServerTLSOptions();
        HTTPListener::Options options;
        options.loggerCategory = "HTTPServer";
        options.maxBodySize = kMaxRequestBodySize;
        options.headTimeoutSeconds = deps_.headTimeoutSeconds;
        auto listener = std::make_unique<HTTPListener>(
            options, std::move(tls),
            [weak = weak_from_this()](HTTPRequestHead head, std::string body,
                                      std::shared_ptr<HTTPConnection> connection) {
                const auto self = weak.lock();
                if (!self) return connection->cancel();
                if (!head.isUTF8 || head.requestLine.size() < 2) {
                    return respond(connection, 400, "text/plain", httpStatusText(400));
                }
                ParsedHTTPRequest request;
                request.method = head.requestLine[0];
                request.target = head.requestLine[1];
                request.path = std::string(pathOfTarget(request.target));
                request.headers = std::move(head.headers);
                if (request.method == "POST") request.body = std::move(body);
                request.clientIP = connection->clientIP();
                self->dispatchRequest(request, connection);
            });
        const uint16_t port = listener->start(deps_.bindAddress, configuration.httpPort);
        {
            std::lock_guard lock(mutex_);
            configuration_ = configuration;
        }
        listener_ = std::move(listener);
        startCleanupTimer();
        std::string started = "HTTP server started on port ";
        appendDecimal(started, port);
        logger_.info(started);
        return port;
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to start HTTP server: ") + error.what());
        throw;
    }
}

void HTTPServer::startCleanupTimer() {
    cleanupTimer_ = listener_->makeTimer();
    scheduleCleanup(cleanupTimer_);
}

void HTTPServer::scheduleCleanup(const std::shared_ptr<boost::asio::steady_timer>& timer) {
    timer->expires_after(std::chrono::seconds(static_cast<int>(kCleanupIntervalSeconds)));
    timer->async_wait([weak = weak_from_this(), timer](const boost::system::error_code& error) {
        if (error) return;
        const auto self = weak.lock();
        if (!self) return;
        boost::asio::post(self->workers_, [weak] {
            if (const auto server = weak.lock()) server->cleanupExpiredSessions();
        });
        self->scheduleCleanup(timer);
    });
}

void HTTPServer::cancelTimer(const std::shared_ptr<boost::asio::steady_timer>& timer) {
    if (timer && listener_) boost::asio::post(listener_->context(), [timer] { timer->cancel(); });
}

void HTTPServer::stop() {
    if (!listener_) return;
    logger_.info("Stopping HTTP server");
    cancelTimer(cleanupTimer_);
    cleanupTimer_.reset();
    std::vector<Session> taken;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, session] : sessions_) taken.push_back(std::move(session));
        sessions_.clear();
        clientIDToToken_.clear();
    }
    for (const Session& session : taken) finishEnded(session);
    webMediaRegistry_->removeAll();
    listener_->stop();
    listener_.reset();
    logger_.info("HTTP server stopped");
}

std::optional<uint16_t> HTTPServer::port() const {
    return listener_ ? listener_->port() : std::nullopt;
}

// --- Responses -----------------------------------------------------------------------------------

void HTTPServer::respond(const std::shared_ptr<HTTPConnection>& connection, int status,
                         std::string_view contentType, std::string_view body, bool keepAlive) {
    connection->respond(formatHTTPResponse(status, contentType, body, keepAlive), keepAlive);
}

void HTTPServer::respondJSON(const std::shared_ptr<HTTPConnection>& connection, int status,
                             const std::string& json) {
    respond(connection, status, "application/json", json);
}

void HTTPServer::respondLoginFailure(const std::shared_ptr<HTTPConnection>& connection, int status,
                                     const std::string& message) {
    respondJSON(connection, status, json{{"success", false}, {"errorMessage", message}}.dump());
}

// --- Routing, configuration and static files -------------------------------------------------------

std::string HTTPServer::loggablePath(const std::string& path) {
    const std::vector<std::string> pieces = pathSegments(path);
    if (pieces.size() == 5 && pieces[0] == "media" && pieces[1] == "web") {
        return "/media/web/" + pieces[2] + "/" + redactedToken(pieces[3]) + "/" + pieces[4];
    }
    return path;
}

void HTTPServer::dispatchRequest(const ParsedHTTPRequest& request,
                                 const std::shared_ptr<HTTPConnection>& connection) {
    logger_.info("HTTP " + request.method + " " + loggablePath(request.path) + " from " + request.clientIP);
    const std::string& method = request.method;
    const std::string& path = request.path;
    const bool webMedia = path == "/media/web" || path.starts_with("/media/web/");
    if (webMedia) return handleWebMediaRequest(request, connection);
    if (method == "POST" && path == "/login") return handleLogin(request, connection);
    if (method == "POST" && path == "/send") return handleSend(request, connection);
    if (method == "GET" && path == "/poll") return handlePoll(request, connection);
    if (method == "GET" && path == "/api/config") return handleAPIConfig(connection);
    if (method == "GET") return handleStaticFile(request, connection);
    respond(connection, 404, "text/plain", "Not Found");
}

std::string HTTPServer::apiConfigDocument(const ServerConfiguration& configuration) {
    return json{{"wsPort", configuration.plainWSEnabled ? configuration.plainPort : 0},
                {"wssPort", configuration.port},
                {"httpPort", configuration.httpPort},
                {"capabilities", {"web_hls_playback_v1", "web_hls_transcode_v1"}}}
        .dump();
}

void HTTPServer::handleAPIConfig(const std::shared_ptr<HTTPConnection>& connection) const {
    std::optional<ServerConfiguration> configuration;
    {
        std::lock_guard lock(mutex_);
        configuration = configuration_;
    }
    if (!configuration) return respond(connection, 500, "text/plain", "Internal server error");
    respond(connection, 200, "application/json", apiConfigDocument(*configuration), true);
}

std::string HTTPServer::contentType(std::string extension) {
    static const std::map<std::string, std::string> kTypes = {
        {"html", "text/html"},      {"js", "application/javascript"},
        {"css", "text/css"},        {"json", "application/json"},
        {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},    {"woff", "font/woff"},
        {"woff2", "font/woff2"},    {"wasm", "application/wasm"},
        {"map", "application/json"}};
    const auto found = kTypes.find(lowerCasedASCII(std::move(extension)));
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

void HTTPServer::handleStaticFile(const ParsedHTTPRequest& request,
                                  const std::shared_ptr<HTTPConnection>& connection) const {
    if (!webClientDirectory_) return respond(connection, 404, "text/plain", "Not Found");
    std::string decoded = percentDecoded(request.path).value_or(request.path);
    if (decoded.empty() || decoded == "/") decoded = "/index.html";
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    const std::string folder = webClientDirectory_->lexically_normal().string();
    const std::string folderPrefix = folder.ends_with('/') ? folder : folder + "/";
    const fs::path file = (*webClientDirectory_ / decoded).lexically_normal();
    const std::string filePath = file.string();
    if (!(filePath.starts_with(folderPrefix) || filePath == folder)) {
        logger_.warning("Path traversal attempt blocked: " + request.path);
        return respond(connection, 403, "text/plain", "Forbidden");
    }
    std::error_code error;
    if (!fs::exists(file, error) || fs::is_directory(file, error)) {
        return respond(connection, 404, "text/plain", "Not Found");
    }
    const auto size = fs::file_size(file, error);
    if (!error && size > kMaxStaticFileSize) return respond(connection, 413, "text/plain", "File too large");
    std::ifstream stream(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream && !stream.eof()) return respond(connection, 500, "text/plain", "Internal server error");
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    respond(connection, 200, contentType(extension), body, true);
}

// --- Sign-in -------------------------------------------------------------------------------------

void HTTPServer::handleLogin(const ParsedHTTPRequest& request,
                             const std::shared_ptr<HTTPConnection>& connection) {
    const std::string* authorization = request.header("authorization");
    if (!authorization || !lowerCasedASCII(*authorization).starts_with("basic ")) {
        return respondLoginFailure(connection, 401, "Missing or invalid Authorization header");
    }
    const std::optional<std::string> credentials =
        base64DecodeText(std::string_view(*authorization).substr(6));
    if (!credentials || !parseHTTPRequestHead(*credentials).isUTF8) {
        return respondLoginFailure(connection, 401, "Invalid Base64 credentials");
    }
    const std::size_t colon = credentials->find(':');
    if (colon == std::string::npos) return respondLoginFailure(connection, 401, "Invalid credential format");
    const std::string deviceIdentifier = credentials->substr(0, colon);
    const std::string password = credentials->substr(colon + 1);
    // Attempts from one address are judged one after another, each after the delay its earlier
    // failures earned (over this and the WebSocket sign-in alike).
    deps_.authThrottler->submitAttempt(
        request.clientIP,
        [weak = weak_from_this(), request, deviceIdentifier, password, connection] {
            const auto self = weak.lock();
            if (!self) return connection->cancel();
            self->judgeLogin(request, deviceIdentifier, password, connection);
        },
        [weak = weak_from_this()](std::function<void()> attempt) {
            if (const auto self = weak.lock()) {
                boost::asio::post(self->workers_, std::move(attempt));
            } else {
                attempt();
            }
        });
}

void HTTPServer::judgeLogin(const ParsedHTTPRequest& request, const std::string& deviceIdentifier,
                            const std::string& password, const std::shared_ptr<HTTPConnection>& connection) {
    const std::string& clientIP = request.clientIP;
    // A server without a usable password accepts nobody, not even an empty password.
    const std::string serverPassword = deps_.settingsManager->password.get();
    if (deps_.settingsManager->passwordUnreadable.get() || serverPassword.empty()) {
        logger_.error("HTTP login refused for device " + deviceIdentifier + " from " + clientIP +
                      " - no usable server password");
        return respondLoginFailure(connection, 401,
                                   deps_.settingsManager->passwordUnreadable.get()
                                       ? ServerMessageHandlers::kPasswordUnreadable
                                       : ServerMessageHandlers::kNoPasswordSet);
    }
    if (!ServerMessageHandlers::passwordsMatch(password, serverPassword)) {
        deps_.authThrottler->recordFailure(clientIP);
        logger_.warning("HTTP login failed for device " + deviceIdentifier + " from " + clientIP);
        return respondLoginFailure(connection, 401, "Invalid password");
    }
    deps_.authThrottler->recordSuccess(clientIP);

    // A device that signs in again replaces its earlier sessions.
    std::vector<Session> evicted;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->second.deviceIdentifier == deviceIdentifier) {
                clientIDToToken_.erase(it->second.clientID);
                evicted.push_back(std::move(it->second));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Session& session : evicted) {
        finishEnded(session);
        logger_.info("Evicted existing HTTP poll session for reconnecting device: " + deviceIdentifier);
    }
    {
        std::lock_guard lock(mutex_);
        if (sessions_.size() >= kMaxSessions) {
            std::string line = "HTTP login rejected: max sessions (";
            appendDecimal(line, static_cast<long>(kMaxSessions));
            logger_.warning(line + ") reached");
            return respondLoginFailure(connection, 503, "Server is at capacity");
        }
    }

    const std::string token = randomUUIDString();
    const std::string clientID = randomUUIDString();
    std::string deviceName = deviceIdentifier;
    std::string modelIdentifier;
    std::string inviteCode;
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_object()) {
        const auto text = [&](const char* key, std::string& into) {
            if (const auto found = body.find(key); found != body.end() && found->is_string()) {
                into = found->get<std::string>();
            }
        };
        text("deviceName", deviceName);
        text("deviceModelIdentifier", modelIdentifier);
        text("inviteCode", inviteCode);
    }

    deps_.sessionManager->createSession(clientID, deviceIdentifier, deviceName);
    KnownDevice candidate;
    candidate.id = deviceIdentifier;
    candidate.identifier = deviceIdentifier;
    candidate.name = deviceName;
    candidate.lastConnected = std::chrono::system_clock::now();
    candidate.deviceType = deviceModelDisplayName(modelIdentifier).value_or("");
    const bool isNewDevice = deps_.devicesManager->addDevice(
        candidate, clientIP == "unknown" ? std::nullopt : std::optional<std::string>(clientIP));
    if (!inviteCode.empty()) {
        if (const auto alias = deps_.devicesManager->consumeAliasForInviteCode(inviteCode)) {
            deps_.devicesManager->updateDeviceAlias(deviceIdentifier, *alias);
            logger_.info("Applied pre-assigned alias '" + *alias +
                         "' from invite code to device: " + deviceName);
        }
    }
    if (isNewDevice) {
        // The server events hub is not part of this build, so the first connection is logged.
        const std::optional<KnownDevice> stored = knownDevice(*deps_.devicesManager, deviceIdentifier);
        const std::string title =
            stored && stored->alias && !stored->alias->empty() ? *stored->alias : deviceName;
        logger_.info("New device connected: " + title + " from " + clientIP + " (" +
                     (clientIP.starts_with("127.") ? "remote" : "local network") + ")");
    }

    bool resolved = false;
    if (!deps_.dataStore) {
        logger_.warning("Profile resolution skipped: dataStore unavailable");
    } else {
        // The resolver holds the device's resolution lock while it decides.
        try {
            resolved = ProfileSessionResolver::resolveProfileForSession(
                clientID, deviceIdentifier, deps_.dataStore.get(), *deps_.devicesManager,
                *deps_.sessionManager, logger_, deps_.userDefaults);
        } catch (const std::exception& error) {
            logger_.error(std::string("Profile resolution failed: ") + error.what());
        }
    }
    if (!resolved) {
        deps_.sessionManager->removeSession(clientID);
        logger_.error("HTTP login failed after authentication: could not resolve profile for device " +
                      identifierPrefix(deviceIdentifier));
        return respondLoginFailure(connection, 500, "Failed to initialize profile for this device");
    }

    if (!inviteCode.empty() && deps_.pendingInviteRemover) deps_.pendingInviteRemover(inviteCode);
    {
        std::lock_guard lock(mutex_);
        Session session;
        session.clientID = clientID;
        session.deviceIdentifier = deviceIdentifier;
        session.deviceName = deviceName;
        session.lastActivity = now();
        session.localIP = connection->localIP();
        sessions_.insert_or_assign(token, std::move(session));
        clientIDToToken_.insert_or_assign(clientID, token);
    }
    const std::optional<KnownDevice> stored = knownDevice(*deps_.devicesManager, deviceIdentifier);
    json reply{{"success", true},
               {"serverName", deps_.serverName ? deps_.serverName() : std::string()},
               {"token", token},
               {"clientID", clientID},
               {"userRole", stored && stored->isAdmin ? "admin" : "user"}};
    if (const auto welcome = deps_.settingsManager->activeWelcomeMessage()) {
        reply["welcomeMessageText"] = welcome->first;
        reply["welcomeMessageTimestampMs"] = welcome->second;
    }
    logger_.info("HTTP login successful: client=" + identifierPrefix(clientID) + ", device=" + deviceName);
    respondJSON(connection, 200, reply.dump());
}

// --- Poll sessions -----------------------------------------------------------------------------------

std::optional<std::string> HTTPServer::bearerToken(const ParsedHTTPRequest& request) const {
    const std::string* authorization = request.header("authorization");
    if (!authorization || !lowerCasedASCII(*authorization).starts_with("bearer ")) return std::nullopt;
    std::string token = authorization->substr(7);
    if (!sessions_.contains(token)) return std::nullopt;
    return token;
}

std::optional<HTTPServer::Session> HTTPServer::takeSession(const std::string& token) {
    const auto found = sessions_.find(token);
    if (found == sessions_.end()) return std::nullopt;
    Session session = std::move(found->second);
    sessions_.erase(found);
    clientIDToToken_.erase(session.clientID);
    return session;
}

void HTTPServer::finishEnded(const Session& session, const std::string& logLine) {
    if (session.waitingPollConnection) session.waitingPollConnection->cancel();
    cancelTimer(session.pollDeadline);
    deps_.sessionManager->removeSession(session.clientID);
    if (!logLine.empty()) logger_.info(logLine);
    if (deps_.clientDidDisconnect) deps_.clientDidDisconnect(session.clientID);
}

void HTTPServer::handleSend(const ParsedHTTPRequest& request,
                            const std::shared_ptr<HTTPConnection>& connection) {
    std::string clientID;
    {
        std::lock_guard lock(mutex_);
        const std::optional<std::string> token = bearerToken(request);
        if (!token) return respondLoginFailure(connection, 401, kInvalidToken);
        Session& session = sessions_.at(*token);
        session.lastActivity = now();
        clientID = session.clientID;
    }
    MessageEnvelope envelope;
    try {
        envelope = serializer_.deserialize(request.body);
    } catch (const std::exception& error) {
        logger_.error(std::string("HTTP /send: failed to decode protobuf: ") + error.what());
        return respond(connection, 400, "text/plain", "Invalid protobuf message");
    }
    // Request handlers may block: they run on the worker pool.
    boost::asio::post(
        workers_, [weak = weak_from_this(), envelope = std::move(envelope), clientID, connection] {
            const auto self = weak.lock();
            if (!self) return connection->cancel();
            const std::optional<MessageEnvelope> reply =
                self->deps_.messageRouter->routeMessage(envelope, clientID);
            if (!reply) return respond(connection, 200, "application/octet-stream", "");
            try {
                respond(connection, 200, "application/x-protobuf", self->serializer_.serialize(*reply));
            } catch (const std::exception& error) {
                self->logger_.error(std::string("HTTP /send: failed to serialize response: ") + error.what());
                respond(connection, 500, "text/plain", "Internal server error");
            }
        });
}

void HTTPServer::handlePoll(const ParsedHTTPRequest& request,
                            const std::shared_ptr<HTTPConnection>& connection) {
    std::lock_guard lock(mutex_);
    const std::optional<std::string> token = bearerToken(request);
    if (!token) return respondLoginFailure(connection, 401, kInvalidToken);
    Session& session = sessions_.at(*token);
    session.lastActivity = now();
    if (session.waitingPollConnection) {
        respond(session.waitingPollConnection, 200, "application/octet-stream", "");
        session.waitingPollConnection.reset();
    }
    cancelTimer(session.pollDeadline);
    session.pollDeadline.reset();
    if (!session.pendingMessages.empty()) {
        const std::string body = encodePollBody(session.pendingMessages);
        session.pendingMessages.clear();
        session.pendingBytes = 0;
        return respond(connection, 200, "application/octet-stream", body);
    }
    session.waitingPollConnection = connection;
    if (!listener_) return;
    auto deadline = listener_->makeTimer();
    deadline->expires_after(std::chrono::seconds(static_cast<int>(kPollTimeoutSeconds)));
    deadline->async_wait(
        [weak = weak_from_this(), token = *token,
         weakConnection = std::weak_ptr(connection)](const boost::system::error_code& error) {
            if (error) return;
            const auto self = weak.lock();
            const auto parked = weakConnection.lock();
            if (self && parked) self->handlePollTimeout(token, parked);
        });
    session.pollDeadline = std::move(deadline);
}

void HTTPServer::handlePollTimeout(const std::string& token,
                                   const std::shared_ptr<HTTPConnection>& connection) {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(token);
    if (found == sessions_.end() || found->second.waitingPollConnection != connection) return;
    Session& session = found->second;
    session.waitingPollConnection.reset();
    session.pollDeadline.reset();
    const std::string body = encodePollBody(session.pendingMessages);
    session.pendingMessages.clear();
    session.pendingBytes = 0;
    respond(connection, 200, "application/octet-stream", body);
}

void HTTPServer::sendToPollClient(const MessageEnvelope& envelope, const std::string& clientID) {
    std::string encoded;
    try {
        encoded = serializer_.serialize(envelope);
    } catch (const std::exception& error) {
        logger_.error("Failed to serialize message for client " + identifierPrefix(clientID) + ": " +
                      error.what());
        std::lock_guard lock(mutex_);
        if (!clientIDToToken_.contains(clientID)) throw ClientTransportError::clientNotFound(clientID);
        return;
    }
    std::optional<Session> dropped;
    std::size_t queued = 0;
    {
        std::lock_guard lock(mutex_);
        const auto tokenEntry = clientIDToToken_.find(clientID);
        if (tokenEntry == clientIDToToken_.end()) throw ClientTransportError::clientNotFound(clientID);
        const std::string token = tokenEntry->second;
        Session& session = sessions_.at(token);
        queued = session.pendingBytes;
        if (queued + encoded.size() > kMaxPendingBytesPerSession) {
            dropped = takeSession(token);
        } else {
            session.pendingMessages.push_back(std::move(encoded));
            session.pendingBytes += session.pendingMessages.back().size();
            if (session.waitingPollConnection) {
                const std::string body = encodePollBody(session.pendingMessages);
                session.pendingMessages.clear();
                session.pendingBytes = 0;
                respond(session.waitingPollConnection, 200, "application/octet-stream", body);
                session.waitingPollConnection.reset();
                cancelTimer(session.pollDeadline);
                session.pollDeadline.reset();
            }
        }
    }
    if (dropped) {
        std::string line =
            "HTTP poll client " + identifierPrefix(clientID) + " exceeded pending message limit (";
        appendDecimal(line, static_cast<long>(queued));
        logger_.warning(line + " bytes), dropping session");
        finishEnded(*dropped);
        throw ClientTransportError::clientNotFound(clientID);
    }
}

std::size_t HTTPServer::pollClientCount() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::optional<std::string> HTTPServer::pollClientLocalIP(const std::string& clientID) const {
    std::lock_guard lock(mutex_);
    const auto token = clientIDToToken_.find(clientID);
    if (token == clientIDToToken_.end()) return std::nullopt;
    return sessions_.at(token->second).localIP;
}

void HTTPServer::handleWebMediaRequest(const ParsedHTTPRequest& request,
                                       const std::shared_ptr<HTTPConnection>& connection) {
    const std::string& method = request.method;
    if (method != "GET" && method != "HEAD") {
        return respond(connection, 405, "text/plain", "Method Not Allowed");
    }
    const bool isHEAD = method == "HEAD";
    if (request.target.find('?') != std::string::npos) {
        // Tokens never travel in a query string.
        return sendWebMediaResponse(WebMediaResourceRegistry::makeWebMediaErrorResponse(403, "Forbidden"),
                                    connection, !isHEAD);
    }
    const std::optional<MediaResourcePath> parsed = parseMediaResourcePath(request.path, {"media", "web"});
    if (!parsed) {
        return sendWebMediaResponse(WebMediaResourceRegistry::makeWebMediaErrorResponse(403, "Forbidden"),
                                    connection, !isHEAD);
    }
    std::optional<std::string> range;
    if (const std::string* header = request.header("range")) range = *header;
    // The lookup may reap sessions, whose cleanups stop pipelines: never on an I/O thread.
    boost::asio::post(workers_, [registry = webMediaRegistry_, path = *parsed, isHEAD, range, connection] {
        const WebMediaResourceResponse response =
            registry->resource(path.sessionID, path.token, path.resourceName, isHEAD, range,
                               WebMediaResourceRegistry::Clock::now());
        sendWebMediaResponse(response, connection, !isHEAD);
    });
}

void HTTPServer::sendWebMediaResponse(const WebMediaResourceResponse& response,
                                      const std::shared_ptr<HTTPConnection>& connection,
                                      bool includeErrorBody) {
    static const AppLogger logger("HTTPServer");
    std::string head = serializedResponseHead(response.head);
    if (response.isError) {
        if (includeErrorBody) head += response.errorBody;
        return connection->send(std::move(head), [connection](std::optional<std::string> error) {
            if (!error) return connection->finish(true);
            logger.warning("Web media send error: " + *error);
            connection->cancel();
        });
    }
    const std::optional<WebMediaResourceBody> body = response.body;
    connection->send(std::move(head), [connection, body](std::optional<std::string> error) {
        if (error) {
            logger.warning("Web media header send error: " + *error);
            return connection->cancel();
        }
        if (!body) return connection->finish(true);
        if (body->kind == WebMediaResourceBody::Kind::data) {
            return connection->send(body->data, [connection](std::optional<std::string> bodyError) {
                if (!bodyError) return connection->finish(true);
                logger.warning("Web media body send error: " + *bodyError);
                connection->cancel();
            });
        }
        if (body->range.length > 0) {
            return streamWebMediaFile(body->url, connection, body->range.offset, body->range.length);
        }
        connection->finish(true);
    });
}

void HTTPServer::streamWebMediaFile(const fs::path& url, const std::shared_ptr<HTTPConnection>& connection,
                                    int64_t offset, int64_t remaining) {
    static const AppLogger logger("HTTPServer");
    constexpr int64_t kChunkSize = 1'048'576;
    if (remaining < 1) return connection->finish(true);
    std::string chunk;
    try {
        chunk = readWebMediaChunk(url, offset, std::min(remaining, kChunkSize));
    } catch (const std::exception& error) {
        logger.warning(std::string("Web media file read failed: ") + error.what());
        return connection->cancel();
    }
    // The file is shorter than announced.
    if (chunk.empty()) return connection->cancel();
    const auto size = static_cast<int64_t>(chunk.size());
    connection->send(std::move(chunk),
                     [url, connection, offset, remaining, size](std::optional<std::string> error) {
                         if (error) {
                             logger.warning("Web media file send error: " + *error);
                             return connection->cancel();
                         }
                         streamWebMediaFile(url, connection, offset + size, remaining - size);
                     });
}

std::string HTTPServer::readWebMediaChunk(const fs::path& url, int64_t offset, int64_t count) {
    std::ifstream stream(url, std::ios::binary);
    if (!stream.is_open()) throw std::runtime_error("cannot open " + url.filename().string());
    stream.seekg(std::max<int64_t>(offset, 0));
    if (!stream) throw std::runtime_error("cannot seek in " + url.filename().string());
    std::string chunk(static_cast<std::size_t>(std::max<int64_t>(count, 0)), '\0');
    stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (stream.bad()) throw std::runtime_error("cannot read " + url.filename().string());
    chunk.resize(static_cast<std::size_t>(stream.gcount()));
    return chunk;
}

void HTTPServer::cleanupExpiredSessions() {
    // Browser playbacks first: never used for 120 s, stopped, paused for 30 minutes, or otherwise
    // idle for 120 s.
    const auto wallNow = WebMediaResourceRegistry::Clock::now();
    const auto ago = [&](int seconds) { return wallNow - std::chrono::seconds(seconds); };
    WebMediaResourceRegistry::runCleanups(webMediaRegistry_->removeEntries(
        [paused = ago(1800), active = ago(120), unused = ago(120)](
            const std::string&, const WebMediaResourceRegistry::Entry& entry) {
            return entry.isExpired(paused, active, unused);
        }));
    const Clock::time_point current = now();
    std::vector<std::string> expired;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, session] : sessions_) {
            if (std::chrono::duration<double>(current - session.lastActivity).count() >
                kSessionTimeoutSeconds) {
                expired.push_back(token);
            }
        }
    }
    for (const std::string& token : expired) {
        std::optional<Session> session;
        {
            std::lock_guard lock(mutex_);
            session = takeSession(token);
        }
        if (!session) continue;
        finishEnded(*session, "HTTP poll session expired: client=" + identifierPrefix(session->clientID) +
                                  ", device=" + session->deviceName);
    }
}

std::string HTTPServer::encodePollBody(const std::vector<std::string>& envelopes) {
    std::string body;
    for (const std::string& envelope : envelopes) {
        const auto length = static_cast<uint32_t>(envelope.size());
        body += static_cast<char>((length >> 24) & 0xFF);
        body += static_cast<char>((length >> 16) & 0xFF);
        body += static_cast<char>((length >> 8) & 0xFF);
        body += static_cast<char>(length & 0xFF);
        body += envelope;
    }
    return body;
}

}  // namespace quillmoor
