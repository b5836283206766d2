#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/AppLogger.h"
#include "server/LocationMatch.h"
#include "server/VirtualNameEntry.h"
#include "server/VirtualPathLocationSource.h"
#include "server/VirtualRoot.h"
#include "store/FileRecords.h"

namespace quillmoor {

// Translates between the virtual paths clients see ("/" + a location's unique virtual name +
// "/" + the path inside it), location matches (location UUID + relative path), absolute local
// paths and remote location addresses ("smb://<UUID>/<path>" and the like). It is also the guard
// against path traversal: empty, "." and ".." segments, NUL characters and symbolic links leading
// out of a local location never yield a file path.
//
// Every operation is safe from any thread; the caches sit behind one mutex.
class VirtualPathMapper {
public:
    // Reverse lookups cached before the path cache is emptied.
    static constexpr std::size_t kPathCacheLimit = 20'000;

    explicit VirtualPathMapper(std::shared_ptr<const VirtualPathLocationSource> locationsManager);

    std::vector<VirtualRoot> virtualRoots();
    // The absolute local path or the remote location address of a virtual path.
    std::optional<std::string> virtualToAbsolute(std::string_view virtualPath);
    // The virtual path of an absolute local path or a remote location address (cached, misses too).
    std::optional<std::string> virtualPath(std::string_view absolutePath);
    std::optional<std::string> constructVirtualPath(const LocationMatch& match);
    // Keys whose location is unknown are left out.
    std::unordered_map<FileKey, std::string, FileKeyHash> constructVirtualPaths(const std::vector<FileKey>& keys);
    std::optional<LocationMatch> parseVirtualPath(std::string_view virtualPath);
    std::optional<LocationMatch> locationMatch(std::string_view absolutePath);
    std::optional<LocationMatch> localLocationMatch(std::string_view path);
    // The locations with their unique virtual names, built once per configuration change.
    std::vector<VirtualNameEntry> virtualNameEntries();
    // Drops both caches; the locations manager calls it after every change of the locations.
    void invalidateCache();

    std::size_t pathCacheCount() const;

private:
    std::shared_ptr<const std::vector<VirtualNameEntry>> entries();
    // The segments of a checked virtual path and the entry its first segment names.
    struct SplitPath {
        std::vector<std::string> segments;
        VirtualNameEntry entry;
    };
    std::optional<SplitPath> splitAndCheck(std::string_view virtualPath, bool logInvalid);
    std::optional<std::string> resolveLocalVirtualPath(const std::vector<std::string>& components,
                                                       const std::filesystem::path& folder);
    std::optional<LocationMatch> remoteLocationMatch(VirtualPathLocation::Kind kind, std::string_view address);

    const std::shared_ptr<const VirtualPathLocationSource> locationsManager_;
    AppLogger logger_{"VirtualPathMapper"};

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::optional<std::string>> pathCache_;
    std::shared_ptr<const std::vector<VirtualNameEntry>> virtualNameMapCache_;
    // Bumped by every invalidation, so a list built from an older configuration is not stored.
    uint64_t generation_ = 0;
};

}  // namespace quillmoor
