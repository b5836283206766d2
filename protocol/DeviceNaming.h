#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Names under which the device and server status messages show a client device.
class DeviceNaming {
public:
    // Icon of a connected device that has no known-device record.
    static constexpr std::string_view unknownDeviceIconName = "laptopcomputer";

    // The alias when it is non-empty, otherwise the name the device reported.
    static std::string displayName(std::string_view alias, std::string_view name);
    // The alias that an invite request asks for: without surrounding white space and line breaks,
    // and none when nothing is left.
    static std::optional<std::string> inviteAlias(std::string_view requestedAlias);
};

}  // namespace quillmoor
