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

// Sets the pipeline to NULL on a background thread (retrying every `retryInterval` seconds, at
// least 1) and then releases it and every listed object. Returns once that is done, or after
// `timeout` seconds, in which case the release goes on in the background. Never fails.
void teardownOwnedPipelineReferencesWithTimeout(OwnedGStreamerPipelineReferences references, double timeout,
                                                double retryInterval);

// Runs a teardown on a thread of its own without waiting for it. Teardowns still running when the
// process exits are given up to 10 seconds to finish first.
void runTeardownInBackground(std::function<void()> teardown);

}  // namespace quillmoor
