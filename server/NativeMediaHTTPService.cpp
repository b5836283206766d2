#include "server/NativeMediaHTTPService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <boost/asio/post.hpp>

#include "foundation/CancellationError.h"
#include "foundation/DecimalText.h"
#include "foundation/MediaResourceResponder.h"
#include "foundation/Text.h"
#include "foundation/URLRedactor.h"
#include "foundation/WhitespaceTrimming.h"
#include "media/NativeRemuxHLSSession.h"
#include "media/NativeRemuxPlaylists.h"
#include "media/NativeRemuxV2Session.h"
#include "media/NativeSourceFingerprintVerifier.h"
#include "networking/IdentifierPrefix.h"

namespace quillmoor {

namespace {

// Set on the service's worker threads, so that a service released on one of them does not wait
// for its own thread.
thread_local bool tOnNativeMediaWorker = false;

const std::vector<std::string> kPathPrefix{"native"};

std::string secondsText(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Playlists, initialisation segments and the first two media segments: logged at info level.
bool isNotableResource(std::string_view name) {
    return name.ends_with(".m3u8") || name.find("_init_") != std::string_view::npos ||
           name.find("_00000.") != std::string_view::npos || name.find("_00001.") != std::string_view::npos;
}

std::string reasonPhrase(int statusCode) {
    switch (statusCode) {
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 416:
            return "Range Not Satisfiable";
        default:
            return httpStatusText(statusCode);
    }
}

std::optional<std::string> header(const std::map<std::string, std::string>& headers,
                                  const std::string& name) {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

std::string truncatedForLog(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Cut at a character boundary.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text + "...(truncated)";
}

}  // namespace

// One parsed request on its connection.
struct NativeMediaHTTPService::Request {
    bool isHEAD = false;
    std::map<std::string, std::string> headers;
    std::string sessionID;
    std::string resourceName;
    std::shared_ptr<HTTPConnection> connection;

    std::string method() const { return isHEAD ? "HEAD" : "GET"; }
    std::string sessionForLog() const { return identifierPrefix(sessionID); }
    std::optional<std::string> range() const { return header(headers, "range"); }
};

// MARK: - Lifecycle

std::shared_ptr<NativeMediaHTTPService> NativeMediaHTTPService::create(
    std::shared_ptr<NativePlaybackSessionRegistry> registry, NativeMediaIdleReaperConfiguration reaper,
    Options options) {
    return std::shared_ptr<NativeMediaHTTPService>(
        new NativeMediaHTTPService(std::move(registry), reaper, std::move(options)));
}

NativeMediaHTTPService::NativeMediaHTTPService(std::shared_ptr<NativePlaybackSessionRegistry> registry,
                                               NativeMediaIdleReaperConfiguration reaper, Options options)
    : registry_(std::move(registry)),
      reaperConfiguration_(reaper),
      options_(std::move(options)),
      workers_(std::make_shared<boost::asio::thread_pool>(std::max<std::size_t>(1, options_.workerThreads))) {
}

NativeMediaHTTPService::~NativeMediaHTTPService() {
    stop();
    workers_->stop();
    if (tOnNativeMediaWorker) {
        // Released by a request of its own: the pool is joined once this thread is done.
        std::thread([workers = workers_] { workers->join(); }).detach();
    } else {
        workers_->join();
    }
}

void NativeMediaHTTPService::setOnSessionExpired(SessionExpiredCallback callback) {
    std::lock_guard lock(mutex_);
    onSessionExpired_ = std::move(callback);
}

std::vector<uint16_t> NativeMediaHTTPService::portCandidates(const ServerConfiguration& configuration) {
    std::vector<uint16_t> reserved{configuration.port};
    if (configuration.plainWSEnabled) reserved.push_back(configuration.plainPort);
    if (configuration.hlsEnabled) reserved.push_back(configuration.hlsPort);
    if (configuration.httpEnabled) reserved.push_back(configuration.httpPort);
    const auto isReserved = [&](int port) {
        return std::find(reserved.begin(), reserved.end(), port) != reserved.end();
    };
    std::vector<uint16_t> candidates;
    const int base = configuration.hlsPort;
    if (!isReserved(base)) candidates.push_back(configuration.hlsPort);
    const auto append = [&](int port) {
        if (port < 1024 || port > 65535 || isReserved(port)) return;
        if (std::find(candidates.begin(), candidates.end(), port) != candidates.end()) return;
        candidates.push_back(static_cast<uint16_t>(port));
    };
    for (int i = 1; i <= 32; ++i) {
        append(base + i);
        append(base - i);
    }
    append(kFallbackPort);
    return candidates;
}

uint16_t NativeMediaHTTPService::start(const ServerConfiguration& configuration) {
    std::lock_guard startLock(startMutex_);
    {
        std::lock_guard lock(mutex_);
        if (state_.kind == NativeMediaHTTPServiceState::Kind::running) {
            const uint16_t port = state_.port;
            startIdleReaperIfNeeded();
            return port;
        }
        state_ = {NativeMediaHTTPServiceState::Kind::starting, 0, {}};
    }
    const std::vector<uint16_t> candidates = portCandidates(configuration);
    if (candidates.empty()) {
        const std::string message = "No usable native media service port";
        std::lock_guard lock(mutex_);
        state_ = {NativeMediaHTTPServiceState::Kind::failed, 0, message};
        throw NativeMediaHTTPServiceError(1, message);
    }
    HTTPListener::Options listenerOptions;
    listenerOptions.loggerCategory = "NativeMediaHTTPService";
    listenerOptions.readsBodies = false;
    listenerOptions.bareLineFeeds = true;
    listenerOptions.headTimeoutSeconds = options_.headTimeoutSeconds;
    listenerOptions.maxConnections = options_.maxConnections;
    listenerOptions.capacityWarning = "Native media listener at capacity; rejecting connection";
    listenerOptions.receiveErrorPrefix = "Native media receive error: ";
    listenerOptions.errorResponse = &NativeMediaHTTPService::errorResponse;
    std::weak_ptr<NativeMediaHTTPService> weak = weak_from_this();
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const uint16_t candidate = candidates[index];
        auto listener = std::make_unique<HTTPListener>(
            listenerOptions, nullptr,
            [weak](HTTPRequestHead head, std::string, std::shared_ptr<HTTPConnection> connection) {
                const auto self = weak.lock();
                if (!self) return connection->cancel();
                // Handling may block (storage reads, waits for remux output): off the I/O threads.
                self->post([weak, head = std::move(head), connection] {
                    if (const auto service = weak.lock()) {
                        service->handle(head, connection);
                    } else {
                        connection->cancel();
                    }
                });
            });
        try {
            const uint16_t port = listener->start(options_.bindAddress, candidate);
            {
                std::lock_guard lock(mutex_);
                listener_ = std::move(listener);
                state_ = {NativeMediaHTTPServiceState::Kind::running, port, {}};
                startIdleReaperIfNeeded();
            }
            logger_.info("Native media HTTP service started on port " + decimalText(port));
            return port;
        } catch (const std::exception& error) {
            logger_.warning("Native media HTTP service could not bind port " + decimalText(candidate) + ": " +
                            error.what());
            if (index + 1 == candidates.size()) {
                std::lock_guard lock(mutex_);
                state_ = {NativeMediaHTTPServiceState::Kind::failed, 0, error.what()};
                throw NativeMediaHTTPServiceError(1, error.what());
            }
        }
    }
    throw NativeMediaHTTPServiceError(1, "No usable native media service port");
}

void NativeMediaHTTPService::stop() {
    std::unique_ptr<HTTPListener> listener;
    std::jthread reaper;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
        reaper = std::move(idleReaper_);
        state_ = {NativeMediaHTTPServiceState::Kind::stopped, 0, {}};
    }
    if (reaper.joinable()) {
        reaper.request_stop();
        reaperWake_.notify_all();
        // Stopped from its own expiry callback: it ends on its own.
        if (reaper.get_id() == std::this_thread::get_id()) reaper.detach();
    }
    if (listener) listener->stop();
}

NativeMediaHTTPServiceState NativeMediaHTTPService::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<uint16_t> NativeMediaHTTPService::port() const {
    std::lock_guard lock(mutex_);
    if (state_.kind != NativeMediaHTTPServiceState::Kind::running) return std::nullopt;
    return state_.port;
}

void NativeMediaHTTPService::post(std::function<void()> work) {
    boost::asio::post(*workers_, [work = std::move(work)] {
        tOnNativeMediaWorker = true;
        work();
    });
}

// Caller holds mutex_.
void NativeMediaHTTPService::startIdleReaperIfNeeded() {
    if (idleReaper_.joinable() || !(reaperConfiguration_.checkInterval > 0)) return;
    idleReaper_ = std::jthread([this](std::stop_token stop) { runIdleReaper(stop); });
}

void NativeMediaHTTPService::runIdleReaper(std::stop_token stop) {
    const auto interval = std::chrono::duration_cast<NativePlaybackClock::duration>(
        std::chrono::duration<double>(reaperConfiguration_.checkInterval));
    std::mutex waitMutex;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(waitMutex);
            const auto wakeAt = NativePlaybackClock::now() + interval;
            reaperWake_.wait_until(lock, stop, wakeAt, [&] { return NativePlaybackClock::now() >= wakeAt; });
        }
        if (stop.stop_requested()) return;
        const auto removed = registry_->removeInactiveSessions(
            NativePlaybackClock::now(),
            std::chrono::duration<double>(reaperConfiguration_.pendingActivationTimeout),
            std::chrono::duration<double>(reaperConfiguration_.activeIdleTimeout));
        if (!removed.empty()) notifyExpiredSessions(removed, "native media inactivity");
    }
}

