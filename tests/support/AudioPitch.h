#pragma once

// The pitch of the audio in an MPEG-TS segment, for tests that tell test tones apart.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/GStreamerUtilities.h"
#include "support/GStreamerTestPipeline.h"

namespace quillmoor::test {

// Zero crossings of the segment's decoded mono audio over its length (the first 50 ms skipped);
// 0 when it holds less than 100 ms. `scratch` is a folder for the decoded samples.
inline double segmentAudioPitch(const std::filesystem::path& segment, const std::filesystem::path& scratch) {
    const std::filesystem::path raw = scratch / "pitch.raw";
    if (!runPipeline("filesrc location=" + quotedLaunchValue(segment.string()) +
                     " ! tsdemux ! aacparse ! avdec_aac ! audioconvert ! audioresample ! "
                     "audio/x-raw,format=S16LE,channels=1,rate=48000 ! filesink location=" +
                     quotedLaunchValue(raw.string()))) {
        return 0;
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> samples;
    int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    if (samples.size() < 4800) return 0;
    int crossings = 0;
    for (std::size_t i = 2400; i + 1 < samples.size(); ++i) {
        if ((samples[i] < 0) != (samples[i + 1] < 0)) ++crossings;
    }
    return crossings / 2.0 / ((samples.size() - 2401) / 48000.0);
}

// Four seconds of 320x240 H.264 video in Matroska with an English AAC track at 440 Hz and a
// French one at 1500 Hz.
inline bool makeTwoLanguageFilm(const std::filesystem::path& file) {
    return runPipeline(
        "videotestsrc num-buffers=100 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! matroskamux name=m ! filesink "
        "location=" +
        quotedLaunchValue(file.string()) +
        " audiotestsrc num-buffers=188 freq=440 ! audioconvert ! taginject tags=\"language-code=eng\" ! "
        "avenc_aac ! aacparse ! m. audiotestsrc num-buffers=188 freq=1500 ! audioconvert ! "
        "taginject tags=\"language-code=fra\" ! avenc_aac ! aacparse ! m.");
}

}  // namespace quillmoor::test
