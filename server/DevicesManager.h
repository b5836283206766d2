#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/Observable.h"
#include "networking/KnownDeviceDirectory.h"

namespace quillmoor {

class UserDefaults;

// The client devices that have ever signed in, and the aliases the owner attached to pairing
// invites before they were redeemed. Both are kept in the settings as JSON. Every operation is
// safe from any thread; changes are serialised by one lock and the list is replaced whole.
class DevicesManager final : public KnownDeviceDirectory {
public:
    static constexpr const char* kKnownDevicesKey = "com.obrik.Quillmoor.knownDevices";
    static constexpr const char* kInviteCodeAliasesKey = "com.obrik.Quillmoor.inviteCodeAliases";
    // Where a stored device list that does not read at all is kept, as it was stored.
    static constexpr const char* kDamagedKnownDevicesKey = "com.obrik.Quillmoor.knownDevices.damaged";
    // Longest device name kept, in characters (Unicode code points); longer names are cut.
    static constexpr std::size_t kMaxDeviceNameCharacters = 256;

    // Names clients report when they have nothing better.
    static const std::unordered_set<std::string>& genericDeviceNames();

    // The stored list read entry by entry.
    struct DecodedDevices {
        std::vector<KnownDevice> devices;
        // Entries that do not read, each in its stored JSON form, and the reason for each.
        std::vector<std::string> undecodedEntries;
        std::vector<std::string> reasons;
    };

    struct AssignmentResult {
        int applied = 0;
        int skipped = 0;
        std::vector<std::string> unresolved;
    };

    explicit DevicesManager(UserDefaults& userDefaults);

    // Observers see the whole list after every change.
    Observable<std::vector<KnownDevice>>& devicesObservable() { return devices_; }

    // KnownDeviceDirectory.
    std::vector<KnownDevice> devices() const override;
    void updateDeviceDefaultProfile(const std::string& id, const std::optional<std::string>& defaultProfileId) override;
    void clearRememberedProfileUnlocks(const std::string& profileID) override;
    void performExclusively(const std::function<void()>& work) override;

    // Merges a device that has just signed in; true when its id was not known before.
    bool addDevice(const KnownDevice& device, const std::optional<std::string>& connectingIP);
    void updateDeviceName(const std::string& id, const std::string& name);
    void addDeviceIPAddresses(const std::string& id, const std::vector<std::string>& addresses);
    void updateDeviceAdmin(const std::string& id, bool isAdmin);
    void updateDeviceAlias(const std::string& id, const std::optional<std::string>& alias);
    void updateDeviceRememberedProfileUnlock(const std::string& id, const std::string& profileID, bool isRemembered);
    AssignmentResult applyDefaultProfileAssignments(const std::map<std::string, std::string>& assignments,
                                                    bool onlyWhenUnset);
    void updateDevice(const KnownDevice& device);
    void removeDevice(const std::string& id);
    void setOnDeviceRemoved(std::function<void(const std::string& id)> callback);

    void setAliasForInviteCode(const std::string& alias, const std::string& inviteCode);
    std::optional<std::string> consumeAliasForInviteCode(const std::string& inviteCode);

    // The stored JSON form of the list (also read by tests); `keptEntries` (stored JSON forms of
    // entries that did not read) follow the devices unchanged.
    static std::string encodeDevices(const std::vector<KnownDevice>& devices,
                                     const std::vector<std::string>& keptEntries = {});
    // Throws std::exception with the decoder's description when any record does not read.
    static std::vector<KnownDevice> decodeDevices(const std::string& json);
    // Throws std::exception only when the text is not a JSON array; entries that do not read are
    // returned apart.
    static DecodedDevices decodeDeviceEntries(const std::string& json);
    // The name cut to kMaxDeviceNameCharacters characters.
    static std::string boundedDeviceName(const std::string& name);

  private:
    void loadDevices();
    void loadInviteCodeAliases();
    void saveDevicesLocked();
    void saveInviteCodeAliasesLocked();
    // Replaces the device at `index` after `change`, unless `change` reports no change.
    template <class Change>
    void changeDevice(const std::string& id, Change&& change);

    UserDefaults& userDefaults_;
    AppLogger logger_{"DevicesManager"};
    mutable std::recursive_mutex mutex_;
    Observable<std::vector<KnownDevice>> devices_;
    // Stored entries that did not read: kept as they are on every save, and they count as devices
    // for the first-device rule.
    std::vector<std::string> undecodedEntries_;
    // The stored list did not read at all; no device becomes administrator by being first.
    bool storedListUnreadable_ = false;
    std::map<std::string, std::string> inviteCodeAliases_;
    std::function<void(const std::string&)> onDeviceRemoved_;
};

}  // namespace quillmoor
