#include "server/ServerStatusSnapshotProvider.h"

#include <algorithm>
#include <filesystem>

#include "foundation/Text.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kUnknownDevice = "Unknown Device";
constexpr const char* kUnknownAddress = "Unknown";

}  // namespace

std::pair<std::string, std::string> splitDisplayPath(const std::string& path) {
    std::vector<std::filesystem::path> components;
    for (const auto& part : std::filesystem::path(path)) {
        if (!part.empty()) components.push_back(part);  // a trailing separator adds an empty name
    }
    if (components.empty()) return {"", ""};
    if (components.size() == 1) return {"", components.front().string()};
    std::filesystem::path folder;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) folder /= components[i];
    return {folder.string(), components.back().string()};
}

ServerStatusSnapshotProvider::ServerStatusSnapshotProvider(std::shared_ptr<NetworkingCoordinator> coordinator,
                                                           std::shared_ptr<ClientSessionManager> clientSessionManager,
                                                           std::shared_ptr<VirtualPathMapper> virtualPathMapper,
                                                           std::shared_ptr<DataStore> dataStore, Clock clock)
    : coordinator_(std::move(coordinator)),
      clientSessionManager_(std::move(clientSessionManager)),
      virtualPathMapper_(std::move(virtualPathMapper)),
      dataStore_(std::move(dataStore)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::vector<TranscodingSession> ServerStatusSnapshotProvider::transcodingSessions() {
    std::shared_ptr<std::promise<std::vector<TranscodingSession>>> promise;
    std::shared_future<std::vector<TranscodingSession>> collection;
    {
        std::lock_guard lock(mutex_);
        if (snapshotTranscodingSessionsTask_) {
            collection = *snapshotTranscodingSessionsTask_;
        } else {
            promise = std::make_shared<std::promise<std::vector<TranscodingSession>>>();
            collection = promise->get_future().share();
            snapshotTranscodingSessionsTask_ = collection;
        }
    }
    if (!promise) return collection.get();  // joins the collection in flight

    std::vector<TranscodingSession> rows;
    try {
        rows = collectTranscodingSessions();
    } catch (...) {
        rows.clear();  // a collection never fails its callers: missing information is no row
    }
    promise->set_value(rows);
    std::lock_guard lock(mutex_);
    snapshotTranscodingSessionsTask_.reset();
    return rows;
}

std::vector<TranscodingSession> ServerStatusSnapshotProvider::collectTranscodingSessions() {
    std::vector<TranscodingSession> rows;
    // The rows of each kind of playing session join here, in this order, each kind in the order of
    // its manager's list: video transcodes, audio-only sessions, Blu-ray titles, HLS sessions,
    // native playback and web HLS. They come from the transcoding session manager's six
    // session-info lists, read in one visit; that manager belongs to the media sessions, which
    // this build does not have yet, so there are no playing sessions to list.
    sortSessionRows(rows);
    pruneStartedAtCache(rows);
    return rows;
}

void ServerStatusSnapshotProvider::sortSessionRows(std::vector<TranscodingSession>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const TranscodingSession& a, const TranscodingSession& b) {
        if (a.deviceName != b.deviceName) return text::compareNumeric(a.deviceName, b.deviceName) < 0;
        return text::compareNumeric(a.fileName, b.fileName) < 0;
    });
}

void ServerStatusSnapshotProvider::pruneStartedAtCache(const std::vector<TranscodingSession>& rows) {
    std::lock_guard lock(mutex_);
    std::erase_if(sessionStartedAtCache_, [&](const auto& entry) {
        return std::none_of(rows.begin(), rows.end(), [&](const TranscodingSession& row) { return row.id == entry.first; });
    });
}

std::chrono::system_clock::time_point ServerStatusSnapshotProvider::startedAt(const std::string& sessionID) {
    std::lock_guard lock(mutex_);
    return sessionStartedAtCache_.try_emplace(sessionID, clock_()).first->second;
}

std::vector<SocketConnectionInfo> ServerStatusSnapshotProvider::socketConnections() {
    std::vector<SocketConnectionInfo> rows;
    for (const ClientConnectionInfo& client : coordinator_->connectedClients()) {
        const auto session = clientSessionManager_->session(client.clientID);
        if (!session) continue;  // connected but not signed in
        SocketConnectionInfo row;
        row.id = client.clientID;
        row.deviceName = session->deviceName;
        row.clientAddress = client.remoteEndpoint.value_or(kUnknownAddress);
        row.connectedAt = session->authenticatedAt;
        row.deviceIdentifier = session->deviceIdentifier;
        row.isRemote = client.isRemote;
        row.transportLabel = client.isTLS ? "WSS" : "WS";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::pair<std::string, std::optional<std::string>> ServerStatusSnapshotProvider::deviceIdentity(
    const std::string& clientID) const {
    if (const auto session = clientSessionManager_->session(clientID))
        return {session->deviceName, session->deviceIdentifier};
    return {kUnknownDevice, std::nullopt};
}

std::pair<std::string, std::string> ServerStatusSnapshotProvider::displayLocation(
    const std::optional<TranscodingSessionStatusDisplay>& statusDisplay, const std::string& filePath) {
    if (statusDisplay) return {statusDisplay->directoryPath, statusDisplay->fileName};
    if (virtualPathMapper_) {
        if (const auto virtualPath = virtualPathMapper_->virtualPath(filePath)) return splitDisplayPath(*virtualPath);
    }
    return {"", splitDisplayPath(filePath).second};
}

}  // namespace quillmoor
