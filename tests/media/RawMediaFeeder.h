#pragma once

// Decodes a media file to the raw formats an encode pipeline takes (I420 video, interleaved
// 48 kHz stereo F32LE audio) and pushes every buffer into a decode consumer, each stream from a
// thread of its own, then signals the end of the input. Stands in for the session's decode
// pipeline in tests and benchmarks.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "media/DecodeMetadata.h"
#include "media/DecodePipelineConsumer.h"

namespace quillmoor::testing {

class RawMediaFeeder {
  public:
    // `videoConversion` goes between the decoder and the raw video sink (for example a scaler).
    explicit RawMediaFeeder(const std::string& path, const std::string& videoConversion = "") {
        const std::string description =
            "filesrc name=source ! decodebin name=d d. ! queue ! videoconvert ! " + videoConversion +
            "video/x-raw,format=I420 ! appsink name=v sync=false max-buffers=8 d. ! queue ! audioconvert ! "
            "audioresample ! audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved ! "
            "appsink name=a sync=false max-buffers=64";
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        if (error) g_error_free(error);
        if (!pipeline_) throw std::runtime_error("feeder pipeline does not parse");
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline_), "source");
        g_object_set(source, "location", path.c_str(), nullptr);
        gst_object_unref(source);
        videoSink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "v");
        audioSink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "a");
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        if (gst_element_get_state(pipeline_, nullptr, nullptr, 30 * GST_SECOND) == GST_STATE_CHANGE_FAILURE) {
            throw std::runtime_error("feeder pipeline does not preroll");
        }
        GstSample* preroll = gst_app_sink_pull_preroll(GST_APP_SINK(videoSink_));
        if (!preroll) throw std::runtime_error("feeder has no video");
        GstCaps* caps = gst_sample_get_caps(preroll);
        gchar* text = gst_caps_to_string(caps);
        videoCaps_ = text;
        g_free(text);
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(structure, "width", &width_);
        gst_structure_get_int(structure, "height", &height_);
        gint numerator = 0, denominator = 1;
        if (gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) && denominator > 0) {
            frameRate_ = static_cast<double>(numerator) / denominator;
        }
        gst_sample_unref(preroll);
    }
    ~RawMediaFeeder() {
        if (video_.joinable()) video_.join();
        if (audio_.joinable()) audio_.join();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(videoSink_);
        gst_object_unref(audioSink_);
        gst_object_unref(pipeline_);
    }

    DecodePipelineMetadata metadata() const {
        DecodePipelineMetadata metadata;
        metadata.detectedContainer = "matroska";
        metadata.detectedVideoCodec = "h264";
        metadata.detectedAudioCodec = "aac";
        metadata.sourceWidth = width_;
        metadata.sourceHeight = height_;
        metadata.sourceFrameRate = frameRate_;
        metadata.decodedRawVideoCaps = videoCaps_;
        return metadata;
    }

    // Plays the file into the consumer; the end of the input is signalled once both streams ended.
    void feed(DecodePipelineConsumer& consumer) {
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        auto pump = [](GstElement* sink, DecodePipelineConsumer& target, bool video) {
            while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
                GstBuffer* buffer = gst_buffer_ref(gst_sample_get_buffer(sample));
                gst_sample_unref(sample);
                if (video) {
                    target.pushRawVideoBuffer(buffer);
                } else {
                    target.pushRawAudioBuffer(buffer);
                }
            }
        };
        video_ = std::thread(pump, videoSink_, std::ref(consumer), true);
        audio_ = std::thread(pump, audioSink_, std::ref(consumer), false);
        video_.join();
        audio_.join();
        consumer.receiveDecodeEOS();
    }

  private:
    GstElement* pipeline_ = nullptr;
    GstElement* videoSink_ = nullptr;
    GstElement* audioSink_ = nullptr;
    std::string videoCaps_;
    int width_ = 0;
    int height_ = 0;
    double frameRate_ = 30;
    std::thread video_;
    std::thread audio_;
};

}  // namespace quillmoor::testing
