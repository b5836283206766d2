#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Observable.h"
#include "foundation/UserDefaults.h"
#include "media/ScrubThumbnailCacheRecords.h"

namespace quillmoor {

// The observable status of the scrub-thumbnail cache: counters, status line, enable and pause
// switches and the failures of the latest pass. One instance lives for the whole process and is
// used from the main thread only; the snapshot, the last activity time and the status line
// survive restarts in the settings store, the failures in a JSON file of their own.
class ScrubThumbnailCacheActivityTracker {
  public:
    static constexpr std::string_view kStateKey = "com.obrik.Quillmoor.scrubThumbnailCacheState";
    static constexpr std::string_view kEnabledKey = "com.obrik.Quillmoor.scrubThumbnailCacheEnabled";
    static constexpr std::string_view kPausedKey = "com.obrik.Quillmoor.scrubThumbnailCachePaused";
    static constexpr std::string_view kFailuresFileName = "scrub-thumbnail-cache-failures.json";

    static constexpr std::string_view kScanningStatus = "Scanning library for eligible videos";
    static constexpr std::string_view kCheckingStatus = "Checking scrub thumbnail cache";
    static constexpr std::string_view kLastFailurePrefix = "Last failure: ";
    static constexpr std::string_view kCancelledStatus = "Cancelled";
    static constexpr std::string_view kLoadFailedStatus = "Failed to load cache candidates";
    static constexpr std::string_view kNoEligibleStatus = "No eligible videos";
    static constexpr std::string_view kCompleteStatus = "Scrub thumbnail cache complete";
    static constexpr std::string_view kCompleteWithFailuresStatus =
        "Scrub thumbnail cache completed with failures";
    static constexpr std::string_view kIdleStatus = "Idle. Next pass runs during nightly 3 AM maintenance.";
    static constexpr std::string_view kDisabledStatus = "Scrub thumbnail caching is disabled";

    // The part of the tracker that survives a restart.
    struct PersistedState {
        ScrubThumbnailCacheSnapshot snapshot;
        std::optional<ScrubClock::time_point> lastActivityAt;
        std::optional<std::string> lastStatusMessage;

        nlohmann::ordered_json toJSON() const;
        static PersistedState fromJSON(const nlohmann::json& json);
    };

    using Now = std::function<ScrubClock::time_point()>;

    // The failures file: "Quillmoor/scrub-thumbnail-cache-failures.json" in Application Support
    // (or in the "ScrubThumbnailCache-AppSupport" fallback folder when there is none).
    static std::filesystem::path defaultFailuresFile();

    // Restores the stored state (see the class comment); clears the stored pause switch.
    ScrubThumbnailCacheActivityTracker(UserDefaults& defaults, std::filesystem::path failuresFile,
                                       Now now = ScrubClock::now);

    ScrubThumbnailCacheActivityTracker(const ScrubThumbnailCacheActivityTracker&) = delete;
    ScrubThumbnailCacheActivityTracker& operator=(const ScrubThumbnailCacheActivityTracker&) = delete;

    // None for transient texts (progress, waiting and cancelled lines) that must not be stored.
    static std::optional<std::string> normalizedStatusMessage(const std::optional<std::string>& message);

    void persistState();
    void beginRun(const ScrubThumbnailCacheSnapshot& snapshot, std::string statusMessage);
    void endRun(const ScrubThumbnailCacheSnapshot& snapshot, std::string statusMessage);
    void setEnabled(bool enabled);
    void pause();
    void resume();
    void recordFailure(std::string path, std::string errorDescription, int64_t cachedThumbnails,
                       int64_t missingThumbnails, int64_t generatedThumbnails);
    void removeFailure(const std::string& path);
    void clearFailures();

    // Observable properties; a running pass also writes snapshot, currentPath, lastStatusMessage
    // and lastActivityAt directly (not persisted).
    Observable<ScrubThumbnailCacheSnapshot> snapshot;
    Observable<bool> isRunning{false};
    Observable<std::optional<std::string>> currentPath;
    Observable<std::optional<ScrubClock::time_point>> lastActivityAt;
    Observable<std::optional<std::string>> lastStatusMessage;
    Observable<std::vector<ScrubThumbnailCacheFailure>> failureResults;
    Observable<bool> isEnabled{true};
    Observable<bool> isPaused{false};

    // Set at start-up; starts a manual pass.
    std::function<void()> onResume;

    const std::filesystem::path& failuresFile() const { return failuresFile_; }

  private:
    void saveFailureResults();
    std::vector<ScrubThumbnailCacheFailure> loadFailureResults() const;
    void deleteFailureResultsFile();
    void setFailedVideos(int64_t count);

    UserDefaults& defaults_;
    const std::filesystem::path failuresFile_;
    const Now now_;
};

}  // namespace quillmoor
