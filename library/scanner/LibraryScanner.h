#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/ExclusiveTaskOwner.h"
#include "foundation/Observable.h"
#include "library/LocationType.h"
#include "library/scanner/DirectoryParser.h"
#include "library/scanner/ScanPathMapper.h"
#include "library/scanner/ScanProcessors.h"
#include "library/scanner/ScannerTypes.h"
#include "media/FileMetadataProber.h"
#include "store/FileRecords.h"

namespace quillmoor {

class DataStore;
class ExcludedDirectoriesManager;
class FileAccessProvider;
class FileAccessProviderFactory;
class GStreamerMetadataExtractor;
class LocationsManager;
struct ResolvedFile;

// Asked whether a library cleanup runs (a scan is refused meanwhile).
class CleanupActivity {
  public:
    virtual ~CleanupActivity() = default;
    virtual bool isCleanupActive() const = 0;
    virtual bool isCleanupConfirming() const = 0;
};

// Asked whether a library validation runs (a scan is refused meanwhile).
class ValidationActivity {
  public:
    virtual ~ValidationActivity() = default;
    virtual bool isValidationRunning() const = 0;
};

// Owns library scanning: the one scan task, the observable scan state the window and the request
// handlers read, discovery of each location's media, routing of every file to its processor, and
// the technical-metadata probing after a scan. One instance per process, built at start-up.
//
// Observable state is kept in Observable values (safe from any thread); subscribers hear changes
// on the thread that made them.
class LibraryScanner : public std::enable_shared_from_this<LibraryScanner> {
  public:
    struct Collaborators {
        std::shared_ptr<DataStore> dataStore;
        std::shared_ptr<LocationsManager> locationsManager;
        std::shared_ptr<ExcludedDirectoriesManager> excludedDirectoriesManager;
        std::shared_ptr<FileAccessProviderFactory> fileAccessProviderFactory;
        std::shared_ptr<GStreamerMetadataExtractor> metadataExtractor;
        std::shared_ptr<ScanPathMapper> pathMapper;
        // Empties the shared file facet seed cache; may be empty.
        std::function<void()> clearFileFacetSeedCache;
        // Pause between publishing a completed scan and clearing the progress.
        std::chrono::milliseconds completionDisplayTime{2000};
        // Time limit of one probe.
        std::chrono::milliseconds probeTimeLimit = FileMetadataProber::probeTimeout;
    };

    // Hears the outcome of every manual scan that ended other than cancelled, with its duration.
    using ManualOutcomeHandler =
        std::function<void(const LibraryScanOutcome&, std::chrono::duration<double>)>;

    static constexpr const char* kReadingFileMetadataStatus = "Reading File Metadata...";
    static constexpr const char* kCachingArtworkStatus = "Caching artwork";
    static constexpr const char* kFailedProbeCondition = "fm.metadata_probe_status IN ('timeout', 'error')";
    static constexpr int64_t kProbeBatchSize = 100;

    static std::shared_ptr<LibraryScanner> create(Collaborators collaborators);
    ~LibraryScanner();
    LibraryScanner(const LibraryScanner&) = delete;
    LibraryScanner& operator=(const LibraryScanner&) = delete;

    // --- Collaborators set after start-up ---
    void setProcessors(ScanProcessors processors);
    void setLibraryCleaner(std::weak_ptr<const CleanupActivity> cleaner);
    void setLibraryValidator(std::weak_ptr<const ValidationActivity> validator);
    void setExtendedLibraryValidator(std::weak_ptr<const ValidationActivity> validator);
    void setManualOutcomeHandler(ManualOutcomeHandler handler);

    // --- Lifecycle ---
    // The one entry that starts a scan; waits for it and returns its outcome. Throws
    // LibraryScannerError when the scan is refused. A stop of `waiter` cancels the scan.
    LibraryScanOutcome runScan(MaintenanceTrigger trigger, std::stop_token waiter = {});
    void cancelScan();
    bool isScanActive() const;
    bool isValidationRunning() const;

    // --- Probing after a scan, and the retry of failed probes ---
    void refreshFailedFileMetadataProbeCount();
    // Returns when the retry it started has finished, or at once when it starts none.
    void retryFailedFileMetadata();

    // --- Observable state ---
    Observable<std::optional<ScanProgress>> currentProgress;
    Observable<std::optional<std::string>> discoveryScanPath;
    Observable<bool> scanLifecycleInProgress;
    Observable<std::optional<std::chrono::system_clock::time_point>> lastScanDate;
    Observable<std::optional<FileMetadataIndexingProgress>> fileMetadataIndexingProgress;
    Observable<int64_t> failedFileMetadataProbeCount;

    // Display names of the locations skipped as unreachable by the current (or last) scan.
    std::vector<std::string> unreachableDuringScan() const;

