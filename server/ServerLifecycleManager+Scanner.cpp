#include "library/LocationsManager.h"
#include "library/ProviderManager.h"
#include "library/scanner/LibraryScanner.h"
#include "library/scanner/RecognitionProcessors.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataExtractor.h"
#include "server/MainActor.h"
#include "server/ScannerPathMapping.h"
#include "server/ServerLifecycleManager.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {
namespace {

std::string outcomeText(const LibraryScanOutcome& outcome) {
    switch (outcome.kind) {
        case LibraryScanOutcome::Kind::completed: {
            const LibraryScanSummary& summary = *outcome.value;
            return "completed; new: " + std::to_string(summary.newMovieCount) + " movie(s), " +
                   std::to_string(summary.newEpisodeCount) + " episode(s), " +
                   std::to_string(summary.newSongCount) +
                   " song(s); unreachable locations: " + std::to_string(summary.unreachableLocations.size());
        }
        case LibraryScanOutcome::Kind::skipped:
            return "skipped: " + outcome.message;
        case LibraryScanOutcome::Kind::failed:
            return "failed: " + outcome.message;
        case LibraryScanOutcome::Kind::cancelled:
            return "cancelled";
    }
    return {};
}

}  // namespace

void ServerLifecycleManager::startLibraryScanner(const std::shared_ptr<DataStore>& store) {
    auto mapper = virtualPathMapper.get();
    auto factory = fileAccessProviderFactory.get();
    if (!libraryLocations_ || !mapper || !factory) return;

    // The scanner reads playing times and technical metadata with GStreamer.
    GStreamerInitializer::shared().initialize();

    const std::shared_ptr<ProviderManager> providers = providerManager_;
    auto extractor = std::make_shared<GStreamerMetadataExtractor>();
    auto pathMapping = std::make_shared<ScannerPathMapping>(mapper, factory);

    LibraryScanner::Collaborators collaborators;
    collaborators.dataStore = store;
    collaborators.locationsManager = libraryLocations_;
    collaborators.excludedDirectoriesManager = excludedDirectories_;
    collaborators.fileAccessProviderFactory = factory;
    collaborators.metadataExtractor = extractor;
    collaborators.pathMapper = pathMapping;
    auto scanner = LibraryScanner::create(std::move(collaborators));

    // Movies, music, TV episodes with their season listings, YouTube downloads, Blu-ray discs and
    // the metadata work after each scan. The library cleaner and the validators register with
    // setLibraryCleaner and setLibraryValidator when they are built.
    RecognitionServices services;
    services.dataStore = store;
    services.providerManager = providers;
    services.metadataExtractor = extractor;
    services.pathResolver = pathMapping;
    std::weak_ptr<LibraryScanner> progressTarget = scanner;
    services.publishProgress = [progressTarget](const ScanProgress& progress) {
        if (auto target = progressTarget.lock()) target->currentProgress.publish(progress);
    };
    ScanProcessors processors;
    addRecognitionProcessors(processors, services);
    addEpisodeAndDiscProcessors(processors, services, pathMapping);
    scanner->setProcessors(std::move(processors));

    // Until the window subscribes, progress phases and manual outcomes go to the log.
    scanProgressLog_ =
        scanner->currentProgress.subscribe([this](const std::optional<ScanProgress>& progress) {
            if (!progress || progress->isComplete) return;
            logger_.debug("[scan] " + progress->statusText.value_or("Scanning") + " " +
                          std::to_string(progress->filesScanned) + "/" +
                          std::to_string(progress->totalFiles) + ": " + progress->currentPath);
        });
    scanner->setManualOutcomeHandler(
        [this](const LibraryScanOutcome& outcome, std::chrono::duration<double> elapsed) {
            logger_.info("Manual library scan " + outcomeText(outcome) + " (" +
                         std::to_string(static_cast<int64_t>(elapsed.count())) + " s)");
        });
    mainActor_->run([&] {
        providerManager.set(providers);
        libraryScanner.set(scanner);
    });
    logger_.info("[startup] Library scanner initialized");
}

}  // namespace quillmoor
