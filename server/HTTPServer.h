#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "foundation/AppLogger.h"
#include "foundation/ServerConfiguration.h"
#include "networking/CoordinatedListener.h"
#include "networking/HTTPListener.h"
#include "networking/PollClientTransport.h"
#include "protocol/MessageSerializer.h"

namespace quillmoor {

class AuthenticationThrottler;
class ClientSessionManager;
class DevicesManager;
class MessageRouter;
class ProfilesDataStore;
class SettingsManager;
class TLSConfigurationProvider;
class UserDefaults;
class WebMediaResourceRegistry;
struct WebMediaResourceResponse;

// The server's HTTPS face for browsers and for clients that cannot keep a WebSocket open: the
// static web client and its configuration document, sign-in with the server password over POST
// "/login", and the envelope protocol over POST "/send" (direct replies) and GET "/poll" (long
// poll for everything else the server sends the client, framed with 4-byte big-endian lengths).
//
// Poll sessions are kept in memory under a random bearer token; a session ends after 120 s
// without "/send" or "/poll", when its queue would exceed 1 MiB, when its device signs in again,
// or when the server stops. Safe from any thread; blocking work (sign-in, request handlers) runs
// on the server's own worker pool.
class HTTPServer final : public CoordinatedListener,
                         public PollClientTransport,
                         public std::enable_shared_from_this<HTTPServer> {
  public:
    static constexpr double kPollTimeoutSeconds = 25;
    static constexpr double kSessionTimeoutSeconds = 120;
    static constexpr double kCleanupIntervalSeconds = 15;
    static constexpr std::size_t kMaxRequestBodySize = 65'536;
    static constexpr std::size_t kMaxPendingBytesPerSession = 1'048'576;
    static constexpr std::size_t kMaxSessions = 20;
    static constexpr std::size_t kMaxStaticFileSize = 10'485'760;

    using Clock = std::chrono::steady_clock;

    struct Dependencies {
        TLSConfigurationProvider* tlsProvider = nullptr;
        std::shared_ptr<AuthenticationThrottler> authThrottler;
        std::shared_ptr<ClientSessionManager> sessionManager;
        std::shared_ptr<DevicesManager> devicesManager;
        std::shared_ptr<SettingsManager> settingsManager;
        // Routes the envelopes of "/send"; must outlive the server.
        MessageRouter* messageRouter = nullptr;
        // The media database; sign-in fails without it (no profile can be chosen).
        std::shared_ptr<ProfilesDataStore> dataStore;
        // Marks a redeemed pending invite; may be empty.
        std::function<void(const std::string& inviteCode)> pendingInviteRemover;
        // The server's display name for the sign-in reply.
        std::function<std::string()> serverName;
        // Told when a poll session ended (the networking coordinator); may be empty.
        std::function<void(const std::string& clientID)> clientDidDisconnect;
        // The web client folder; <resource folder>/WebClient when absent.
        std::optional<std::filesystem::path> webClientDirectory;
        UserDefaults* userDefaults = nullptr;
        std::string bindAddress = "::";
        double headTimeoutSeconds = 15;
        // Clock of session activity (tests move it).
        std::function<Clock::time_point()> now;
        // The browser playbacks served under "/media/web/"; a registry of its own when absent.
        std::shared_ptr<WebMediaResourceRegistry> webMediaRegistry;
    };

    static std::shared_ptr<HTTPServer> create(Dependencies dependencies);
    ~HTTPServer() override;

    // CoordinatedListener.
    std::string listenerName() const override { return "HTTP server"; }
    bool isEnabled(const ServerConfiguration& configuration) const override {
        return configuration.httpEnabled;
    }
    uint16_t start(const ServerConfiguration& configuration) override;
    // Ends every poll session (parked polls are closed unanswered), then closes the listener.
    void stop() override;
    bool stopsBeforeRestart() const override { return true; }
    std::optional<uint16_t> port() const;

    // PollClientTransport.
    void sendToPollClient(const MessageEnvelope& envelope, const std::string& clientID) override;
    std::size_t pollClientCount() const override;
    std::optional<std::string> pollClientLocalIP(const std::string& clientID) const override;

    // Ends the web media sessions the browser left and the poll sessions idle for more than
    // 120 s (run every 15 s while the server runs).
    void cleanupExpiredSessions();
    const std::shared_ptr<WebMediaResourceRegistry>& webMediaRegistry() const { return webMediaRegistry_; }

    // Writes one web media answer (head, then the in-memory body or the file range in chunks of
    // at most 1 MiB, one in flight at a time), then reads the next request on the connection.
    static void sendWebMediaResponse(const WebMediaResourceResponse& response,
                                     const std::shared_ptr<HTTPConnection>& connection,
                                     bool includeErrorBody);
    // Up to `count` bytes of the file from `offset` (fewer, or none, at its end). Throws on failure.
    static std::string readWebMediaChunk(const std::filesystem::path& url, int64_t offset, int64_t count);

    // Each envelope as a 4-byte big-endian length followed by its bytes, in order.
    static std::string encodePollBody(const std::vector<std::string>& envelopes);
    // The configuration document the web client fetches at start.
    static std::string apiConfigDocument(const ServerConfiguration& configuration);
    static std::string contentType(std::string extension);
    // A request path as it may be logged: the token of a web media path is shortened.
    static std::string loggablePath(const std::string& path);

  private:
    struct Session {
        std::string clientID;
        std::string deviceIdentifier;
        std::string deviceName;
        std::vector<std::string> pendingMessages;
        std::size_t pendingBytes = 0;
        std::shared_ptr<HTTPConnection> waitingPollConnection;
        std::shared_ptr<boost::asio::steady_timer> pollDeadline;
        Clock::time_point lastActivity;
        std::optional<std::string> localIP;
    };

    explicit HTTPServer(Dependencies dependencies);
    Clock::time_point now() const;
    void dispatchRequest(const ParsedHTTPRequest& request, const std::shared_ptr<HTTPConnection>& connection);
    void handleAPIConfig(const std::shared_ptr<HTTPConnection>& connection) const;
    void handleWebMediaRequest(const ParsedHTTPRequest& request,
                               const std::shared_ptr<HTTPConnection>& connection);
    static void streamWebMediaFile(const std::filesystem::path& url,
                                   const std::shared_ptr<HTTPConnection>& connection, int64_t offset,
                                   int64_t remaining);
    void handleStaticFile(const ParsedHTTPRequest& request,
                          const std::shared_ptr<HTTPConnection>& connection) const;
    void handleLogin(const ParsedHTTPRequest& request, const std::shared_ptr<HTTPConnection>& connection);
    void judgeLogin(const ParsedHTTPRequest& request, const std::string& deviceIdentifier,
                    const std::string& password, const std::shared_ptr<HTTPConnection>& connection);
    void handleSend(const ParsedHTTPRequest& request, const std::shared_ptr<HTTPConnection>& connection);
    void handlePoll(const ParsedHTTPRequest& request, const std::shared_ptr<HTTPConnection>& connection);
    void handlePollTimeout(const std::string& token, const std::shared_ptr<HTTPConnection>& connection);
    // The token of the request's bearer credentials when it names a live session.
    std::optional<std::string> bearerToken(const ParsedHTTPRequest& request) const;
    // Removes the session from the tables (under the lock); the caller then runs finishEnded().
    std::optional<Session> takeSession(const std::string& token);
    void finishEnded(const Session& session, const std::string& logLine = {});

    static void respond(const std::shared_ptr<HTTPConnection>& connection, int status,
                        std::string_view contentType, std::string_view body, bool keepAlive = false);
    static void respondJSON(const std::shared_ptr<HTTPConnection>& connection, int status,
                            const std::string& json);
    static void respondLoginFailure(const std::shared_ptr<HTTPConnection>& connection, int status,
                                    const std::string& message);
    void startCleanupTimer();
    void scheduleCleanup(const std::shared_ptr<boost::asio::steady_timer>& timer);
    // Cancels on the timer's own context.
    void cancelTimer(const std::shared_ptr<boost::asio::steady_timer>& timer);

    Dependencies deps_;
    AppLogger logger_{"HTTPServer"};
    MessageSerializer serializer_;
    std::optional<ServerConfiguration> configuration_;
    std::optional<std::filesystem::path> webClientDirectory_;
    std::unique_ptr<HTTPListener> listener_;
    std::shared_ptr<boost::asio::steady_timer> cleanupTimer_;
    const std::shared_ptr<WebMediaResourceRegistry> webMediaRegistry_;

    mutable std::mutex mutex_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, std::string> clientIDToToken_;

    // Declared last: joined first, while the members its work uses still exist.
    boost::asio::thread_pool workers_{4};
};

}  // namespace quillmoor
