#include "library/scanner/LibraryScanner.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>

#include "foundation/CancellationError.h"
#include "library/ExcludedDirectoriesManager.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "store/DataStore.h"

namespace quillmoor {
namespace {

std::string canonicalFolder(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    return error ? standardizedPath(path) : standardizedPath(canonical.string());
}

// Sleeps for `duration` unless `stop` is requested first; false when stopped.
bool sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

std::shared_ptr<LibraryScanner> LibraryScanner::create(Collaborators collaborators) {
    return std::shared_ptr<LibraryScanner>(new LibraryScanner(std::move(collaborators)));
}

LibraryScanner::LibraryScanner(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), logger_("com.obrik.Quillmoor", "LibraryScanner") {}

LibraryScanner::~LibraryScanner() = default;

void LibraryScanner::setProcessors(ScanProcessors processors) {
    std::lock_guard lock(mutex_);
    processors_ = std::move(processors);
}

ScanProcessors LibraryScanner::processors() const {
    std::lock_guard lock(mutex_);
    return processors_;
}

void LibraryScanner::setLibraryCleaner(std::weak_ptr<const CleanupActivity> cleaner) {
    std::lock_guard lock(mutex_);
    libraryCleaner_ = std::move(cleaner);
}

void LibraryScanner::setLibraryValidator(std::weak_ptr<const ValidationActivity> validator) {
    std::lock_guard lock(mutex_);
    libraryValidator_ = std::move(validator);
}

void LibraryScanner::setExtendedLibraryValidator(std::weak_ptr<const ValidationActivity> validator) {
    std::lock_guard lock(mutex_);
    extendedLibraryValidator_ = std::move(validator);
}

void LibraryScanner::setManualOutcomeHandler(ManualOutcomeHandler handler) {
    std::lock_guard lock(mutex_);
    manualOutcomeHandler_ = std::move(handler);
}

std::vector<std::string> LibraryScanner::unreachableDuringScan() const {
    std::lock_guard lock(mutex_);
    return unreachableDuringScan_;
}

bool LibraryScanner::isValidationRunning() const {
    std::shared_ptr<const ValidationActivity> validator, extended;
    {
        std::lock_guard lock(mutex_);
        validator = libraryValidator_.lock();
        extended = extendedLibraryValidator_.lock();
    }
    if (validator && validator->isValidationRunning()) return true;
    return extended && extended->isValidationRunning();
}

bool LibraryScanner::isScanActive() const {
    if (scanTaskOwner_.isRunning()) return true;
    return scanLifecycleInProgress.get() || currentProgress.get().has_value() ||
           discoveryScanPath.get().has_value();
}

LibraryScanOutcome LibraryScanner::runScan(MaintenanceTrigger trigger, std::stop_token waiter) {
    using Kind = LibraryScannerError::Kind;
    if (isValidationRunning()) throw LibraryScannerError(Kind::validationInProgress);
    std::shared_ptr<const CleanupActivity> cleaner;
    {
        std::lock_guard lock(mutex_);
        cleaner = libraryCleaner_.lock();
    }
    if (cleaner && (cleaner->isCleanupActive() || cleaner->isCleanupConfirming()))
        throw LibraryScannerError(Kind::cleanupInProgress);
    if (isScanActive()) throw LibraryScannerError(Kind::scanInProgress);
    const auto& locations = collaborators_.locationsManager;
    const auto& exclusions = collaborators_.excludedDirectoriesManager;
    if ((locations && locations->bookmarkLoadState().isLoading) ||
        (exclusions && exclusions->bookmarkLoadState().isLoading))
        throw LibraryScannerError(Kind::locationsStillLoading);
    if (!locations || locations->allLocations().empty())
        throw LibraryScannerError(Kind::noLocationsConfigured);

    const auto started = std::chrono::steady_clock::now();
    auto handle = startScan(trigger);
    if (!handle) throw LibraryScannerError(Kind::scanInProgress);

    LibraryScanOutcome outcome;
    {
        std::stop_callback forwardCancellation(waiter, [this] { scanTaskOwner_.cancelCurrent(); });
        try {
            outcome = handle->task->value();
        } catch (const std::exception& error) {
            logger_.error(std::string("Library scan ended with an error: ") + error.what());
            outcome = LibraryScanOutcome::failed(error.what());
        }
    }

    resetPerScanCaches();
    if (collaborators_.clearFileFacetSeedCache) collaborators_.clearFileFacetSeedCache();
    if (trigger == MaintenanceTrigger::manual && outcome.kind != LibraryScanOutcome::Kind::cancelled) {
        ManualOutcomeHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = manualOutcomeHandler_;
        }
        if (handler) handler(outcome, std::chrono::steady_clock::now() - started);
    }
    scanLifecycleInProgress.set(false);
    scanTaskOwner_.clear(handle->id);
    return outcome;
}

std::optional<LibraryScanner::ScanOwner::Handle> LibraryScanner::startScan(MaintenanceTrigger) {
    auto handle = scanTaskOwner_.startIfIdle([this](std::stop_token stop) {
        // The owner joins this thread before the scanner's other members go away.
        resetProcessors();
        return performScan(stop);
    });
    if (!handle) return std::nullopt;
    logger_.info("Starting library scan...");
    scanLifecycleInProgress.set(true);
    return handle;
}

void LibraryScanner::resetPerScanCaches() {
    resetProcessors();
    knownFileKeys_.clear();
    knownFileFingerprints_.clear();
    std::lock_guard lock(probedMutex_);
    probedThisScan_.clear();
}

void LibraryScanner::resetProcessors() {
    ScanProcessors current = processors();
    for (const std::shared_ptr<ScanProcessor>& processor :
         {std::shared_ptr<ScanProcessor>(current.movie), std::shared_ptr<ScanProcessor>(current.music),
          std::shared_ptr<ScanProcessor>(current.showEpisode),
          std::shared_ptr<ScanProcessor>(current.youtube), std::shared_ptr<ScanProcessor>(current.bluray),
          std::shared_ptr<ScanProcessor>(current.metadataBackfill)})
        if (processor) processor->resetForScan();
}

void LibraryScanner::cancelScan() {
    scanTaskOwner_.cancelCurrent();
    logger_.info("Library scan cancellation requested");
}

LibraryScanOutcome LibraryScanner::cancelledScanOutcome() {
    discoveryScanPath.set(std::nullopt);
    currentProgress.publish(std::nullopt);
    logger_.info("Library scan cancelled before completion");
    return LibraryScanOutcome::cancelled();
}

LibraryScanOutcome LibraryScanner::failedScanOutcome(const std::string& message) {
    discoveryScanPath.set(std::nullopt);
    currentProgress.publish(std::nullopt);
    return LibraryScanOutcome::failed(message);
}

LibraryScanOutcome LibraryScanner::performScan(std::stop_token stop) {
    if (stop.stop_requested()) return cancelledScanOutcome();

    const std::vector<LocationIdentifier> locations = collaborators_.locationsManager->allLocations();
    logger_.info("Beginning library scan of " + std::to_string(locations.size()) + " location(s)");
    {
        std::lock_guard lock(mutex_);
        unreachableDuringScan_.clear();
    }

    std::unordered_map<std::string, LocationType> typeMap;
    for (const auto& location : locations)
        typeMap[location.settingsKey()] = collaborators_.locationsManager->locationType(location);
    auto typeOf = [&](const LocationIdentifier& location) {
        auto it = typeMap.find(location.settingsKey());
        return it == typeMap.end() ? LocationType::general : it->second;
    };

    std::set<std::string> localRoots;
    for (const auto& location : locations)
        if (location.isLocal()) localRoots.insert(canonicalFolder(location.localRootPath()));

    auto markUnreachable = [this](const std::string& name) {
        std::lock_guard lock(mutex_);
        unreachableDuringScan_.push_back(name);
    };

    std::vector<DiscoveredMedia> items;
    for (const auto& location : locations) {
        if (stop.stop_requested()) {
            discoveryScanPath.set(std::nullopt);
            return LibraryScanOutcome::cancelled();
        }
        if (typeOf(location) == LocationType::pictures) {
            logger_.debug("Skipping non-scannable location (Pictures): " + location.settingsKey());
            continue;
        }
        if (location.isLocal() && ::access(location.localRootPath().c_str(), R_OK) != 0) {
            std::string name = locationDisplayName(location);
            logger_.warning("Skipping unreachable location: " + name);
            markUnreachable(name);
            continue;
        }
        std::shared_ptr<FileAccessProvider> provider;
        try {
            provider = collaborators_.fileAccessProviderFactory->provider(location);
        } catch (const std::exception&) {
            provider = nullptr;
        }
        if (!provider) {
            logger_.warning("Failed to resolve FileAccessProvider for location: " +
                            location.defaultDisplayName());
            markUnreachable(locationDisplayName(location));
            continue;
        }
        discoveryScanPath.set(location.defaultDisplayName());
        std::string basePath;
        std::set<std::string> otherRoots;
        if (location.isLocal()) {
            basePath = location.localRootPath();
            otherRoots = localRoots;
            otherRoots.erase(canonicalFolder(basePath));
        }
        if (auto found = discoverMediaFiles(*provider, location, basePath, otherRoots, stop))
            items.insert(items.end(), std::make_move_iterator(found->begin()),
                         std::make_move_iterator(found->end()));
    }
    discoveryScanPath.set(std::nullopt);
    if (stop.stop_requested()) return cancelledScanOutcome();

    const auto count = static_cast<int64_t>(items.size());
    logger_.info("Discovered " + std::to_string(count) + " media items");

    try {
        knownFileFingerprints_ = collaborators_.dataStore->getAllFileScanFingerprints();
    } catch (const std::exception& error) {
        if (stop.stop_requested() || dynamic_cast<const CancellationError*>(&error))
            return cancelledScanOutcome();
        logger_.error(std::string("Library scan aborted: could not load file fingerprints: ") + error.what());
        return failedScanOutcome("Could not load existing library file metadata");
    }
    knownFileKeys_.clear();
    for (const auto& [key, fingerprint] : knownFileFingerprints_)
        if (fingerprint.hasDuration) knownFileKeys_.insert(key);
    logger_.info("Pre-loaded " + std::to_string(knownFileKeys_.size()) + " known file key(s) from database");

    const ScanProcessors current = processors();
    for (int64_t i = 0; i < count; ++i) {
        if (stop.stop_requested()) {
            currentProgress.publish(std::nullopt);
            return LibraryScanOutcome::cancelled();
        }
        const DiscoveredMedia& item = items[static_cast<std::size_t>(i)];
        if ((i + 1) % 100 == 0 || i + 1 == count)
            currentProgress.publish(ScanProgress{item.absolutePath, i + 1, count, false, std::nullopt});
        const LocationType type = typeOf(item.sourceLocation);
        if (item.kind == DiscoveredMedia::Kind::blurayDisc) {
            if (current.bluray)
                current.bluray->processBlurayDisc(item.absolutePath, type);
            else
                logger_.debug("No Blu-ray disc processor; leaving disc unindexed: " + item.absolutePath);
        } else {
            processMediaFile(item.absolutePath, type, item.sourceLocation, stop);
        }
    }

    if (stop.stop_requested()) return cancelledScanOutcome();
    performPostScanFileMetadataProbing(stop);

    if (stop.stop_requested()) return cancelledScanOutcome();
    if (current.metadataBackfill) current.metadataBackfill->performMetadataBackfill(stop);

    // Artwork pre-caching and the store's count of newly added items join here once they exist;
    // until then the summary names the unreachable locations and counts nothing new.
    if (stop.stop_requested()) return cancelledScanOutcome();
    LibraryScanSummary summary;
    summary.unreachableLocations = unreachableDuringScan();

    if (stop.stop_requested()) return cancelledScanOutcome();
    currentProgress.publish(ScanProgress{"", count, count, true, std::nullopt});
    lastScanDate.set(std::chrono::system_clock::now());
    logger_.info("Library scan completed. Processed " + std::to_string(count) +
                 " items; new: " + std::to_string(summary.newMovieCount) + " movie(s), " +
                 std::to_string(summary.newEpisodeCount) + " episode(s), " +
                 std::to_string(summary.newSongCount) +
                 " song(s); unreachable locations: " + std::to_string(summary.unreachableLocations.size()));

    if (!sleepUnlessStopped(collaborators_.completionDisplayTime, stop)) return cancelledScanOutcome();
    currentProgress.publish(std::nullopt);
    return LibraryScanOutcome::completed(std::move(summary));
}

std::string LibraryScanner::locationDisplayName(const LocationIdentifier& location) const {
    return collaborators_.locationsManager ? collaborators_.locationsManager->displayName(location)
                                           : location.defaultDisplayName();
}

}  // namespace quillmoor
