#pragma once

// A small Matroska file with two text subtitle tracks, made at test time from SRT files, and a
// way to hold a subtitle extraction at a chosen cue: every app sink named "subtitlesink_<track>"
// that a pipeline of this process gets while an AppSinkGate lives is kept, and the gate can
// block a track after a number of buffers, release it again, or post an error from its sink.

#include <gst/gst.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "support/GStreamerTestPipeline.h"

namespace quillmoor::test {

// Track 0: five cues, one of them blank; track 1: two cues; 10 seconds of video, a key frame
// every second. The name holds a double quote and a backslash.
inline std::filesystem::path makeSubtitleMatroska(const std::filesystem::path& folder) {
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return (folder / name).string();
    };
    const std::string first = write("first.srt",
                                    "1\n00:00:00,500 --> 00:00:01,500\n<i>Hello</i> there\n\n"
                                    "2\n00:00:02,000 --> 00:00:02,800\n<b> </b>\n\n"
                                    "3\n00:00:03,000 --> 00:00:04,000\nThird\n\n"
                                    "4\n00:00:07,000 --> 00:00:08,000\nLate line\n\n"
                                    "5\n00:00:08,500 --> 00:00:09,000\nLast\n");
    const std::string second = write("second.srt",
                                     "1\n00:00:01,000 --> 00:00:02,000\nZweite\n\n"
                                     "2\n00:00:08,000 --> 00:00:09,000\nSpur\n");
    // Muxed under a plain name and then renamed: the launch description does not quote it.
    const std::filesystem::path plain = folder / "plain.mkv";
    if (!runPipeline("videotestsrc num-buffers=50 ! video/x-raw,width=64,height=36,framerate=5/1 ! "
                     "x264enc speed-preset=ultrafast key-int-max=5 ! h264parse ! matroskamux name=m ! "
                     "filesink location=" +
                     plain.string() + " filesrc location=" + first +
                     " ! subparse ! m. filesrc location=" + second + " ! subparse ! m.")) {
        return {};
    }
    const std::filesystem::path file = folder / "film \"cut\" \\ two.mkv";
    std::filesystem::rename(plain, file);
    return file;
}

class AppSinkGate {
  public:
    AppSinkGate() {
        GStreamerInitializer::shared().initialize();
        signal_ = g_signal_lookup("element-added", GST_TYPE_BIN);
        hook_ = g_signal_add_emission_hook(signal_, 0, &AppSinkGate::elementAdded, this, nullptr);
    }
    ~AppSinkGate() {
        g_signal_remove_emission_hook(signal_, hook_);
        std::lock_guard guard(lock_);
        for (auto& [track, sink] : sinks_) {
            releaseLocked(track);
            gst_object_unref(sink.element);
        }
    }
    AppSinkGate(const AppSinkGate&) = delete;
    AppSinkGate& operator=(const AppSinkGate&) = delete;

    // Lets `buffers` buffers of the track through, then holds the rest (set before the pipeline
    // is built).
    void blockAfter(int track, int buffers) {
        std::lock_guard guard(lock_);
        limits_[track] = buffers;
    }
    void release(int track) {
        std::lock_guard guard(lock_);
        releaseLocked(track);
    }
    // Posts an error message from the track's sink to its pipeline's bus.
    bool postError(int track, const std::string& text) {
        std::lock_guard guard(lock_);
        const auto found = sinks_.find(track);
        if (found == sinks_.end()) return false;
        GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text.c_str());
        gst_element_post_message(
            found->second.element,
            gst_message_new_error(GST_OBJECT(found->second.element), error, "test fault"));
        g_error_free(error);
        return true;
    }

  private:
    struct Sink {
        GstElement* element = nullptr;
        GstPad* pad = nullptr;
        gulong probe = 0;
        int limit = -1;
        int passed = 0;
    };

    void releaseLocked(int track) {
        auto found = sinks_.find(track);
        if (found == sinks_.end() || !found->second.pad) return;
        if (found->second.probe) gst_pad_remove_probe(found->second.pad, found->second.probe);
        gst_object_unref(found->second.pad);
        found->second.pad = nullptr;
        found->second.probe = 0;
    }

    static gboolean elementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        if (count < 2) return TRUE;
        auto* gate = static_cast<AppSinkGate*>(data);
        auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
        gchar* name = gst_element_get_name(element);
        const std::string text = name ? name : "";
        g_free(name);
        constexpr std::string_view prefix = "subtitlesink_";
        if (!text.starts_with(prefix)) return TRUE;
        const int track = std::stoi(text.substr(prefix.size()));
        std::lock_guard guard(gate->lock_);
        if (gate->sinks_.contains(track)) return TRUE;
        Sink& sink = gate->sinks_[track];
        sink.element = GST_ELEMENT(gst_object_ref(element));
        if (const auto limit = gate->limits_.find(track); limit != gate->limits_.end()) {
            sink.limit = limit->second;
            sink.pad = gst_element_get_static_pad(element, "sink");
            sink.probe = gst_pad_add_probe(
                sink.pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
                &AppSinkGate::bufferArrived, &sink, nullptr);
        }
        return TRUE;
    }

    static GstPadProbeReturn bufferArrived(GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* sink = static_cast<Sink*>(data);
        if (sink->passed < sink->limit) {
            ++sink->passed;
            return GST_PAD_PROBE_PASS;
        }
        return GST_PAD_PROBE_OK;
    }

    guint signal_ = 0;
    gulong hook_ = 0;
    std::mutex lock_;
    std::map<int, int> limits_;
    std::map<int, Sink> sinks_;
};

}  // namespace quillmoor::test
