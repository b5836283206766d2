#include "media/EncodePipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "media/MediaTestSupport.h"
#include "media/RawMediaFeeder.h"
#include "media/VideoBitstream.h"

namespace quillmoor {
namespace {

using testing::RawMediaFeeder;
using testing::runPipeline;

// Everything one encode run handed out.
struct EncodeOutput {
    std::vector<pb::StreamInitialization> initializations;
    std::vector<pb::VideoFrameData> frames;
    std::vector<pb::AudioSampleData> audio;
    std::vector<pb::StreamError> errors;
    size_t maximumWaitingFrames = 0;
};

// Reads every stream to its end; releases a flow credit for each frame and packet taken, after
// `perElementDelay` when the consumer is to be slow.
EncodeOutput collect(EncodePipeline& pipeline, const EncodeOutputStreams& streams,
                     std::chrono::milliseconds perElementDelay = std::chrono::milliseconds(0)) {
    EncodeOutput output;
    std::thread audio([&] {
        while (auto sample = streams.audioSamples->next()) {
            output.audio.push_back(std::move(*sample));
            pipeline.releaseAudioFlowCredit(1);
        }
    });
    while (true) {
        output.maximumWaitingFrames =
            std::max(output.maximumWaitingFrames, streams.videoFrames->waitingCount());
        auto frame = streams.videoFrames->next();
        if (!frame) break;
        std::this_thread::sleep_for(perElementDelay);
        output.frames.push_back(std::move(*frame));
        pipeline.releaseVideoFlowCredit(1);
    }
    audio.join();
    while (auto init = streams.initializations->nextWithin(std::chrono::milliseconds(0))) {
        output.initializations.push_back(*init);
    }
    while (auto error = streams.errors->nextWithin(std::chrono::milliseconds(0)))
        output.errors.push_back(*error);
    return output;
}

std::string startCode() {
    return std::string("\0\0\0\1", 4);
}

// The frames back in Annex B form, each key frame led by the parameter sets.
std::string annexBStream(const EncodeOutput& output) {
    const auto& init = output.initializations.at(0);
    std::string stream;
    for (const auto& frame : output.frames) {
        if (frame.frame_type() == pb::FRAME_TYPE_KEYFRAME) {
            if (!init.vps_nal().empty()) stream += startCode() + init.vps_nal();
            stream += startCode() + init.sps_nal() + startCode() + init.pps_nal();
        }
        const std::string& units = frame.nal_unit_data();
        for (size_t offset = 0; offset + 4 <= units.size();) {
            const auto* b = reinterpret_cast<const unsigned char*>(units.data() + offset);
            const size_t length = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
            stream += startCode() + units.substr(offset + 4, length);
            offset += 4 + length;
        }
    }
    return stream;
}

struct DecodedVideo {
    int frames = 0;
    int width = 0;
    int height = 0;
};

// Decodes an elementary stream file with GStreamer's own parser and decoder.
DecodedVideo decodeElementaryStream(const std::filesystem::path& path, bool hevc) {
    const std::string description =
        "filesrc location=" + path.string() + " ! " +
        (hevc ? "video/x-h265,stream-format=byte-stream ! h265parse ! avdec_h265"
              : "video/x-h264,stream-format=byte-stream ! h264parse ! avdec_h264") +
        " ! appsink name=sink sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    DecodedVideo decoded;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        if (decoded.frames++ == 0) {
            const GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            gst_structure_get_int(structure, "width", &decoded.width);
            gst_structure_get_int(structure, "height", &decoded.height);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return decoded;
}

EncodePipelineOptions downloadOptions(int width, int height);

// Feeds the file through a new encode pipeline and reads everything it hands out.
EncodeOutput transcode(RawMediaFeeder& feeder, const EncodePipelineOptions& options,
                       const DecodePipelineMetadata& metadata,
                       std::chrono::milliseconds perElementDelay = std::chrono::milliseconds(0),
                       const std::function<void(EncodePipeline&)>& prepare = {}) {
    EncodePipeline pipeline(options);
    if (prepare) prepare(pipeline);
    const EncodeOutputStreams streams = pipeline.start(metadata);
    std::thread feed([&] { feeder.feed(pipeline); });
    EncodeOutput output = collect(pipeline, streams, perElementDelay);
    feed.join();
    pipeline.stop();
    EXPECT_EQ(pipeline.state().kind, GStreamerTranscodingState::Kind::stopped);
    EXPECT_FALSE(pipeline.streamEndOverride());
    return output;
}

EncodePipelineOptions downloadOptions(int width, int height) {
    EncodePipelineOptions options;
    options.sessionID = "test-session-1";
    options.codecPreference = pb::CODEC_PREFERENCE_H264;
    options.targetBitrate = 1000000;
    options.outputWidth = width;
    options.outputHeight = height;
    options.pacingMode = SessionPacingMode::unpacedDownload;
    options.losslessDeliveryRequired = true;
    options.selectedOutputAudioCodec = pb::AUDIO_CODEC_AAC;
    return options;
}

class EncodePipelineTests : public ::testing::Test {
  protected:
    void SetUp() override { GStreamerInitializer::shared().initialize(); }

