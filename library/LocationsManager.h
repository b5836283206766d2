#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "library/FolderBookmarks.h"
#include "library/LocationIdentifier.h"
#include "library/LocationType.h"
#include "library/StartupBookmarkResolution.h"
#include "library/TrackedThreads.h"

namespace quillmoor {

class ProfilesDataStore;
class FileAccessProviderFactory;
class KeychainHelper;

// The one registry of the owner's library locations: local folders held through bookmarks, the
// remote location configurations, and each location's identifier, custom name, icon and media
// type, all kept in the settings store.
//
// Every public method is safe from any thread: the state sits behind one lock, which is never held
// while calling out to the virtual path mapper hook or the data store (those run as tasks of their
// own that nobody awaits).
class LocationsManager : public std::enable_shared_from_this<LocationsManager> {
  public:
    static constexpr const char* kDisplayNamesKey = "com.obrik.Quillmoor.locationDisplayNames";
    static constexpr const char* kIconsKey = "com.obrik.Quillmoor.locationIcons";
    static constexpr const char* kTypesKey = "com.obrik.Quillmoor.locationTypes";
    static constexpr const char* kUUIDsKey = "com.obrik.Quillmoor.locationUUIDs";
    static constexpr const char* kBookmarkRecordsKey = "com.obrik.Quillmoor.localLocationBookmarkRecords";
    static constexpr const char* kLegacyBookmarksKey = "com.obrik.Quillmoor.locationBookmarks";
    static constexpr const char* kS3LocationsKey = "com.obrik.Quillmoor.s3Locations";
    static constexpr const char* kSMBLocationsKey = "com.obrik.Quillmoor.smbLocations";
    static constexpr const char* kDropboxLocationsKey = "com.obrik.Quillmoor.dropboxLocations";
    static constexpr const char* kWebDAVLocationsKey = "com.obrik.Quillmoor.webdavLocations";
    static constexpr double kStartupBookmarkTimeoutSeconds = 5.0;

    static constexpr const char* kSMBKeychainService = "com.obrik.Quillmoor.smb";
    static constexpr const char* kS3KeychainService = "com.obrik.Quillmoor.s3";
    static constexpr const char* kDropboxKeychainService = "com.obrik.Quillmoor.dropbox";
    static constexpr const char* kWebDAVKeychainService = "com.obrik.Quillmoor.webdav";

    // A Dropbox location could not be changed; what() is the text shown to the owner.
    class DropboxLocationError : public std::runtime_error {
      public:
        enum class Kind { keychainWriteFailed, keychainDeleteFailed, unknownLocation };
        DropboxLocationError(Kind kind, const std::string& detail = {});
        Kind kind() const { return kind_; }

      private:
        Kind kind_;
    };

    struct LocalBookmarkRecord {
        std::string id;
        std::vector<uint8_t> bookmarkData;
        bool operator==(const LocalBookmarkRecord&) const = default;
    };

    // The load counters of the deferred bookmark load.
    struct BookmarkLoadState {
        bool isLoading = false;
        int64_t totalCount = 0;
        int64_t failedCount = 0;
        int64_t timedOutCount = 0;
    };

    // `loadBookmarksImmediately` resolves the saved folders now; otherwise they wait for
    // startLoadingBookmarksInBackground().
    // Secrets of remote locations live in `keychain` (the process-wide one when null).
    static std::shared_ptr<LocationsManager> create(UserDefaults& userDefaults, bool loadBookmarksImmediately,
                                                    std::shared_ptr<FolderBookmarks> bookmarks = nullptr,
                                                    KeychainHelper* keychain = nullptr);

    LocationsManager(const LocationsManager&) = delete;
    LocationsManager& operator=(const LocationsManager&) = delete;

    // Collaborators set by start-up. The hook clears the virtual path mapper's caches.
    void setVirtualPathCacheInvalidator(std::function<void()> invalidate);
    void setProfileDataStore(std::shared_ptr<ProfilesDataStore> store);
    // Cached providers and connections of a changed or removed remote location are dropped there.
    void setFileAccessProviderFactory(std::weak_ptr<FileAccessProviderFactory> factory);

