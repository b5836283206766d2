#include "media/ScrubThumbnailCacheManager.h"

namespace quillmoor {

bool ScrubThumbnailCacheDeferredRequestState::claim(const ScrubThumbnailCacheRunRequest& candidate) {
    if (request && request->id != candidate.id) return false;
    request = candidate;
    return true;
}

std::optional<ScrubThumbnailCacheRunRequest> ScrubThumbnailCacheDeferredRequestState::take(
    const std::optional<std::string>& id) {
    if (!request || (id && *id != request->id)) return std::nullopt;
    auto taken = std::move(request);
    request.reset();
    return taken;
}

bool ScrubThumbnailCacheDeferredRequestState::release(const ScrubThumbnailCacheRunRequest& candidate) {
    if (!request || request->id != candidate.id) return false;
    request.reset();
    return true;
}

std::string_view ScrubThumbnailCacheManager::statusText(DeferReason reason) {
    switch (reason) {
        case DeferReason::disabled:
            return ScrubThumbnailCacheActivityTracker::kDisabledStatus;
        case DeferReason::paused:
            return ScrubThumbnailCacheActivityTracker::kIdleStatus;
        case DeferReason::libraryScanner:
            return "Waiting for library scan to finish";
        case DeferReason::cleanup:
            return "Waiting for cleanup to finish";
        case DeferReason::validation:
            return "Waiting for validation to finish";
        case DeferReason::introAnalysis:
            return "Waiting for intro detection to finish";
        case DeferReason::activePlayback:
            return "Waiting for active playback to finish";
    }
    return {};
}

bool ScrubThumbnailCacheManager::isWaiting(DeferReason reason) {
    return reason != DeferReason::disabled && reason != DeferReason::paused;
}

ScrubThumbnailCacheManager::ScrubThumbnailCacheManager(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    if (!dependencies_.mainThread)
        dependencies_.mainThread = [](const std::function<void()>& work) { work(); };
}

std::optional<ScrubThumbnailCacheManager::DeferReason> ScrubThumbnailCacheManager::deferReason() {
    const auto& tracker = dependencies_.activityTracker;
    if (!onMainThread<bool>([&] { return tracker->isEnabled.get(); })) return DeferReason::disabled;
    if (onMainThread<bool>([&] { return tracker->isPaused.get(); })) return DeferReason::paused;
    const auto scanner = dependencies_.libraryScanner.lock();
    const auto cleaner = dependencies_.libraryCleaner.lock();
    if (scanner && scanner->isScanActive()) return DeferReason::libraryScanner;
    if (cleaner && (cleaner->isCleanupActive() || cleaner->isCleanupConfirming()))
        return DeferReason::cleanup;
    if (scanner && scanner->isValidationRunning()) return DeferReason::validation;
    if (cleaner && cleaner->isValidationRunning()) return DeferReason::validation;
    if (dependencies_.otherBackgroundWorkIsActive && dependencies_.otherBackgroundWorkIsActive())
        return DeferReason::introAnalysis;
    if (dependencies_.activePlaybackProvider && dependencies_.activePlaybackProvider())
        return DeferReason::activePlayback;
    return std::nullopt;
}

}  // namespace quillmoor
