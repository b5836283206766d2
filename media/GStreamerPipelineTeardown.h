#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"

typedef struct _GstElement GstElement;
typedef struct _GstObject GstObject;

namespace quillmoor {

// One GStreamer object on which the owner holds a reference that the teardown releases after the
// pipeline reached the NULL state.
struct OwnedGStreamerObjectReference {
    std::string label;
    void* pointer = nullptr;  // a GstObject (or GstBus)
};

// Everything a finished pipeline owns, handed to the shared teardown in one value.
struct OwnedGStreamerPipelineReferences {
    GstElement* pipeline = nullptr;
    std::vector<OwnedGStreamerObjectReference> additionalObjects;
    std::string context;
    AppLogger logger{"GStreamerPipelineTeardown"};
};

// Sets the pipeline to NULL on a background thread (each attempt waits up to the larger of
// `retryInterval` and 1 second for the state, and failed attempts are retried after
// `retryInterval` seconds without limit) and then releases every listed object, in order, and the
// pipeline. Returns once that is done, or after `timeout` seconds, in which case the pipeline stays
// referenced ("quarantined") until it really reaches NULL. Takes ownership of every reference.
// Never fails.
void teardownOwnedPipelineReferencesWithTimeout(OwnedGStreamerPipelineReferences references, double timeout,
                                                double retryInterval);

// The NULL transition and release on the calling thread; returns only once the pipeline reported
// NULL and the references are released.
void runRetainedPipelineNullTransition(const OwnedGStreamerPipelineReferences& references,
                                       double retryInterval);

// The teardown of a bare pipeline (nothing to do for a null one), with a retry interval of 5 s.
void teardownPipelineWithTimeout(GstElement* pipeline, double timeout);

// Runs a teardown on a thread of its own without waiting for it. Teardowns still running when the
// process exits are given up to 10 seconds to finish first.
void runTeardownInBackground(std::function<void()> teardown);

}  // namespace quillmoor
