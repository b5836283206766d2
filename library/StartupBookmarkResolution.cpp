#include "library/StartupBookmarkResolution.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "library/TrackedThreads.h"

namespace quillmoor {

namespace {

void releaseIfStarted(FolderBookmarks& bookmarks, const StartupBookmarkResolution& resolution) {
    if (auto* resolved = std::get_if<StartupResolvedBookmark>(&resolution);
        resolved && resolved->didStartAccessing) {
        bookmarks.stopAccessing(resolved->url);
    }
}

}  // namespace

void StartupBookmarkResolutionBox::complete(StartupBookmarkResolution resolution) {
    {
        std::lock_guard guard(lock_);
        if (!timedOut_) {
            result_ = std::move(resolution);
            arrived_.notify_all();
            return;
        }
    }
    releaseIfStarted(*bookmarks_, resolution);
}

StartupBookmarkResolution StartupBookmarkResolutionBox::waitUntil(
    std::chrono::steady_clock::time_point deadline) {
    {
        std::unique_lock guard(lock_);
        if (arrived_.wait_until(guard, deadline, [&] { return result_.has_value(); })) return *result_;
        timedOut_ = true;
    }
    return StartupBookmarkTimedOut{};
}

int64_t startupBookmarkBudgetMilliseconds(double seconds) {
    const double milliseconds = std::trunc(seconds * 1000.0);
    if (!std::isfinite(milliseconds) || milliseconds >= 9.2e18 || milliseconds <= -9.2e18) std::abort();
    const auto value = static_cast<int64_t>(milliseconds);
    return value < 2 ? 1 : value;
}

StartupBookmarkResolution resolveStartupBookmark(const std::shared_ptr<FolderBookmarks>& bookmarks,
                                                 const std::vector<uint8_t>& bookmarkData,
                                                 double timeoutSeconds) {
    const auto budget = std::chrono::milliseconds(startupBookmarkBudgetMilliseconds(timeoutSeconds));
    auto box = std::make_shared<StartupBookmarkResolutionBox>(bookmarks);
    TrackedThreads::blockingCalls().start([box, bookmarks, bookmarkData] {
        StartupBookmarkResolution outcome;
        try {
            const FolderBookmarkResolution resolution = bookmarks->resolve(bookmarkData);
            const bool started = bookmarks->startAccessing(resolution.path);
            outcome = StartupResolvedBookmark{resolution.path, resolution.isStale, started};
        } catch (const std::exception& error) {
            outcome = std::string(error.what());
        }
        box->complete(std::move(outcome));
    });
    return box->waitUntil(std::chrono::steady_clock::now() + budget);
}

}  // namespace quillmoor
