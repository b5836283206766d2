#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmoor {

// An SMB share location. The password lives in the keychain, never in this record. The values are
// validated only when a connection is made.
struct SMBLocationConfig {
    static constexpr int defaultPort = 445;

    std::string id;  // canonical upper-case UUID text
    std::string displayName;
    std::string serverHost;
    std::string shareName;
    int port = defaultPort;
    std::string username;
    std::optional<std::string> domain;
    // The folder inside the share that is the location's root; absent or empty means the share root.
    std::optional<std::string> subPath;
    bool requireEncryption = false;

    // nullopt when a required key is missing or the UUID is malformed. A port that is missing or
    // outside 1 to 65,535 reads as 445.
    static std::optional<SMBLocationConfig> fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;

    bool operator==(const SMBLocationConfig&) const = default;
};

}  // namespace quillmoor
