#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/AppLogger.h"
#include "store/ProfileRecords.h"

namespace quillmoor {

class ClientSessionManager;
class KnownDeviceDirectory;
class ProfilesDataStore;
class UserDefaults;

// Chooses the active profile of a signed-in session: the device's own default profile, else the
// server's default profile for new devices, else an unclaimed profile named after the device,
// else a new profile named after the device. A protected profile is chosen but left locked
// unless the device remembers having unlocked it.
class ProfileSessionResolver {
public:
    ProfileSessionResolver() = delete;

    static constexpr const char* kUnknownDeviceName = "Unknown Device";
    static constexpr std::size_t kProfileNameLimit = 100;
    static constexpr const char* kDefaultNewDeviceProfileKey = "com.obrik.Quillmoor.defaultNewDeviceProfileId";
    static constexpr const char* kDefaultAvatarID = "person.crop.circle";

    // Lets one resolution per device run at a time; waiters are served first come, first served.
    class DeviceResolutionLock {
    public:
        static DeviceResolutionLock& shared();

        // Returns once the caller holds the key.
        void acquire(const std::string& key);
        // Hands the key to its oldest waiter, or frees it; nothing for a key not held.
        void release(const std::string& key);

    private:
        struct Waiter {
            bool resumed = false;
        };

        std::mutex mutex_;
        std::condition_variable resumed_;
        std::unordered_set<std::string> lockedKeys_;
        std::unordered_map<std::string, std::deque<std::shared_ptr<Waiter>>> waiters_;
    };

    // True when the session got a profile or was left locked on a protected one; false when no
    // profile could be found or made. `userDefaults` holds the server default for new devices
    // (the standard settings when null).
    static bool resolveProfileForSession(const std::string& clientID, const std::string& deviceIdentifier,
                                         ProfilesDataStore* dataStore, KnownDeviceDirectory& devicesManager,
                                         ClientSessionManager& sessionManager, const AppLogger& logger,
                                         UserDefaults* userDefaults = nullptr);

    static void activateProfileIfUnlocked(const Profile& profile, const std::string& clientID,
                                          ClientSessionManager& sessionManager, const AppLogger& logger,
                                          const std::string& deviceIdentifier, std::string_view reason,
                                          bool allowProtected);
    // The one profile of that (normalized) name that no device has as default; throws the store's
    // error.
    static std::optional<Profile> findUnclaimedProfile(const std::string& name, ProfilesDataStore& dataStore,
                                                       KnownDeviceDirectory& devicesManager);
    // Makes the profile the device's default unless the device has another one or another device
    // has this one.
    static bool claimProfile(const std::string& profileID, const std::string& deviceIdentifier,
                             KnownDeviceDirectory& devicesManager);
    // Moves every session on the source profile to the target; returns how many were found.
    static std::size_t rebindSessions(const std::string& fromProfileID, const std::string& toProfileID,
                                      ClientSessionManager& sessionManager);
    static std::string normalizedDeviceName(const std::optional<std::string>& name);

    // The avatar a new profile with this identifier gets.
    static std::string avatarForNewProfile(const std::string& profileID);
    // FNV-1a (64-bit) of the seed's bytes modulo count; 0 when count is 0 or less.
    static int64_t stableIndex(std::string_view seed, int64_t count);

private:
    static bool resolveLocked(const std::string& clientID, const std::string& deviceIdentifier,
                              ProfilesDataStore& dataStore, KnownDeviceDirectory& devicesManager,
                              ClientSessionManager& sessionManager, const AppLogger& logger,
                              UserDefaults& userDefaults);
};

}  // namespace quillmoor
