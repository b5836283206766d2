#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/StageRunOutcome.h"
#include "media/GStreamerThumbnailGenerator.h"
#include "media/ScrubThumbnailCacheActivityTracker.h"
#include "media/ScrubThumbnailCacheRecords.h"

namespace quillmoor {

class FilesDataStore;
class ProbePathResolver;
class ThumbnailGenerationSerializer;
struct BlurayTitleInfo;

// What a scrub pass reports to the maintenance run that started it.
using ScrubThumbnailCacheRunOutcome = StageRunOutcome<ScrubThumbnailCacheSnapshot>;

// The slot of the one deferred scrub request. Requests are compared by identifier only.
struct ScrubThumbnailCacheDeferredRequestState {
    std::optional<ScrubThumbnailCacheRunRequest> request;

    bool hasPendingRequest() const { return request.has_value(); }
    // Stores the request when the slot is empty or holds the same request; false otherwise.
    bool claim(const ScrubThumbnailCacheRunRequest& candidate);
    // Empties the slot and returns its request when the id is none or matches; else none.
    std::optional<ScrubThumbnailCacheRunRequest> take(const std::optional<std::string>& id);
    // Empties the slot when it holds this request.
    bool release(const ScrubThumbnailCacheRunRequest& candidate);
};

// What the scrub cache reads of the library scanner to yield to it.
class LibraryScanActivity {
  public:
    virtual ~LibraryScanActivity() = default;
    virtual bool isScanActive() const = 0;
    virtual bool isValidationRunning() const = 0;
};

// What the scrub cache reads of the library cleaner to yield to it.
class LibraryCleanupActivity {
  public:
    virtual ~LibraryCleanupActivity() = default;
    virtual bool isCleanupActive() const = 0;
    virtual bool isCleanupConfirming() const = 0;
    virtual bool isValidationRunning() const = 0;
};

// Pre-generates the seek-bar preview thumbnails of the catalogue's videos. Its operations run one
// at a time; scrub caching yields to a disabled or paused switch, library scans, clean-ups,
// validation, intro detection and playback.
class ScrubThumbnailCacheManager {
  public:
    enum class DeferReason {
        disabled,
        paused,
        libraryScanner,
        cleanup,
        validation,
        introAnalysis,
        activePlayback
    };

    // The status line shown for a deferral.
    static std::string_view statusText(DeferReason reason);
    // Whether a deferral for the reason is retried automatically.
    static bool isWaiting(DeferReason reason);

    // Ends a generation whose deferral check found a reason to yield.
    class DeferredGeneration : public std::runtime_error {
      public:
        explicit DeferredGeneration(DeferReason reason)
            : std::runtime_error(std::string(statusText(reason))), reason(reason) {}
        DeferReason reason;
    };

    // One video to cache.
    struct Candidate {
        std::string virtualPath;
        std::string resolvedPath;
        double durationSeconds = 0;
        bool isBDMV = false;
        int64_t thumbnailCount = 0;
    };

