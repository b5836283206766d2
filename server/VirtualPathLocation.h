#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmoor {

// One configured library location as the virtual path mapper sees it: a local folder, or a remote
// location (S3, SMB, Dropbox, WebDAV) named by its configuration's UUID.
struct VirtualPathLocation {
    enum class Kind { local, s3, smb, dropbox, webdav };

    Kind kind = Kind::local;
    // The folder of a local location.
    std::filesystem::path folder;
    // The configuration UUID of a remote location, in canonical upper-case text.
    std::string remoteID;
    // The key prefix of an S3 location ("" when the bucket root is the location root).
    std::string s3KeyPrefix;

    static VirtualPathLocation local(std::filesystem::path folder);
    static VirtualPathLocation remote(Kind kind, std::string_view remoteID, std::string s3KeyPrefix = {});

    bool isLocal() const { return kind == Kind::local; }
    // "s3", "smb", "dropbox" or "webdav"; "" for a local folder.
    std::string_view scheme() const;
    // The path relative to the location root of a path inside it: an S3 location with a key
    // prefix drops the prefix (and one "/") from a key that lies under it; every other path comes
    // back unchanged.
    std::string relativePath(std::string_view storedPath) const;

    bool operator==(const VirtualPathLocation&) const = default;
};

}  // namespace quillmoor
