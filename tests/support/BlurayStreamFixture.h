#pragma once

#include <gst/gst.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media/GStreamerInitializer.h"
#include "support/TestDirectories.h"

namespace quillmoor::test {

// A Blu-ray transport stream (192-byte packets) of tiny H.264 video at one frame a second, with
// the video on PID 0x1011, made with GStreamer. Empty when the pipeline fails.
inline std::string makeBlurayTestStream(int seconds) {
    GStreamerInitializer::shared().initialize();
    TemporaryFolder folder;
    const auto file = folder.path() / "clip.m2ts";
    const std::string description =
        "mpegtsmux name=m m2ts-mode=true ! filesink location=\"" + file.string() +
        "\" videotestsrc num-buffers=" + std::to_string(seconds + 1) +
        " ! video/x-raw,width=64,height=48,framerate=1/1 ! x264enc speed-preset=ultrafast key-int-max=10 ! "
        "h264parse ! m.sink_4113";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    if (!pipeline) return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ok) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillmoor::test