    // A 2-second 320x240 25 fps clip with a 48 kHz tone, made with the given encoders.
    std::filesystem::path makeSource(const std::string& name, const std::string& video,
                                     const std::string& audio) {
        const auto path = folder_.path() / (name + ".mkv");
        EXPECT_TRUE(runPipeline(
            "videotestsrc num-buffers=50 ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! " +
            video + " ! matroskamux name=m ! filesink location=" + path.string() +
            " audiotestsrc num-buffers=100 samplesperbuffer=960 ! "
            "audio/x-raw,rate=48000,channels=2 ! audioconvert ! " +
            audio + " ! m."));
        return path;
    }

    test::TemporaryFolder folder_;
};

TEST_F(EncodePipelineTests, TranscodesEverySourceCodecToScaledH264AndAlignedAAC) {
    struct Case {
        const char* name;
        const char* video;
        const char* audio;
    };
    const Case cases[] = {
        {"h264-aac", "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse", "avenc_aac ! aacparse"},
        {"hevc-ac3", "x265enc speed-preset=ultrafast key-int-max=25 ! h265parse", "avenc_ac3 ! ac3parse"},
        {"mpeg2-mp3", "mpeg2enc format=3 ! mpegvideoparse", "lamemp3enc ! mpegaudioparse"},
        {"vp9-opus", "vp9enc deadline=1 cpu-used=8 ! vp9parse", "opusenc"},
        {"av1-flac", "av1enc cpu-used=8 ! av1parse", "flacenc ! flacparse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = makeSource(c.name, c.video, c.audio);
        RawMediaFeeder feeder(source.string());
        const EncodeOutput output = transcode(feeder, downloadOptions(160, 160), feeder.metadata());

        ASSERT_EQ(output.initializations.size(), 1u);
        const auto& init = output.initializations[0];
        EXPECT_EQ(init.selected_video_codec(), pb::VIDEO_CODEC_H264);
        EXPECT_EQ(init.width(), 160);
        EXPECT_EQ(init.height(), 120);
        EXPECT_EQ(init.selected_audio_codec(), pb::AUDIO_CODEC_AAC);
        EXPECT_EQ(init.sample_rate(), 48000);
        EXPECT_EQ(init.channel_count(), 2);
        EXPECT_TRUE(init.vps_nal().empty());
        EXPECT_FALSE(init.sps_nal().empty());

        ASSERT_EQ(output.frames.size(), 50u);
        EXPECT_EQ(output.frames.front().frame_type(), pb::FRAME_TYPE_KEYFRAME);
        EXPECT_EQ(output.frames.front().presentation_timestamp(), 0.0);
        for (size_t i = 0; i < output.frames.size(); ++i) {
            EXPECT_EQ(output.frames[i].sequence_number(), i);
            // Parameter sets travel only in the initialisation.
            const std::string& units = output.frames[i].nal_unit_data();
            for (size_t offset = 0; offset + 4 < units.size();) {
                const auto* b = reinterpret_cast<const unsigned char*>(units.data() + offset);
                const size_t length =
                    (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
                const int type = b[4] & 0x1f;
                EXPECT_TRUE(type != 7 && type != 8) << "frame " << i;
                offset += 4 + length;
            }
        }
        const auto elementary = folder_.path() / (std::string(c.name) + ".h264");
        testing::writeFile(elementary, annexBStream(output));
        const DecodedVideo decoded = decodeElementaryStream(elementary, false);
        EXPECT_EQ(decoded.frames, 50);
        EXPECT_EQ(decoded.width, 160);
        EXPECT_EQ(decoded.height, 120);

        ASSERT_FALSE(output.audio.empty());
        double audioSeconds = 0;
        for (size_t i = 0; i < output.audio.size(); ++i) {
            EXPECT_EQ(output.audio[i].sequence_number(), i);
            audioSeconds += output.audio[i].sample_count() / 48000.0;
        }
        const double videoSeconds = output.frames.back().presentation_timestamp() + 1.0 / 25;
        EXPECT_NEAR(output.audio.front().presentation_timestamp(),
                    output.frames.front().presentation_timestamp(), 0.05);
        EXPECT_NEAR(audioSeconds, videoSeconds, 0.15);
        EXPECT_TRUE(output.errors.empty());
    }
}

TEST_F(EncodePipelineTests, HEVCOutputCarriesItsThreeParameterSetsInTheInitialization) {
    const auto source = makeSource("hevc-out", "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse",
                                   "avenc_aac ! aacparse");
    RawMediaFeeder feeder(source.string());
    auto options = downloadOptions(320, 240);
    options.codecPreference = pb::CODEC_PREFERENCE_HEVC;
    options.selectedOutputAudioCodec = pb::AUDIO_CODEC_PCM;
    auto metadata = feeder.metadata();
    metadata.usesHardwareDecoder = true;  // HEVC is kept only for decoders that hand over device memory
    const EncodeOutput output = transcode(feeder, options, metadata);

    ASSERT_EQ(output.initializations.size(), 1u);
    const auto& init = output.initializations[0];
    EXPECT_EQ(init.selected_video_codec(), pb::VIDEO_CODEC_HEVC);
    EXPECT_FALSE(init.vps_nal().empty());
    EXPECT_EQ((static_cast<unsigned char>(init.vps_nal()[0]) >> 1) & 0x3f, 32u);
    EXPECT_EQ((static_cast<unsigned char>(init.sps_nal()[0]) >> 1) & 0x3f, 33u);
    EXPECT_EQ(init.selected_audio_codec(), pb::AUDIO_CODEC_PCM);
    EXPECT_EQ(init.bits_per_sample(), 32);
    const auto elementary = folder_.path() / "out.h265";
    testing::writeFile(elementary, annexBStream(output));
    const DecodedVideo decoded = decodeElementaryStream(elementary, true);
    EXPECT_EQ(decoded.frames, 50);
    EXPECT_EQ(decoded.width, 320);
    // Raw PCM: 2 s of 48 kHz stereo floats.
    size_t bytes = 0;
    for (const auto& sample : output.audio) bytes += sample.audio_data().size();
    EXPECT_NEAR(static_cast<double>(bytes) / (48000 * 8), 2.0, 0.05);
}

TEST_F(EncodePipelineTests, DiscTitleStartsAtTheFirstCleanKeyFrameWithAudioCutToIt) {
    const auto source =
        makeSource("disc", "x264enc speed-preset=ultrafast ! h264parse", "avenc_aac ! aacparse");
    RawMediaFeeder feeder(source.string());
    auto metadata = feeder.metadata();
    metadata.sourceFrameRate = 1;  // the encoder then makes a key frame every 4 frames (0.16 s)
    // The first clean picture comes 0.5 s after the first video PTS.
    const EncodeOutput output =
        transcode(feeder, downloadOptions(320, 240), metadata, std::chrono::milliseconds(0),
                  [](EncodePipeline& pipeline) { pipeline.setDiscTitleTimeline(0.5, std::nullopt); });

    ASSERT_EQ(output.frames.size(), 34u);  // from frame 16, 0.64 s, on
    EXPECT_EQ(output.frames.front().frame_type(), pb::FRAME_TYPE_KEYFRAME);
    EXPECT_NEAR(output.initializations.at(0).actual_start_offset_seconds(), 0.64, 0.001);
    double audioSeconds = 0;
    for (const auto& sample : output.audio) audioSeconds += sample.sample_count() / 48000.0;
    EXPECT_NEAR(audioSeconds, 34 / 25.0, 0.1);
    EXPECT_NEAR(output.audio.front().presentation_timestamp(), 0, 0.03);
}

TEST_F(EncodePipelineTests, SlowDownloadConsumerGetsEveryFrameWithinTheFlowWatermark) {
    // 120 frames against a watermark of 60 (7 s at 5 fps, floored): the producer must park.
    const auto source = folder_.path() / "slow.mkv";
    ASSERT_TRUE(
        runPipeline("videotestsrc num-buffers=120 ! video/x-raw,width=160,height=120,framerate=5/1 ! "
                    "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux name=m ! "
                    "filesink location=" +
                    source.string() +
                    " audiotestsrc num-buffers=600 samplesperbuffer=1920 ! audio/x-raw,rate=48000 ! "
                    "audioconvert ! avenc_aac ! m."));
    RawMediaFeeder feeder(source.string());
    const EncodeOutput output =
        transcode(feeder, downloadOptions(160, 120), feeder.metadata(), std::chrono::milliseconds(5));
    EXPECT_EQ(output.frames.size(), 120u);
    EXPECT_LE(output.maximumWaitingFrames, 60u);
    EXPECT_TRUE(output.errors.empty());
}

TEST_F(EncodePipelineTests, RealtimeSessionsArePacedAfterTheStartupBoost) {
    // 7 s of media: the first 5 s go out at once, the last 2 s at the rate they are to be shown.
    const auto source = folder_.path() / "paced.mkv";
    ASSERT_TRUE(
        runPipeline("videotestsrc num-buffers=70 ! video/x-raw,width=160,height=120,framerate=10/1 ! "
                    "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux name=m ! "
                    "filesink location=" +
                    source.string() +
                    " audiotestsrc num-buffers=350 samplesperbuffer=960 ! audio/x-raw,rate=48000 ! "
                    "audioconvert ! avenc_aac ! m."));
    RawMediaFeeder feeder(source.string());
    auto options = downloadOptions(160, 120);
    options.pacingMode = SessionPacingMode::realtimeInteractive;
    options.losslessDeliveryRequired = false;
    const auto started = std::chrono::steady_clock::now();
    const EncodeOutput output = transcode(feeder, options, feeder.metadata());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(output.frames.size(), 70u);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_NEAR(output.frames.back().presentation_timestamp(), 6.9, 0.01);
}

TEST_F(EncodePipelineTests, StartFailuresAndBusErrorsEndTheSession) {
    EncodePipeline pipeline(downloadOptions(160, 120));
    DecodePipelineMetadata metadata;
    metadata.sourceWidth = 64;
    metadata.sourceHeight = 64;
    // Caps in a memory no converter takes: the buffers fail negotiation, reported on the bus.
    metadata.decodedRawVideoCaps =
        "video/x-raw(memory:Unusable),format=I420,width=64,height=64,framerate=10/1";
    const auto streams = pipeline.start(metadata);
    try {
        pipeline.start(metadata);
        FAIL() << "a second start must fail";
    } catch (const EncodePipelineError& error) {
        EXPECT_EQ(error.code, 1);
        EXPECT_STREQ(error.what(), "Encode session already started");
    }
    std::optional<pb::StreamError> error;
    for (int i = 0; i < 300 && !error; ++i) {
        GstBuffer* frame = gst_buffer_new_allocate(nullptr, 64 * 64 * 3 / 2, nullptr);
        GST_BUFFER_PTS(frame) = static_cast<GstClockTime>(i) * GST_SECOND / 10;
        pipeline.pushRawVideoBuffer(frame);
        error = streams.errors->nextWithin(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->error_message().starts_with("Encode pipeline failed: ")) << error->error_message();
    EXPECT_EQ(error->error_code(), pb::STREAM_ERROR_FFMPEG_FAILED);
    EXPECT_FALSE(streams.videoFrames->next());  // finished
    EXPECT_EQ(pipeline.state().kind, GStreamerTranscodingState::Kind::failed);
    pipeline.stop();
    pipeline.stop();
    EXPECT_EQ(pipeline.state().kind, GStreamerTranscodingState::Kind::stopped);
    // Input after the stop is released, not pushed.
    pipeline.pushRawAudioBuffer(gst_buffer_new_allocate(nullptr, 8, nullptr));
}

TEST(EncodeInputTests, RawAudioIsClampedInACopy) {
    GStreamerInitializer::shared().initialize();
    const float samples[] = {NAN, INFINITY, -INFINITY, 1.5f, -1.5f, 0.25f};
    GstBuffer* original = gst_buffer_new_memdup(samples, sizeof samples);
    gst_buffer_ref(original);  // shared: the repair must copy
    GstBuffer* repaired = EncodePipeline::sanitizeRawAudioIngressBuffer(original, AppLogger("test"));
    ASSERT_NE(repaired, original);
    float out[6];
    gst_buffer_extract(repaired, 0, out, sizeof out);
    const float expected[] = {0, 1, -1, 1, -1, 0.25f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    float kept[6];
    gst_buffer_extract(original, 0, kept, sizeof kept);
    EXPECT_EQ(kept[3], 1.5f);
    gst_buffer_unref(repaired);
    gst_buffer_unref(original);

    GstBuffer* tiny = gst_buffer_new_memdup("abc", 3);
    GstBuffer* same = EncodePipeline::sanitizeRawAudioIngressBuffer(tiny, AppLogger("test"));
    EXPECT_EQ(gst_buffer_get_size(same), 3u);
    gst_buffer_unref(same);
}

TEST(EncodeDeliveryChecksTests, RealtimeFailureAndLosslessDropsAreReportedOnce) {
    GStreamerInitializer::shared().initialize();
    EncodePipelineOptions options;
    options.sessionID = "checks";
    EncodePipeline realtime(options);
    EXPECT_FALSE(realtime.shouldStopForRealtimeTranscodeFailure(1, 11.9, 500));
    EXPECT_FALSE(realtime.shouldStopForRealtimeTranscodeFailure(14, 20, 500));  // exactly 0.7
    EXPECT_TRUE(realtime.shouldStopForRealtimeTranscodeFailure(8, 12, 100));
    ASSERT_TRUE(realtime.streamEndOverride());
    EXPECT_NE(realtime.streamEndOverride()->message.find("video advanced 8.0s in 12.0s, 67% realtime"),
              std::string::npos);
    EXPECT_TRUE(realtime.shouldStopForRealtimeTranscodeFailure(100, 12, 100));  // stays failed

    options.pacingMode = SessionPacingMode::unpacedDownload;
    options.losslessDeliveryRequired = true;
    EncodePipeline download(options);
    EXPECT_FALSE(download.shouldStopForRealtimeTranscodeFailure(1, 100, 500));
    download.reportLosslessDeliveryDrop("video", 1.5);
    const std::string first = download.streamEndOverride()->message;
    EXPECT_NE(first.find("every video frame to this device (dropped at 1.500s)"), std::string::npos);
    download.reportLosslessDeliveryDrop("audio", 2.0);
    EXPECT_EQ(download.takeStreamEndOverride()->message, first);
    EXPECT_FALSE(download.streamEndOverride());
}

}  // namespace
}  // namespace quillmoor
