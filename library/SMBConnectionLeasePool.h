#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/LocationUUID.h"

namespace quillmoor {

// The dedicated connections of one SMB location, oldest first. A value: the cache reads a
// location's pool, changes its copy and stores it back.
template <class Connection>
struct SMBConnectionLeasePool {
    struct Slot {
        std::string id;
        Connection connection;
        bool isLeased = false;
        // The pool was retired while the slot was leased: disconnect on release instead of reuse.
        bool retireOnRelease = false;
    };

    std::vector<Slot> slots;

    // The oldest idle slot that is not retiring, now marked leased.
    std::optional<Slot> leaseIdleSlot() {
        for (Slot& slot : slots) {
            if (!slot.isLeased && !slot.retireOnRelease) {
                slot.isLeased = true;
                return slot;
            }
        }
        return std::nullopt;
    }
    std::string addLeased(Connection connection) {
        slots.push_back(Slot{newLocationUUIDString(), std::move(connection), true, false});
        return slots.back().id;
    }
    // The connection to disconnect when the slot was retiring.
    std::optional<Connection> release(const std::string& slotID) {
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (it->id != slotID) continue;
            it->isLeased = false;
            if (!it->retireOnRelease) return std::nullopt;
            Connection connection = std::move(it->connection);
            slots.erase(it);
            return connection;
        }
        return std::nullopt;
    }
    std::optional<Connection> remove(const std::string& slotID) {
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (it->id != slotID) continue;
            Connection connection = std::move(it->connection);
            slots.erase(it);
            return connection;
        }
        return std::nullopt;
    }
    // Keeps only the leased slots, marked for retirement; hands back the idle connections in order.
    std::vector<Connection> retireAll() {
        std::vector<Connection> idle;
        std::vector<Slot> kept;
        for (Slot& slot : slots) {
            if (slot.isLeased) {
                slot.retireOnRelease = true;
                kept.push_back(std::move(slot));
            } else {
                idle.push_back(std::move(slot.connection));
            }
        }
        slots = std::move(kept);
        return idle;
    }
};

}  // namespace quillmoor