NativePlaybackSession NativeMediaHTTPService::authorizedSession(const std::string& sessionID,
                                                                const std::string& token,
                                                                NativePlaybackClock::time_point now) {
    const auto inactive = registry_->removeInactiveSessions(
        now, std::chrono::duration<double>(reaperConfiguration_.pendingActivationTimeout),
        std::chrono::duration<double>(reaperConfiguration_.activeIdleTimeout));
    if (!inactive.empty()) notifyExpiredSessions(inactive, "native media inactivity");
    const auto idle = registry_->removeIdleSessions(now);
    if (!idle.empty()) notifyExpiredSessions(idle, "registry idle timeout");
    return registry_->session(sessionID, token, now);
}

void NativeMediaHTTPService::notifyExpiredSessions(const std::vector<NativePlaybackSession>& sessions,
                                                   std::string_view reason) {
    logger_.info("Expired " + decimalText(static_cast<int64_t>(sessions.size())) +
                 " native playback session(s): " + std::string(reason));
    SessionExpiredCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = onSessionExpired_;
    }
    if (!callback) return;
    for (const auto& session : sessions) callback(session);
}

// MARK: - Requests

std::string NativeMediaHTTPService::errorResponse(int statusCode) {
    const std::string reason = reasonPhrase(statusCode);
    const std::string body = decimalText(statusCode) + " " + reason;
    // A head the service could not read leaves the connection in an unknown state: close it.
    const bool closes = statusCode == 400 || statusCode == 431 || statusCode == 413;
    return serializedResponseHead({statusCode,
                                   reason,
                                   {{"Content-Type", "text/plain"},
                                    {"Content-Length", decimalText(static_cast<int64_t>(body.size()))},
                                    {"Connection", closes ? "close" : "keep-alive"}}}) +
           body;
}

