#pragma once

#include <string>
#include <vector>

#include "server/VirtualPathLocation.h"

namespace quillmoor {

// What the virtual path mapper reads of the configured library locations. The locations manager
// implements it; every read must be safe from any thread while the locations change.
class VirtualPathLocationSource {
public:
    virtual ~VirtualPathLocationSource() = default;

    // Every configured location in its fixed order: the local folders in their configured order,
    // then the S3, SMB, Dropbox and WebDAV locations, each kind in its stored order.
    virtual std::vector<VirtualPathLocation> allLocations() const = 0;
    // A local folder's custom name or its last path component; a remote location's display name.
    virtual std::string displayName(const VirtualPathLocation& location) const = 0;
    // The icon name shown for the location.
    virtual std::string iconName(const VirtualPathLocation& location) const = 0;
    // The stable UUID string of the location, as stored in the database records.
    virtual std::string locationUUIDString(const VirtualPathLocation& location) const = 0;
};

}  // namespace quillmoor
