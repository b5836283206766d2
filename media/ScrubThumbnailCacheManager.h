#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/AppLogger.h"
#include "media/GStreamerThumbnailGenerator.h"
#include "media/ScrubThumbnailCacheActivityTracker.h"
#include "media/ScrubThumbnailCacheRecords.h"

namespace quillmoor {

class ThumbnailGenerationSerializer;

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

    // Runs a closure on the main thread and waits for it; the tracker is read and written there.
    using MainThreadRunner = std::function<void(const std::function<void()>&)>;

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
    };

    static constexpr std::chrono::seconds kDeferredResumeDelay{30};
    static constexpr double kProgressUpdateInterval = 0.5;
    static constexpr int kOffsetsPerBatch = 12;

    explicit ScrubThumbnailCacheManager(Dependencies dependencies);

    ScrubThumbnailCacheManager(const ScrubThumbnailCacheManager&) = delete;
    ScrubThumbnailCacheManager& operator=(const ScrubThumbnailCacheManager&) = delete;

    // The first reason to yield now, or none.
    std::optional<DeferReason> deferReason();

  private:
    template <class T>
    T onMainThread(const std::function<T()>& read) {
        T value{};
        dependencies_.mainThread([&] { value = read(); });
        return value;
    }

    Dependencies dependencies_;
    GStreamerThumbnailGenerator thumbnailGenerator_;
    AppLogger logger_{"ScrubThumbnailCache"};
};

}  // namespace quillmoor