void NativeMediaHTTPService::sendErrorResponse(int statusCode,
                                               const std::shared_ptr<HTTPConnection>& connection) const {
    const bool closes = statusCode == 400 || statusCode == 431;
    connection->respond(errorResponse(statusCode), !closes);
}

void NativeMediaHTTPService::sendHead(const std::string& head,
                                      const std::shared_ptr<HTTPConnection>& connection,
                                      std::function<void()> completion) {
    std::weak_ptr<NativeMediaHTTPService> weak = weak_from_this();
    connection->send(head,
                     [weak, completion = std::move(completion)](const std::optional<std::string>& error) {
                         if (!error) return completion();
                         if (const auto self = weak.lock())
                             self->logger_.warning("Native media header send error: " + *error);
                     });
}

void NativeMediaHTTPService::handle(const HTTPRequestHead& head,
                                    const std::shared_ptr<HTTPConnection>& connection) {
    if (!head.isUTF8 || head.requestLine.size() < 2) return sendErrorResponse(400, connection);
    const std::string& method = head.requestLine[0];
    if (method != "GET" && method != "HEAD") return sendErrorResponse(405, connection);
    const auto path = parseMediaResourcePath(pathOfTarget(head.requestLine[1]), kPathPrefix);
    if (!path) {
        logger_.debug("Native media 404: invalid path");
        return sendErrorResponse(404, connection);
    }
    NativePlaybackSession session;
    try {
        session = authorizedSession(path->sessionID, path->token, NativePlaybackClock::now());
    } catch (const std::exception&) {
        logger_.warning("Native media rejected request: session=" + identifierPrefix(path->sessionID) +
                        " token=" + redactedNativePlaybackToken(path->token));
        return sendErrorResponse(403, connection);
    }
    const Request request{method == "HEAD", head.headers, path->sessionID, path->resourceName, connection};
    if (session.mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE) {
        if (path->resourceName != session.resourceName) {
            logger_.debug("Native media 404: unavailable direct resource session=" +
                          identifierPrefix(path->sessionID));
            return sendErrorResponse(404, connection);
        }
        return serveDirectFile(request, session);
    }
    if (session.mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS)
        return serveRemuxResource(request, session);
    if (session.mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2) {
        return serveRemuxV2Resource(request, session);
    }
    sendErrorResponse(404, connection);
}

