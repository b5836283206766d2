#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/AppLogger.h"
#include "foundation/Observable.h"
#include "library/scanner/ScannerTypes.h"
#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

class ClientSessionManager;
class DataStore;
class ProfilesDataStore;
class DevicesManager;
class MainActor;
class ProfilesManager;
class ProviderManager;
class NativeMediaHTTPService;
class NetworkingCoordinator;
class ServerMessageHandlers;
class ServerStatusSnapshotProvider;
class SettingsManager;
class UserDefaults;
class VirtualPathLocationSource;
class VirtualPathMapper;
class LocationsManager;
class FileAccessProviderFactory;
class ExcludedDirectoriesManager;
class LocationAlertHub;
class LocationHealthMonitor;
class PhotosManager;
class LibraryScanner;
class ProviderManager;

// The one object that owns every long-lived service of the server and brings them up in a fixed
// order. Its state lives on the main actor; the window and the panes read its observable slots,
// each of which stays empty until its start-up step has built the service.
//
// The start-up sequence has a place for every service. A service whose subsystem is not part of
// this build yet has no slot and no step; its place in the sequence is marked where it joins.
class ServerLifecycleManager : public std::enable_shared_from_this<ServerLifecycleManager> {
  public:
    static constexpr const char* kDatabaseFileName = "media.db";
    static constexpr const char* kPendingV25ProfileAssignmentsKey =
        "com.obrik.Quillmoor.pendingV25ProfileAssignments";
    static constexpr const char* kServerIdKey = "com.obrik.Quillmoor.serverId";
    static constexpr const char* kDatabaseFailurePrefix =
        "Quillmoor Zivu could not initialize its library database. ";

    // Device key (a known device's id or identifier) to profile id.
    using ProfileAssignments = std::map<std::string, std::string>;

    // What the manager is built around. Empty entries are built by the constructor on the user
    // defaults.
    struct Collaborators {
        std::shared_ptr<MainActor> mainActor;
        std::shared_ptr<NetworkingCoordinator> coordinator;
        // The standard settings when null.
        UserDefaults* userDefaults = nullptr;
        std::shared_ptr<SettingsManager> settingsManager;
        std::shared_ptr<ClientSessionManager> sessionManager;
        std::shared_ptr<DevicesManager> devicesManager;
        // The configured library locations (the locations manager); without it there is no
        // virtual path mapper.
        std::shared_ptr<const VirtualPathLocationSource> locationsManager;
        // The folder of "media.db"; AppPaths::dataDirectory() when empty.
        std::filesystem::path dataDirectory;
        // The metadata provider manager (scanner lookups, lyrics); one over the user defaults when
        // absent.
        std::shared_ptr<ProviderManager> providerManager;
    };

    // Builds the always-present objects; no waiting, no I/O beyond reading the settings.
    static std::shared_ptr<ServerLifecycleManager> create(Collaborators collaborators);
    ~ServerLifecycleManager();
    ServerLifecycleManager(const ServerLifecycleManager&) = delete;
    ServerLifecycleManager& operator=(const ServerLifecycleManager&) = delete;

    // Runs the whole start-up sequence once; never fails. Call it from a start-up thread, not from
    // the main actor: the steps that touch the manager's state hop to the main actor, and the wait
    // for the listeners leaves the main actor free. A call after a completed run returns at once.
    void initialize();
    bool isInitialized() const { return isInitialized_.load(); }

    // Closes every live connection of a device (the device was removed).
    void terminateSessions(const std::string& deviceIdentifier);

    // Always present.
    const std::shared_ptr<MainActor>& mainActor() const { return mainActor_; }
    const std::shared_ptr<NetworkingCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<SettingsManager>& settingsManager() const { return settingsManager_; }
    const std::shared_ptr<ClientSessionManager>& sessionManager() const { return sessionManager_; }
    const std::shared_ptr<DevicesManager>& devicesManager() const { return devicesManager_; }
    const std::shared_ptr<const VirtualPathLocationSource>& locationsManager() const {
        return locationsManager_;
    }

