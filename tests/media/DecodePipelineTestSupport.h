#pragma once

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/DecodePipelineConsumer.h"
#include "streamdata.pb.h"

namespace quillmoor::testing {

// A consumer that counts what it receives; it can be made to hold every video push until released.
class RecordingConsumer : public DecodePipelineConsumer {
  public:
    void pushRawVideoBuffer(GstBuffer* buffer) override {
        std::unique_lock guard(lock_);
        if (GST_BUFFER_PTS_IS_VALID(buffer)) {
            const double pts = static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND;
            if (videoTimestamps_.empty() || pts < firstVideoPTS_) firstVideoPTS_ = pts;
            videoTimestamps_.push_back(pts);
        }
        ++videoBuffers_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !holdVideo_; });
        gst_buffer_unref(buffer);
    }
    void pushRawAudioBuffer(GstBuffer* buffer) override {
        std::lock_guard guard(lock_);
        ++audioBuffers_;
        gst_buffer_unref(buffer);
        changed_.notify_all();
    }
    void receiveDecodeEOS() override {
        std::lock_guard guard(lock_);
        ++endOfStreams_;
        changed_.notify_all();
    }
    void endStream(const pb::StreamError& error) override {
        std::lock_guard guard(lock_);
        errors_.push_back(error.error_message());
        changed_.notify_all();
    }
    void pushSubtitleData(const pb::SubtitleData& cue) override {
        std::lock_guard guard(lock_);
        subtitles_.push_back(cue.text());
        changed_.notify_all();
    }

    void holdVideo(bool hold) {
        std::lock_guard guard(lock_);
        holdVideo_ = hold;
        changed_.notify_all();
    }
    // Waits (at most 60 s) until the condition over this consumer holds.
    template <typename Condition>
    bool waitFor(Condition condition) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return condition(*this); });
    }
    template <typename Read>
    auto read(Read reader) {
        std::lock_guard guard(lock_);
        return reader(*this);
    }

    int videoBuffers_ = 0;
    int audioBuffers_ = 0;
    int endOfStreams_ = 0;
    double firstVideoPTS_ = 0;
    std::vector<double> videoTimestamps_;
    std::vector<std::string> errors_;
    std::vector<std::string> subtitles_;

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool holdVideo_ = false;
};

// An RTSP server on loopback serving a live H.264 test picture; with `silent` it accepts sessions
// but never sends a video packet.
class TestRTSPServer {
  public:
    explicit TestRTSPServer(bool silent, bool withAudio = false) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        server_ = gst_rtsp_server_new();
        gst_rtsp_server_set_address(server_, "127.0.0.1");
        gst_rtsp_server_set_service(server_, "0");
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        const std::string launch =
            "( videotestsrc is-live=true ! video/x-raw,width=320,height=180,framerate=15/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay name=pay0 pt=96 "
            "config-interval=1 " +
            std::string(
                withAudio
                    ? "audiotestsrc is-live=true ! audioconvert ! avenc_aac ! rtpmp4gpay name=pay1 pt=97 "
                    : "") +
            ")";
        gst_rtsp_media_factory_set_launch(factory, launch.c_str());
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        if (silent)
            g_signal_connect(factory, "media-configure", G_CALLBACK(&TestRTSPServer::silence), nullptr);
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_);
        gst_rtsp_mount_points_add_factory(mounts, "/camera", factory);
        g_object_unref(mounts);
        sourceID_ = gst_rtsp_server_attach(server_, context_);
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    ~TestRTSPServer() {
        g_main_loop_quit(loop_);
        thread_.join();
        GSource* source = g_main_context_find_source_by_id(context_, sourceID_);
        if (source) g_source_destroy(source);
        g_object_unref(server_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    std::string url() const {
        return "rtsp://127.0.0.1:" + std::to_string(gst_rtsp_server_get_bound_port(server_)) + "/camera";
    }

  private:
    static GstPadProbeReturn drop(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }
    static void silence(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
        GstElement* element = gst_rtsp_media_get_element(media);
        GstElement* payloader = gst_bin_get_by_name(GST_BIN(element), "pay0");
        GstPad* pad = gst_element_get_static_pad(payloader, "src");
        gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &TestRTSPServer::drop, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(payloader);
        gst_object_unref(element);
    }

    GMainContext* context_;
    GMainLoop* loop_;
    GstRTSPServer* server_;
    guint sourceID_ = 0;
    std::thread thread_;
};

}  // namespace quillmoor::testing