void NativeMediaHTTPService::streamBytes(
    std::shared_ptr<HTTPConnection> connection, std::string sessionID,
    std::function<std::vector<uint8_t>(int64_t offset, int64_t length)> read, int64_t offset,
    int64_t remaining, std::function<void(int64_t endOffset)> done,
    std::function<void(const std::string& error)> readFailed,
    std::function<void(int64_t offset, int64_t remaining)> emptyRead, std::string sendErrorPrefix) {
    if (remaining < 1) {
        done(offset);
        return connection->finish(true);
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = read(offset, std::min(remaining, chunkSize));
    } catch (const std::exception& error) {
        readFailed(error.what());
        return connection->cancel();
    }
    if (bytes.empty()) {
        emptyRead(offset, remaining);
        return connection->cancel();
    }
    const auto count = static_cast<int64_t>(bytes.size());
    std::weak_ptr<NativeMediaHTTPService> weak = weak_from_this();
    connection->send(
        std::move(bytes),
        [weak, connection, sessionID = std::move(sessionID), read = std::move(read), offset, remaining, count,
         done = std::move(done), readFailed = std::move(readFailed), emptyRead = std::move(emptyRead),
         sendErrorPrefix = std::move(sendErrorPrefix)](const std::optional<std::string>& error) mutable {
            const auto self = weak.lock();
            if (error) {
                if (self) self->logger_.warning(sendErrorPrefix + *error);
                return connection->cancel();
            }
            // The service is gone: the transfer stops and the connection is left as it is.
            if (!self) return;
            self->post([weak, connection = std::move(connection), sessionID = std::move(sessionID),
                        read = std::move(read), offset, remaining, count, done = std::move(done),
                        readFailed = std::move(readFailed), emptyRead = std::move(emptyRead),
                        sendErrorPrefix = std::move(sendErrorPrefix)]() mutable {
                const auto service = weak.lock();
                if (!service) return;
                service->registry_->markAccessed(sessionID, NativePlaybackClock::now());
                service->streamBytes(std::move(connection), std::move(sessionID), std::move(read),
                                     offset + count, remaining - count, std::move(done),
                                     std::move(readFailed), std::move(emptyRead), std::move(sendErrorPrefix));
            });
        });
}

