#pragma once

#include <string>
#include <vector>

namespace quillmoor {

// One network interface row of the status pane.
struct NetworkInterfaceInfo {
    std::string name;
    std::string displayName;
    std::vector<std::string> addresses;

    bool operator==(const NetworkInterfaceInfo&) const = default;
};

}  // namespace quillmoor
