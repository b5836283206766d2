#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "library/SMBConnectionLeasePool.h"
#include "library/SMBLocationConfig.h"
#include "library/SMBShareConnection.h"

namespace quillmoor {

// Per SMB location: one shared connection, made once while concurrent first users wait for that
// one attempt, and a pool of at most 8 dedicated connections that leased readers borrow. When the
// pool is full a lease gets the shared connection. All state sits behind one lock that is never
// held while a connection is made or disconnected.
class SMBConnectionCache {
  public:
    static constexpr int maxConnectionsPerLocation = 8;
    static constexpr double kDisconnectLimitSeconds = 2.0;

    using Connection = std::shared_ptr<SMBShareConnection>;
    // Makes a connected connection or throws SMBClientError.
    using ConnectionMaker = std::function<Connection(const SMBLocationConfig&, const std::string& password)>;

    struct ConnectionLease {
        std::string locationID;
        // Absent for the shared connection.
        std::optional<std::string> slotID;
        Connection manager;
    };

    explicit SMBConnectionCache(ConnectionMaker maker);

    // The location's shared connection. A creation that an invalidation superseded (the location
    // was edited meanwhile) never replaces the newer state: its connection is disconnected and its
    // callers get sessionExpired, which the client answers with one reconnect.
    Connection sharedManager(const SMBLocationConfig& config, const std::string& password);
    // Forgets and disconnects the shared connection (2-second limit); abandons a creation in progress.
    void invalidate(const std::string& locationID);
    ConnectionLease lease(const SMBLocationConfig& config, const std::string& password);
    void release(const ConnectionLease& lease);
    // Drops a lease whose connection failed (for the shared connection: the location's shared one).
    void discard(const ConnectionLease& lease);
    // Disconnects the idle pooled connections; leased ones are disconnected when they come back.
    void invalidatePool(const std::string& locationID);

    // Disconnects without a graceful logoff, waiting at most 2 seconds; never fails.
    static void disconnectQuietly(const Connection& connection);

    size_t poolSlotCount(const std::string& locationID) const;
    bool hasSharedConnection(const std::string& locationID) const;

  private:
    struct InFlight {
        uint64_t token;
        std::shared_future<Connection> result;
    };

    // An idle or new pooled connection; a lease without connection when the location is at its cap.
    ConnectionLease leaseDedicated(const SMBLocationConfig& config, const std::string& password);

    const ConnectionMaker maker_;
    mutable std::mutex mutex_;
    std::map<std::string, Connection> managers_;
    std::map<std::string, InFlight> inFlightManagers_;
    std::map<std::string, SMBConnectionLeasePool<Connection>> pools_;
    std::map<std::string, int> pendingPoolConnects_;
    uint64_t nextToken_ = 0;
};

}  // namespace quillmoor
