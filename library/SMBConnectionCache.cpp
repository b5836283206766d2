#include "library/SMBConnectionCache.h"

#include "library/SMBClientError.h"

namespace quillmoor {

SMBConnectionCache::SMBConnectionCache(ConnectionMaker maker) : maker_(std::move(maker)) {}

void SMBConnectionCache::disconnectQuietly(const Connection& connection) {
    if (!connection) return;
    try {
        withTimeout(kDisconnectLimitSeconds, [connection] { connection->disconnect(); });
    } catch (...) {
    }
}

SMBConnectionCache::Connection SMBConnectionCache::sharedManager(const SMBLocationConfig& config,
                                                                 const std::string& password) {
    std::promise<Connection> promise;
    uint64_t token = 0;
    {
        std::unique_lock guard(mutex_);
        if (auto it = managers_.find(config.id); it != managers_.end()) return it->second;
        if (auto it = inFlightManagers_.find(config.id); it != inFlightManagers_.end()) {
            auto result = it->second.result;
            guard.unlock();
            return result.get();
        }
        token = ++nextToken_;
        inFlightManagers_[config.id] = InFlight{token, promise.get_future().share()};
    }
    Connection connection;
    try {
        connection = maker_(config, password);
    } catch (...) {
        {
            std::lock_guard guard(mutex_);
            auto it = inFlightManagers_.find(config.id);
            if (it != inFlightManagers_.end() && it->second.token == token) inFlightManagers_.erase(it);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
    bool current = false;
    {
        std::lock_guard guard(mutex_);
        auto it = inFlightManagers_.find(config.id);
        if (it != inFlightManagers_.end() && it->second.token == token) {
            inFlightManagers_.erase(it);
            managers_[config.id] = connection;
            current = true;
        }
    }
    if (current) {
        promise.set_value(connection);
        return connection;
    }
    // A newer request for this location came in meanwhile: this late result must not replace it.
    disconnectQuietly(connection);
    auto superseded = std::make_exception_ptr(SMBClientError(
        SMBClientError::Kind::sessionExpired, "the connection was replaced by a newer request"));
    promise.set_exception(superseded);
    std::rethrow_exception(superseded);
}

void SMBConnectionCache::invalidate(const std::string& locationID) {
    Connection dropped;
    {
        std::lock_guard guard(mutex_);
        inFlightManagers_.erase(locationID);
        if (auto it = managers_.find(locationID); it != managers_.end()) {
            dropped = std::move(it->second);
            managers_.erase(it);
        }
    }
    disconnectQuietly(dropped);
}

SMBConnectionCache::ConnectionLease SMBConnectionCache::lease(const SMBLocationConfig& config,
                                                              const std::string& password) {
    ConnectionLease lease = leaseDedicated(config, password);
    // At the cap the lease falls back to the shared connection instead of waiting.
    if (!lease.manager) lease.manager = sharedManager(config, password);
    return lease;
}

SMBConnectionCache::ConnectionLease SMBConnectionCache::leaseDedicated(const SMBLocationConfig& config,
                                                                       const std::string& password) {
    {
        std::lock_guard guard(mutex_);
        if (auto it = pools_.find(config.id); it != pools_.end()) {
            if (auto slot = it->second.leaseIdleSlot()) return {config.id, slot->id, slot->connection};
        }
        const size_t slots = pools_.count(config.id) ? pools_[config.id].slots.size() : 0;
        const int pending = pendingPoolConnects_.count(config.id) ? pendingPoolConnects_[config.id] : 0;
        if (static_cast<int>(slots) + pending >= maxConnectionsPerLocation) {
            return {config.id, std::nullopt, nullptr};
        }
        ++pendingPoolConnects_[config.id];
    }
    {
        auto lowerPending = [&] {
            auto it = pendingPoolConnects_.find(config.id);
            const int value = (it == pendingPoolConnects_.end() ? 1 : it->second) - 1;
            if (value <= 0) {
                pendingPoolConnects_.erase(config.id);
            } else {
                pendingPoolConnects_[config.id] = value;
            }
        };
        Connection connection;
        try {
            connection = maker_(config, password);
        } catch (...) {
            std::lock_guard guard(mutex_);
            lowerPending();
            throw;
        }
        std::lock_guard guard(mutex_);
        const std::string slotID = pools_[config.id].addLeased(connection);
        lowerPending();
        return {config.id, slotID, connection};
    }
}

void SMBConnectionCache::release(const ConnectionLease& lease) {
    if (!lease.slotID) return;
    std::optional<Connection> retired;
    {
        std::lock_guard guard(mutex_);
        auto it = pools_.find(lease.locationID);
        if (it == pools_.end()) return;
        retired = it->second.release(*lease.slotID);
        if (it->second.slots.empty()) pools_.erase(it);
    }
    if (retired) disconnectQuietly(*retired);
}

void SMBConnectionCache::discard(const ConnectionLease& lease) {
    if (!lease.slotID) {
        invalidate(lease.locationID);
        return;
    }
    std::optional<Connection> removed;
    {
        std::lock_guard guard(mutex_);
        auto it = pools_.find(lease.locationID);
        if (it == pools_.end()) return;
        removed = it->second.remove(*lease.slotID);
        if (!removed) return;
        if (it->second.slots.empty()) pools_.erase(it);
    }
    disconnectQuietly(*removed);
}

void SMBConnectionCache::invalidatePool(const std::string& locationID) {
    std::vector<Connection> idle;
    {
        std::lock_guard guard(mutex_);
        auto it = pools_.find(locationID);
        if (it == pools_.end()) return;
        idle = it->second.retireAll();
        if (it->second.slots.empty()) pools_.erase(it);
    }
    for (const Connection& connection : idle) disconnectQuietly(connection);
}

size_t SMBConnectionCache::poolSlotCount(const std::string& locationID) const {
    std::lock_guard guard(mutex_);
    auto it = pools_.find(locationID);
    return it == pools_.end() ? 0 : it->second.slots.size();
}

bool SMBConnectionCache::hasSharedConnection(const std::string& locationID) const {
    std::lock_guard guard(mutex_);
    return managers_.count(locationID) > 0;
}

}  // namespace quillmoor