    // --- Queries ---
    std::vector<std::string> locations() const;
    BookmarkLoadState bookmarkLoadState() const;
    std::vector<LocalBookmarkRecord> localBookmarkRecords() const;
    std::vector<S3LocationConfig> s3Locations() const;
    std::vector<SMBLocationConfig> smbLocations() const;
    std::vector<DropboxLocationConfig> dropboxLocations() const;
    std::vector<WebDAVLocationConfig> webdavLocations() const;
    // Local folders in their order, then S3, SMB, Dropbox and WebDAV locations.
    std::vector<LocationIdentifier> allLocations() const;
    // Exact text comparison; a local folder without identifier gets one on the way.
    std::optional<LocationIdentifier> location(std::string_view uuidString);
    std::string locationUUIDString(const LocationIdentifier& location);
    // Creates and stores an identifier when the folder has none.
    std::string locationUUID(const std::string& folderPath);
    // Never writes.
    std::optional<std::string> storedLocationUUID(const std::string& folderPath) const;
    static std::vector<std::string> pathKeyVariants(std::string_view path);
    static std::string canonicalPathKey(std::string_view path);
    std::optional<S3LocationConfig> s3Location(std::string_view id) const;
    std::optional<SMBLocationConfig> smbLocation(std::string_view id) const;
    std::set<std::string> currentLocationUUIDs();

    // --- Names, types and icons ---
    std::string displayName(const LocationIdentifier& location) const;
    void setCustomDisplayName(std::string_view name, const std::string& folderPath);
    std::string proposedDisplayName(const std::string& folderPath) const;
    // Unique name -> location identifier for every location.
    std::map<std::string, std::string> virtualNameLocationMap();
    LocationType locationType(const LocationIdentifier& location) const;
    void setLocationType(LocationType type, const std::string& folderPath);
    void setLocationType(LocationType type, const LocationIdentifier& location);
    std::string iconName(const LocationIdentifier& location) const;
    void setCustomIcon(const std::optional<std::string>& icon, const std::string& folderPath);
    void setCustomIcon(const std::optional<std::string>& icon, const LocationIdentifier& location);
    static std::optional<std::string> validatedIconName(std::string_view icon);
    static bool isValidDisplayName(std::string_view trimmedName);
    bool hasLocation(const std::string& samePathAs,
                     const std::optional<std::string>& excluding = std::nullopt) const;

    // --- Local folders ---
    void addLocation(const std::string& folderPath, LocationType type);
    void saveBookmarks();
    void removeLocation(int64_t index);
    void removeLocation(const std::string& folderPath);
    // Resolves the folder's bookmark again; the new root, or nullopt.
    std::optional<std::string> refreshLocalLocationAccess(std::string_view locationUUID);
    void stopAccessingAllResources();
    // Resolves the saved bookmarks one after the other on a background thread, each within
    // `timeoutSeconds`; the result is applied unless a later change made the run obsolete.
    void startLoadingBookmarksInBackground(double timeoutSeconds = kStartupBookmarkTimeoutSeconds);
    void cancelDeferredBookmarkLoad(bool clearLoadingFlag);

    // --- Remote locations ---
    void addSMBLocation(const SMBLocationConfig& config, const std::string& password, LocationType type);
    // A password of nullopt keeps the stored one.
    void updateSMBLocation(const SMBLocationConfig& config, const std::optional<std::string>& password);
    void removeSMBLocation(const std::string& id);
    bool isDuplicateSMBLocation(std::string_view serverHost, std::string_view shareName,
                                const std::optional<std::string>& subPath, std::string_view username,
                                const std::optional<std::string>& excludingID = std::nullopt) const;
    void removeS3Location(const std::string& id);
    void removeWebDAVLocation(const std::string& id);
    // Throws DropboxLocationError::keychainDeleteFailed when its authorization cannot be deleted.
    void removeDropboxLocation(const std::string& id);

    // --- Maintenance ---
    void bootstrapLocationUUIDs();
    void migrateLocalMetadataFromPathKeys();
    void cleanOrphanedLocationMetadata();
    void removeLocalLocationMetadata(const std::string& folderPath);
    void cleanupProfileFolderRules(const std::string& locationID);

    // Applies the unique-name rule to `names` (in order): the first use of a name keeps it, later
    // ones get " (2)", " (3)" ... skipping every suffixed form that another location already uses,
    // so names stay unique also when such suffixed names exist.
    static std::vector<std::string> uniqueNames(const std::vector<std::string>& names);

