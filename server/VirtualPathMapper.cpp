#include "server/VirtualPathMapper.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "foundation/SharedUtilities.h"
#include "library/LocationsManager.h"

namespace quillmoor {

namespace {

namespace fs = std::filesystem;

// The path with "." and ".." removed and symbolic links resolved as far as the path exists.
fs::path standardizedResolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return path.lexically_normal();
    return resolved;
}

std::vector<std::string> pathComponents(const fs::path& path) {
    std::vector<std::string> components;
    for (const auto& part : path) {
        if (part.empty()) continue;  // the empty name after a trailing separator
        components.push_back(part.string());
    }
    return components;
}

std::vector<std::string> splitSegments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::string_view separator = "/") {
    std::string text;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) text += separator;
        text += parts[i];
    }
    return text;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A UUID in 8-4-4-4-12 hexadecimal form (any letter case), in canonical upper-case text.
std::optional<std::string> canonicalUUID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string upper;
    upper.reserve(36);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!isHex(c)) {
            return std::nullopt;
        }
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return upper;
}

constexpr std::pair<std::string_view, VirtualPathLocation::Kind> kRemoteSchemes[] = {
    {"s3://", VirtualPathLocation::Kind::s3},
    {"smb://", VirtualPathLocation::Kind::smb},
    {"dropbox://", VirtualPathLocation::Kind::dropbox},
    {"webdav://", VirtualPathLocation::Kind::webdav},
};

}  // namespace

VirtualPathMapper::VirtualPathMapper(std::shared_ptr<const VirtualPathLocationSource> locationsManager)
    : locationsManager_(std::move(locationsManager)) {}

std::shared_ptr<const std::vector<VirtualNameEntry>> VirtualPathMapper::entries() {
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (virtualNameMapCache_) return virtualNameMapCache_;
        generation = generation_;
    }
    // Built outside the lock: the locations manager is asked synchronously, in its fixed order.
    auto list = std::make_shared<std::vector<VirtualNameEntry>>();
    const std::vector<VirtualPathLocation> locations = locationsManager_->allLocations();
    std::vector<std::string> names;
    for (const VirtualPathLocation& location : locations)
        names.push_back(locationsManager_->displayName(location));
    // Unique also when suffixed names already exist ("Movies", "Movies (2)", "Movies" -> "Movies (3)").
    std::vector<std::string> virtualNames = LocationsManager::uniqueNames(names);
    for (size_t i = 0; i < locations.size(); ++i) {
        list->push_back(
            {locations[i], std::move(virtualNames[i]), locationsManager_->locationUUIDString(locations[i])});
    }
    std::lock_guard lock(mutex_);
    if (virtualNameMapCache_) return virtualNameMapCache_;
    // A list built before an invalidation is used for this call only.
    if (generation == generation_) virtualNameMapCache_ = list;
    return list;
}

std::vector<VirtualNameEntry> VirtualPathMapper::virtualNameEntries() { return *entries(); }

std::vector<VirtualRoot> VirtualPathMapper::virtualRoots() {
    const auto list = entries();
    std::vector<VirtualRoot> roots;
    roots.reserve(list->size());
    for (const VirtualNameEntry& entry : *list) {
        roots.push_back({entry.virtualName, "/" + entry.virtualName, locationsManager_->iconName(entry.identifier)});
    }
    return roots;
}

std::optional<VirtualPathMapper::SplitPath> VirtualPathMapper::splitAndCheck(std::string_view virtualPath,
                                                                             bool logInvalid) {
    const std::string path(virtualPath);
    if (virtualPath == "/") return std::nullopt;
    if (virtualPath.find("//") != std::string_view::npos) {
        logger_.warning("Path traversal attempt rejected (empty segment): " + path);
        return std::nullopt;
    }
    std::vector<std::string> segments = splitSegments(virtualPath);
    if (segments.empty()) {
        if (logInvalid) logger_.warning("Invalid virtual path: " + path);
        return std::nullopt;
    }
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const std::string& segment = segments[i];
        if (segment.empty() || segment == ".." || segment == "." || segment.find('\0') != std::string::npos) {
            logger_.warning("Path traversal attempt rejected: " + path);
            return std::nullopt;
        }
    }
    const auto list = entries();
    const auto found = std::find_if(list->begin(), list->end(),
                                    [&](const VirtualNameEntry& entry) { return entry.virtualName == segments[0]; });
    if (found == list->end()) {
        logger_.warning("No location found for virtual root: " + segments[0]);
        return std::nullopt;
    }
    return SplitPath{std::move(segments), *found};
}

std::optional<LocationMatch> VirtualPathMapper::parseVirtualPath(std::string_view virtualPath) {
    auto split = splitAndCheck(virtualPath, false);
    if (!split) return std::nullopt;
    return LocationMatch{split->entry.locationUUID, joined(split->segments, 1)};
}

std::optional<std::string> VirtualPathMapper::virtualToAbsolute(std::string_view virtualPath) {
    auto split = splitAndCheck(virtualPath, true);
    if (!split) return std::nullopt;
    const VirtualPathLocation& location = split->entry.identifier;
    if (location.isLocal()) return resolveLocalVirtualPath(split->segments, location.folder);
    const std::string id = canonicalUUID(location.remoteID).value_or(location.remoteID);
    return std::string(location.scheme()) + "://" + id + "/" + joined(split->segments, 1);
}

