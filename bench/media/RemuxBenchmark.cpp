// Remux time of a 2-minute 1080p H.264/AAC Matroska file into fragmented-MP4 HLS through a remux
// session (start, then wait for the end of stream), beside gst-launch-1.0 running the same demux,
// parse and mp4mux elements into plain files. QUILLMOOR_BENCH_REMUX_SECONDS sets the source length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "media/GStreamerInitializer.h"
#include "media/NativeRemuxHLSSession.h"
#include "tests/support/GStreamerTestPipeline.h"
#include "tests/support/TestDirectories.h"

namespace {

using namespace quillmoor;

// The source file lives in a temporary folder removed with everything in it at exit.
struct Source {
    test::TemporaryFolder temporary;
    std::filesystem::path folder = temporary.path();
    std::filesystem::path file = folder / "source-1080p.mkv";
    int seconds = 120;

    Source() {
        GStreamerInitializer::shared().initialize();
        if (const char* configured = std::getenv("QUILLMOOR_BENCH_REMUX_SECONDS"))
            seconds = std::atoi(configured);
        testing::runPipeline(
            "videotestsrc num-buffers=" + std::to_string(seconds * 24) +
                " pattern=ball ! video/x-raw,format=I420,width=1920,height=1080,framerate=24/1 ! "
                "x264enc speed-preset=ultrafast bitrate=8000 key-int-max=48 ! h264parse ! "
                "matroskamux name=m ! filesink location=" +
                file.string() + " audiotestsrc num-buffers=" + std::to_string(seconds * 48000 / 1024 + 1) +
                " ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! aacparse ! m.",
            1800);
    }
};

Source& source() {
    static Source shared;
    return shared;
}

pb::NativeSourceMediaCharacteristics describe(const Source& input) {
    pb::NativeSourceMediaCharacteristics source;
    source.set_path(input.file.string());
    source.set_container("matroska");
    source.set_duration_seconds(input.seconds);
    source.set_file_size_bytes(static_cast<int64_t>(std::filesystem::file_size(input.file)));
    auto* video = source.add_video_tracks();
    video->set_codec("h264");
    video->set_width(1920);
    video->set_height(1080);
    video->set_frame_rate(24);
    auto* audio = source.add_audio_tracks();
    audio->set_codec("aac");
    audio->set_channel_count(2);
    audio->set_sample_rate(48000);
    return source;
}

void BM_RemuxSession1080p(benchmark::State& state) {
    Source& input = source();
    pb::ClientCapabilities client;
    client.mutable_avplayer_native_capabilities()->add_supported_audio_codecs("aac");
    for (auto _ : state) {
        NativeRemuxHLSSessionConfiguration configuration;
        configuration.outputDirectory = (input.folder / "session").string();
        auto session =
            NativeRemuxHLSSession::make("bench-remux", NativeRemuxSourceInput::localFile(input.file),
                                        describe(input), {0, 0, -1}, client, configuration);
        session->start(0);
        while (!session->isPlaylistComplete(NativeRemuxHLSSession::videoPlaylistName) ||
               !session->isPlaylistComplete(NativeRemuxHLSSession::audioPlaylistName)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        session->stop();
    }
}
BENCHMARK(BM_RemuxSession1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GstLaunchSameElements1080p(benchmark::State& state) {
    Source& input = source();
    const auto out = input.folder / "launch";
    for (auto _ : state) {
        std::filesystem::create_directories(out);
        const std::string command =
            "gst-launch-1.0 -q filesrc location=" + input.file.string() +
            " ! matroskademux name=demux demux.video_0 ! queue max-size-time=10000000000 max-size-buffers=0 "
            "max-size-bytes=0 ! h264parse config-interval=-1 ! "
            "video/x-h264,stream-format=avc,alignment=au ! h264timestamper ! "
            "mp4mux fragment-duration=1000 streamable=true ! filesink location=" +
            (out / "video.mp4").string() +
            " demux.audio_0 ! queue max-size-time=10000000000 max-size-buffers=0 max-size-bytes=0 ! aacparse "
            "! "
            "audio/mpeg,mpegversion=4,stream-format=raw ! mp4mux fragment-duration=1000 streamable=true ! "
            "filesink location=" +
            (out / "audio.mp4").string() + " > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) state.SkipWithError("gst-launch-1.0 failed");
        std::filesystem::remove_all(out);
    }
}
BENCHMARK(BM_GstLaunchSameElements1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
