#include "library/S3LocationConfig.h"

#include "library/ConfigJSON.h"

namespace quillmoor {

std::optional<S3LocationConfig> S3LocationConfig::fromJSON(const nlohmann::json& object) {
    using namespace config_json;
    if (!object.is_object()) return std::nullopt;
    auto id = uuid(object, "id");
    auto displayName = string(object, "displayName");
    auto endpointURL = string(object, "endpointURL");
    auto bucketName = string(object, "bucketName");
    auto accessKeyID = string(object, "accessKeyID");
    auto region = string(object, "region");
    if (!id || !displayName || !endpointURL || !bucketName || !accessKeyID || !region) return std::nullopt;
    return S3LocationConfig{*id,
                            *displayName,
                            *endpointURL,
                            *bucketName,
                            *accessKeyID,
                            *region,
                            string(object, "keyPrefix"),
                            boolean(object, "usePathStyle").value_or(false)};
}

nlohmann::json S3LocationConfig::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id;
    object["displayName"] = displayName;
    object["endpointURL"] = endpointURL;
    object["bucketName"] = bucketName;
    object["accessKeyID"] = accessKeyID;
    object["region"] = region;
    config_json::putOptional(object, "keyPrefix", keyPrefix);
    object["usePathStyle"] = usePathStyle;
    return object;
}

}  // namespace quillmoor
