#include "server/VirtualPathLocation.h"

namespace quillmoor {

VirtualPathLocation VirtualPathLocation::local(std::filesystem::path folder) {
    VirtualPathLocation location;
    location.kind = Kind::local;
    location.folder = std::move(folder);
    return location;
}

VirtualPathLocation VirtualPathLocation::remote(Kind kind, std::string_view remoteID, std::string s3KeyPrefix) {
    VirtualPathLocation location;
    location.kind = kind;
    location.remoteID = std::string(remoteID);
    location.s3KeyPrefix = std::move(s3KeyPrefix);
    return location;
}

std::string_view VirtualPathLocation::scheme() const {
    switch (kind) {
        case Kind::local: return "";
        case Kind::s3: return "s3";
        case Kind::smb: return "smb";
        case Kind::dropbox: return "dropbox";
        case Kind::webdav: return "webdav";
    }
    return "";
}

std::string VirtualPathLocation::relativePath(std::string_view storedPath) const {
    if (kind != Kind::s3 || s3KeyPrefix.empty()) return std::string(storedPath);
    const std::string_view prefix = s3KeyPrefix;
    if (storedPath.substr(0, prefix.size()) != prefix) return std::string(storedPath);
    std::string_view rest = storedPath.substr(prefix.size());
    // The prefix must end at a separator: "media" is no prefix of "mediathek/x".
    if (!rest.empty() && rest.front() != '/' && prefix.back() != '/') return std::string(storedPath);
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string(rest);
}

}  // namespace quillmoor