  private:
    struct DeferredResolvedBookmark {
        std::optional<std::string> id;
        std::vector<uint8_t> bookmarkData;
        StartupResolvedBookmark bookmark;
    };
    struct DeferredBookmarkLoadResult {
        std::optional<std::vector<LocalBookmarkRecord>> sourceRecords;
        std::vector<DeferredResolvedBookmark> resolvedBookmarks;
        int64_t failedCount = 0;
        int64_t timedOutCount = 0;
    };
    using StringMap = std::map<std::string, std::string>;
    // A remote list as loaded: the readable records, and the stored forms of unreadable ones that
    // are written back after them.
    template <class Config>
    struct RemoteList {
        std::vector<Config> configs;
        std::vector<nlohmann::json> unreadable;
    };

    LocationsManager(UserDefaults& userDefaults, std::shared_ptr<FolderBookmarks> bookmarks,
                     KeychainHelper& keychain);
    void construct(bool loadBookmarksImmediately);

    // Lock held by the caller for every *Locked method.
    std::string locationUUIDLocked(const std::string& folderPath);
    std::optional<std::string> storedLocationUUIDLocked(const std::string& folderPath) const;
    std::string locationUUIDStringLocked(const LocationIdentifier& location);
    std::vector<LocationIdentifier> allLocationsLocked() const;
    std::optional<std::string> localMetadataLocked(const StringMap& map, const std::string& folderPath) const;
    std::string displayNameLocked(const LocationIdentifier& location) const;
    void writeMap(const char* key, const StringMap& map);
    StringMap readMap(const char* key) const;
    void bootstrapLocationUUIDsLocked();
    void migrateLocalMetadataFromPathKeysLocked();
    void cleanOrphanedLocationMetadataLocked();
    void cleanLocked(StringMap& map, const char* key, const char* label, const std::set<std::string>& valid);
    void removeLocalLocationMetadataLocked(const std::string& folderPath);
    void cancelDeferredBookmarkLoadLocked(bool clearLoadingFlag);
    void setCustomDisplayNameLocked(std::string_view name, const std::string& folderPath);
    std::string proposedDisplayNameLocked(const std::string& folderPath) const;
    void saveBookmarksLocked();
    void removeLocationLocked(int64_t index);
    std::optional<std::vector<LocalBookmarkRecord>> loadLocalBookmarkRecordsLocked() const;
    void saveLocalBookmarkRecordsLocked(const std::vector<LocalBookmarkRecord>& records);
    std::optional<std::vector<std::vector<uint8_t>>> loadLegacyBookmarksLocked() const;
    void loadBookmarksLocked();
    void applyDeferredBookmarkLoadResult(DeferredBookmarkLoadResult result, int64_t generation);
    template <class Config>
    RemoteList<Config> loadRemoteList(const char* key, const char* kindName) const;
    template <class Config>
    void saveRemoteList(const char* key, const RemoteList<Config>& list);
    void removeRemoteMetadataLocked(const std::string& id);
    // Deletes a secret; false when it could not be deleted.
    bool deleteSecret(const char* service, const std::string& id);
    void dropCachedProvider(void (FileAccessProviderFactory::*invalidate)(const std::string&),
                            const std::string& id);
    void invalidateVirtualPaths();
    // Runs `work` as a task of its own that nobody awaits; the manager joins it when it goes.
    void startTask(std::function<void()> work);

    UserDefaults& userDefaults_;
    const std::shared_ptr<FolderBookmarks> bookmarks_;
    KeychainHelper& keychain_;
    AppLogger logger_{"com.obrik.Quillmoor", "LocationsManager"};

    mutable std::recursive_mutex mutex_;
    std::vector<std::string> locations_;
    BookmarkLoadState loadState_;
    RemoteList<S3LocationConfig> s3Locations_;
    RemoteList<SMBLocationConfig> smbLocations_;
    RemoteList<DropboxLocationConfig> dropboxLocations_;
    RemoteList<WebDAVLocationConfig> webdavLocations_;
    StringMap customDisplayNames_;
    StringMap customIcons_;
    StringMap locationTypes_;
    StringMap locationUUIDs_;
    std::vector<LocalBookmarkRecord> localBookmarkRecords_;
    std::function<void()> invalidateVirtualPaths_;
    std::shared_ptr<ProfilesDataStore> profileDataStore_;
    std::weak_ptr<FileAccessProviderFactory> fileAccessProviderFactory_;
    int64_t bookmarkLoadGeneration_ = 0;
    bool bookmarkLoadRunning_ = false;
    // Declared last so that its threads are joined before the state they use goes away.
    TrackedThreads tasks_;
};

}  // namespace quillmoor