    // --- Shared helpers ---
    // True when a component of the path is a photo folder name (any case).
    static bool isPhotoDirectoryPath(std::string_view path);
    // A genre tag split at ";", "/" and ",", pieces trimmed, empty pieces dropped.
    static std::vector<std::string> splitGenres(std::string_view genres);
    static const std::unordered_set<std::string>& videoFileExtensions();
    static const std::unordered_set<std::string>& audioFileExtensions();
    static const std::unordered_set<std::string>& imageFileExtensions();
    static const std::unordered_set<std::string>& photoDirectoryNames();
    // "." + the lower-cased extension of the last path component ("" when it has none).
    static std::string extensionKey(std::string_view path);

    // --- Stages (public for the tests and the benchmark; the scan task runs them in order) ---
    LibraryScanOutcome performScan(std::stop_token stop);
    // nullopt when the location root cannot be listed.
    std::optional<std::vector<DiscoveredMedia>> discoverMediaFiles(
        FileAccessProvider& provider, const LocationIdentifier& location, const std::string& basePath,
        const std::set<std::string>& otherLocationPaths, std::stop_token stop = {});
    std::string locationDisplayName(const LocationIdentifier& location) const;
    // `stop` reaches the processors that make network requests per item.
    void processMediaFile(const std::string& absolutePath, LocationType locationType,
                          const LocationIdentifier& sourceLocation, std::stop_token stop = {});
    // `locationRoot` is the location's root folder ("/" for remote storage, whose file URLs start
    // below the root); season folders are searched below it only.
    void routeShowEpisode(const std::string& fileURL, const MediaFile& existingMediaFile,
                          const std::string& locationRoot);
    void performPostScanFileMetadataProbing(std::stop_token stop);

    // What a general location makes of a file from its path alone.
    struct MediaType {
        enum class Kind { movie, tvShow };
        Kind kind = Kind::movie;
        std::vector<std::string> titles;
        std::optional<int> year;
        std::optional<std::string> imdbId;
        std::string showName;
        int season = 0;
        int episode = 0;
    };
    // `components` are the path components searched for a season folder (the file name last);
    // `movieScope` tells the movie rule where the location root is.
    std::optional<MediaType> inferMediaType(const std::vector<std::string>& components,
                                            const std::string& fileURL, const MovieInfoScope& movieScope);

  private:
    explicit LibraryScanner(Collaborators collaborators);

    using ScanOwner = ExclusiveTaskOwner<LibraryScanOutcome>;

    std::optional<ScanOwner::Handle> startScan(MaintenanceTrigger trigger);
    LibraryScanOutcome cancelledScanOutcome();
    LibraryScanOutcome failedScanOutcome(const std::string& message);
    void resetPerScanCaches();
    void resetProcessors();
    ScanProcessors processors() const;

    bool isUnchangedKnownFile(const FileKey& key, const ResolvedFile& resolved);
    // Reads the file's technical metadata for its playing time and keeps it for the probing after
    // the scan, so each new file is read once per scan.
    std::optional<double> extractDuration(const ResolvedFile& resolved, const FileKey& key);
    std::optional<pb::FileMetadataResponse> takeProbedThisScan(const MediaFile& file);
    bool isExcluded(const FileAccessProvider& provider, const LocationIdentifier& location,
                    const std::string& providerPath);
    FileMetadataProber::BatchCounters probeFileBatch(
        const std::vector<MediaFile>& files, int64_t processedBefore, int64_t total,
        const std::function<void(int64_t, const std::string&)>& onResult);
    void performRetryFailedFileMetadata(std::stop_token stop);

    Collaborators collaborators_;
    AppLogger logger_;

    mutable std::mutex mutex_;
    ScanProcessors processors_;
    std::weak_ptr<const CleanupActivity> libraryCleaner_;
    std::weak_ptr<const ValidationActivity> libraryValidator_;
    std::weak_ptr<const ValidationActivity> extendedLibraryValidator_;
    ManualOutcomeHandler manualOutcomeHandler_;
    std::vector<std::string> unreachableDuringScan_;

    // Touched only by the one scan task while it runs and by runScan after it ended.
    std::unordered_set<FileKey> knownFileKeys_;
    std::unordered_map<FileKey, FileScanFingerprint> knownFileFingerprints_;
    // Metadata read during routing and not yet taken by the post-scan probing.
    std::mutex probedMutex_;
    std::unordered_map<FileKey, pb::FileMetadataResponse> probedThisScan_;

    std::mutex retryMutex_;
    bool retryRunning_ = false;

    ScanOwner scanTaskOwner_;  // last: its destructor cancels and joins the scan thread first
};

}  // namespace quillmoor
