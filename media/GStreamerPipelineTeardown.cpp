#include "media/GStreamerPipelineTeardown.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

void teardownOwnedPipelineReferencesWithTimeout(OwnedGStreamerPipelineReferences references, double timeout,
                                                double retryInterval) {
    references.logger.debug("[PIPELINE_LIFECYCLE] GST_TEARDOWN_BEGIN context=" + references.context +
                            ", refs=" + std::to_string(references.additionalObjects.size() + 1));
    struct Completion {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    auto completion = std::make_shared<Completion>();
    const auto retry = std::chrono::duration<double>(std::max(1.0, retryInterval));
    std::thread([references, completion, retry]() {
        if (references.pipeline) {
            while (true) {
                const GstStateChangeReturn result =
                    gst_element_set_state(references.pipeline, GST_STATE_NULL);
                if (result != GST_STATE_CHANGE_FAILURE) {
                    GstState state = GST_STATE_VOID_PENDING;
                    const auto waited = gst_element_get_state(
                        references.pipeline, &state, nullptr,
                        static_cast<GstClockTime>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(retry).count()));
                    if (waited == GST_STATE_CHANGE_SUCCESS && state == GST_STATE_NULL) break;
                } else {
                    std::this_thread::sleep_for(retry);
                }
            }
        }
        for (const auto& object : references.additionalObjects) {
            if (object.pointer) gst_object_unref(object.pointer);
        }
        if (references.pipeline) gst_object_unref(references.pipeline);
        std::lock_guard guard(completion->lock);
        completion->done = true;
        completion->changed.notify_all();
    }).detach();

    std::unique_lock guard(completion->lock);
    if (!completion->changed.wait_for(guard, std::chrono::duration<double>(timeout),
                                      [&] { return completion->done; })) {
        references.logger.warning("[PIPELINE_LIFECYCLE] GST_TEARDOWN_QUARANTINED context=" +
                                  references.context);
    }
}

}  // namespace quillmoor
