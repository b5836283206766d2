#include "library/WebDAVLocationConfig.h"

#include "foundation/WhitespaceTrimming.h"
#include "library/ConfigJSON.h"
#include "library/FolderPathRules.h"

namespace quillmoor {

namespace {

const char* descriptionOf(WebDAVConfigurationError::Kind kind) {
    using Kind = WebDAVConfigurationError::Kind;
    switch (kind) {
        case Kind::invalidBaseURL:
            return "The server URL must start with https:// or http:// and name a host.";
        case Kind::baseURLContainsUsername:
            return "The server URL cannot contain a user name. Remove the name and the @ after it from the "
                   "URL, and "
                   "enter the name in the Username field.";
        case Kind::baseURLContainsPassword:
            return "The server URL cannot contain a password. Remove the user name, the password and the @ "
                   "from the "
                   "URL, and enter them in the Username and Password fields.";
        case Kind::baseURLContainsQuery:
            return "The server URL cannot contain a query. Remove the ? and everything after it.";
        case Kind::baseURLContainsFragment:
            return "The server URL cannot contain a fragment. Remove the # and everything after it.";
        case Kind::invalidFolderPath:
            return "The folder cannot contain empty path components, . or .. components, backslashes, or NUL "
                   "characters. Edit the folder in Locations.";
    }
    return "";
}

}  // namespace

WebDAVConfigurationError::WebDAVConfigurationError(Kind kind)
    : std::runtime_error(descriptionOf(kind)), kind_(kind) {}

std::optional<WebDAVLocationConfig> WebDAVLocationConfig::fromJSON(const nlohmann::json& object) {
    using namespace config_json;
    if (!object.is_object()) return std::nullopt;
    auto id = uuid(object, "id");
    auto displayName = string(object, "displayName");
    auto baseURL = string(object, "baseURL");
    if (!id || !displayName || !baseURL) return std::nullopt;
    return WebDAVLocationConfig{*id, *displayName, *baseURL, string(object, "username").value_or(""),
                                canonicalFolderForm(string(object, "rootPath").value_or(""))};
}

nlohmann::json WebDAVLocationConfig::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id;
    object["displayName"] = displayName;
    object["baseURL"] = baseURL;
    object["username"] = username;
    object["rootPath"] = rootPath;
    return object;
}

URLComponents WebDAVLocationConfig::validatedBaseURL() const {
    using Kind = WebDAVConfigurationError::Kind;
    auto url = URLComponents::parse(baseURL);
    if (!url || (url->scheme != "https" && url->scheme != "http") || url->host.empty()) {
        throw WebDAVConfigurationError(Kind::invalidBaseURL);
    }
    if (url->password) throw WebDAVConfigurationError(Kind::baseURLContainsPassword);
    if (url->user) throw WebDAVConfigurationError(Kind::baseURLContainsUsername);
    // A bare "?" (an empty query) counts as a query too, also when the parser drops it.
    const size_t hash = baseURL.find('#');
    const size_t question = baseURL.find('?');
    if (url->query || (question != std::string::npos && question < hash)) {
        throw WebDAVConfigurationError(Kind::baseURLContainsQuery);
    }
    if (url->fragment || hash != std::string::npos)
        throw WebDAVConfigurationError(Kind::baseURLContainsFragment);
    return *url;
}

std::string WebDAVLocationConfig::serverSummary() const {
    auto url = URLComponents::parse(trimmingWhitespaceAndNewlines(baseURL));
    if (!url || url->host.empty()) return "Server URL not valid";
    std::string hostPart = url->host;
    if (hostPart.find(':') != std::string::npos && !hostPart.starts_with('['))
        hostPart = "[" + hostPart + "]";
    if (url->port) hostPart += ":" + std::to_string(*url->port);
    std::string pathPart;
    const std::string joined = url->path + "/" + rootPath;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        if (slash > start) {
            if (!pathPart.empty()) pathPart += '/';
            pathPart += joined.substr(start, slash - start);
        }
        start = slash + 1;
    }
    hostPart += "/" + pathPart;
    return username.empty() ? hostPart : username + "@" + hostPart;
}

std::string normalizedWebDAVFolderPath(std::string_view path) {
    const std::string_view folder = trimSlashes(path);
    if (hasInvalidFolderComponents(folder)) {
        throw WebDAVConfigurationError(WebDAVConfigurationError::Kind::invalidFolderPath);
    }
    return std::string(folder);
}

}  // namespace quillmoor
