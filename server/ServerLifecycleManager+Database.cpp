#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include <set>
#include <system_error>

#include "foundation/KeychainHelper.h"
#include "foundation/UserDefaults.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationHealthMonitor.h"
#include "library/LocationsManager.h"
#include "library/PhotosManager.h"
#include "networking/ProfileSessionResolver.h"
#include "profiles/ProfilesManager.h"
#include "server/DevicesManager.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStoreError.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupExtension = ".pre-v25-backup";
constexpr const char* kSidecarSuffixes[] = {"-wal", "-shm"};
constexpr int32_t kLastVersionBeforeProfiles = 24;

bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

fs::path withSuffix(const fs::path& path, const char* suffix) { return fs::path(path.string() + suffix); }

}  // namespace

void ServerLifecycleManager::initializeChannelsInfrastructure() {
    logger_.info("[startup] Initializing DataStore...");
    const fs::path path = databasePath();
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);  // a failure shows when the store opens

    performPreV25BackupIfNeeded(path);

    std::shared_ptr<SQLiteDataStore> store;
    try {
        store = std::make_shared<SQLiteDataStore>(path.string());

        const auto locations = locationMap();
        logger_.info("[startup] Location map has " + std::to_string(locations.size()) + " entries");

        ProfileAssignments pending = loadPendingV25ProfileAssignments();
        if (!pending.empty()) {
            logger_.info("[startup] Found " + std::to_string(pending.size()) +
                         " pending v25 profile assignment(s) from a prior launch");
        }

        // The profiles the migration to version 25 makes for the known devices are found again
        // as pending assignments below only when an earlier launch stored them: the store's
        // initialisation does not hand back the assignments it made.
        store->initialize(locations, deviceProfileMap());

        settlePendingAssignments(*store, std::move(pending));
    } catch (const DataStoreError& error) {
        if (error.kind() == DataStoreError::Kind::databaseTooNew) {
            logger_.error(std::string("[startup] FATAL: Database is too new for this app version: ") + error.what());
            mainActor_->run([&] { initializationError.set(std::string(error.what())); });
        } else {
            logger_.error(std::string("[startup] FATAL: Failed to initialize channels infrastructure: ") + error.what());
            mainActor_->run([&] { initializationError.set(kDatabaseFailurePrefix + std::string(error.what())); });
        }
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("[startup] FATAL: Failed to initialize channels infrastructure: ") + error.what());
        mainActor_->run([&] { initializationError.set(kDatabaseFailurePrefix + std::string(error.what())); });
        return;
    }

    mainActor_->run([&] { repairMissingProfileDefaultsIfNeeded(*store); });

    mainActor_->run([&] { dataStore.set(store); });
    logger_.info("[startup] DataStore initialized");

    // The metadata provider manager joins here.

    if (locationsManager_) {
        auto mapper = std::make_shared<VirtualPathMapper>(locationsManager_);
        mainActor_->run([&] { virtualPathMapper.set(mapper); });
        if (libraryLocations_) {
            // The locations manager clears the mapper's caches after every change of the locations
            // and removes the profile folder rules of a folder the owner removes.
            std::weak_ptr<VirtualPathMapper> weakMapper = mapper;
            libraryLocations_->setVirtualPathCacheInvalidator([weakMapper] {
                if (auto current = weakMapper.lock()) current->invalidateCache();
            });
            libraryLocations_->setProfileDataStore(store);
            auto factory =
                std::make_shared<FileAccessProviderFactory>(libraryLocations_, KeychainHelper::shared());
            libraryLocations_->setFileAccessProviderFactory(factory);
            mainActor_->run([&] { fileAccessProviderFactory.set(factory); });
        }
    }

    // Then, as their subsystems join, in this order: the file access provider factory (handed to
    // the locations manager with the path mapper and the store), the channels manager with its
    // channels loaded, the programming coordinator (started) and the programming store's initial
    // load, the watch-party manager (with the session registry's session-removed hook and the
    // legacy host profiles).

    mainActor_->run([&] {
        auto manager = std::make_shared<ProfilesManager>(*store, *sessionManager_, *devicesManager_, userDefaults_);
        manager->refresh();
        manager->updateActiveSessionCounts();
        profilesManager.set(manager);
    });

    // Then the background services: scanner, cleaner, validators with their links, trailer and
    // album artwork backfillers, intro analysis, scrub thumbnails and the maintenance scheduler
    // with their callbacks.

    startOptionalFeatureStartupTasks();

    // Then the location health monitor (started), the IPTV catalogue sync (daily scheduler armed,
    // start-up sync dispatched) and the start of the library maintenance scheduler.
    if (libraryLocations_) {
        LocationHealthMonitor::Configuration health;
        std::weak_ptr<LocationsManager> locations = libraryLocations_;
        health.locationsProvider = [locations] {
            auto manager = locations.lock();
            return manager ? manager->allLocations() : std::vector<LocationIdentifier>{};
        };
        health.nameProvider = [locations](const LocationIdentifier& location) {
            auto manager = locations.lock();
            return manager ? manager->displayName(location) : location.defaultDisplayName();
        };
        health.providerFactory = fileAccessProviderFactory.get();
        health.extraVolumes = {databasePath().parent_path()};
        health.hub = alertHub_;
        locationHealthMonitor_ = std::make_shared<LocationHealthMonitor>(std::move(health));
        locationHealthMonitor_->start();
    }

    // As one of the last steps: whether the photo library can be served.
    if (photosManager_) photosManager_->verifyPhotoLibraryAccess();

    logger_.info("[startup] Channels infrastructure initialized successfully");
}

