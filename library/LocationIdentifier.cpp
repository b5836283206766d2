#include "library/LocationIdentifier.h"

#include <filesystem>

#include "library/StoredProviderPath.h"

namespace quillmoor {

namespace {

// The root or prefix relation of relativePath(): `text` under `root`, with one "/" dropped after it.
std::string stripRoot(std::string_view text, std::string_view root, bool rootMayEndWithSlash) {
    if (!text.starts_with(root)) return std::string(text);
    const bool rootEndsWithSlash = rootMayEndWithSlash && !root.empty() && root.back() == '/';
    if (text.size() > root.size() && !rootEndsWithSlash && text[root.size()] != '/') return std::string(text);
    std::string_view rest = text.substr(root.size());
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(rest);
}

StoredProviderPath::Scheme schemeOf(LocationIdentifier::Kind kind) {
    switch (kind) {
        case LocationIdentifier::Kind::s3:
            return StoredProviderPath::Scheme::s3;
        case LocationIdentifier::Kind::smb:
            return StoredProviderPath::Scheme::smb;
        case LocationIdentifier::Kind::dropbox:
            return StoredProviderPath::Scheme::dropbox;
        default:
            return StoredProviderPath::Scheme::webdav;
    }
}

}  // namespace

std::string standardizedPath(std::string_view path) {
    if (path.empty()) return {};
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string LocationIdentifier::folderPath() const {
    if (auto* folder = std::get_if<LocalFolder>(&payload_)) return folder->path;
    return {};
}

std::string LocationIdentifier::remoteID() const {
    return std::visit(
        [](const auto& value) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, LocalFolder>) {
                return {};
            } else {
                return value.id;
            }
        },
        payload_);
}

std::string LocationIdentifier::id() const {
    switch (kind()) {
        case Kind::local:
            return "local:" + localRootPath();
        case Kind::s3:
            return "s3:" + remoteID();
        case Kind::smb:
            return "smb:" + remoteID();
        case Kind::dropbox:
            return "dropbox:" + remoteID();
        case Kind::webdav:
            return "webdav:" + remoteID();
    }
    return {};
}

std::string LocationIdentifier::settingsKey() const {
    return isLocal() ? localRootPath() : remoteID();
}

std::string LocationIdentifier::defaultDisplayName() const {
    return std::visit(
        [](const auto& value) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, LocalFolder>) {
                std::string path = value.path;
                while (path.size() > 1 && path.back() == '/') path.pop_back();
                const size_t slash = path.rfind('/');
                return slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
            } else {
                return value.displayName;
            }
        },
        payload_);
}

std::string LocationIdentifier::localRootPath() const {
    if (auto* folder = std::get_if<LocalFolder>(&payload_)) return standardizedPath(folder->path);
    return {};
}

std::string LocationIdentifier::storedPath(std::string_view relativePath) const {
    if (isLocal()) return std::string(relativePath);
    return StoredProviderPath{schemeOf(kind()), remoteID(), std::string(relativePath)}.urlString();
}

std::string LocationIdentifier::relativePath(std::string_view storedPath) const {
    if (auto* folder = std::get_if<LocalFolder>(&payload_)) return stripRoot(storedPath, folder->path, false);
    if (auto* s3 = std::get_if<S3LocationConfig>(&payload_)) {
        if (!s3->keyPrefix || s3->keyPrefix->empty()) return std::string(storedPath);
        return stripRoot(storedPath, *s3->keyPrefix, true);
    }
    return std::string(storedPath);
}

}  // namespace quillmoor
