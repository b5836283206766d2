#include "media/SilentAudio.h"

#include <gst/gst.h>

#include <cmath>

#include "tracks.pb.h"

namespace quillmoor::SilentAudio {

const std::string& pipelineFragment() {
    static const std::string fragment = std::string("audiotestsrc name=") + kSourceElementName +
                                        " wave=silence samplesperbuffer=1024 ! "
                                        "audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved";
    return fragment;
}

const pb::AudioTrackInfo& trackInfo() {
    static const pb::AudioTrackInfo info = [] {
        pb::AudioTrackInfo track;
        track.set_index(-1);
        track.set_codec("silence");
        track.set_channel_count(2);
        track.set_sample_rate(48000);
        return track;
    }();
    return info;
}

void bound(GstElement* pipeline, double startOffsetSeconds, double durationSeconds) {
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), kSourceElementName);
    if (!source) return;
    struct Release {
        GstElement* element;
        ~Release() { gst_object_unref(element); }
    } release{source};
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0)
        throw BoundError("Cannot determine the length of this video-only file");
    const bool validStart = std::isfinite(startOffsetSeconds) && startOffsetSeconds >= 0;
    const double start = validStart ? startOffsetSeconds : 0;
    const double end =
        validStart && durationSeconds < startOffsetSeconds ? startOffsetSeconds : durationSeconds;
    const auto nanoseconds = [](double seconds) { return static_cast<gint64>(std::llround(seconds * 1e9)); };
    if (!gst_element_seek(source, 1.0, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          GST_SEEK_TYPE_SET, nanoseconds(start), GST_SEEK_TYPE_SET, nanoseconds(end)))
        throw BoundError("Silent audio track could not be bounded to the media length");
}

}  // namespace quillmoor::SilentAudio
