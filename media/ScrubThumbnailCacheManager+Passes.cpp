#include <time.h>

#include <condition_variable>
#include <numeric>

#include "media/ScrubThumbnailCacheManager.h"

namespace quillmoor {
namespace {

using Outcome = ScrubThumbnailCacheRunOutcome;
using Tracker = ScrubThumbnailCacheActivityTracker;

constexpr std::string_view kManualTrigger = "manual";

// Seconds on a clock that keeps counting while the machine sleeps.
double bootSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sleeps for the delay, also across a suspend of the machine; false when stopped first.
bool sleepAcrossSuspend(std::chrono::milliseconds delay, const std::stop_token& stop) {
    const double deadline = bootSeconds() + static_cast<double>(delay.count()) / 1000.0;
    std::mutex mutex;
    std::condition_variable wake;
    std::stop_callback onStop(stop, [&] {
        std::lock_guard guard(mutex);
        wake.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        const double left = deadline - bootSeconds();
        if (left <= 0) return true;
        // Waits in short slices so that time spent suspended counts at once after waking.
        wake.wait_for(lock, std::chrono::duration<double>(std::min(left, 1.0)));
    }
    return false;
}

}  // namespace

ScrubThumbnailCacheManager::~ScrubThumbnailCacheManager() {
    std::vector<ResumeTask> tasks;
    {
        std::lock_guard guard(stateLock_);
        if (deferredResumeTask_) tasks.push_back(std::move(*deferredResumeTask_));
        deferredResumeTask_.reset();
        for (auto& task : retiredTasks_) tasks.push_back(std::move(task));
        retiredTasks_.clear();
    }
    for (auto& task : tasks) {
        task.thread.request_stop();
        // A task cannot wait for itself; it only ends when the manager goes from its own thread.
        if (task.thread.get_id() == std::this_thread::get_id()) task.thread.detach();
    }
    tasks.clear();  // joins the others
}

bool ScrubThumbnailCacheManager::hasDeferredRequest() {
    std::lock_guard guard(stateLock_);
    return deferredRequest_.hasPendingRequest();
}

bool ScrubThumbnailCacheManager::isResumeTimerArmed() {
    std::lock_guard guard(stateLock_);
    return deferredResumeTask_.has_value();
}

void ScrubThumbnailCacheManager::setRunInProgress(bool running) {
    std::lock_guard guard(stateLock_);
    runInProgress_ = running;
}

void ScrubThumbnailCacheManager::retireResumeTimerLocked() {
    if (!deferredResumeTask_) return;
    // A finished thread is joined at once: it takes no lock after raising its flag.
    std::erase_if(retiredTasks_, [](ResumeTask& task) {
        if (!task.finished->load()) return false;
        task.thread.join();
        return true;
    });
    retiredTasks_.push_back(std::move(*deferredResumeTask_));
    deferredResumeTask_.reset();
}

void ScrubThumbnailCacheManager::cancelResumeTimerLocked() {
    if (!deferredResumeTask_) return;
    deferredResumeTask_->thread.request_stop();
    retireResumeTimerLocked();
}

void ScrubThumbnailCacheManager::reportManualOutcome(const Outcome& outcome,
                                                     const ScrubThumbnailCacheRunRequest& request) {
    if (request.trigger != kManualTrigger || !dependencies_.postManualActionOutcome) return;
    dependencies_.postManualActionOutcome(outcome, request.startedAt);
}

Outcome ScrubThumbnailCacheManager::run(const ScrubThumbnailCacheRunRequest& request,
                                        const std::string& executionTrigger, std::stop_token stop) {
    if (stop.stop_requested()) return Outcome::cancelled();
    enum class Refusal { none, running, pending } refusal = Refusal::none;
    {
        // Tested and set without any wait in between, so two runs never both start.
        std::lock_guard guard(stateLock_);
        if (runInProgress_)
            refusal = Refusal::running;
        else if (deferredRequest_.hasPendingRequest())
            refusal = Refusal::pending;
        else
            runInProgress_ = true;
    }
    if (refusal != Refusal::none) {
        const bool running = refusal == Refusal::running;
        logger_.info(running ? "Scrub thumbnail cache pass skipped; pass already running"
                             : "Scrub thumbnail cache pass skipped; a deferred pass is pending");
        const auto outcome =
            Outcome::skipped(running ? "A pass is already running" : "A deferred pass is already pending");
        reportManualOutcome(outcome, request);
        return outcome;
    }

    const auto reason = deferReason();
    if (stop.stop_requested()) {
        setRunInProgress(false);
        return Outcome::cancelled();
    }
    if (!reason) {
        auto outcome = performPass(executionTrigger, request, stop);
        if (outcome.kind == Outcome::Kind::cancelled) releaseDeferredRequest(request);
        if (outcome.kind == Outcome::Kind::completed || outcome.kind == Outcome::Kind::failed)
            reportManualOutcome(outcome, request);
        setRunInProgress(false);
        return outcome;
    }

    const std::string text(statusText(*reason));
    logger_.info("Scrub thumbnail cache pass deferred (trigger=" + executionTrigger + "): " + text);
    const auto& tracker = dependencies_.activityTracker;
    const auto snapshot = onMainThread<ScrubThumbnailCacheSnapshot>([&] { return tracker->snapshot.get(); });
    // Deferred before the start: the tracker keeps its counters and shows the reason.
    auto outcome = finishDeferred(snapshot, *reason, request, false,
                                  isWaiting(*reason) ? "Deferred: " + text : text, stop);
    if (outcome.kind == Outcome::Kind::skipped && !isWaiting(*reason)) reportManualOutcome(outcome, request);
    setRunInProgress(false);
    return outcome;
}

Outcome ScrubThumbnailCacheManager::performPass(const std::string& trigger,
                                                const ScrubThumbnailCacheRunRequest& request,
                                                std::stop_token stop) {
    if (stop.stop_requested()) return Outcome::cancelled();
    {
        std::lock_guard guard(stateLock_);
        cancelResumeTimerLocked();
    }
    lastProgressUpdateAt_ = std::chrono::steady_clock::time_point::min();
    const auto& tracker = dependencies_.activityTracker;
    dependencies_.mainThread(
        [&] { tracker->beginRun(tracker->snapshot.get(), std::string(Tracker::kScanningStatus)); });
    const auto endWith = [&](std::string_view status) {
        dependencies_.mainThread([&] { tracker->endRun(tracker->snapshot.get(), std::string(status)); });
    };
    if (stop.stop_requested()) {
        endWith(Tracker::kCancelledStatus);
        return Outcome::cancelled();
    }

    std::vector<Candidate> candidates;
    try {
        candidates = loadCandidates();
    } catch (const std::exception& error) {
        if (stop.stop_requested()) {
            endWith(Tracker::kCancelledStatus);
            return Outcome::cancelled();
        }
        logger_.warning(std::string("Scrub thumbnail cache pass aborted: failed to load candidates: ") +
                        error.what());
        endWith(Tracker::kLoadFailedStatus);
        return Outcome::failed("Could not load cache candidates");
    }

    ScrubThumbnailCacheSnapshot pass;
    const auto count = static_cast<int64_t>(candidates.size());
    pass.eligibleVideos = count;
    pass.pendingVideos = count;
    pass.totalThumbnails =
        std::accumulate(candidates.begin(), candidates.end(), int64_t{0},
                        [](int64_t sum, const Candidate& c) { return sum + c.thumbnailCount; });
    lastProgressUpdateAt_ = std::chrono::steady_clock::now();
    dependencies_.mainThread([&] {
        tracker->snapshot.set(pass);
        tracker->currentPath.set(std::nullopt);
        tracker->lastStatusMessage.set(std::string(Tracker::kCheckingStatus));
        tracker->lastActivityAt.set(ScrubClock::now());
    });

    const auto cancel = [&] {
        auto ended = pass;
        ended.lastRunAt = ScrubClock::now();
        dependencies_.mainThread([&] { tracker->endRun(ended, std::string(Tracker::kCancelledStatus)); });
        return Outcome::cancelled();
    };
    const auto deferredAfter = [&](DeferReason reason) {
        return "Deferred after " + std::to_string(pass.completeVideos) +
               " video(s): " + std::string(statusText(reason));
    };
    const auto onePending = [&] { pass.pendingVideos = std::max<int64_t>(pass.pendingVideos - 1, 0); };

    if (stop.stop_requested()) return cancel();
    logger_.info("Scrub thumbnail cache pass starting (trigger=" + trigger + ", videos=" +
                 std::to_string(count) + ", thumbnails=" + std::to_string(pass.totalThumbnails) + ")");

    for (const auto& candidate : candidates) {
        if (stop.stop_requested()) return cancel();
        const auto reason = deferReason();
        if (stop.stop_requested()) return cancel();
        if (reason) {
            logger_.info("Scrub thumbnail cache pass yielding: " + std::string(statusText(*reason)));
            return finishDeferred(pass, *reason, request, true, deferredAfter(*reason), stop);
        }

        const auto offsets = thumbnailOffsets(candidate.durationSeconds);
        const auto before = cacheStatus(candidate.virtualPath, offsets);
        std::optional<std::string> status;
        const auto fail = [&](const std::string& detail, int64_t cached, int64_t missing, int64_t generated) {
            logger_.warning("Scrub thumbnail cache failed for " + candidate.virtualPath + ": " + detail);
            ++pass.failedVideos;
            onePending();
            dependencies_.mainThread(
                [&] { tracker->recordFailure(candidate.virtualPath, detail, cached, missing, generated); });
            status = std::string(Tracker::kLastFailurePrefix) + candidate.virtualPath;
        };
        const auto missingCount = static_cast<int64_t>(before.missing.size());
        if (before.missing.empty()) {
            ++pass.completeVideos;
            onePending();
            pass.cachedThumbnails += before.cached;
        } else {
            int64_t generated = 0;
            bool failed = false;
            try {
                generated = candidate.isBDMV ? generateBDMVThumbnails(candidate, before.missing, stop)
                                             : generateVideoThumbnails(candidate, before.missing, stop);
            } catch (const Cancelled&) {
                return cancel();
            } catch (const DeferredGeneration& deferral) {
                return finishDeferred(pass, deferral.reason, request, true, deferredAfter(deferral.reason),
                                      stop);
            } catch (const std::exception& error) {
                if (stop.stop_requested()) return cancel();
                fail(error.what(), before.cached, missingCount, 0);
                failed = true;
            }
            if (!failed) {
                pass.generatedThumbnails += generated;
                if (generated == 0) {
                    pass.cachedThumbnails += before.cached;
                    fail("No missing thumbnails generated; " + std::to_string(missingCount) +
                             " thumbnail(s) still missing",
                         before.cached, missingCount, 0);
                } else {
                    const auto after = cacheStatus(candidate.virtualPath, offsets);
                    pass.cachedThumbnails += after.cached;
                    if (after.missing.empty()) {
                        ++pass.completeVideos;
                        onePending();
                    } else {
                        const auto stillMissing = static_cast<int64_t>(after.missing.size());
                        fail("Generated " + std::to_string(generated) + " of " +
                                 std::to_string(missingCount) + " missing thumbnail(s); " +
                                 std::to_string(stillMissing) + " still missing",
                             after.cached, stillMissing, generated);
                    }
                }
            }
        }

        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgressUpdateAt_ >= std::chrono::duration<double>(kProgressUpdateInterval)) {
            lastProgressUpdateAt_ = now;
            dependencies_.mainThread([&] {
                tracker->snapshot.set(pass);
                tracker->currentPath.set(candidate.virtualPath);
                if (status) tracker->lastStatusMessage.set(*status);
                tracker->lastActivityAt.set(ScrubClock::now());
            });
        }
    }

