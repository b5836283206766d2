#pragma once

#include <string>

namespace quillmoor {

// One folder of the virtual root listing.
struct VirtualRoot {
    std::string name;
    std::string virtualPath;
    std::string iconName;

    bool operator==(const VirtualRoot&) const = default;
};

}  // namespace quillmoor
