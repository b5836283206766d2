#include <algorithm>
#include <cmath>

#include "foundation/Text.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/ServerStatusSnapshotProviding.h"

namespace quillmoor {

namespace {

// Milliseconds since 1970, rounded half away from zero.
int64_t unixMilliseconds(std::chrono::system_clock::time_point time) {
    const double seconds = std::chrono::duration<double>(time.time_since_epoch()).count();
    return static_cast<int64_t>(std::llround(seconds * 1000.0));
}

const KnownDevice* matchDevice(const std::vector<KnownDevice>& devices, const std::optional<std::string>& identifier) {
    if (!identifier || devices.empty()) return nullptr;
    for (const KnownDevice& device : devices) {
        if (device.id == *identifier) return &device;
    }
    return nullptr;
}

}  // namespace

MessageEnvelope ServerMessageHandlers::handleGetServerConnectionsRequest(const pb::GetServerConnectionsRequest&,
                                                                         const MessageEnvelope& envelope,
                                                                         const std::string& clientID) {
    pb::GetServerConnectionsResponse response;
    if (!isAdmin(clientID)) {
        response.set_error_message(kAdministratorRequired);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    if (!serverStatusSnapshotProvider_) {
        response.set_error_message(kServerStatusUnavailable);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    const std::vector<SocketConnectionInfo> connections = serverStatusSnapshotProvider_->socketConnections();
    const std::vector<KnownDevice> devices = devicesManager_ ? devicesManager_->devices() : std::vector<KnownDevice>{};

    std::vector<pb::ServerConnectionInfo> rows;
    rows.reserve(connections.size());
    for (const SocketConnectionInfo& connection : connections) {
        const KnownDevice* device = matchDevice(devices, connection.deviceIdentifier);
        pb::ServerConnectionInfo row;
        row.set_client_id(connection.id);
        row.set_device_identifier(connection.deviceIdentifier.value_or(""));
        row.set_display_name(device ? device->displayName() : connection.deviceName);
        row.set_device_type(device ? device->deviceType : "");
        row.set_icon_name(device ? device->iconName() : "laptopcomputer");
        row.set_client_address(connection.clientAddress);
        row.set_is_admin(device && device->isAdmin);
        row.set_is_remote(connection.isRemote);
        row.set_connected_at_unix_ms(unixMilliseconds(connection.connectedAt));
        row.set_transport_label(connection.transportLabel);
        rows.push_back(std::move(row));
    }
    // Administrators first, then by name in file-browser order.
    std::stable_sort(rows.begin(), rows.end(), [](const pb::ServerConnectionInfo& a, const pb::ServerConnectionInfo& b) {
        if (a.is_admin() != b.is_admin()) return a.is_admin();
        return text::compareNumeric(a.display_name(), b.display_name()) < 0;
    });
    for (auto& row : rows) *response.add_connections() = std::move(row);
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleGetServerStreamingSessionsRequest(
    const pb::GetServerStreamingSessionsRequest&, const MessageEnvelope& envelope, const std::string& clientID) {
    pb::GetServerStreamingSessionsResponse response;
    if (!isAdmin(clientID)) {
        response.set_error_message(kAdministratorRequired);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    if (!serverStatusSnapshotProvider_) {
        response.set_error_message(kServerStatusUnavailable);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    const std::vector<KnownDevice> devices = devicesManager_ ? devicesManager_->devices() : std::vector<KnownDevice>{};
    for (const TranscodingSession& session : serverStatusSnapshotProvider_->transcodingSessions()) {
        const KnownDevice* device = matchDevice(devices, session.deviceIdentifier);
        pb::ServerStreamingSessionInfo& row = *response.add_sessions();
        row.set_session_id(session.id);
        row.set_device_name(device ? device->displayName() : session.deviceName);
        row.set_device_identifier(session.deviceIdentifier.value_or(""));
        row.set_directory_path(session.directoryPath);
        row.set_file_name(session.fileName);
        row.set_current_position_seconds(session.currentPosition);
        row.set_duration_seconds(session.duration);
        row.set_codec(session.codec);
        row.set_resolution(session.resolution);
        row.set_bitrate_bps(session.bitrate);
        row.set_is_live_stream(session.isLiveStream);
        row.set_started_at_unix_ms(session.startedAt ? unixMilliseconds(*session.startedAt) : 0);
    }
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
