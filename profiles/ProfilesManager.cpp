#include "profiles/ProfilesManager.h"

#include <chrono>
#include <exception>

#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/KnownDeviceDirectory.h"
#include "networking/ProfileSessionResolver.h"
#include "foundation/UUID.h"
#include "profiles/ProfileAvatarCatalog.h"
#include "store/DataStore+Profiles.h"

namespace quillmoor {

namespace {

double secondsSinceEpochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ProfilesManager::ProfilesManager(ProfilesDataStore& dataStore, ClientSessionManager& sessionManager,
                                 KnownDeviceDirectory& devicesManager, UserDefaults& userDefaults)
    : dataStore_(dataStore),
      sessionManager_(sessionManager),
      devicesManager_(devicesManager),
      userDefaults_(userDefaults) {
    setDefaultNewDeviceProfileId(userDefaults_.stringForKey(kDefaultNewDeviceProfileKey));
}

void ProfilesManager::setDefaultNewDeviceProfileId(const std::optional<std::string>& profileID) {
    defaultNewDeviceProfileId_.set(profileID);
    if (profileID) {
        userDefaults_.set(kDefaultNewDeviceProfileKey, *profileID);
    } else {
        userDefaults_.removeObject(kDefaultNewDeviceProfileKey);
    }
}

template <class Call>
bool ProfilesManager::attempt(Call&& call, const char* errorPrefix, const char* logPrefix) {
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        lastError_.set(errorPrefix + std::string(error.what()));
        logger_.error(logPrefix + std::string(error.what()));
        return false;
    }
}

void ProfilesManager::refresh() {
    isLoading_.set(true);
    lastError_.set(std::nullopt);

    std::vector<Profile> loaded;
    try {
        loaded = dataStore_.listProfiles();
    } catch (const std::exception& error) {
        watchStats_.publish({});
        lastError_.set("Failed to load profiles: " + std::string(error.what()));
        logger_.error("ProfilesManager.refresh failed: " + std::string(error.what()));
        isLoading_.set(false);
        return;
    }

    // A stored avatar that names no known avatar is shown as the one its id picks; the store keeps
    // what it has.
    for (Profile& profile : loaded)
        profile.iconName = ProfileAvatarCatalog::resolvedAvatarID(profile.iconName, profile.id);
    profiles_.set(loaded);

    WatchStatsMap stats;
    for (const Profile& profile : loaded) {
        try {
            if (std::optional<WatchStatsRecord> record = dataStore_.getWatchStats(profile.id)) {
                stats.emplace(profile.id, *record);
            }
        } catch (const std::exception& error) {
            logger_.warning("ProfilesManager.refresh failed to load watch stats for profile " +
                            identifierPrefix(profile.id) + ": " + error.what());
        }
    }
    watchStats_.publish(std::move(stats));
    isLoading_.set(false);
}

void ProfilesManager::updateActiveSessionCounts() {
    std::map<std::string, int> counts;
    for (const ClientSession& session : sessionManager_.authenticatedSessions()) {
        if (session.profileId) ++counts[*session.profileId];
    }
    activeSessionCounts_.set(std::move(counts));
}

std::optional<Profile> ProfilesManager::createProfile(const std::string& name,
                                                      const std::optional<std::string>& iconName) {
    const std::string id = randomUUIDString();
    const std::string avatar = ProfileAvatarCatalog::resolvedAvatarID(iconName, id);
    std::optional<Profile> created;
    if (!attempt([&] { created = dataStore_.createProfile(id, name, avatar); },
                 "Create failed: ", "ProfilesManager.createProfile failed: ")) {
        return std::nullopt;
    }
    lastError_.set(std::nullopt);
    refresh();
    return created;
}

std::optional<Profile> ProfilesManager::updateProfile(const std::string& id, const std::string& name,
                                                      const std::optional<std::string>& iconName) {
    const std::string avatar = ProfileAvatarCatalog::resolvedAvatarID(iconName, id);
    std::optional<Profile> updated;
    if (!attempt([&] { updated = dataStore_.updateProfile(id, name, avatar); },
                 "Update failed: ", "ProfilesManager.updateProfile failed: ")) {
        return std::nullopt;
    }
    lastError_.set(std::nullopt);
    refresh();
    return updated;
}

bool ProfilesManager::deleteProfile(const std::string& id) {
    if (!attempt([&] { dataStore_.deleteProfile(id); },
                 "Delete failed: ", "ProfilesManager.deleteProfile failed: ")) {
        return false;
    }
    if (defaultNewDeviceProfileId_.get() == id) setDefaultNewDeviceProfileId(std::nullopt);
    for (const KnownDevice& device : devicesManager_.devices()) {
        if (device.defaultProfileId == id)
            devicesManager_.updateDeviceDefaultProfile(device.id, std::nullopt);
    }
    devicesManager_.clearRememberedProfileUnlocks(id);

    // Each session on the deleted profile is resolved again as at sign-in. The resolver holds the
    // device's resolution lock while it works, so a sign-in of the same device waits for it.
    int failures = 0;
    for (const AuthenticatedSessionSnapshot& snapshot : sessionManager_.authenticatedSessionSnapshots()) {
        if (snapshot.session.profileId != id) continue;
        const bool resolved = ProfileSessionResolver::resolveProfileForSession(
            snapshot.clientID, snapshot.session.deviceIdentifier, &dataStore_, devicesManager_,
            sessionManager_, logger_, &userDefaults_);
        if (!resolved) {
            sessionManager_.removeSession(snapshot.clientID);
            ++failures;
        }
    }

    refresh();
    updateActiveSessionCounts();
    if (failures > 0) {
        lastError_.set("Deleted profile, but " + std::to_string(failures) +
                       " active session(s) were removed because rebinding failed");
        logger_.warning("ProfilesManager.deleteProfile had " + std::to_string(failures) +
                        " rebind failure(s)");
    } else {
        lastError_.set(std::nullopt);
    }
    return true;
}

bool ProfilesManager::mergeProfile(const std::string& sourceId, const std::string& destinationId) {
    if (!attempt([&] { dataStore_.mergeProfile(sourceId, destinationId); },
                 "Merge failed: ", "ProfilesManager.mergeProfile failed: ")) {
        return false;
    }
    // The devices follow the merged profile (the store knows no devices).
    for (const KnownDevice& device : devicesManager_.devices()) {
        if (device.defaultProfileId == sourceId)
            devicesManager_.updateDeviceDefaultProfile(device.id, destinationId);
    }
    devicesManager_.clearRememberedProfileUnlocks(sourceId);
    ProfileSessionResolver::rebindSessions(sourceId, destinationId, sessionManager_);

    lastError_.set(std::nullopt);
    refresh();
    updateActiveSessionCounts();
    return true;
}

StoredProfileAccessPolicy ProfilesManager::defaultAccessPolicy(const std::string& profileID) {
    StoredProfileAccessPolicy policy;
    policy.profileID = profileID;
    policy.restrictionsEnabled = false;
    policy.folderRuleMode = ProfileFolderRuleMode::defaultAllow;
    policy.createdAt = policy.updatedAt = secondsSinceEpochNow();
    return policy;
}

std::optional<ProfileAccessPolicyReplacement> ProfilesManager::accessPolicySnapshot(
    const std::string& profileID) {
    ProfileAccessPolicyReplacement snapshot;
    if (!attempt(
            [&] {
                snapshot.policy =
                    dataStore_.getAccessPolicy(profileID).value_or(defaultAccessPolicy(profileID));
                snapshot.folderRules = dataStore_.listFolderRules(profileID);
            },
            "Failed to load profile restrictions: ", "ProfilesManager.accessPolicySnapshot failed: ")) {
        return std::nullopt;
    }
    lastError_.set(std::nullopt);
    return snapshot;
}

std::optional<ProfileAccessPolicyReplacement> ProfilesManager::replaceAccessPolicy(
    const StoredProfileAccessPolicy& policy, const std::vector<StoredProfileFolderRule>& folderRules) {
    ProfileAccessPolicyReplacement stored;
    if (!attempt([&] { stored = dataStore_.replaceAccessPolicy(policy, folderRules); },
                 "Failed to save profile restrictions: ", "ProfilesManager.replaceAccessPolicy failed: ")) {
        return std::nullopt;
    }
    lastError_.set(std::nullopt);
    refresh();
    if (accessPolicyChangeHandler_) accessPolicyChangeHandler_(policy.profileID);
    return stored;
}

bool ProfilesManager::setProfilePasscode(const std::string& profileID, const std::string& passcode) {
    return changePasscode(
        profileID, [&] { dataStore_.setPasscode(profileID, passcode); },
        "Failed to set profile passcode: ", "ProfilesManager.setProfilePasscode failed: ");
}

bool ProfilesManager::clearProfilePasscode(const std::string& profileID) {
    return changePasscode(
        profileID, [&] { dataStore_.clearPasscode(profileID); },
        "Failed to clear profile passcode: ", "ProfilesManager.clearProfilePasscode failed: ");
}

bool ProfilesManager::changePasscode(const std::string& profileID, const std::function<void()>& change,
                                     const char* errorPrefix, const char* logPrefix) {
    if (!attempt(change, errorPrefix, logPrefix)) return false;
    // Every device has to enter the new pass code (or none) again.
    devicesManager_.clearRememberedProfileUnlocks(profileID);
    lastError_.set(std::nullopt);
    refresh();
    return true;
}

std::size_t ProfilesManager::deviceCountUsingAsDefault(const std::string& profileID) const {
    return devicesUsingAsDefault(profileID).size();
}

std::vector<KnownDevice> ProfilesManager::devicesUsingAsDefault(const std::string& profileID) const {
    std::vector<KnownDevice> matching;
    for (KnownDevice& device : devicesManager_.devices()) {
        if (device.defaultProfileId == profileID) matching.push_back(std::move(device));
    }
    return matching;
}

}  // namespace quillmoor
