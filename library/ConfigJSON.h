#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/LocationUUID.h"

namespace quillmoor::config_json {

// Small readers shared by the remote location records: a required key that is missing or of the
// wrong type makes the whole record unreadable (nullopt), an optional one reads as absent.

inline std::optional<std::string> string(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<std::string> uuid(const nlohmann::json& object, std::string_view key) {
    auto text = string(object, key);
    if (!text) return std::nullopt;
    return canonicalUUIDString(*text);
}

inline std::optional<bool> boolean(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

inline void putOptional(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

}  // namespace quillmoor::config_json
