#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "library/DropboxLocationConfig.h"
#include "library/S3LocationConfig.h"
#include "library/SMBLocationConfig.h"
#include "library/WebDAVLocationConfig.h"

namespace quillmoor {

// A local folder location: the folder's path as given (a file URL's path).
struct LocalFolder {
    std::string path;
    bool operator==(const LocalFolder&) const = default;
};

// The path of a folder with "." and ".." components removed and no trailing "/" (symbolic links
// are not resolved).
std::string standardizedPath(std::string_view path);

// One library location. Equality and hashing use id() alone: two local identifiers are equal when
// their standardized paths are, two remote ones when kind and UUID are, whatever else differs.
class LocationIdentifier {
  public:
    using Payload = std::variant<LocalFolder, S3LocationConfig, SMBLocationConfig, DropboxLocationConfig,
                                 WebDAVLocationConfig>;
    enum class Kind { local, s3, smb, dropbox, webdav };

    LocationIdentifier(Payload payload) : payload_(std::move(payload)) {}  // NOLINT: implicit by design
    static LocationIdentifier local(std::string_view folderPath) {
        return Payload{LocalFolder{std::string(folderPath)}};
    }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    bool isLocal() const { return kind() == Kind::local; }
    const Payload& payload() const { return payload_; }
    // The local folder's path as given; "" for a remote location.
    std::string folderPath() const;

    // "local:" plus the standardized path, or "s3:", "smb:", "dropbox:", "webdav:" plus the UUID.
    std::string id() const;
    // The standardized path of a local folder; the configuration's UUID of a remote location.
    std::string settingsKey() const;
    // The folder's last path component, or the configuration's display name.
    std::string defaultDisplayName() const;
    // The standardized path of a local folder; "" for a remote location.
    std::string localRootPath() const;
    // The remote configuration's UUID; "" for a local folder.
    std::string remoteID() const;

    // A provider path of this location as stored path: unchanged for a local folder, the stored
    // provider path ("smb://UUID/...") of a remote location.
    std::string storedPath(std::string_view relativePath) const;
    // A provider path relative to the location root (local folder, S3 key prefix); other remote
    // kinds return it unchanged.
    std::string relativePath(std::string_view storedPath) const;

    bool operator==(const LocationIdentifier& other) const { return id() == other.id(); }

  private:
    Payload payload_;
};

}  // namespace quillmoor

template <>
struct std::hash<quillmoor::LocationIdentifier> {
    size_t operator()(const quillmoor::LocationIdentifier& identifier) const noexcept {
        return std::hash<std::string>{}(identifier.id());
    }
};
