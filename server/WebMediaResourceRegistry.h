#pragma once

// The browser playbacks whose HLS output the HTTP server serves under "/media/web/<session>/
// <token>/<name>": each session's directory and secret token, the answers to the browser's
// requests (playlists rewritten from memory, other files by byte range), the browser's last
// playback status report, and the removal of idle or abandoned sessions, each of which runs its
// session's cleanup action once.
//
// Safe from any thread. Cleanup actions run on the thread that removes their session, after the
// session has left the table and without the table's lock held.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MediaResourceResponder.h"
#include "web.pb.h"

namespace quillmoor {

struct WebMediaSession {
    using Clock = std::chrono::system_clock;

    std::string sessionID;
    // The secret path segment of every request; compared for exact equality.
    std::string token;
    // Every served file lies inside this directory.
    std::filesystem::path directoryURL;
    std::string playlistName;
    Clock::time_point createdAt;
    // Run once, with the session identifier, when the session leaves the registry.
    std::function<void(const std::string& sessionID)> cleanup;
};

// The body of a served answer: playlist bytes, or `range` of a file.
struct WebMediaResourceBody {
    enum class Kind { data, file };
    Kind kind = Kind::data;
    std::string data;
    std::filesystem::path url;
    MediaResourceByteRange range;
    std::string sessionID;
    bool operator==(const WebMediaResourceBody&) const = default;
};

// The answer to one request: a 200, 206 or 416 answer (`isError` false; no body for HEAD and
// 416), or an error answer whose body is sent only for GET.
struct WebMediaResourceResponse {
    bool isError = false;
    MediaResourceHTTPResponseHead head;
    std::optional<WebMediaResourceBody> body;
    std::string errorBody;
    bool operator==(const WebMediaResourceResponse&) const = default;
};

class WebMediaResourceRegistry : public std::enable_shared_from_this<WebMediaResourceRegistry> {
  public:
    using Clock = std::chrono::system_clock;
    using TimePoint = Clock::time_point;

    static constexpr double kIdleTimeoutSeconds = 1800;
    static constexpr double kReaperIntervalSeconds = 60;

    struct Entry {
        WebMediaSession session;
        TimePoint registeredAt;
        TimePoint lastAccessedAt;
        std::optional<pb::WebPlaybackStatusReport> lastStatus;
        bool hasClientActivity = false;

        // The HTTP server's clean-up rule: never used within noActivityCutoff, reported stopped,
        // paused and idle past pausedCutoff, or otherwise idle past activeCutoff.
        bool isExpired(TimePoint pausedCutoff, TimePoint activeCutoff, TimePoint noActivityCutoff) const;
    };

    static std::shared_ptr<WebMediaResourceRegistry> create();
    ~WebMediaResourceRegistry();
    WebMediaResourceRegistry(const WebMediaResourceRegistry&) = delete;
    WebMediaResourceRegistry& operator=(const WebMediaResourceRegistry&) = delete;

    // Stores the session (replacing one of the same identifier without running its cleanup) and
    // starts the idle reaper with the first registration.
    void registerSession(WebMediaSession session, TimePoint at);
    void startReaperIfNeeded();
    // Keeps the sanitised report as the session's last status unless it is older than the one held.
    void recordStatus(const pb::WebPlaybackStatusReport& report, TimePoint at);
    // Reaps idle sessions, then answers one request for a session's file.
    WebMediaResourceResponse resource(const std::string& sessionID, const std::string& token,
                                      const std::string& resourceName, bool isHEAD,
                                      const std::optional<std::string>& rangeHeader, TimePoint now);
    // Removes the session and runs its cleanup; none when it was not registered.
    std::optional<WebMediaSession> unregister(const std::string& sessionID);
    void removeAll();
    // Removes the sessions not accessed for 1800 s and runs their cleanups.
    std::vector<WebMediaSession> reapIdleSessions(TimePoint now);
    // Removes the matching sessions without running their cleanups (the caller runs them).
    std::vector<WebMediaSession> removeEntries(
        const std::function<bool(const std::string& sessionID, const Entry& entry)>& predicate);
    std::optional<pb::WebPlaybackStatusReport> lastStatus(const std::string& sessionID) const;
    std::size_t count() const;

    // Runs the cleanup action of each session in turn.
    static void runCleanups(const std::vector<WebMediaSession>& sessions);
    static pb::WebPlaybackStatusReport sanitizedStatusReport(pb::WebPlaybackStatusReport report);
    // A "text/plain" answer "<status> <reason>" that keeps the connection open.
    static WebMediaResourceResponse makeWebMediaErrorResponse(int statusCode,
                                                              const std::string& reasonPhrase);
    // Whether the file lies inside the directory once both are resolved (symbolic links included).
    static bool isFileURL(const std::filesystem::path& file, const std::filesystem::path& directory);

  private:
    WebMediaResourceRegistry() = default;
    static void reaperLoopOf(const std::weak_ptr<WebMediaResourceRegistry>& weak, std::stop_token stop);
    // Records an answer as the session's access, when the session is still registered.
    void noteAccess(const std::string& sessionID, TimePoint now);
    WebMediaResourceResponse playlistAnswer(const std::filesystem::path& file, const std::string& name,
                                            bool isHEAD) const;
    WebMediaResourceResponse fileAnswer(const std::filesystem::path& file, const std::string& name,
                                        const std::string& sessionID, bool isHEAD,
                                        const std::optional<std::string>& rangeHeader) const;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::condition_variable_any reaperWake_;
    std::jthread reaper_;
};

}  // namespace quillmoor
