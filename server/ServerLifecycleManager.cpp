#include "server/ServerLifecycleManager.h"

#include "library/ProviderManager.h"

#include <condition_variable>
#include <cstdio>
#include <thread>

#include "foundation/AppPaths.h"
#include "foundation/EditionFeatureRegistry.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/UUID.h"
#include "foundation/UserDefaults.h"
#include "library/ExcludedDirectoriesManager.h"
#include "library/LocationAlertHub.h"
#include "library/LocationHealthMonitor.h"
#include "library/LocationsManager.h"
#include "library/PhotosManager.h"
#include "media/GStreamerInitializer.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/DevicesManager.h"
#include "server/LibraryLocationSource.h"
#include "server/MainActor.h"
#include "server/ServerStatusSnapshotProvider.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

std::string firstEight(const std::string& text) { return text.substr(0, 8); }

}  // namespace

std::shared_ptr<ServerLifecycleManager> ServerLifecycleManager::create(Collaborators collaborators) {
    return std::shared_ptr<ServerLifecycleManager>(new ServerLifecycleManager(std::move(collaborators)));
}

ServerLifecycleManager::ServerLifecycleManager(Collaborators collaborators)
    : mainActor_(collaborators.mainActor ? std::move(collaborators.mainActor) : std::make_shared<MainActor>()),
      coordinator_(collaborators.coordinator ? std::move(collaborators.coordinator) : NetworkingCoordinator::create()),
      userDefaults_(collaborators.userDefaults ? *collaborators.userDefaults : UserDefaults::standard()),
      settingsManager_(collaborators.settingsManager ? std::move(collaborators.settingsManager)
                                                     : std::make_shared<SettingsManager>(userDefaults_)),
      sessionManager_(collaborators.sessionManager ? std::move(collaborators.sessionManager)
                                                   : std::make_shared<ClientSessionManager>()),
      devicesManager_(collaborators.devicesManager ? std::move(collaborators.devicesManager)
                                                   : std::make_shared<DevicesManager>(userDefaults_)),
      libraryLocations_(collaborators.locationsManager ? nullptr
                                                       : LocationsManager::create(userDefaults_, false)),
      locationsManager_(collaborators.locationsManager
                            ? std::move(collaborators.locationsManager)
                            : std::make_shared<LibraryLocationSource>(libraryLocations_)),
      dataDirectory_(std::move(collaborators.dataDirectory)),
      // The one metadata provider manager: the scanner's lookups and the lyrics requests share its
      // services, rate limiters and cache.
      providerManager_(collaborators.providerManager ? std::move(collaborators.providerManager)
                                                     : std::make_shared<ProviderManager>(userDefaults_)),
      alertHub_(std::make_shared<LoggingLocationAlertHub>()),
      excludedDirectories_(
          libraryLocations_ ? std::make_shared<ExcludedDirectoriesManager>(userDefaults_, false) : nullptr),
      photosManager_(libraryLocations_
                         ? (PhotosManager::cleanupTempFiles(),
                            std::make_shared<PhotosManager>(userDefaults_,
                                                            PhotosManager::defaultLibraryFolder(), alertHub_))
                         : nullptr) {
    // Built here as well, once their subsystems exist, each on the standard settings: the
    // activity view model over the shared notification hub, the intro-analyzer and
    // scrub-thumbnail activity trackers, the thumbnail generation serializer, the pending invite
    // tracker, the notification dependencies, the excluded-directories manager, the status
    // view model, the authentication manager (with a weak reference back to
    // this manager), the photos manager, the notification providers manager, the network device
    // resolver, the IPTV providers manager and the cameras manager; then the background bookmark
    // loading of the locations and excluded directories (5 seconds per bookmark).
    if (libraryLocations_) {
        libraryLocations_->startLoadingBookmarksInBackground(
            LocationsManager::kStartupBookmarkTimeoutSeconds);
        excludedDirectories_->startLoadingBookmarksInBackground(
            LocationsManager::kStartupBookmarkTimeoutSeconds);
    }
}

ServerLifecycleManager::~ServerLifecycleManager() {
    // Termination: security-scoped access of the local folders, then of the excluded folders.
    if (libraryLocations_) libraryLocations_->stopAccessingAllResources();
    if (excludedDirectories_) excludedDirectories_->stopAccessingAllResources();
}

