#include <algorithm>
#include <map>
#include <set>

#include "foundation/Text.h"
#include "networking/ProfileSessionResolver.h"
#include "server/DevicesManager.h"
#include "server/ServerLifecycleManager.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

// Normalised like a sign-in device name, then folded for case and accents.
std::string nameKey(const std::string& name) {
    return text::foldCaseAndAccents(ProfileSessionResolver::normalizedDeviceName(name));
}

std::string deviceNameKey(const KnownDevice& device) {
    return nameKey(device.alias && !device.alias->empty() ? *device.alias : device.name);
}

}  // namespace

void ServerLifecycleManager::repairMissingProfileDefaultsIfNeeded(ProfilesDataStore& store) {
    std::vector<Profile> profiles;
    try {
        profiles = store.listProfiles();
    } catch (const std::exception& error) {
        logger_.warning(std::string("[startup] Failed to run profile-default repair: ") + error.what());
        return;
    }
    if (profiles.empty()) return;

    std::set<std::string> profileIds;
    for (const Profile& profile : profiles) profileIds.insert(profile.id);

    // Bindings to profiles that no longer exist.
    int cleared = 0;
    for (const KnownDevice& device : devicesManager_->devices()) {
        if (device.defaultProfileId && !profileIds.contains(*device.defaultProfileId)) {
            devicesManager_->updateDeviceDefaultProfile(device.id, std::nullopt);
            ++cleared;
        }
    }

    const std::vector<KnownDevice> devices = devicesManager_->devices();
    std::set<std::string> referenced;
    std::vector<const KnownDevice*> unbound;
    for (const KnownDevice& device : devices) {
        if (device.defaultProfileId)
            referenced.insert(*device.defaultProfileId);
        else
            unbound.push_back(&device);
    }
    std::vector<const Profile*> orphans;
    for (const Profile& profile : profiles) {
        if (!referenced.contains(profile.id)) orphans.push_back(&profile);
    }
    if (orphans.empty() || unbound.empty()) {
        if (cleared > 0) {
            logger_.info("[startup] Cleared " + std::to_string(cleared) + " stale device default-profile binding(s)");
        }
        return;
    }

    // A profile is linked only to the one device that matches it and matches nothing else.
    std::map<std::string, std::vector<std::string>> candidates;
    std::map<std::string, int> claims;
    for (const Profile* profile : orphans) {
        const std::string key = nameKey(profile->name);
        std::vector<std::string> matching;
        for (const KnownDevice* device : unbound) {
            if (deviceNameKey(*device) == key) matching.push_back(device->id);
        }
        if (matching.empty()) continue;
        for (const std::string& id : matching) ++claims[id];
        candidates[profile->id] = std::move(matching);
    }
    std::map<std::string, std::string> assignments;
    for (const Profile* profile : orphans) {
        const auto found = candidates.find(profile->id);
        if (found == candidates.end() || found->second.size() != 1) continue;
        if (claims[found->second.front()] == 1) assignments[found->second.front()] = profile->id;
    }

    std::vector<std::string> parts;
    if (cleared > 0) parts.push_back("clearedStale=" + std::to_string(cleared));
    if (!assignments.empty()) {
        const DevicesManager::AssignmentResult result = devicesManager_->applyDefaultProfileAssignments(assignments, true);
        parts.push_back("repairedApplied=" + std::to_string(result.applied));
        parts.push_back("repairedSkipped=" + std::to_string(result.skipped));
        parts.push_back("repairedUnresolvedProfiles=" +
                        std::to_string(std::max<int64_t>(0, static_cast<int64_t>(orphans.size()) - result.applied)));
    } else {
        parts.push_back("repairedApplied=0");
        parts.push_back("repairedUnresolvedProfiles=" + std::to_string(orphans.size()));
    }
    std::string summary;
    for (const std::string& part : parts) summary += (summary.empty() ? "" : ", ") + part;
    logger_.info("[startup] Profile-default repair summary: " + summary);
}

}  // namespace quillmoor