std::optional<std::string> VirtualPathMapper::resolveLocalVirtualPath(const std::vector<std::string>& components,
                                                                      const fs::path& folder) {
    fs::path joinedPath = folder;
    if (components.size() >= 2) joinedPath /= joined(components, 1);
    const fs::path candidate = standardizedResolved(joinedPath);
    const fs::path root = standardizedResolved(folder);
    if (isURLInside(candidate, root)) return candidate.string();
    logger_.warning("Path traversal attempt detected: /" + joined(components, 0) + " -> " + joinedPath.string());
    return std::nullopt;
}

std::optional<std::string> VirtualPathMapper::constructVirtualPath(const LocationMatch& match) {
    const auto list = entries();
    for (const VirtualNameEntry& entry : *list) {
        if (entry.locationUUID != match.locationUUID) continue;
        if (match.relativePath.empty()) return "/" + entry.virtualName;
        return "/" + entry.virtualName + "/" + match.relativePath;
    }
    logger_.warning("No location found for UUID: " + match.locationUUID);
    return std::nullopt;
}

std::unordered_map<FileKey, std::string, FileKeyHash> VirtualPathMapper::constructVirtualPaths(
    const std::vector<FileKey>& keys) {
    const auto list = entries();
    // Location UUIDs are unique among the entries; should two share one, the first is kept.
    std::unordered_map<std::string, std::string> names;
    for (const VirtualNameEntry& entry : *list) names.emplace(entry.locationUUID, entry.virtualName);
    std::unordered_map<FileKey, std::string, FileKeyHash> result;
    result.reserve(keys.size());
    for (const FileKey& key : keys) {
        const auto found = names.find(key.locationId);
        if (found == names.end()) {
            logger_.warning("No location found for UUID: " + key.locationId);
            continue;
        }
        result[key] = key.path.empty() ? "/" + found->second : "/" + found->second + "/" + key.path;
    }
    return result;
}

std::optional<LocationMatch> VirtualPathMapper::locationMatch(std::string_view absolutePath) {
    for (const auto& [prefix, kind] : kRemoteSchemes) {
        if (absolutePath.substr(0, prefix.size()) == prefix) return remoteLocationMatch(kind, absolutePath);
    }
    return localLocationMatch(absolutePath);
}

std::optional<LocationMatch> VirtualPathMapper::localLocationMatch(std::string_view path) {
    const fs::path target = standardizedResolved(fs::path(std::string(path)));
    const std::vector<std::string> targetComponents = pathComponents(target);
    const auto list = entries();
    std::optional<LocationMatch> best;
    std::size_t bestDepth = 0;
    for (const VirtualNameEntry& entry : *list) {
        if (!entry.identifier.isLocal()) continue;
        const fs::path root = standardizedResolved(entry.identifier.folder);
        if (!isURLInside(target, root)) continue;
        const std::vector<std::string> rootComponents = pathComponents(root);
        const std::size_t depth = rootComponents.size();
        if (best && depth <= bestDepth) continue;  // equally deep: the earlier entry wins
        best = LocationMatch{entry.locationUUID, joined(targetComponents, depth)};
        bestDepth = depth;
    }
    return best;
}

std::optional<LocationMatch> VirtualPathMapper::remoteLocationMatch(VirtualPathLocation::Kind kind,
                                                                    std::string_view address) {
    std::string_view scheme;
    for (const auto& [prefix, prefixKind] : kRemoteSchemes) {
        if (prefixKind == kind) scheme = prefix;
    }
    if (address.substr(0, scheme.size()) != scheme) return std::nullopt;
    const std::string_view rest = address.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const auto id = canonicalUUID(rest.substr(0, slash));
    if (!id) return std::nullopt;
    const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    const auto list = entries();
    for (const VirtualNameEntry& entry : *list) {
        if (entry.identifier.kind != kind) continue;
        if (canonicalUUID(entry.identifier.remoteID) != id) continue;
        return LocationMatch{entry.locationUUID, entry.identifier.relativePath(path)};
    }
    return std::nullopt;
}

std::optional<std::string> VirtualPathMapper::virtualPath(std::string_view absolutePath) {
    const std::string key(absolutePath);
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = pathCache_.find(key); found != pathCache_.end()) return found->second;
        generation = generation_;
    }
    std::optional<std::string> result;
    if (const auto match = locationMatch(absolutePath)) result = constructVirtualPath(*match);
    std::lock_guard lock(mutex_);
    // A result computed across an invalidation may name the old locations: not kept.
    if (generation != generation_) return result;
    if (pathCache_.size() >= kPathCacheLimit && !pathCache_.contains(key)) pathCache_.clear();
    pathCache_[key] = result;
    return result;
}

void VirtualPathMapper::invalidateCache() {
    std::lock_guard lock(mutex_);
    pathCache_.clear();
    virtualNameMapCache_.reset();
    ++generation_;
}

std::size_t VirtualPathMapper::pathCacheCount() const {
    std::lock_guard lock(mutex_);
    return pathCache_.size();
}

}  // namespace quillmoor