    static constexpr std::chrono::milliseconds kDeferredResumeDelay{30'000};
    static constexpr double kProgressUpdateInterval = 0.5;
    static constexpr int kOffsetsPerBatch = 12;
    static constexpr double kOffsetStepSeconds = 60;
    static constexpr int32_t kMaxWidth = 300;
    static constexpr int32_t kMaxHeight = 200;
    static constexpr int32_t kQuality = 75;
    static constexpr int kMaxConsecutiveFailures = 1;
    static constexpr uint32_t kMinimumBlurayTitleLength = 120;
    static constexpr std::string_view kLocationUnavailable =
        "Location not configured or credentials unavailable for: ";

    // Ends a generation because the calling task was cancelled.
    class Cancelled : public std::runtime_error {
      public:
        Cancelled() : std::runtime_error("Scrub thumbnail generation cancelled") {}
    };

    // Runs a closure on the main thread and waits for it; the tracker is read and written there.
    using MainThreadRunner = std::function<void(const std::function<void()>&)>;
    // Posts the manual-action report of an outcome; the time is when the request was made.
    using ManualActionReporter =
        std::function<void(const ScrubThumbnailCacheRunOutcome&, ScrubClock::time_point startedAt)>;

    struct Dependencies {
        ThumbnailGenerationSerializer& thumbnailSerializer;
        std::weak_ptr<LibraryScanActivity> libraryScanner;
        std::weak_ptr<LibraryCleanupActivity> libraryCleaner;
        // True while the intro analyzer runs a pass.
        std::function<bool()> otherBackgroundWorkIsActive;
        // True while any playback session is registered.
        std::function<bool()> activePlaybackProvider;
        std::shared_ptr<ScrubThumbnailCacheActivityTracker> activityTracker;
        MainThreadRunner mainThread;
        std::optional<std::filesystem::path> cacheDirectoryOverride;
        // The catalogue's files, where the candidates come from.
        FilesDataStore* filesStore = nullptr;
        // Virtual paths of stored files, their absolute paths and storage providers.
        ProbePathResolver* pathResolver = nullptr;
        // Reports the outcome of a manual request; may be empty.
        ManualActionReporter postManualActionOutcome;
        std::chrono::milliseconds deferredResumeDelay = kDeferredResumeDelay;
    };

    explicit ScrubThumbnailCacheManager(Dependencies dependencies);
    // Cancels the resume timer and waits for every task the manager started.
    ~ScrubThumbnailCacheManager();

    ScrubThumbnailCacheManager(const ScrubThumbnailCacheManager&) = delete;
    ScrubThumbnailCacheManager& operator=(const ScrubThumbnailCacheManager&) = delete;

    // The first reason to yield now, or none.
    std::optional<DeferReason> deferReason();

    // --- Passes ---
    // The one entry that starts a pass. A stop of `stop` is the cancellation of the calling task.
    ScrubThumbnailCacheRunOutcome run(const ScrubThumbnailCacheRunRequest& request,
                                      const std::string& executionTrigger, std::stop_token stop = {});
    // Playback became idle: check a deferred request at once instead of waiting for its timer.
    void resumeDeferredRun(const std::string& reason, std::stop_token stop = {});
    bool hasDeferredRequest();
    bool isResumeTimerArmed();

    // --- Candidates and generation ---
    // The eligible videos, in the order of the store's rows; the store's error is thrown.
    std::vector<Candidate> loadCandidates();
    // 60, 120, ... up to the last whole minute at least half a second before the end.
    static std::vector<double> thumbnailOffsets(double durationSeconds);
    // "<virtual path>|<offset>|300|200|75", the offset in shortest exact form ("60.0").
    static std::string scrubThumbnailCacheKey(const std::string& virtualPath, double offsetSeconds);

    struct CacheStatus {
        int64_t cached = 0;
        std::vector<double> missing;
    };
    CacheStatus cacheStatus(const std::string& virtualPath, const std::vector<double>& offsets) const;
    // The cache file of one scrub thumbnail.
    std::filesystem::path thumbnailFile(const std::string& virtualPath, double offsetSeconds) const;
    // The local absolute path or remote address of the candidate's resolved path.
    std::string absolutePath(const Candidate& candidate);
    int64_t generateVideoThumbnails(const Candidate& candidate, const std::vector<double>& offsets,
                                    std::stop_token stop = {});
    int64_t generateBDMVThumbnails(const Candidate& candidate, const std::vector<double>& offsets,
                                   std::stop_token stop = {});

    struct ClipLocation {
        std::string path;
        double offsetSeconds = 0;
        bool operator==(const ClipLocation&) const = default;
    };
    static ClipLocation clipLocation(const std::string& discPath, const BlurayTitleInfo& title,
                                     double offsetSeconds);
    // Writes the cache file through a temporary file renamed into place; empty data writes nothing.
    void storeThumbnail(const std::string& jpeg, const std::string& virtualPath, double offsetSeconds) const;

  private:
    template <class T>
    T onMainThread(const std::function<T()>& read) {
        T value{};
        dependencies_.mainThread([&] { value = read(); });
        return value;
    }

    ScrubThumbnailCacheRunOutcome performPass(const std::string& trigger,
                                              const ScrubThumbnailCacheRunRequest& request,
                                              std::stop_token stop);
    ScrubThumbnailCacheRunOutcome finishDeferred(ScrubThumbnailCacheSnapshot snapshot, DeferReason reason,
                                                 const ScrubThumbnailCacheRunRequest& request,
                                                 bool updateLastRunAt, const std::string& skippedText,
                                                 std::stop_token stop);
    void resumeDeferredRequest(const std::optional<std::string>& id, const std::string& reason,
                               std::stop_token stop);
    void scheduleDeferredResume(const ScrubThumbnailCacheRunRequest& request);
    void releaseDeferredRequest(const ScrubThumbnailCacheRunRequest& request);
    void reportManualOutcome(const ScrubThumbnailCacheRunOutcome& outcome,
                             const ScrubThumbnailCacheRunRequest& request);
    void setRunInProgress(bool running);
    // Stops the armed timer without waiting for it. Call with stateLock_ held.
    void cancelResumeTimerLocked();
    // Keeps the armed timer's thread running but no longer as the timer, and joins the retired
    // threads that have finished. Call with stateLock_ held.
    void retireResumeTimerLocked();

    Dependencies dependencies_;
    GStreamerThumbnailGenerator thumbnailGenerator_;
    AppLogger logger_{"ScrubThumbnailCache"};

    std::mutex stateLock_;
    bool runInProgress_ = false;
    ScrubThumbnailCacheDeferredRequestState deferredRequest_;
    // A resume timer's thread and the flag it raises as its last step.
    struct ResumeTask {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::optional<ResumeTask> deferredResumeTask_;
    // Timer threads that are no longer the timer (cancelled, or running the resumed request).
    // Finished ones are joined whenever another is retired; the rest when the manager goes.
    std::vector<ResumeTask> retiredTasks_;
    std::chrono::steady_clock::time_point lastProgressUpdateAt_{};
};

}  // namespace quillmoor
