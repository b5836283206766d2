#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/URLComponents.h"

namespace quillmoor {

// A fault in a WebDAV location's address or folder; what() is the description shown to the owner.
class WebDAVConfigurationError : public std::runtime_error {
  public:
    enum class Kind {
        invalidBaseURL,
        baseURLContainsUsername,
        baseURLContainsPassword,
        baseURLContainsQuery,
        baseURLContainsFragment,
        invalidFolderPath
    };
    explicit WebDAVConfigurationError(Kind kind);
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// A WebDAV server location. The password lives in the keychain, never in this record.
struct WebDAVLocationConfig {
    std::string id;  // canonical upper-case UUID text
    std::string displayName;
    // The server address as the owner typed it.
    std::string baseURL;
    std::string username;
    // The folder below baseURL: "" or "/" followed by the folder path, no trailing "/".
    std::string rootPath;

    static std::optional<WebDAVLocationConfig> fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;

    // The parsed server address, or WebDAVConfigurationError.
    URLComponents validatedBaseURL() const;
    // One line naming the user, the server and the folder.
    std::string serverSummary() const;

    bool operator==(const WebDAVLocationConfig&) const = default;
};

// The folder without leading or trailing "/", or WebDAVConfigurationError::invalidFolderPath.
std::string normalizedWebDAVFolderPath(std::string_view path);

}  // namespace quillmoor
