#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "networking/KnownDevice.h"

namespace quillmoor {

// What the networking layer reads and changes of the known devices (the devices manager, which
// the server wires in at start-up).
class KnownDeviceDirectory {
public:
    virtual ~KnownDeviceDirectory() = default;

    // The known devices in stored order, as a copy.
    virtual std::vector<KnownDevice> devices() const = 0;
    // Sets or clears the default profile of the first device with this id; nothing when none or
    // when the value is unchanged.
    virtual void updateDeviceDefaultProfile(const std::string& id, const std::optional<std::string>& defaultProfileId) = 0;
    // Removes the profile from every device's remembered unlocks.
    virtual void clearRememberedProfileUnlocks(const std::string& profileID) = 0;
    // Runs `work` with no other change of the devices in between; `work` may call the operations
    // above.
    virtual void performExclusively(const std::function<void()>& work) = 0;
};

}  // namespace quillmoor
