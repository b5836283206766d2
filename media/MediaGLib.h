#pragma once

// Small helpers over GLib and GStreamer values shared by the probing and thumbnail code.

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <charconv>
#include <optional>
#include <string>

#include "foundation/DecimalText.h"

namespace quillmoor {

// Deleter of GObject-based values held in a unique_ptr.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// The error's message ("Unknown error" when there is none); frees the error.
inline std::string takeErrorMessage(GError* error) {
    std::string message = (error && error->message) ? error->message : "Unknown error";
    if (error) g_error_free(error);
    return message;
}

inline std::optional<std::string> capsText(const GstCaps* caps) {
    if (!caps) return std::nullopt;
    gchar* text = gst_caps_to_string(caps);
    if (!text) return std::nullopt;
    std::string result = text;
    g_free(text);
    return result;
}

inline std::optional<std::string> streamCapsText(GstDiscovererStreamInfo* info) {
    GstCaps* caps = gst_discoverer_stream_info_get_caps(info);
    if (!caps) return std::nullopt;
    auto text = capsText(caps);
    gst_caps_unref(caps);
    return text;
}

// A file URI with percent-escapes for an absolute path.
inline std::string fileURI(const std::string& path) {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    std::string result = uri ? uri : "file://" + path;
    g_free(uri);
    return result;
}

// The bytes of the first sample stored under `tag`, when it has a mappable, non-empty buffer.
inline std::optional<std::string> firstTagSampleBytes(const GstTagList* tags, const char* tag) {
    GstSample* sample = nullptr;
    if (!gst_tag_list_get_sample_index(tags, tag, 0, &sample) || !sample) return std::nullopt;
    std::optional<std::string> bytes;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (map.data && map.size > 0) bytes.emplace(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    return bytes;
}

// The text of an error message, with its debug detail in parentheses when it has one.
inline std::string errorMessageText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error && error->message ? error->message : "Unknown GStreamer error";
    if (debug && *debug) text += std::string(" (") + debug + ")";
    if (error) g_error_free(error);
    g_free(debug);
    return text;
}

// Fixed-point with `places` decimals, without the process locale.
inline std::string formatFixedDecimals(double value, int places) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    return std::string(text, result.ptr);
}

// The element's duration or position in seconds, from a time-format query; none when it fails.
inline std::optional<double> queryTimeSeconds(GstElement* element, bool duration) {
    gint64 value = 0;
    const bool answered = duration ? gst_element_query_duration(element, GST_FORMAT_TIME, &value)
                                   : gst_element_query_position(element, GST_FORMAT_TIME, &value);
    if (!answered) return std::nullopt;
    return static_cast<double>(value) / static_cast<double>(GST_SECOND);
}

// "%.1f" without the process locale.
inline std::string formatOneDecimal(double value) {
    return formatFixedDecimals(value, 1);
}
// "%.3f" without the process locale.
inline std::string formatThreeDecimals(double value) {
    return formatFixedDecimals(value, 3);
}

}  // namespace quillmoor
