#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/HttpClient.h"

namespace quillmoor {

// One query parameter; the value is percent-encoded when the URL is built.
using QueryItem = std::pair<std::string, std::string>;

// Percent-encodes every byte outside the unreserved set of RFC 3986, so a value can never add
// parameters or change the path of the request it is sent in.
std::string percentEncodeQueryValue(std::string_view value);

// `baseURL` + `path`, then "?" and the items in the given order (no "?" when there are none).
std::string serviceURL(std::string_view baseURL, std::string_view path, const std::vector<QueryItem>& items);

// A GET of a metadata web service with an idle limit of `timeout`. Transport failures reach the
// caller as HttpClient's own errors, which name the host only (never the query, which may carry a
// key).
HttpResponse sendServiceGET(const HttpClient& client, const std::string& url, HttpHeaders headers,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The status rule of the music services (LRCLIB, MusicBrainz, Cover Art Archive): 200 passes;
// 400 is parseError("Bad request"), 404 notFound(`notFoundMessage`), 429 and 503
// rateLimitExceeded, anything else serviceUnavailable("HTTP <status>").
void checkMusicServiceStatus(long status, const std::string& notFoundMessage);

// Parses a response body as JSON; nlohmann::json::exception when it is not JSON.
nlohmann::json parseServiceJSON(const std::string& body);

// Reads a required or optional member of a service answer. Required: missing or null throws;
// optional: missing or null is absent. A member of another JSON type throws.
template <class T>
T requiredField(const nlohmann::json& object, const char* name);
template <class T>
std::optional<T> optionalField(const nlohmann::json& object, const char* name);

// The JSON type check behind the two readers above.
void requireJSONType(const nlohmann::json& value, const char* name, bool ok);

template <class T>
T fieldValue(const nlohmann::json& value, const char* name) {
    if constexpr (std::is_same_v<T, std::string>) {
        requireJSONType(value, name, value.is_string());
    } else if constexpr (std::is_same_v<T, int64_t>) {
        requireJSONType(value, name, value.is_number_integer());
    } else if constexpr (std::is_same_v<T, double>) {
        requireJSONType(value, name, value.is_number());
    } else if constexpr (std::is_same_v<T, bool>) {
        requireJSONType(value, name, value.is_boolean());
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return value;
    }
    return value.get<T>();
}

template <class T>
T requiredField(const nlohmann::json& object, const char* name) {
    requireJSONType(object, name, object.is_object());
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + name + "' not found", &object);
    }
    return fieldValue<T>(*it, name);
}

template <class T>
std::optional<T> optionalField(const nlohmann::json& object, const char* name) {
    requireJSONType(object, name, object.is_object());
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return fieldValue<T>(*it, name);
}

// A required member holding an array; each element is handed out as JSON.
const nlohmann::json& requiredArray(const nlohmann::json& object, const char* name);

}  // namespace quillmoor
