// Probes per second over many small files: the metadata probe helper process (one process per
// file, as the server runs it) beside gst-discoverer-1.0 started once per file on the same files.
// QUILLMOOR_BENCH_PROBE_FILES sets the number of files (default 1,000).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "foundation/SubprocessRunner.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataExtractor.h"

namespace {

using namespace quillmoor;

struct ProbeFiles {
    std::filesystem::path folder;
    std::vector<std::string> paths;

    ProbeFiles() {
        std::random_device random;
        folder =
            std::filesystem::temp_directory_path() / ("quillmoor-probe-bench-" + std::to_string(random()));
        std::filesystem::create_directories(folder);
        GStreamerInitializer::shared().initialize();
        const auto original = folder / "original.mkv";
        GstElement* pipeline = gst_parse_launch(
            ("videotestsrc num-buffers=10 ! video/x-raw,width=160,height=90,framerate=10/1 ! "
             "x264enc speed-preset=ultrafast ! h264parse ! matroskamux name=m ! filesink location=" +
             original.string() + " audiotestsrc num-buffers=10 ! audioconvert ! vorbisenc ! m.")
                .c_str(),
            nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        if (GstMessage* message = gst_bus_timed_pop_filtered(
                bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        const char* configured = std::getenv("QUILLMOOR_BENCH_PROBE_FILES");
        const int count = configured ? std::atoi(configured) : 1000;
        for (int i = 0; i < count; ++i) {
            const auto path = folder / ("file-" + std::to_string(i) + ".mkv");
            std::filesystem::copy_file(original, path);
            paths.push_back(path.string());
        }
    }
    ~ProbeFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

ProbeFiles& files() {
    static ProbeFiles shared;
    return shared;
}

std::filesystem::path helperPath() {
    if (const char* configured = std::getenv("QUILLMOOR_PROBE_HELPER")) return configured;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" /
           "quillmoor-metadata-probe";
}

void BM_ProbeHelper(benchmark::State& state) {
    const auto& paths = files().paths;
    for (auto _ : state) {
        // A fresh extractor per pass: its cache would answer repeated paths.
        GStreamerMetadataExtractor extractor({helperPath(), std::chrono::seconds(20)});
        for (const auto& path : paths) benchmark::DoNotOptimize(extractor.extractMetadata(path));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_ProbeHelper)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GstDiscoverer(benchmark::State& state) {
    const auto& paths = files().paths;
    for (auto _ : state) {
        for (const auto& path : paths) {
            const auto result = SubprocessRunner::run("/usr/bin/gst-discoverer-1.0", {path}, std::nullopt,
                                                      std::string(), std::chrono::seconds(20));
            if (result.exitCode != 0) state.SkipWithError("gst-discoverer-1.0 failed");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_GstDiscoverer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