// MARK: - Direct files

void NativeMediaHTTPService::serveDirectFile(const Request& request, const NativePlaybackSession& session) {
    const std::string forLog = request.sessionForLog();
    FileProviderInfo info;
    try {
        if (!session.provider) throw std::runtime_error("No storage provider for the source file");
        info = session.provider->fileInfo(session.providerPath);
    } catch (const std::exception& error) {
        logger_.warning("Native media direct serve failed: session=" + forLog + " error=" + error.what());
        return sendErrorResponse(500, request.connection);
    }
    if (!nativeSourceFingerprintMatches(session.fingerprint, sourceFileFingerprint(info))) {
        logger_.warning("Native media fingerprint changed: session=" + forLog);
        return sendErrorResponse(409, request.connection);
    }
    const auto [head, body] =
        makeFileResponse(request.isHEAD, request.range(), info.size, session.mimeType, "no-store");
    const auto connection = request.connection;
    if (!body || body->length < 1) return connection->respond(serializedResponseHead(head), true);
    std::weak_ptr<NativeMediaHTTPService> weak = weak_from_this();
    sendHead(serializedResponseHead(head), connection, [weak, connection, session, range = *body, forLog] {
        const auto self = weak.lock();
        if (!self) return;
        self->post([weak, connection, session, range, forLog] {
            const auto service = weak.lock();
            if (!service) return;
            const auto provider = session.provider;
            const std::string path = session.providerPath;
            service->streamBytes(
                connection, session.sessionID,
                [provider, path](int64_t offset, int64_t length) {
                    return provider->readData(path, offset, length);
                },
                range.offset, range.length, [](int64_t) {},
                [weak, forLog](const std::string& error) {
                    if (const auto current = weak.lock()) {
                        current->logger_.warning("Native media chunk read failed: session=" + forLog +
                                                 " error=" + error);
                    }
                },
                [](int64_t, int64_t) {}, "Native media send error: ");
        });
    });
}

// MARK: - Remux resources

