#include <filesystem>
#include <system_error>

#include "foundation/Text.h"
#include "library/CameraRawSegment.h"
#include "library/ExcludedDirectoriesManager.h"
#include "library/FileAccessProvider.h"
#include "library/scanner/LibraryScanner.h"
#include "media/BlurayFolders.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string canonicalPath(const std::string& path) {
    std::error_code error;
    auto canonical = fs::weakly_canonical(fs::path(path), error);
    return error ? standardizedPath(path) : standardizedPath(canonical.string());
}

// The provider path of a location's root, as the scan run hands it to discovery.
std::string rootProviderPath(const LocationIdentifier& location) {
    return location.isLocal() ? location.localRootPath() : std::string();
}

}  // namespace

bool LibraryScanner::isExcluded(const FileAccessProvider& provider, const LocationIdentifier& location,
                                const std::string& providerPath) {
    const auto& exclusions = collaborators_.excludedDirectoriesManager;
    if (!exclusions) return false;
    if (provider.isLocal()) return exclusions->isExcluded(providerPath);
    if (!collaborators_.pathMapper) return false;
    auto virtualPath = collaborators_.pathMapper->virtualPath(location.storedPath(providerPath));
    return virtualPath && exclusions->isExcluded(*virtualPath);
}

std::optional<std::vector<DiscoveredMedia>> LibraryScanner::discoverMediaFiles(
    FileAccessProvider& provider, const LocationIdentifier& location, const std::string& basePath,
    const std::set<std::string>& otherLocationPaths, std::stop_token stop) {
    if (isExcluded(provider, location, basePath)) {
        logger_.info("Skipping excluded scan root: " + basePath);
        return std::vector<DiscoveredMedia>{};
    }
    const std::string baseName = lastPathComponent(basePath);
    if (!baseName.empty() && photoDirectoryNames().count(text::lowercase(baseName))) {
        logger_.info("Skipping photo directory location: " + basePath);
        return std::vector<DiscoveredMedia>{};
    }

    std::vector<FileEntry> entries;
    try {
        entries = provider.listDirectory(basePath);
    } catch (const std::exception& error) {
        logger_.error("Failed to list directory '" + basePath + "' for location '" +
                      location.defaultDisplayName() + "': " + error.what());
        if (basePath != rootProviderPath(location)) return std::vector<DiscoveredMedia>{};
        std::string name = locationDisplayName(location);
        std::lock_guard lock(mutex_);
        if (std::find(unreachableDuringScan_.begin(), unreachableDuringScan_.end(), name) ==
            unreachableDuringScan_.end())
            unreachableDuringScan_.push_back(std::move(name));
        return std::nullopt;
    }

    std::vector<DiscoveredMedia> items;
    const bool local = provider.isLocal();
    for (const FileEntry& entry : entries) {
        if (stop.stop_requested()) break;
        if (entry.name.empty() || entry.name.front() == '.') continue;
        if (entry.isDirectory) {
            if (photoDirectoryNames().count(text::lowercase(entry.name))) {
                logger_.debug("Skipping photo directory: " + entry.providerPath);
                continue;
            }
            if (isExcluded(provider, location, entry.providerPath)) {
                logger_.debug("Skipping excluded directory: " + entry.providerPath);
                continue;
            }
            if (local) {
                if (!otherLocationPaths.empty() &&
                    otherLocationPaths.count(canonicalPath(entry.providerPath))) {
                    logger_.debug("Skipping nested location directory: " + entry.providerPath);
                    continue;
                }
                if (isBDMVFolder(fs::path(entry.providerPath))) {
                    items.push_back(DiscoveredMedia::blurayDisc(entry.providerPath, location));
                    continue;
                }
            }
            if (auto found =
                    discoverMediaFiles(provider, location, entry.providerPath, otherLocationPaths, stop))
                items.insert(items.end(), std::make_move_iterator(found->begin()),
                             std::make_move_iterator(found->end()));
            continue;
        }
        if (auto segment = cameraRawSegmentNumber(entry.name); segment && *segment > 1) continue;
        const std::string key = extensionKey(entry.name);
        if (key.empty() || (!videoFileExtensions().count(key) && !audioFileExtensions().count(key) &&
                            !imageFileExtensions().count(key)))
            continue;
        if (isExcluded(provider, location, entry.providerPath)) {
            logger_.debug("Skipping excluded file: " + entry.providerPath);
            continue;
        }
        items.push_back(DiscoveredMedia::file(location.storedPath(entry.providerPath), location));
    }
    return items;
}

}  // namespace quillmoor
