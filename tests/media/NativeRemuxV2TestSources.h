#pragma once

// Matroska sources made once per test process for the indexed remux: 10 s of 10 fps H.264 with
// a key frame every 2 s (so five cue segments), with AAC or AC-3 audio.

#include <filesystem>

#include "media/GStreamerInitializer.h"
#include "native.pb.h"
#include "support/GStreamerTestPipeline.h"
#include "support/TestDirectories.h"

namespace quillmoor::testing {

class RemuxV2Sources {
  public:
    static RemuxV2Sources& shared() {
        static RemuxV2Sources sources;
        return sources;
    }
    std::filesystem::path aac() const { return folder_.path() / "h264-aac.mkv"; }
    std::filesystem::path ac3() const { return folder_.path() / "h264-ac3.mkv"; }
    // Reordered frames (two B-frames between references).
    std::filesystem::path bframes() const { return folder_.path() / "h264-bframes-aac.mkv"; }
    std::filesystem::path videoOnly() const { return folder_.path() / "h264-only.mkv"; }

    static pb::NativeSourceMediaCharacteristics describe(const std::filesystem::path& path,
                                                         const char* audioCodec, int sampleRate) {
        pb::NativeSourceMediaCharacteristics source;
        source.set_path(path.string());
        source.set_container("matroska");
        source.set_duration_seconds(10);
        std::error_code missing;
        source.set_file_size_bytes(static_cast<int64_t>(std::filesystem::file_size(path, missing)));
        auto* video = source.add_video_tracks();
        video->set_index(0);
        video->set_codec("h264");
        video->set_width(160);
        video->set_height(90);
        video->set_frame_rate(10);
        auto* audio = source.add_audio_tracks();
        audio->set_index(0);
        audio->set_codec(audioCodec);
        audio->set_channel_count(2);
        audio->set_sample_rate(sampleRate);
        return source;
    }

  private:
    RemuxV2Sources() {
        GStreamerInitializer::shared().initialize();
        const std::string video =
            "videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=160,height=90,framerate=10/1 ! "
            "x264enc key-int-max=20 speed-preset=ultrafast ! h264parse ! matroskamux name=m ! filesink "
            "location=";
        runPipeline(
            video + aac().string() +
            " audiotestsrc num-buffers=440 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! "
            "aacparse ! m.");
        const std::string reordered =
            "videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=160,height=90,framerate=10/1 ! "
            "x264enc key-int-max=20 speed-preset=veryfast bframes=2 ! h264parse ! queue ! matroskamux name=m "
            "! "
            "filesink location=";
        runPipeline(
            reordered + bframes().string() +
            " audiotestsrc num-buffers=440 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! "
            "aacparse ! queue ! m.");
        runPipeline(video + videoOnly().string());
        runPipeline(
            video + ac3().string() +
            " audiotestsrc num-buffers=480 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_ac3 ! "
            "ac3parse ! m.");
    }
    test::TemporaryFolder folder_;
};

}  // namespace quillmoor::testing
