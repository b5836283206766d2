#include "library/MetadataServiceRequest.h"

#include "library/MetadataRecords.h"

namespace quillmoor {

std::string percentEncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string serviceURL(std::string_view baseURL, std::string_view path, const std::vector<QueryItem>& items) {
    std::string url = std::string(baseURL) + std::string(path);
    char separator = '?';
    for (const auto& [name, value] : items) {
        url += separator;
        url += percentEncodeQueryValue(name);
        url += '=';
        url += percentEncodeQueryValue(value);
        separator = '&';
    }
    return url;
}

HttpResponse sendServiceGET(const HttpClient& client, const std::string& url, HttpHeaders headers,
                            std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    request.requestTimeout = timeout;
    return client.send(request);
}

void checkMusicServiceStatus(long status, const std::string& notFoundMessage) {
    switch (status) {
        case 200:
            return;
        case 400:
            throw MetadataProviderError::parseError("Bad request");
        case 404:
            throw MetadataProviderError::notFound(notFoundMessage);
        case 429:
        case 503:
            throw MetadataProviderError::rateLimitExceeded();
        default:
            throw MetadataProviderError::serviceUnavailable("HTTP " + std::to_string(status));
    }
}

nlohmann::json parseServiceJSON(const std::string& body) {
    return nlohmann::json::parse(body);
}

void requireJSONType(const nlohmann::json& value, const char* name, bool ok) {
    if (!ok) {
        throw nlohmann::json::type_error::create(
            302, std::string("member \"") + name + "\" has the wrong type", &value);
    }
}

const nlohmann::json& requiredArray(const nlohmann::json& object, const char* name) {
    requireJSONType(object, name, object.is_object());
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + name + "' not found", &object);
    }
    requireJSONType(*it, name, it->is_array());
    return *it;
}

}  // namespace quillmoor
