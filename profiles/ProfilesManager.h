#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/Observable.h"
#include "networking/KnownDevice.h"
#include "store/ProfileActivityRecords.h"
#include "store/ProfileRecords.h"
#include "store/ProfileStoreTypes.h"

namespace quillmoor {

class ClientSessionManager;
class KnownDeviceDirectory;
class ProfilesDataStore;
class UserDefaults;

// The owner's view of the viewer profiles: the loaded list, each profile's watch statistics, the
// number of signed-in sessions on each profile, the profile new devices get, a loading flag and
// the text of the last failure. Every change goes to the store first and, when it succeeds, the
// list is loaded again. A deleted profile's sessions are given another profile; a merged
// profile's sessions continue on the surviving one.
//
// Meant to be used from the main actor: operations run one after the other there and block while
// the store and the resolver work.
class ProfilesManager {
  public:
    static constexpr const char* kDefaultNewDeviceProfileKey =
        "com.obrik.Quillmoor.defaultNewDeviceProfileId";

    using WatchStatsMap = std::map<std::string, WatchStatsRecord>;
    using AccessPolicyChangeHandler = std::function<void(const std::string& profileID)>;

    ProfilesManager(ProfilesDataStore& dataStore, ClientSessionManager& sessionManager,
                    KnownDeviceDirectory& devicesManager, UserDefaults& userDefaults);
    ProfilesManager(const ProfilesManager&) = delete;
    ProfilesManager& operator=(const ProfilesManager&) = delete;

    // Observed properties. Writes of an unchanged value notify nobody, except the statistics,
    // which always notify.
    Observable<std::vector<Profile>>& profiles() { return profiles_; }
    Observable<std::map<std::string, int>>& activeSessionCountsByProfileId() { return activeSessionCounts_; }
    Observable<WatchStatsMap>& watchStatsByProfileId() { return watchStats_; }
    Observable<bool>& isLoading() { return isLoading_; }
    Observable<std::optional<std::string>>& lastError() { return lastError_; }

    std::optional<std::string> defaultNewDeviceProfileId() const { return defaultNewDeviceProfileId_.get(); }
    [[nodiscard]] Observable<std::optional<std::string>>::Subscription observeDefaultNewDeviceProfileId(
        Observable<std::optional<std::string>>::Callback callback) {
        return defaultNewDeviceProfileId_.subscribe(std::move(callback));
    }
    // Also stores the value in the settings (removes the key for none), even when unchanged:
    // devices signing in read the setting, not this property.
    void setDefaultNewDeviceProfileId(const std::optional<std::string>& profileID);

    void setAccessPolicyChangeHandler(AccessPolicyChangeHandler handler) {
        accessPolicyChangeHandler_ = std::move(handler);
    }

    // Reloads the profiles and their statistics.
    void refresh();
    // Recounts the signed-in sessions per profile.
    void updateActiveSessionCounts();

    std::optional<Profile> createProfile(const std::string& name, const std::optional<std::string>& iconName);
    std::optional<Profile> updateProfile(const std::string& id, const std::string& name,
                                         const std::optional<std::string>& iconName);
    // True when the store deleted the profile. Its sessions are resolved again; a session that
    // cannot get a profile is signed out.
    bool deleteProfile(const std::string& id);
    // True when the store merged the source into the destination. Devices that defaulted to the
    // source default to the destination, and the source's sessions continue there without a pass
    // code question.
    bool mergeProfile(const std::string& sourceId, const std::string& destinationId);

    // The stored policy (or the default one when none is stored) and the folder rules.
    std::optional<ProfileAccessPolicyReplacement> accessPolicySnapshot(const std::string& profileID);
    std::optional<ProfileAccessPolicyReplacement> replaceAccessPolicy(
        const StoredProfileAccessPolicy& policy, const std::vector<StoredProfileFolderRule>& folderRules);
    bool setProfilePasscode(const std::string& profileID, const std::string& passcode);
    bool clearProfilePasscode(const std::string& profileID);

    std::size_t deviceCountUsingAsDefault(const std::string& profileID) const;
    std::vector<KnownDevice> devicesUsingAsDefault(const std::string& profileID) const;

    // What a profile without a stored policy may see: everything.
    static StoredProfileAccessPolicy defaultAccessPolicy(const std::string& profileID);

  private:
    // Runs a store call; on failure sets the window's error text, logs and returns false.
    template <class Call>
    bool attempt(Call&& call, const char* errorPrefix, const char* logPrefix);
    bool changePasscode(const std::string& profileID, const std::function<void()>& change,
                        const char* errorPrefix, const char* logPrefix);

    ProfilesDataStore& dataStore_;
    ClientSessionManager& sessionManager_;
    KnownDeviceDirectory& devicesManager_;
    UserDefaults& userDefaults_;
    AppLogger logger_{std::string(AppLogger::kSubsystem), "ProfilesManager"};

    Observable<std::vector<Profile>> profiles_;
    Observable<std::map<std::string, int>> activeSessionCounts_;
    Observable<WatchStatsMap> watchStats_;
    Observable<std::optional<std::string>> defaultNewDeviceProfileId_;
    Observable<bool> isLoading_{false};
    Observable<std::optional<std::string>> lastError_;
    AccessPolicyChangeHandler accessPolicyChangeHandler_;
};

}  // namespace quillmoor
