#include "media/GStreamerPipelineTeardown.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "media/GStreamerUtilities.h"
#include "media/MediaGLib.h"

namespace quillmoor {

namespace {

// Counts the background teardowns; at exit it waits (bounded) for the running ones, so none is
// still releasing GStreamer objects while the process tears down.
class BackgroundTeardowns {
  public:
    static BackgroundTeardowns& shared() {
        static BackgroundTeardowns instance;
        return instance;
    }
    ~BackgroundTeardowns() {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return running_ == 0; });
    }
    void started() {
        std::lock_guard guard(lock_);
        ++running_;
    }
    void finished() {
        std::lock_guard guard(lock_);
        --running_;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int running_ = 0;
};

}  // namespace

void runTeardownInBackground(std::function<void()> teardown) {
    auto& teardowns = BackgroundTeardowns::shared();
    teardowns.started();
    std::thread([&teardowns, teardown = std::move(teardown)] {
        teardown();
        teardowns.finished();
    }).detach();
}

void runRetainedPipelineNullTransition(const OwnedGStreamerPipelineReferences& references,
                                       double retryInterval) {
    const std::string refs = std::to_string(references.additionalObjects.size() + 1);
    if (references.pipeline) {
        const auto waitLimit = static_cast<GstClockTime>(std::max(retryInterval, 1.0) * 1e9);
        int attempt = 1;
        GstStateChangeReturn setResult = gst_element_set_state(references.pipeline, GST_STATE_NULL);
        GstState state = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        GstStateChangeReturn waitResult =
            gst_element_get_state(references.pipeline, &state, &pending, waitLimit);
        while (state != GST_STATE_NULL) {
            if (attempt < 4 || attempt % 12 == 0) {
                references.logger.warning(
                    "[PIPELINE_LIFECYCLE] GST_TEARDOWN_RETRY context=" + references.context + ", attempt=" +
                    std::to_string(attempt) + ", setRet=" + gstStateChangeReturnName(setResult) +
                    ", waitRet=" + gstStateChangeReturnName(waitResult) + ", state=" + gstStateName(state) +
                    "/" + gstStateName(pending) + ", refs=" + refs);
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, retryInterval)));
            ++attempt;
            setResult = gst_element_set_state(references.pipeline, GST_STATE_NULL);
            waitResult = gst_element_get_state(references.pipeline, &state, &pending, waitLimit);
        }
        references.logger.info("[PIPELINE_LIFECYCLE] GST_TEARDOWN_RELEASED context=" + references.context +
                               ", attempts=" + std::to_string(attempt) +
                               ", setRet=" + gstStateChangeReturnName(setResult) +
                               ", waitRet=" + gstStateChangeReturnName(waitResult) + ", refs=" + refs);
    }
    for (const auto& object : references.additionalObjects) {
        if (object.pointer) gst_object_unref(object.pointer);
    }
    if (references.pipeline) gst_object_unref(references.pipeline);
}

void teardownOwnedPipelineReferencesWithTimeout(OwnedGStreamerPipelineReferences references, double timeout,
                                                double retryInterval) {
    const std::string refs = std::to_string(references.additionalObjects.size() + 1);
    references.logger.debug("[PIPELINE_LIFECYCLE] GST_TEARDOWN_BEGIN context=" + references.context +
                            ", refs=" + refs);
    struct Completion {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    auto completion = std::make_shared<Completion>();
    runTeardownInBackground([references, completion, retryInterval] {
        runRetainedPipelineNullTransition(references, retryInterval);
        std::lock_guard guard(completion->lock);
        completion->done = true;
        completion->changed.notify_all();
    });

    std::unique_lock guard(completion->lock);
    if (!completion->changed.wait_for(guard, std::chrono::duration<double>(std::max(0.0, timeout)),
                                      [&] { return completion->done; })) {
        guard.unlock();
        references.logger.warning(
            "[PIPELINE_LIFECYCLE] GST_TEARDOWN_QUARANTINED context=" + references.context +
            ", timeout=" + formatOneDecimal(timeout) + "s, refs=" + refs);
    }
}

void teardownPipelineWithTimeout(GstElement* pipeline, double timeout) {
    if (!pipeline) return;
    OwnedGStreamerPipelineReferences references{
        pipeline, {}, "utility_owned_pipeline", AppLogger("GStreamerUtilities")};
    teardownOwnedPipelineReferencesWithTimeout(std::move(references), timeout, 5.0);
}

}  // namespace quillmoor