void NativeMediaHTTPService::serveRemuxResource(const Request& request,
                                                const NativePlaybackSession& session) {
    const std::string forLog = request.sessionForLog();
    const std::string& name = request.resourceName;
    const bool notable = isNotableResource(name);
    if (notable) {
        logger_.info("Native remux request: session=" + forLog + " method=" + request.method() +
                     " resource=" + name + " headers=" + formatRequestHeadersForLog(request.headers));
    }
    const auto serveFailed = [&](const std::string& error) {
        logger_.warning("Native remux media serve failed: session=" + forLog + " resource=" + name +
                        " error=" + error);
        sendErrorResponse(500, request.connection);
    };
    FileProviderInfo info;
    try {
        if (!session.provider) throw std::runtime_error("No storage provider for the source file");
        info = session.provider->fileInfo(session.providerPath);
    } catch (const std::exception& error) {
        return serveFailed(error.what());
    }
    if (!nativeSourceFingerprintMatches(session.fingerprint, sourceFileFingerprint(info))) {
        logger_.warning("Native remux media fingerprint changed: session=" + forLog);
        return sendErrorResponse(409, request.connection);
    }
    const auto remux = session.remuxSession;
    if (!remux) return sendErrorResponse(404, request.connection);
    const auto waitStart = std::chrono::steady_clock::now();
    if (!remux->waitForResource(name, kRemuxResourceWaitSeconds)) {
        logger_.debug("Native remux media 404: missing resource " + name + " session=" + forLog);
        return sendErrorResponse(404, request.connection);
    }
    if (const double waited = secondsSince(waitStart); waited >= 0.5) {
        logger_.info("Native remux resource became ready after wait: session=" + forLog +
                     " resource=" + name + " wait=" + secondsText(waited) + "s");
    }
    NativeRemuxResourceInfo resource;
    try {
        resource = remux->resourceInfo(name);
    } catch (const std::exception& error) {
        return serveFailed(error.what());
    }
    if (resource.isPlaylist) return serveRemuxPlaylist(request, session);

    const auto [head, body] =
        makeFileResponse(request.isHEAD, request.range(), resource.size, resource.mimeType, "no-store");
    const std::string line = "Native remux media response: session=" + forLog +
                             " method=" + request.method() + " resource=" + name +
                             " status=" + decimalText(head.statusCode) +
                             " bytes=" + headerValue("Content-Length", head.headers).value_or("0") +
                             " range=" + request.range().value_or("full");
    notable ? logger_.info(line) : logger_.debug(line);
    const auto connection = request.connection;
    if (!body || body->length < 1) return connection->respond(serializedResponseHead(head), true);
    std::weak_ptr<NativeMediaHTTPService> weak = weak_from_this();
    sendHead(serializedResponseHead(head), connection,
             [weak, connection, remux, sessionID = session.sessionID, name, range = *body, notable] {
                 const auto self = weak.lock();
                 if (!self) return;
                 self->post([weak, connection, remux, sessionID, name, range, notable] {
                     const auto service = weak.lock();
                     if (!service) return;
                     service->streamBytes(
                         connection, sessionID,
                         [remux, name](int64_t offset, int64_t length) {
                             const std::string bytes = remux->readResource(name, offset, length);
                             const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
                             return std::vector<uint8_t>(data, data + bytes.size());
                         },
                         range.offset, range.length,
                         [weak, sessionID, name, total = range.length, notable](int64_t endOffset) {
                             const auto current = weak.lock();
                             if (!current || !notable) return;
                             current->logger_.info(
                                 "Native remux media body sent: session=" + identifierPrefix(sessionID) +
                                 " resource=" + name + " bytes=" + decimalText(total) +
                                 " finalOffset=" + decimalText(endOffset));
                         },
                         [weak, name](const std::string& error) {
                             if (const auto current = weak.lock()) {
                                 current->logger_.warning("Native remux media chunk read failed: resource=" +
                                                          name + " error=" + error);
                             }
                         },
                         [weak, name](int64_t offset, int64_t remaining) {
                             if (const auto current = weak.lock()) {
                                 current->logger_.warning("Native remux media empty read: resource=" + name +
                                                          " offset=" + decimalText(offset) +
                                                          " remaining=" + decimalText(remaining));
                             }
                         },
                         "Native remux media send error: ");
                 });
             });
}