    if (stop.stop_requested()) return cancel();
    const auto reason = deferReason();
    if (stop.stop_requested()) return cancel();
    if (reason) {
        logger_.info("Scrub thumbnail cache pass yielding before completion: " +
                     std::string(statusText(*reason)));
        return finishDeferred(pass, *reason, request, true,
                              "Deferred before completion: " + std::string(statusText(*reason)), stop);
    }

    std::string_view status;
    if (count == 0)
        status = Tracker::kNoEligibleStatus;
    else if (pass.failedVideos == 0 && pass.pendingVideos == 0)
        status = Tracker::kCompleteStatus;
    else if (pass.pendingVideos == 0)
        status = Tracker::kCompleteWithFailuresStatus;
    else
        status = Tracker::kIdleStatus;
    pass.lastRunAt = ScrubClock::now();
    dependencies_.mainThread([&] { tracker->endRun(pass, std::string(status)); });
    if (stop.stop_requested()) return Outcome::cancelled();
    logger_.info("Scrub thumbnail cache pass complete: complete=" + std::to_string(pass.completeVideos) +
                 " pending=" + std::to_string(pass.pendingVideos) +
                 " failed=" + std::to_string(pass.failedVideos) +
                 " generated=" + std::to_string(pass.generatedThumbnails));
    return Outcome::completed(pass);
}

Outcome ScrubThumbnailCacheManager::finishDeferred(ScrubThumbnailCacheSnapshot snapshot, DeferReason reason,
                                                   const ScrubThumbnailCacheRunRequest& request,
                                                   bool updateLastRunAt, const std::string& skippedText,
                                                   std::stop_token stop) {
    if (isWaiting(reason)) {
        bool claimed;
        {
            std::lock_guard guard(stateLock_);
            claimed = deferredRequest_.claim(request);
        }
        if (claimed) {
            scheduleDeferredResume(request);
        } else {
            logger_.warning(
                "Could not defer scrub thumbnail request because another request owns the resume slot");
            if (stop.stop_requested()) {
                releaseDeferredRequest(request);
                return Outcome::cancelled();
            }
            return Outcome::skipped(skippedText);
        }
    } else {
        releaseDeferredRequest(request);
    }
    if (updateLastRunAt) snapshot.lastRunAt = ScrubClock::now();
    const auto& tracker = dependencies_.activityTracker;
    dependencies_.mainThread([&] { tracker->endRun(snapshot, std::string(statusText(reason))); });
    if (stop.stop_requested()) {
        releaseDeferredRequest(request);
        return Outcome::cancelled();
    }
    return Outcome::skipped(skippedText);
}

void ScrubThumbnailCacheManager::scheduleDeferredResume(const ScrubThumbnailCacheRunRequest& request) {
    std::lock_guard guard(stateLock_);
    if (!deferredRequest_.request || deferredRequest_.request->id != request.id || deferredResumeTask_)
        return;
    const auto delay = dependencies_.deferredResumeDelay;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([this, delay, finished, id = request.id](const std::stop_token& stop) {
        if (sleepAcrossSuspend(delay, stop)) resumeDeferredRequest(id, "deferred-resume", stop);
        finished->store(true);
    });
    deferredResumeTask_.emplace(ResumeTask{std::move(thread), std::move(finished)});
}

void ScrubThumbnailCacheManager::resumeDeferredRequest(const std::optional<std::string>& id,
                                                       const std::string& reason, std::stop_token stop) {
    ScrubThumbnailCacheRunRequest stored;
    bool running;
    {
        std::lock_guard guard(stateLock_);
        if (!deferredRequest_.request) return;
        if (id && *id != deferredRequest_.request->id) return;
        retireResumeTimerLocked();  // forgotten, not cancelled: it may be this very thread
        stored = *deferredRequest_.request;
        running = runInProgress_;
    }
    if (running) {
        scheduleDeferredResume(stored);
        return;
    }
    const auto check = deferReason();
    if (!check) {
        std::optional<ScrubThumbnailCacheRunRequest> taken;
        {
            std::lock_guard guard(stateLock_);
            taken = deferredRequest_.take(id);
        }
        if (taken) run(*taken, reason, stop);
    } else if (isWaiting(*check)) {
        scheduleDeferredResume(stored);
    } else {
        std::optional<ScrubThumbnailCacheRunRequest> taken;
        {
            std::lock_guard guard(stateLock_);
            taken = deferredRequest_.take(id);
        }
        if (taken) reportManualOutcome(Outcome::skipped(std::string(statusText(*check))), *taken);
    }
}

void ScrubThumbnailCacheManager::resumeDeferredRun(const std::string& reason, std::stop_token stop) {
    {
        std::lock_guard guard(stateLock_);
        cancelResumeTimerLocked();
    }
    resumeDeferredRequest(std::nullopt, reason, stop);
}

void ScrubThumbnailCacheManager::releaseDeferredRequest(const ScrubThumbnailCacheRunRequest& request) {
    std::lock_guard guard(stateLock_);
    if (deferredRequest_.release(request)) cancelResumeTimerLocked();
}

}  // namespace quillmoor
