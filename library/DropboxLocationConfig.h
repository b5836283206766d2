#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmoor {

// A fault in a Dropbox location's stored selection; what() is the description shown to the owner.
class DropboxConfigurationError : public std::runtime_error {
  public:
    enum class Kind { invalidFolderPath, unsupportedPathRoot, missingNamespaceID };
    explicit DropboxConfigurationError(Kind kind);
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Which Dropbox namespace the location's folder lives in.
struct DropboxPathRoot {
    enum class Case { home, root, namespace_, unsupported };

    Case kind = Case::home;
    // The identifier of `root` and `namespace_`; the stored identifier of `unsupported`.
    std::optional<std::string> namespaceID;
    // The stored mode of `unsupported`.
    std::optional<std::string> mode;

    static DropboxPathRoot home() { return {}; }
    static DropboxPathRoot root(std::string id) { return {Case::root, std::move(id), std::nullopt}; }
    static DropboxPathRoot sharedNamespace(std::string id) {
        return {Case::namespace_, std::move(id), std::nullopt};
    }
    static DropboxPathRoot unsupported(std::optional<std::string> mode, std::optional<std::string> id) {
        return {Case::unsupported, std::move(id), std::move(mode)};
    }

    // Throws DropboxConfigurationError: missingNamespaceID for a root or namespace without an
    // identifier, unsupportedPathRoot for an unsupported selection.
    void validate() const;

    // Any pair of texts reads; an unusable selection becomes `unsupported`.
    static DropboxPathRoot fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;

    bool operator==(const DropboxPathRoot&) const = default;
};

struct DropboxLocationConfig {
    std::string id;  // canonical upper-case UUID text
    std::string displayName;
    std::string accountID;
    std::string accountDisplayName;
    std::string accountEmail;
    DropboxPathRoot pathRoot;
    // "" for the root itself, otherwise "/" followed by the folder path, no trailing "/".
    std::string rootPath;
    bool rootIsTeam = false;
    std::optional<std::string> rootNamespaceID;
    std::optional<std::string> homeNamespaceID;

    static std::optional<DropboxLocationConfig> fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;

    // The account, " — ", the kind of root when it has a label, and the folder.
    std::string rootSummary() const;

    bool operator==(const DropboxLocationConfig&) const = default;
};

// The folder text in canonical form, or DropboxConfigurationError::invalidFolderPath.
std::string normalizedDropboxRootPath(std::string_view path);
// The form under which two Dropbox paths are compared: equal keys name the same item.
std::string dropboxComparisonKey(std::string_view path, bool trimmingLastComponent);

}  // namespace quillmoor
