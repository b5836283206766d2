#include "media/DecodePipelineStartup.h"

#include <gst/gst.h>

#include "foundation/Text.h"

namespace quillmoor {

std::string_view layoutName(HTTPStreamingConfig config) {
    switch (config) {
        case HTTPStreamingConfig::singleContainer:
            return "singleContainer";
        case HTTPStreamingConfig::dualContainer:
            return "dualContainer";
        case HTTPStreamingConfig::dualContainerSeekable:
            return "dualContainerSeekable";
        case HTTPStreamingConfig::dashManifest:
            return "dashManifest";
        case HTTPStreamingConfig::hlsManifest:
            return "hlsManifest";
    }
    return "singleContainer";
}

InitialHTTPStreamingSeek initialSeekPlan(HTTPStreamingConfig config) {
    InitialHTTPStreamingSeek plan;
    switch (config) {
        case HTTPStreamingConfig::singleContainer:
            plan.kind = InitialHTTPStreamingSeek::Kind::singleSeek;
            plan.flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT;
            break;
        case HTTPStreamingConfig::dualContainerSeekable:
            plan.kind = InitialHTTPStreamingSeek::Kind::splitSeek;
            plan.videoFlags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE;
            plan.audioFlags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE;
            break;
        case HTTPStreamingConfig::dualContainer:
        case HTTPStreamingConfig::dashManifest:
        case HTTPStreamingConfig::hlsManifest:
            plan.kind = InitialHTTPStreamingSeek::Kind::notSeekable;
            break;
    }
    return plan;
}

bool isCompleteRawVideoCaps(std::string_view caps) {
    const std::string text = text::lowercase(caps);
    if (text.rfind("video/x-raw", 0) != 0) return false;
    for (const char* field : {"format=", "width=", "height=", "framerate="}) {
        if (text.find(field) == std::string::npos) return false;
    }
    return true;
}

ElementStateQuery waitForSeekPreroll(GstElement* element, uint64_t timeoutNs) {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn result = gst_element_get_state(element, &current, &pending, timeoutNs);
    return {static_cast<int>(result), static_cast<int>(current), static_cast<int>(pending)};
}

DecodePipelineError makeDecodePipelineError(const std::string& message) {
    return {17, message};
}

}  // namespace quillmoor
