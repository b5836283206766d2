#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/VirtualPathLocationSource.h"

namespace quillmoor::test {

// The locations a test configures, in the order of the locations manager: local folders first,
// then remote locations.
class TestLocationSource final : public VirtualPathLocationSource {
public:
    struct Location {
        VirtualPathLocation location;
        std::string displayName;
        std::string uuid;
        std::string icon = "folder.fill";
    };

    void add(Location location) {
        std::lock_guard lock(mutex_);
        locations_.push_back(std::move(location));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        locations_.clear();
    }

    std::vector<VirtualPathLocation> allLocations() const override {
        std::lock_guard lock(mutex_);
        std::vector<VirtualPathLocation> all;
        for (const auto& entry : locations_) all.push_back(entry.location);
        return all;
    }
    std::string displayName(const VirtualPathLocation& location) const override { return find(location).displayName; }
    std::string iconName(const VirtualPathLocation& location) const override { return find(location).icon; }
    std::string locationUUIDString(const VirtualPathLocation& location) const override { return find(location).uuid; }

private:
    Location find(const VirtualPathLocation& location) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : locations_) {
            if (entry.location == location) return entry;
        }
        return {};
    }

    mutable std::mutex mutex_;
    std::vector<Location> locations_;
};

}  // namespace quillmoor::test