void NativeMediaHTTPService::serveRemuxPlaylist(const Request& request,
                                                const NativePlaybackSession& session) {
    const std::string forLog = request.sessionForLog();
    const std::string& name = request.resourceName;
    const auto& remux = session.remuxSession;
    std::string playlist;
    try {
        if (!isSafeResourceName(name)) {
            throw NativePlaybackSessionError(NativePlaybackSessionError::Kind::unsupportedResource);
        }
        const auto file = std::filesystem::path(remux->outputDirectory()) / name;
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("Could not open " + name);
        playlist.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error("Could not read " + name);
        if (text::isValidUTF8(playlist)) {
            playlist = remuxplaylist::rewriteMediaPlaylist(playlist, remux->isPlaylistComplete(name),
                                                           remux->playlistStartOffsetSeconds());
        }
    } catch (const std::exception& error) {
        logger_.warning("Native remux media serve failed: session=" + forLog + " resource=" + name +
                        " error=" + error.what());
        return sendErrorResponse(500, request.connection);
    }
    const std::string bytes = decimalText(static_cast<int64_t>(playlist.size()));
    const std::string head = serializedResponseHead({200,
                                                     "OK",
                                                     {{"Content-Type", mimeType(name)},
                                                      {"Content-Length", bytes},
                                                      {"Cache-Control", "no-cache"},
                                                      {"Connection", "keep-alive"}}});
    logger_.info("Native remux playlist response: session=" + forLog + " method=" + request.method() +
                 " resource=" + name + " status=200 bytes=" + bytes);
    if (!request.isHEAD && text::isValidUTF8(playlist)) {
        logger_.debug("Native remux playlist body: session=" + forLog + " resource=" + name +
                      " body=" + formatPlaylistBodyForLog(playlist));
    }
    request.connection->respond(request.isHEAD ? head : head + playlist, true);
}

void NativeMediaHTTPService::serveRemuxV2Resource(const Request& request,
                                                  const NativePlaybackSession& session) {
    const auto started = std::chrono::steady_clock::now();
    const std::string forLog = request.sessionForLog();
    logger_.debug("Remux HLS v2 request: session=" + forLog + " method=" + request.method() +
                  " resource=" + request.resourceName + " range=" + request.range().value_or("none"));
    try {
        if (!session.fingerprintVerifier) throw std::runtime_error("No source check for the session");
        const bool unchanged = session.fingerprintVerifier->verify(std::chrono::steady_clock::now(),
                                                                   std::chrono::duration<double>(2.0),
                                                                   std::chrono::duration<double>(30.0));
        if (!unchanged) {
            logger_.warning("Remux HLS v2 fingerprint changed: session=" + forLog);
            return sendErrorResponse(409, request.connection);
        }
    } catch (const std::exception& error) {
        logger_.warning("Remux HLS v2 resource failed: session=" + forLog +
                        " resource=" + request.resourceName + " error=" + error.what());
        return sendErrorResponse(500, request.connection);
    }
    const auto remuxV2 = session.remuxV2Session;
    if (!remuxV2) return sendErrorResponse(404, request.connection);
    const std::string& name = request.resourceName;
    // Generating a segment takes a short remux run; this worker waits for it.
    auto data = std::make_shared<std::string>();
    try {
        *data = remuxV2->resourceData(name);
    } catch (const NativePlaybackSessionError& error) {
        if (error.kind() == NativePlaybackSessionError::Kind::unsupportedResource)
            return sendErrorResponse(404, request.connection);
        logger_.warning("Remux HLS v2 resource failed: session=" + forLog + " resource=" + name +
                        " error=" + error.what());
        return sendErrorResponse(500, request.connection);
    } catch (const CancellationError&) {
        return sendErrorResponse(410, request.connection);
    } catch (const std::exception& error) {
        logger_.warning("Remux HLS v2 resource failed: session=" + forLog + " resource=" + name +
                        " error=" + error.what());
        return sendErrorResponse(500, request.connection);
    }
    const double ready = secondsSince(started);
    const auto served = [weak = std::weak_ptr<NativeMediaHTTPService>(weak_from_this()),
                         sessionID = session.sessionID, name, ready, started](int64_t bytes) {
        if (const auto self = weak.lock()) {
            self->logger_.info("Remux HLS v2 served: session=" + identifierPrefix(sessionID) +
                               " resource=" + name + " bytes=" + decimalText(bytes) + " resourceReady=" +
                               secondsText(ready) + "s total=" + secondsText(secondsSince(started)) + "s");
        }
    };
    if (name.ends_with(".m3u8")) {
        // Playlists come whole, whatever range was asked for.
        const std::string head =
            serializedResponseHead({200,
                                    "OK",
                                    {{"Content-Type", mimeType(name)},
                                     {"Content-Length", decimalText(static_cast<int64_t>(data->size()))},
                                     {"Cache-Control", "private, max-age=30"},
                                     {"Connection", "keep-alive"}}});
        request.connection->respond(request.isHEAD ? head : head + *data, true);
        if (!request.isHEAD && !data->empty()) served(static_cast<int64_t>(data->size()));
        return;
    }
    const auto [head, body] = makeFileResponse(
        request.isHEAD, request.range(), static_cast<int64_t>(data->size()), mimeType(name), "no-store");
    const auto connection = request.connection;
    if (!body || body->length < 1) return connection->respond(serializedResponseHead(head), true);
    std::weak_ptr<NativeMediaHTTPService> weak = weak_from_this();
    sendHead(serializedResponseHead(head), connection,
             [weak, connection, data, sessionID = session.sessionID, name, range = *body, served] {
                 const auto self = weak.lock();
                 if (!self) return;
                 self->post([weak, connection, data, sessionID, name, range, served] {
                     const auto service = weak.lock();
                     if (!service) return;
                     service->streamBytes(
                         connection, sessionID,
                         [data](int64_t offset, int64_t length) {
                             if (offset < 0 || offset >= static_cast<int64_t>(data->size()))
                                 return std::vector<unsigned char>();
                             const auto first = data->begin() + offset;
                             const auto count =
                                 std::min<int64_t>(length, static_cast<int64_t>(data->size()) - offset);
                             return std::vector<unsigned char>(first, first + count);
                         },
                         range.offset, range.length,
                         [served, total = range.length](int64_t) { served(total); },
                         [](const std::string&) {}, [](int64_t, int64_t) {},
                         "Remux HLS v2 response send failed: session=" + identifierPrefix(sessionID) +
                             " resource=" + name + " error=");
                 });
             });
}

