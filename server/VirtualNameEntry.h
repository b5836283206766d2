#pragma once

#include <string>

#include "server/VirtualPathLocation.h"

namespace quillmoor {

// One configured location with its unique virtual name.
struct VirtualNameEntry {
    VirtualPathLocation identifier;
    std::string virtualName;
    std::string locationUUID;

    bool operator==(const VirtualNameEntry&) const = default;
};

}  // namespace quillmoor
