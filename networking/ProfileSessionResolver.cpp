#include "networking/ProfileSessionResolver.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "foundation/WhitespaceTrimming.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/KnownDeviceDirectory.h"
#include "foundation/UUID.h"
#include "store/DataStore+Profiles.h"

namespace quillmoor {

namespace {

std::optional<KnownDevice> firstDevice(const std::vector<KnownDevice>& devices, const std::string& id) {
    for (const KnownDevice& device : devices) {
        if (device.id == id) return device;
    }
    return std::nullopt;
}

// Releases the key on every way out of a resolution.
class HeldKey {
public:
    explicit HeldKey(std::string key) : key_(std::move(key)) {
        ProfileSessionResolver::DeviceResolutionLock::shared().acquire(key_);
    }
    ~HeldKey() { ProfileSessionResolver::DeviceResolutionLock::shared().release(key_); }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

private:
    std::string key_;
};

}  // namespace

// --- Device resolution lock -------------------------------------------------------------------

ProfileSessionResolver::DeviceResolutionLock& ProfileSessionResolver::DeviceResolutionLock::shared() {
    static DeviceResolutionLock lock;
    return lock;
}

void ProfileSessionResolver::DeviceResolutionLock::acquire(const std::string& key) {
    std::unique_lock lock(mutex_);
    if (lockedKeys_.insert(key).second) return;
    auto waiter = std::make_shared<Waiter>();
    waiters_[key].push_back(waiter);
    // Woken only by a release that hands the key over; the key stays held meanwhile.
    resumed_.wait(lock, [&] { return waiter->resumed; });
}

void ProfileSessionResolver::DeviceResolutionLock::release(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = waiters_.find(key);
    if (found != waiters_.end() && !found->second.empty()) {
        std::shared_ptr<Waiter> next = found->second.front();
        found->second.pop_front();
        if (found->second.empty()) waiters_.erase(found);
        next->resumed = true;
        resumed_.notify_all();
        return;
    }
    if (found != waiters_.end()) waiters_.erase(found);
    lockedKeys_.erase(key);
}

// --- Resolution ---------------------------------------------------------------------------------

bool ProfileSessionResolver::resolveProfileForSession(const std::string& clientID, const std::string& deviceIdentifier,
                                                      ProfilesDataStore* dataStore, KnownDeviceDirectory& devicesManager,
                                                      ClientSessionManager& sessionManager, const AppLogger& logger,
                                                      UserDefaults* userDefaults) {
    if (dataStore == nullptr) {
        logger.warning("Profile resolution skipped: dataStore unavailable");
        return false;
    }
    HeldKey held(deviceIdentifier);
    return resolveLocked(clientID, deviceIdentifier, *dataStore, devicesManager, sessionManager, logger,
                         userDefaults ? *userDefaults : UserDefaults::standard());
}

bool ProfileSessionResolver::resolveLocked(const std::string& clientID, const std::string& deviceIdentifier,
                                           ProfilesDataStore& dataStore, KnownDeviceDirectory& devicesManager,
                                           ClientSessionManager& sessionManager, const AppLogger& logger,
                                           UserDefaults& userDefaults) {
    const std::string device8 = identifierPrefix(deviceIdentifier);

    // The device as it is now; later reads and changes see the devices as they are then.
    const std::optional<KnownDevice> knownDevice = firstDevice(devicesManager.devices(), deviceIdentifier);
    const std::optional<std::string> displayName =
        knownDevice ? std::optional<std::string>(knownDevice->displayName()) : std::nullopt;
    const std::string profileName = normalizedDeviceName(displayName);

    // 1. The device's own default profile.
    if (knownDevice && knownDevice->defaultProfileId) {
        const std::string& defaultID = *knownDevice->defaultProfileId;
        try {
            if (std::optional<Profile> profile = dataStore.getProfile(defaultID)) {
                const auto& remembered = knownDevice->rememberedProfileUnlockIds;
                const bool allow = std::find(remembered.begin(), remembered.end(), profile->id) != remembered.end();
                activateProfileIfUnlocked(*profile, clientID, sessionManager, logger, deviceIdentifier,
                                          "device default", allow);
                return true;
            }
            devicesManager.updateDeviceDefaultProfile(deviceIdentifier, std::nullopt);
            devicesManager.clearRememberedProfileUnlocks(defaultID);
        } catch (const std::exception& error) {
            logger.warning("Profile lookup failed for device " + device8 + ": " + error.what());
        }
    }

    // 2. The server's default profile for new devices.
    if (std::optional<std::string> serverDefault = userDefaults.stringForKey(kDefaultNewDeviceProfileKey)) {
        try {
            if (std::optional<Profile> profile = dataStore.getProfile(*serverDefault)) {
                devicesManager.updateDeviceDefaultProfile(deviceIdentifier, profile->id);
                activateProfileIfUnlocked(*profile, clientID, sessionManager, logger, deviceIdentifier,
                                          "server default", false);
                logger.info("Assigned server default profile '" + profile->name + "' to device " + device8);
                return true;
            }
        } catch (const std::exception& error) {
            logger.warning("Default profile lookup failed for device " + device8 + ": " + error.what());
        }
    }

    // 3. An existing profile carrying the device's name that no device has taken.
    try {
        if (std::optional<Profile> profile = findUnclaimedProfile(profileName, dataStore, devicesManager)) {
            if (claimProfile(profile->id, deviceIdentifier, devicesManager)) {
                activateProfileIfUnlocked(*profile, clientID, sessionManager, logger, deviceIdentifier,
                                          "claimed profile", false);
                logger.info("Claimed existing profile '" + profile->name + "' for device " + device8);
                return true;
            }
        }
    } catch (const std::exception& error) {
        logger.warning("Existing profile claim failed for device " + device8 + ": " + error.what());
    }

    // 4. A new profile named after the device; never protected, so always activated.
    const std::string newID = randomUUIDString();
    try {
        dataStore.createProfile(newID, profileName, avatarForNewProfile(newID));
    } catch (const std::exception& error) {
        logger.error("Profile auto-create failed for device " + device8 + ": " + error.what());
        return false;
    }
    devicesManager.updateDeviceDefaultProfile(deviceIdentifier, newID);
    sessionManager.setProfileID(newID, clientID);
    logger.info("Auto-created profile '" + profileName + "' for device " + device8);
    return true;
}

void ProfileSessionResolver::activateProfileIfUnlocked(const Profile& profile, const std::string& clientID,
                                                       ClientSessionManager& sessionManager, const AppLogger& logger,
                                                       const std::string& deviceIdentifier, std::string_view reason,
                                                       bool allowProtected) {
    const std::string line = "Resolved protected " + std::string(reason) + " profile '" + profile.name +
                             "' for device " + identifierPrefix(deviceIdentifier);
    if (profile.isPasswordProtected && !allowProtected) {
        sessionManager.setProfileID(std::nullopt, clientID);
        logger.info(line + "; session remains locked");
        return;
    }
    sessionManager.setProfileID(profile.id, clientID);
    if (profile.isPasswordProtected) logger.info(line + " using remembered unlock");
}

std::optional<Profile> ProfileSessionResolver::findUnclaimedProfile(const std::string& name,
                                                                    ProfilesDataStore& dataStore,
                                                                    KnownDeviceDirectory& devicesManager) {
    std::vector<Profile> candidates;
    for (Profile& profile : dataStore.listProfiles()) {
        if (normalizedDeviceName(profile.name) == name) candidates.push_back(std::move(profile));
    }
    if (candidates.empty()) return std::nullopt;
    std::unordered_set<std::string> claimed;
    for (const KnownDevice& device : devicesManager.devices()) {
        if (device.defaultProfileId) claimed.insert(*device.defaultProfileId);
    }
    std::optional<Profile> unclaimed;
    for (Profile& candidate : candidates) {
        if (claimed.contains(candidate.id)) continue;
        if (unclaimed) return std::nullopt;  // two or more: ambiguous
        unclaimed = std::move(candidate);
    }
    return unclaimed;
}

bool ProfileSessionResolver::claimProfile(const std::string& profileID, const std::string& deviceIdentifier,
                                          KnownDeviceDirectory& devicesManager) {
    bool claimed = false;
    devicesManager.performExclusively([&] {
        const std::vector<KnownDevice> devices = devicesManager.devices();
        const std::optional<KnownDevice> device = firstDevice(devices, deviceIdentifier);
        if (!device) return;
        if (device->defaultProfileId) {
            claimed = *device->defaultProfileId == profileID;
            return;
        }
        for (const KnownDevice& other : devices) {
            if (other.id != deviceIdentifier && other.defaultProfileId == profileID) return;
        }
        devicesManager.updateDeviceDefaultProfile(deviceIdentifier, profileID);
        claimed = true;
    });
    return claimed;
}

std::size_t ProfileSessionResolver::rebindSessions(const std::string& fromProfileID, const std::string& toProfileID,
                                                   ClientSessionManager& sessionManager) {
    std::size_t count = 0;
    for (const AuthenticatedSessionSnapshot& snapshot : sessionManager.authenticatedSessionSnapshots()) {
        if (snapshot.session.profileId != fromProfileID) continue;
        ++count;
        if (sessionManager.session(snapshot.clientID)) sessionManager.setProfileID(toProfileID, snapshot.clientID);
    }
    return count;
}

std::string ProfileSessionResolver::normalizedDeviceName(const std::optional<std::string>& name) {
    std::string trimmed = trimmingWhitespaceAndNewlines(name.value_or(""));
    if (trimmed.empty()) return kUnknownDeviceName;
    if (text::graphemeCount(trimmed) <= kProfileNameLimit) return trimmed;
    std::string cut = trimmingWhitespaceAndNewlines(text::prefixGraphemes(trimmed, kProfileNameLimit));
    return cut.empty() ? kUnknownDeviceName : cut;
}

std::string ProfileSessionResolver::avatarForNewProfile(const std::string& profileID) {
    // The program ships no avatar manifest yet, so the catalogue holds only the default symbol.
    static const std::vector<std::string> avatarIDs{kDefaultAvatarID};
    return avatarIDs[static_cast<std::size_t>(stableIndex(profileID, static_cast<int64_t>(avatarIDs.size())))];
}

int64_t ProfileSessionResolver::stableIndex(std::string_view seed, int64_t count) {
    if (count <= 0) return 0;
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : seed) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return static_cast<int64_t>(hash % static_cast<uint64_t>(count));
}

}  // namespace quillmoor
