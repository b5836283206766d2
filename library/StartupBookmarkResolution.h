#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "library/FolderBookmarks.h"

namespace quillmoor {

struct StartupResolvedBookmark {
    std::string url;
    bool isStale = false;
    // Access was started and must be released later.
    bool didStartAccessing = false;
};

struct StartupBookmarkTimedOut {};

// resolved, failed (the error's description) or timed out.
using StartupBookmarkResolution = std::variant<StartupResolvedBookmark, std::string, StartupBookmarkTimedOut>;

// The hand-over between the waiting loader and the worker that resolves one bookmark. Shared by
// both; freed when the last holder lets go.
class StartupBookmarkResolutionBox {
  public:
    explicit StartupBookmarkResolutionBox(std::shared_ptr<FolderBookmarks> bookmarks)
        : bookmarks_(std::move(bookmarks)) {}

    // The worker's outcome. Dropped (its access released) when the waiter already gave up.
    void complete(StartupBookmarkResolution resolution);
    // Waits until the outcome arrives or the deadline passes; a late outcome counts as timed out
    // and its access is released, then or when it arrives.
    StartupBookmarkResolution waitUntil(std::chrono::steady_clock::time_point deadline);

  private:
    std::shared_ptr<FolderBookmarks> bookmarks_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::optional<StartupBookmarkResolution> result_;
    bool timedOut_ = false;
};

// The budget in milliseconds of a budget in seconds: truncated, at least 1. A budget that is not
// finite or does not fit stops the process.
int64_t startupBookmarkBudgetMilliseconds(double seconds);

// Resolves one bookmark on a worker of its own and waits for it at most `timeoutSeconds`. A worker
// that hangs keeps running (owned by TrackedThreads::blockingCalls()), but whatever it resolves
// later is released, never used.
StartupBookmarkResolution resolveStartupBookmark(const std::shared_ptr<FolderBookmarks>& bookmarks,
                                                 const std::vector<uint8_t>& bookmarkData,
                                                 double timeoutSeconds);

}  // namespace quillmoor