std::filesystem::path ServerLifecycleManager::databasePath() const {
    const std::filesystem::path folder = dataDirectory_.empty() ? AppPaths::dataDirectory() : dataDirectory_;
    return folder / kDatabaseFileName;
}

void ServerLifecycleManager::initialize() {
    std::lock_guard running(initializeMutex_);
    if (isInitialized_) return;
    logger_.info("[startup] === Server initialization starting ===");

    // Notification wiring (event store, dispatcher, hub, provider sinks) joins here as the first
    // step.

    installDeviceRemovalHook();

    logger_.info("[startup] Initializing GStreamer...");
    GStreamerInitializer::shared().initialize();
    logger_.info("[startup] GStreamer initialized");

    logger_.info("[startup] Initializing channels infrastructure...");
    initializeChannelsInfrastructure();
    logger_.info("[startup] Channels infrastructure step complete");

    // The network device resolver joins here: "[startup] Starting network device resolver...".

    logger_.info("[startup] Registering message handlers...");
    registerMessageHandlers();
    logger_.info("[startup] Message handlers registered");

    // The remote-access start task (not awaited; skipped when remote access is switched off in
    // the settings) joins here.

    const ServerConfiguration configuration(std::nullopt, userDefaults_);
    coordinator_->startServerWithRetry(configuration.port);
    waitForListeners();

    // Then, as their subsystems join: the firewall diagnostic of the status view model for
    // configuration.port, the photo-library access check (not awaited), the update manager
    // (only when a transcoding session manager exists), and the status view model's observation
    // of the coordinator and its polling of serverStatusSnapshotProvider.

    isInitialized_ = true;
}

void ServerLifecycleManager::waitForListeners() {
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        bool sawStart = false;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    auto judge = [wait](const CoordinatorState& state) {
        std::lock_guard lock(wait->mutex);
        if (state.kind == CoordinatorState::Kind::serverRunning) wait->done = true;
        // Back to idle after a start began: the servers were stopped and the retry loop ended.
        else if (state.kind == CoordinatorState::Kind::idle && wait->sawStart) wait->done = true;
        else if (state.kind != CoordinatorState::Kind::idle) wait->sawStart = true;
        wait->changed.notify_all();
    };
    auto subscription = coordinator_->state().subscribe(judge);
    judge(coordinator_->currentState());
    std::unique_lock lock(wait->mutex);
    wait->changed.wait(lock, [&] { return wait->done; });
}

void ServerLifecycleManager::installDeviceRemovalHook() {
    // Holds the manager weakly: a removal after the manager is gone does nothing.
    std::weak_ptr<ServerLifecycleManager> weakSelf = weak_from_this();
    devicesManager_->setOnDeviceRemoved([weakSelf](const std::string& deviceIdentifier) {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->mainActor_->post([weakSelf, deviceIdentifier] {
            if (const auto manager = weakSelf.lock()) manager->terminateSessions(deviceIdentifier);
        });
    });
}

void ServerLifecycleManager::terminateSessions(const std::string& deviceIdentifier) {
    const std::vector<std::string> clientIDs = sessionManager_->clientIDs(deviceIdentifier);
    if (clientIDs.empty()) return;
    logger_.info("[SEC-5] Terminating " + std::to_string(clientIDs.size()) + " live session(s) for removed device " +
                 firstEight(deviceIdentifier));
    for (const std::string& clientID : clientIDs) {
        // Without a running server there is nothing to close; the server skips unknown clients.
        if (const auto server = coordinator_->server()) server->disconnectClient(clientID);
    }
}

std::string ServerLifecycleManager::serverInstanceId() {
    if (auto stored = userDefaults_.stringForKey(kServerIdKey); stored && !stored->empty()) return *stored;
    std::string id = randomUUIDString();
    userDefaults_.set(kServerIdKey, id);
    return id;
}

void ServerLifecycleManager::startOptionalFeatureStartupTasks() {
    // A second call waits for the first run's tasks before starting the next run.
    if (optionalFeatureTasks_.joinable()) optionalFeatureTasks_.join();
    optionalFeatureTasks_ = std::jthread([tasks = EditionFeatureRegistry::shared().startupTasks()] {
        for (const auto& task : tasks) task();
    });
}

}  // namespace quillmoor
