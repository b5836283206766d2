#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/ServerStatusSnapshotProviding.h"
#include "server/TranscodingSessionStatusDisplay.h"

namespace quillmoor {

class ClientSessionManager;
class DataStore;
class NetworkingCoordinator;
class VirtualPathMapper;

// Folder and file of a path: /Movies/Action/Heat.mkv gives /Movies/Action and Heat.mkv; a single
// component gives an empty folder; an empty path gives two empty texts.
std::pair<std::string, std::string> splitDisplayPath(const std::string& path);

// Turns the server's live state into status rows: connected clients and playing sessions.
// Concurrent callers of transcodingSessions() share the one collection in flight. Safe from any
// thread.
class ServerStatusSnapshotProvider final : public ServerStatusSnapshotProviding,
                                           public std::enable_shared_from_this<ServerStatusSnapshotProvider> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The path mapper and the store may be absent (no locations manager, database not opened).
    ServerStatusSnapshotProvider(std::shared_ptr<NetworkingCoordinator> coordinator,
                                 std::shared_ptr<ClientSessionManager> clientSessionManager,
                                 std::shared_ptr<VirtualPathMapper> virtualPathMapper,
                                 std::shared_ptr<DataStore> dataStore, Clock clock = {});

    std::vector<TranscodingSession> transcodingSessions() override;
    std::vector<SocketConnectionInfo> socketConnections() override;

    // The rows sorted stably by device name, then (for equal names) by file name, in file-browser
    // order (digit runs by numeric value).
    static void sortSessionRows(std::vector<TranscodingSession>& rows);
    // The time a live session was first seen; kept until a collection no longer contains it.
    std::chrono::system_clock::time_point startedAt(const std::string& sessionID);
    // The folder and file texts of a row: the stored display when there is one, else the virtual
    // path of the file split in two, else an empty folder and the last path component.
    std::pair<std::string, std::string> displayLocation(const std::optional<TranscodingSessionStatusDisplay>& statusDisplay,
                                                        const std::string& filePath);
    // The device name and identifier of a client's session; "Unknown Device" without one.
    std::pair<std::string, std::optional<std::string>> deviceIdentity(const std::string& clientID) const;

private:
    std::vector<TranscodingSession> collectTranscodingSessions();
    // Keeps the start times of the sessions in `rows` only.
    void pruneStartedAtCache(const std::vector<TranscodingSession>& rows);

    const std::shared_ptr<NetworkingCoordinator> coordinator_;
    const std::shared_ptr<ClientSessionManager> clientSessionManager_;
    const std::shared_ptr<VirtualPathMapper> virtualPathMapper_;
    const std::shared_ptr<DataStore> dataStore_;
    const Clock clock_;

    std::mutex mutex_;
    std::unordered_map<std::string, std::chrono::system_clock::time_point> sessionStartedAtCache_;
    // The collection in flight, joined by callers that arrive while it runs.
    std::optional<std::shared_future<std::vector<TranscodingSession>>> snapshotTranscodingSessionsTask_;
};

}  // namespace quillmoor
