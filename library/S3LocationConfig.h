#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmoor {

// An S3 bucket location. The secret access key lives in the keychain, never in this record.
struct S3LocationConfig {
    std::string id;  // canonical upper-case UUID text
    std::string displayName;
    std::string endpointURL;
    std::string bucketName;
    std::string accessKeyID;
    std::string region;
    // The part of the object keys that belongs to the location's root.
    std::optional<std::string> keyPrefix;
    bool usePathStyle = false;

    // nullopt when a required key is missing or the UUID is malformed.
    static std::optional<S3LocationConfig> fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;

    bool operator==(const S3LocationConfig&) const = default;
};

}  // namespace quillmoor
