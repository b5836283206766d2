// Transcode throughput in frames per second: a 1080p H.264 file decoded to raw frames and encoded
// to 720p H.264 and AAC through the encode pipeline, beside gst-launch-1.0 running the same
// decode, scale and encode elements as one bare pipeline. QUILLMOOR_BENCH_ENCODE_FRAMES sets the
// length of the source (default 300 frames at 30 fps).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "media/EncodePipeline.h"
#include "media/GStreamerInitializer.h"
#include "tests/support/GStreamerTestPipeline.h"
#include "tests/media/RawMediaFeeder.h"

namespace {

using namespace quillmoor;

struct Source {
    std::filesystem::path folder;
    std::filesystem::path file;
    int frames = 300;

    Source() {
        GStreamerInitializer::shared().initialize();
        std::random_device random;
        folder =
            std::filesystem::temp_directory_path() / ("quillmoor-encode-bench-" + std::to_string(random()));
        std::filesystem::create_directories(folder);
        file = folder / "source-1080p.mkv";
        if (const char* configured = std::getenv("QUILLMOOR_BENCH_ENCODE_FRAMES"))
            frames = std::atoi(configured);
        const int audioBuffers = frames * 48000 / 30 / 1024 + 1;
        testing::runPipeline(
            "videotestsrc num-buffers=" + std::to_string(frames) +
                " pattern=ball ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 ! "
                "x264enc speed-preset=ultrafast key-int-max=60 ! h264parse ! matroskamux name=m ! filesink "
                "location=" +
                file.string() + " audiotestsrc num-buffers=" + std::to_string(audioBuffers) +
                " ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! aacparse ! m.",
            600);
    }
    ~Source() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Source& source() {
    static Source shared;
    return shared;
}

void BM_EncodePipeline1080pTo720p(benchmark::State& state) {
    Source& input = source();
    uint64_t frames = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        testing::RawMediaFeeder feeder(input.file.string());
        EncodePipelineOptions options;
        options.sessionID = "bench-encode";
        options.codecPreference = pb::CODEC_PREFERENCE_H264;
        options.targetBitrate = 4000000;
        options.outputWidth = 1280;
        options.outputHeight = 720;
        options.pacingMode = SessionPacingMode::unpacedDownload;
        options.losslessDeliveryRequired = true;
        options.selectedOutputAudioCodec = pb::AUDIO_CODEC_AAC;
        EncodePipeline pipeline(options);
        const auto streams = pipeline.start(feeder.metadata());
        std::thread feed([&] { feeder.feed(pipeline); });
        std::thread audio([&] {
            while (streams.audioSamples->next()) pipeline.releaseAudioFlowCredit(1);
        });
        uint64_t received = 0;
        while (streams.videoFrames->next()) {
            ++received;
            pipeline.releaseVideoFlowCredit(1);
        }
        audio.join();
        feed.join();
        pipeline.stop();
        frames += received;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodePipeline1080pTo720p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same elements in one bare pipeline, run by gst-launch-1.0.
void BM_GstLaunch1080pTo720p(benchmark::State& state) {
    Source& input = source();
    const std::string command =
        "gst-launch-1.0 -q filesrc location=" + input.file.string() +
        " ! decodebin name=d d. ! queue ! videoconvert ! video/x-raw,format=I420 ! "
        "queue max-size-buffers=8 max-size-time=0 max-size-bytes=0 ! queue max-size-buffers=4 "
        "max-size-bytes=0 "
        "max-size-time=0 ! videoscale ! video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1 ! "
        "videoconvert ! "
        "video/x-raw,format=NV12,colorimetry=bt709 ! x264enc bitrate=4000 speed-preset=veryfast "
        "tune=zerolatency "
        "key-int-max=105 bframes=0 byte-stream=true ! queue max-size-buffers=16 max-size-time=0 "
        "max-size-bytes=0 ! "
        "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! fakesink "
        "sync=false "
        "d. ! queue ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,channels=2,rate=48000 ! "
        "avenc_aac bitrate=192000 ! aacparse ! fakesink sync=false > /dev/null 2>&1";
    uint64_t frames = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("gst-launch-1.0 failed");
            return;
        }
        frames += static_cast<uint64_t>(input.frames);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GstLaunch1080pTo720p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