    // Slots filled during start-up (observers hear each slot when it is stored).
    Observable<std::shared_ptr<DataStore>> dataStore;
    Observable<std::shared_ptr<VirtualPathMapper>> virtualPathMapper;
    // The locations manager behind the virtual path mapper and the provider factory over it;
    // null when the collaborators brought their own source of locations.
    const std::shared_ptr<LocationsManager>& libraryLocations() const { return libraryLocations_; }
    Observable<std::shared_ptr<FileAccessProviderFactory>> fileAccessProviderFactory;
    // The owner's excluded folders and the photo library; null with a given source of locations.
    const std::shared_ptr<ExcludedDirectoriesManager>& excludedDirectories() const {
        return excludedDirectories_;
    }
    const std::shared_ptr<PhotosManager>& photosManager() const { return photosManager_; }
    Observable<std::shared_ptr<ServerStatusSnapshotProvider>> serverStatusSnapshotProvider;
    // The profiles behind the window's profile and device panes, loaded once at start-up.
    Observable<std::shared_ptr<ProfilesManager>> profilesManager;
    // The metadata providers over the server's settings, built with the library scanner.
    Observable<std::shared_ptr<ProviderManager>> providerManager;
    // The library scanner, built once the store, the path mapper and the provider factory exist.
    Observable<std::shared_ptr<LibraryScanner>> libraryScanner;
    // Stored once its handlers are registered with the coordinator.
    Observable<std::shared_ptr<ServerMessageHandlers>> serverMessageHandlers;
    // The user-facing text of a failed database opening ("Initialization Failed" in the window).
    Observable<std::optional<std::string>> initializationError;

    // The database file: the data folder plus "media.db".
    std::filesystem::path databasePath() const;

    // Pre-v25 safety copy and the pending profile assignments of the v25 migration.
    int32_t readUserVersion(const std::filesystem::path& databasePath);
    void performPreV25BackupIfNeeded(const std::filesystem::path& databasePath);
    ProfileAssignments loadPendingV25ProfileAssignments();
    void persistPendingV25ProfileAssignments(const ProfileAssignments& assignments);
    // Clears device default profiles that name missing profiles and links devices without one to
    // the one unused profile that carries their name, where that pairing is unambiguous.
    void repairMissingProfileDefaultsIfNeeded(ProfilesDataStore& store);

    // The server's instance id stored under "com.obrik.Quillmoor.serverId"; a new random UUID is
    // stored and returned when none (or an empty one) is stored, so it stays stable afterwards.
    std::string serverInstanceId();
    // Runs the start-up tasks that optional features registered, in registration order, on a
    // thread of their own that the manager owns (and waits for when it is destroyed); returns at
    // once.
    void startOptionalFeatureStartupTasks();

  private:
    explicit ServerLifecycleManager(Collaborators collaborators);

    void initializeChannelsInfrastructure();
    void registerMessageHandlers();
    // Adds the HLS file server, the HTTP long-poll server and the native media HTTP service to the
    // coordinator's listeners (once).
    void addHTTPListeners(const std::shared_ptr<ServerMessageHandlers>& handlers,
                          const std::shared_ptr<DataStore>& store);
    // Waits until the coordinator's listeners run, or until the servers were stopped again.
    void waitForListeners();
    void installDeviceRemovalHook();
    std::map<std::string, std::string> locationMap() const;
    DatabaseMigrator::DeviceProfileMap deviceProfileMap() const;
    void settlePendingAssignments(ProfilesDataStore& store, ProfileAssignments pending);
    void startLibraryScanner(const std::shared_ptr<DataStore>& store);

    const std::shared_ptr<MainActor> mainActor_;
    const std::shared_ptr<NetworkingCoordinator> coordinator_;
    UserDefaults& userDefaults_;
    const std::shared_ptr<SettingsManager> settingsManager_;
    const std::shared_ptr<ClientSessionManager> sessionManager_;
    const std::shared_ptr<DevicesManager> devicesManager_;
    // Built on the settings when no source of locations is given; declared before the source.
    const std::shared_ptr<LocationsManager> libraryLocations_;
    const std::shared_ptr<const VirtualPathLocationSource> locationsManager_;
    const std::filesystem::path dataDirectory_;
    const std::shared_ptr<ProviderManager> providerManager_;
    // Where location and photo library alerts go until the notification hub exists: the log.
    const std::shared_ptr<LocationAlertHub> alertHub_;
    const std::shared_ptr<ExcludedDirectoriesManager> excludedDirectories_;
    const std::shared_ptr<PhotosManager> photosManager_;
    std::shared_ptr<LocationHealthMonitor> locationHealthMonitor_;
    // Serves native playback sessions to the clients' own players; one per server.
    std::shared_ptr<NativeMediaHTTPService> nativeMediaService_;
    // Scan progress goes to the log until the window subscribes to it.
    Observable<std::optional<ScanProgress>>::Subscription scanProgressLog_;
    AppLogger logger_{"ServerLifecycleManager"};

    std::mutex initializeMutex_;  // one run at a time
    std::atomic<bool> isInitialized_{false};
    bool httpListenersAdded_ = false;
    // Last member: joined before anything the tasks might reach is destroyed.
    std::jthread optionalFeatureTasks_;
};

}  // namespace quillmoor