std::map<std::string, std::string> ServerLifecycleManager::locationMap() const {
    std::map<std::string, std::string> map;
    if (!locationsManager_) return map;
    // The virtual root names are the path mapper's unique names.
    for (const VirtualNameEntry& entry : VirtualPathMapper(locationsManager_).virtualNameEntries())
        map[entry.virtualName] = entry.locationUUID;
    return map;
}

void ServerLifecycleManager::settlePendingAssignments(ProfilesDataStore& store, ProfileAssignments pending) {
    if (pending.empty()) return;
    std::set<std::string> profileIds;
    for (const Profile& profile : store.listProfiles()) profileIds.insert(profile.id);
    std::erase_if(pending, [&](const auto& entry) { return !profileIds.contains(entry.second); });
    if (pending.empty()) {
        userDefaults_.removeObject(kPendingV25ProfileAssignmentsKey);
        return;
    }
    persistPendingV25ProfileAssignments(pending);
    const DevicesManager::AssignmentResult result = devicesManager_->applyDefaultProfileAssignments(pending, true);
    if (result.unresolved.empty()) {
        userDefaults_.removeObject(kPendingV25ProfileAssignmentsKey);
    } else {
        // Devices not known yet get their profile at a later launch.
        const std::set<std::string> unresolved(result.unresolved.begin(), result.unresolved.end());
        std::erase_if(pending, [&](const auto& entry) { return !unresolved.contains(entry.first); });
        persistPendingV25ProfileAssignments(pending);
    }
    logger_.info("[startup] Applied v25 default-profile assignments: applied=" + std::to_string(result.applied) +
                 ", skipped=" + std::to_string(result.skipped) +
                 ", unresolved=" + std::to_string(result.unresolved.size()));
}

DatabaseMigrator::DeviceProfileMap ServerLifecycleManager::deviceProfileMap() const {
    // One seed per known device under its id and under its identifier; a later device replaces an
    // earlier one under the same key.
    DatabaseMigrator::DeviceProfileMap map;
    for (const KnownDevice& device : devicesManager_->devices()) {
        DatabaseMigrator::DeviceProfileSeed seed;
        seed.displayName = device.alias && !device.alias->empty() ? *device.alias : device.name;
        seed.avatarID = ProfileSessionResolver::avatarForNewProfile(device.id);
        map[device.id] = seed;
        map[device.identifier] = seed;
    }
    return map;
}

int32_t ServerLifecycleManager::readUserVersion(const fs::path& path) {
    if (!fileExists(path)) return 0;
    try {
        SQLite::Database database(path.string(), SQLite::OPEN_READONLY);
        SQLite::Statement query(database, "PRAGMA user_version");
        if (!query.executeStep()) return 0;
        const SQLite::Column column = query.getColumn(0);
        return column.isInteger() ? column.getInt() : 0;
    } catch (const std::exception& error) {
        logger_.warning(std::string("[startup] Failed to read user_version for backup decision: ") + error.what());
        return 0;
    }
}

void ServerLifecycleManager::performPreV25BackupIfNeeded(const fs::path& path) {
    if (!fileExists(path)) return;
    const fs::path backup = withSuffix(path, kBackupExtension);
    if (fileExists(backup)) return;  // an existing backup is never replaced or completed
    if (readUserVersion(path) > kLastVersionBeforeProfiles) return;

    auto copy = [&](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::none, error);
        if (error) logger_.warning("[startup] Pre-v25 backup failed: " + error.message());
        return !error;
    };
    if (!copy(path, backup)) return;
    for (const char* suffix : kSidecarSuffixes) {
        const fs::path sidecar = withSuffix(path, suffix);
        const fs::path target = withSuffix(backup, suffix);
        if (fileExists(sidecar) && !fileExists(target) && !copy(sidecar, target)) return;
    }
    logger_.info("[startup] Pre-v25 database backup created at: " + backup.filename().string());
}

ServerLifecycleManager::ProfileAssignments ServerLifecycleManager::loadPendingV25ProfileAssignments() {
    const auto stored = userDefaults_.objectForKey(kPendingV25ProfileAssignmentsKey);
    if (!stored) return {};
    try {
        // Stored as the JSON encoding of one object of string members.
        if (!stored->is_string()) throw std::runtime_error("The stored value is not encoded JSON data.");
        const nlohmann::json object = nlohmann::json::parse(stored->get<std::string>());
        if (!object.is_object()) throw std::runtime_error("Expected a dictionary of strings.");
        ProfileAssignments assignments;
        for (const auto& [key, value] : object.items()) {
            if (!value.is_string()) throw std::runtime_error("Expected a string value for key " + key + ".");
            assignments[key] = value.get<std::string>();
        }
        return assignments;
    } catch (const std::exception& error) {
        logger_.warning(std::string("[startup] Failed to decode pending v25 profile assignments: ") + error.what());
        userDefaults_.removeObject(kPendingV25ProfileAssignmentsKey);
        return {};
    }
}

void ServerLifecycleManager::persistPendingV25ProfileAssignments(const ProfileAssignments& assignments) {
    if (assignments.empty()) {
        userDefaults_.removeObject(kPendingV25ProfileAssignmentsKey);
        return;
    }
    try {
        userDefaults_.set(kPendingV25ProfileAssignmentsKey, nlohmann::json(assignments).dump());
    } catch (const std::exception& error) {
        logger_.warning(std::string("[startup] Failed to persist pending v25 profile assignments: ") + error.what());
    }
}

}  // namespace quillmoor
