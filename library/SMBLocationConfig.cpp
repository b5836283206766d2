#include "library/SMBLocationConfig.h"

#include "library/ConfigJSON.h"

namespace quillmoor {

std::optional<SMBLocationConfig> SMBLocationConfig::fromJSON(const nlohmann::json& object) {
    using namespace config_json;
    if (!object.is_object()) return std::nullopt;
    auto id = uuid(object, "id");
    auto displayName = string(object, "displayName");
    auto serverHost = string(object, "serverHost");
    auto shareName = string(object, "shareName");
    auto username = string(object, "username");
    if (!id || !displayName || !serverHost || !shareName || !username) return std::nullopt;
    int port = defaultPort;
    if (auto it = object.find("port"); it != object.end() && it->is_number_integer()) {
        const int64_t value = it->get<int64_t>();
        if (value >= 1 && value <= 65535) port = static_cast<int>(value);
    }
    return SMBLocationConfig{*id,
                             *displayName,
                             *serverHost,
                             *shareName,
                             port,
                             *username,
                             string(object, "domain"),
                             string(object, "subPath"),
                             boolean(object, "requireEncryption").value_or(false)};
}

nlohmann::json SMBLocationConfig::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id;
    object["displayName"] = displayName;
    object["serverHost"] = serverHost;
    object["shareName"] = shareName;
    object["port"] = port;
    object["username"] = username;
    config_json::putOptional(object, "domain", domain);
    config_json::putOptional(object, "subPath", subPath);
    object["requireEncryption"] = requireEncryption;
    return object;
}

}  // namespace quillmoor
