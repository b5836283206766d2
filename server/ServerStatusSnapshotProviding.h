#pragma once

#include <vector>

#include "server/SocketConnectionInfo.h"
#include "server/TranscodingSession.h"

namespace quillmoor {

// What the status view model and the server-status request read of the server's live state.
class ServerStatusSnapshotProviding {
public:
    virtual ~ServerStatusSnapshotProviding() = default;

    // Every playing session as a row, sorted by device name and then file name.
    virtual std::vector<TranscodingSession> transcodingSessions() = 0;
    // One row per connected, signed-in WebSocket client, in the coordinator's order.
    virtual std::vector<SocketConnectionInfo> socketConnections() = 0;
};

}  // namespace quillmoor
