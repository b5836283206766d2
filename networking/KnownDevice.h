#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// A client device that has signed in to the server at least once.
struct KnownDevice {
    // Key of the record; devices added at sign-in use the client's device identifier.
    std::string id;
    std::string name;
    // The client's device identifier (equal to `id` for devices added at sign-in).
    std::string identifier;
    std::chrono::system_clock::time_point lastConnected{};
    bool isAdmin = false;
    // Every client address seen for this device: unique, sorted ascending.
    std::vector<std::string> knownIPAddresses;
    // Marketing model name, or empty when the client reported none.
    std::string deviceType;
    // Owner-given name; never empty when present.
    std::optional<std::string> alias;
    std::optional<std::string> defaultProfileId;
    // Protected profiles whose pass code this device need not enter again; always normalized.
    std::vector<std::string> rememberedProfileUnlockIds;

    bool operator==(const KnownDevice&) const = default;

    // The symbol name shown for the device, from its model name.
    std::string iconName() const;
    // The alias when set and not empty, else the name.
    const std::string& displayName() const;

    // Trims every entry of white space and newlines, drops empty ones and duplicates, sorts.
    static std::vector<std::string> normalizedStringList(const std::vector<std::string>& values);
};

}  // namespace quillmoor
