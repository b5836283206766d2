#pragma once

// Runs GStreamer launch descriptions to their end, for making media at test and benchmark time.

#include <gst/gst.h>

#include <string>

#include "media/GStreamerInitializer.h"

namespace quillmoor::test {

// Runs a launch description to its end; false when it fails or takes more than `limitSeconds`.
inline bool runPipeline(const std::string& description, int limitSeconds = 60) {
    GStreamerInitializer::shared().initialize();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    if (!pipeline) return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(limitSeconds) * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

}  // namespace quillmoor::test

namespace quillmoor::testing {
using test::runPipeline;
}  // namespace quillmoor::testing
