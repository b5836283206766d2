#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/GStreamerTestPipeline.h"
#include "support/TestDirectories.h"

namespace quillmoor::test {

// A Blu-ray transport stream (192-byte packets) of tiny H.264 video at one frame a second, with
// the video on PID 0x1011, made with GStreamer. Empty when the pipeline fails.
inline std::string makeBlurayTestStream(int seconds) {
    TemporaryFolder folder;
    const auto file = folder.path() / "clip.m2ts";
    const std::string description =
        "mpegtsmux name=m m2ts-mode=true ! filesink location=\"" + file.string() +
        "\" videotestsrc num-buffers=" + std::to_string(seconds + 1) +
        " ! video/x-raw,width=64,height=48,framerate=1/1 ! x264enc speed-preset=ultrafast key-int-max=10 ! "
        "h264parse ! m.sink_4113";
    if (!runPipeline(description)) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Three seconds of 64x48 H.264 at 24 frames a second on the disc's video PID (0x1011) and AC-3
// with the given channel count on its audio PID (0x1100), as a Blu-ray transport stream. The
// muxer starts its time stamps at one hour. Empty when the pipeline fails.
inline std::string makeBlurayAudioVideoTestStream(int audioChannels) {
    TemporaryFolder folder;
    const auto file = folder.path() / "clip.m2ts";
    const std::string description =
        "mpegtsmux name=m m2ts-mode=true ! filesink location=\"" + file.string() +
        "\" videotestsrc num-buffers=72 ! video/x-raw,width=64,height=48,framerate=24/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=24 ! h264parse ! m.sink_4113 "
        "audiotestsrc num-buffers=140 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=" +
        std::to_string(audioChannels) + " ! audioconvert ! avenc_ac3 ! ac3parse ! m.sink_4352";
    if (!runPipeline(description)) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillmoor::test