// MARK: - Helpers

std::string nativePlaybackURL(const NativePlaybackSession& session, std::string_view host, uint16_t port) {
    return "http://" + urlHostLiteral(host) + ":" + decimalText(port) + "/native/" + session.sessionID + "/" +
           session.token + "/" + session.resourceName;
}

std::string redactedNativePlaybackURL(const NativePlaybackSession& session, std::string_view host,
                                      uint16_t port) {
    return "http://" + urlHostLiteral(host) + ":" + decimalText(port) + "/native/" + session.sessionID + "/" +
           redactedNativePlaybackToken(session.token) + "/" + session.resourceName;
}

std::string formatRequestHeadersForLog(const std::map<std::string, std::string>& headers) {
    static const char* const kNames[] = {"host",          "user-agent",           "accept",
                                         "range",         "connection",           "pragma",
                                         "cache-control", "x-playback-session-id"};
    std::string text;
    for (const char* name : kNames) {
        const auto found = headers.find(name);
        if (found == headers.end() || found->second.empty()) continue;
        std::string value = found->second;
        std::replace(value.begin(), value.end(), '\r', ' ');
        std::replace(value.begin(), value.end(), '\n', ' ');
        value = truncatedForLog(URLRedactor::redact(value), 300);
        if (!text.empty()) text += ' ';
        text += std::string(name) + "=" + value;
    }
    return text.empty() ? "none" : text;
}

std::string formatPlaylistBodyForLog(std::string_view playlist) {
    std::string joined;
    for (const auto& line : remuxplaylist::splitLines(playlist)) {
        const std::string trimmedLine = trimmingWhitespaceAndNewlines(line);
        if (trimmedLine.empty()) continue;
        if (!joined.empty()) joined += "\\n";
        joined += trimmedLine;
    }
    joined = truncatedForLog(std::move(joined), 2000);
    std::string quoted = "\"";
    for (char c : joined) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace quillmoor
