#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "foundation/AppLogger.h"
#include "foundation/ServerConfiguration.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "networking/CoordinatedListener.h"
#include "networking/HTTPListener.h"

namespace quillmoor {

// A failure to start the native media HTTP service: code 1 when no port could be listened on.
class NativeMediaHTTPServiceError : public std::runtime_error {
  public:
    NativeMediaHTTPServiceError(int code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// Timeouts of the idle reaper, in seconds.
struct NativeMediaIdleReaperConfiguration {
    double pendingActivationTimeout = 120;
    double activeIdleTimeout = 120;
    double checkInterval = 15;
};

struct NativeMediaHTTPServiceOptions {
    std::string bindAddress = "::";
    double headTimeoutSeconds = 15;
    std::size_t maxConnections = 128;
    // Threads for requests and their blocking reads (a remux resource may be waited for up to
    // 10 s on one of them).
    std::size_t workerThreads = 8;
};

struct NativeMediaHTTPServiceState {
    enum class Kind { starting, running, failed, stopped };
    Kind kind = Kind::stopped;
    uint16_t port = 0;    // running only
    std::string message;  // failed only
    bool operator==(const NativeMediaHTTPServiceState&) const = default;
};

// The plain HTTP endpoint from which clients that play media with their own player fetch what a
// native playback session offers: GET or HEAD "/native/<session>/<token>/<resource>" answers the
// source file itself (direct sessions) or the playlists and segments of a remux session, with
// single byte ranges. Every request is checked against the session registry (expiry first, then
// the token in constant time); sessions that were never fetched or went idle are expired by a
// periodic reaper and on every request, and reported through the expiry callback.
//
// Connections are read by the shared HTTP listener (whole-head deadline, pipelined bytes kept,
// 400 and 431 close the connection). Requests and their file reads run on the service's own
// worker pool; bodies go out in chunks of `chunkSize`, one chunk at a time per connection. Safe
// from any thread.
class NativeMediaHTTPService final : public CoordinatedListener,
                                     public std::enable_shared_from_this<NativeMediaHTTPService> {
  public:
    static constexpr int64_t chunkSize = 1'048'576;
    static constexpr uint16_t kFallbackPort = 18114;
    static constexpr double kRemuxResourceWaitSeconds = 10;

    using SessionExpiredCallback = std::function<void(const NativePlaybackSession&)>;

    using Options = NativeMediaHTTPServiceOptions;

    static std::shared_ptr<NativeMediaHTTPService> create(
        std::shared_ptr<NativePlaybackSessionRegistry> registry =
            std::make_shared<NativePlaybackSessionRegistry>(),
        NativeMediaIdleReaperConfiguration reaper = {}, Options options = {});
    ~NativeMediaHTTPService() override;
    NativeMediaHTTPService(const NativeMediaHTTPService&) = delete;
    NativeMediaHTTPService& operator=(const NativeMediaHTTPService&) = delete;

    const std::shared_ptr<NativePlaybackSessionRegistry>& registry() const { return registry_; }
    // Told about each expired session, one after another (never under a lock of the service).
    void setOnSessionExpired(SessionExpiredCallback callback);

    // Listens on the first usable candidate port and returns it; returns the running port at once
    // when already running. Concurrent starts run one after another. Throws
    // NativeMediaHTTPServiceError (code 1) when every candidate failed.
    uint16_t start(const ServerConfiguration& configuration) override;
    // Stops the idle reaper and the listener (which closes its connections); state `stopped`.
    void stop() override;
    NativeMediaHTTPServiceState state() const;
    std::optional<uint16_t> port() const;
    bool isRunning() const { return state().kind == NativeMediaHTTPServiceState::Kind::running; }

    // CoordinatedListener: always started with the servers, kept across restart attempts.
    std::string listenerName() const override { return "Native media HTTP service"; }
    bool isEnabled(const ServerConfiguration&) const override { return true; }
    bool stopsBeforeRestart() const override { return false; }

    // Runs both expiry passes at `now`, then returns the session the identifier and token name.
    // Throws NativePlaybackSessionError (unknownOrExpiredSession, invalidToken).
    NativePlaybackSession authorizedSession(const std::string& sessionID, const std::string& token,
                                            NativePlaybackClock::time_point now);
    void notifyExpiredSessions(const std::vector<NativePlaybackSession>& sessions, std::string_view reason);

    // The ports tried in order for a configuration: the HLS port when it is not taken by another
    // listener, then the HLS port ± 1 … 32 and 18114, each within 1024…65535 and not taken.
    static std::vector<uint16_t> portCandidates(const ServerConfiguration& configuration);
    // The head and body of a short error answer ("404 Not Found" as text).
    static std::string errorResponse(int statusCode);

  private:
    struct Request;
    NativeMediaHTTPService(std::shared_ptr<NativePlaybackSessionRegistry> registry,
                           NativeMediaIdleReaperConfiguration reaper, Options options);

    void startIdleReaperIfNeeded();
    void runIdleReaper(std::stop_token stop);
    void post(std::function<void()> work);

    // Request side.
    void handle(const HTTPRequestHead& head, const std::shared_ptr<HTTPConnection>& connection);
    void sendErrorResponse(int statusCode, const std::shared_ptr<HTTPConnection>& connection) const;
    void sendHead(const std::string& head, const std::shared_ptr<HTTPConnection>& connection,
                  std::function<void()> completion);
    // Sends `remaining` bytes from `offset`, chunk by chunk, read by `read`; marks client activity
    // of the session after each chunk and calls `done` after the last one.
    void streamBytes(std::shared_ptr<HTTPConnection> connection, std::string sessionID,
                     std::function<std::string(int64_t offset, int64_t length)> read, int64_t offset,
                     int64_t remaining, std::function<void(int64_t endOffset)> done,
                     std::function<void(const std::string& error)> readFailed,
                     std::function<void(int64_t offset, int64_t remaining)> emptyRead,
                     std::string sendErrorPrefix);

    void serveDirectFile(const Request& request, const NativePlaybackSession& session);
    void serveRemuxResource(const Request& request, const NativePlaybackSession& session);
    void serveRemuxPlaylist(const Request& request, const NativePlaybackSession& session);
    void serveRemuxV2Resource(const Request& request, const NativePlaybackSession& session);

    const std::shared_ptr<NativePlaybackSessionRegistry> registry_;
    const NativeMediaIdleReaperConfiguration reaperConfiguration_;
    const Options options_;
    AppLogger logger_{"com.obrik.Quillmoor", "NativeMediaHTTPService"};
    std::shared_ptr<boost::asio::thread_pool> workers_;

    std::mutex startMutex_;
    mutable std::mutex mutex_;
    NativeMediaHTTPServiceState state_;
    std::unique_ptr<HTTPListener> listener_;
    SessionExpiredCallback onSessionExpired_;
    std::jthread idleReaper_;
    std::condition_variable_any reaperWake_;
};

// "http://<host>:<port>/native/<session>/<token>/<resource>"; the host as a URL host literal.
std::string nativePlaybackURL(const NativePlaybackSession& session, std::string_view host, uint16_t port);
// The same with the token shortened for log lines.
std::string redactedNativePlaybackURL(const NativePlaybackSession& session, std::string_view host,
                                      uint16_t port);
// A resource name the service and the remux sessions may serve: not empty, not starting with
// ".", only letters, marks and digits of any script, "-", "_" and ".".
inline bool isSafeResourceName(std::string_view name) {
    return isSafeHTTPFileName(name);
}
// The request headers a log line shows: host, user-agent, accept, range, connection, pragma,
// cache-control and x-playback-session-id, each "name=value" with line breaks blanked, URLs
// redacted and at most 300 characters; "none" without any.
std::string formatRequestHeadersForLog(const std::map<std::string, std::string>& headers);
// A playlist as one quoted log text: trimmed non-empty lines joined by "\n", at most 2000
// characters, double quotes escaped.
std::string formatPlaylistBodyForLog(std::string_view playlist);

}  // namespace quillmoor
