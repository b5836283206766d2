#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "MediaTestSupport.h"
#include "foundation/CancellationError.h"
#include "media/GStreamerHLSSession.h"
#include "media/TranscodingSessionManager.h"
#include "support/LogCapture.h"

namespace quillmoor {
namespace {

using testing::MediaFixtures;
using testing::runPipeline;
using testing::waitUntil;
using Kind = GStreamerHLSState::Kind;

const AppLogger kLogger{"HLSSessionTests"};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

HLSPipelineInputs inputs(HLSSourceFormat format, bool audioOnly = false) {
    return {"abcdef12-session",
            "/media/movie.mkv",
            "/tmp/quillmoor-hls/abcdef12-session/",
            audioOnly,
            640,
            360,
            400,
            std::move(format)};
}

TEST(GStreamerHLSSessionDescriptionTests, DemuxerGainAndAudioTailFollowTheSource) {
    GStreamerInitializer::shared().initialize();
    const std::string stereo =
        GStreamerHLSSession::buildPipelineString(inputs({"matroska", "aac", 2, true}), kLogger);
    EXPECT_TRUE(stereo.starts_with("filesrc location=\"/media/movie.mkv\" ! matroskademux name=demux "));
    EXPECT_EQ(stereo.find("volume volume="), std::string::npos);
    EXPECT_NE(stereo.find("video/x-raw,width=640,height=360,pixel-aspect-ratio=1/1 ! "), std::string::npos);
    EXPECT_NE(stereo.find("demux.audio_0 ! queue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! "
                          "aacparse ! avdec_aac ! audioconvert ! audioresample ! "
                          "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "),
              std::string::npos);
    EXPECT_NE(
        stereo.find("hlssink2 name=hlssink location=\"/tmp/quillmoor-hls/abcdef12-session/"
                    "abcdef12-session_%05d.ts\" playlist-location=\"/tmp/quillmoor-hls/abcdef12-session/"
                    "playlist.m3u8\" max-files=0 playlist-length=10000 target-duration=2"),
        std::string::npos);
    EXPECT_TRUE(stereo.ends_with(" ! hlssink.audio"));

    struct GainCase {
        int channels;
        const char* volume;
        const char* logged;
    };
    for (const GainCase& gain : {GainCase{4, "volume volume=1.8 ! ", "amplification=1.8 (+5.1 dB)"},
                                 GainCase{6, "volume volume=2.5 ! ", "amplification=2.5 (+8.0 dB)"},
                                 GainCase{8, "volume volume=3.0 ! ", "amplification=3.0 (+9.5 dB)"}}) {
        test::LogCapture capture;
        const std::string description = GStreamerHLSSession::buildPipelineString(
            inputs({"mpeg-ts", "ac3", gain.channels, true}), kLogger);
        EXPECT_NE(description.find(gain.volume), std::string::npos) << gain.channels;
        EXPECT_NE(capture.finish().find(gain.logged), std::string::npos) << gain.channels;
        // Transport streams and unknown containers go through decodebin.
        EXPECT_NE(description.find(" ! decodebin name=demux demux. ! queue ! videoconvert"),
                  std::string::npos);
    }

    const std::string silent =
        GStreamerHLSSession::buildPipelineString(inputs({"mp4", "aac", 2, false}), kLogger);
    EXPECT_NE(silent.find("qtdemux name=demux demux.video_0 ! queue ! decodebin ! videoconvert"),
              std::string::npos);
    EXPECT_NE(silent.find("audiotestsrc name=silent_audio_src"), std::string::npos);
    EXPECT_EQ(silent.find("demux.audio_0"), std::string::npos);

    const std::string audioOnly =
        GStreamerHLSSession::buildPipelineString(inputs({"auto", "aac", 2, true}, true), kLogger);
    EXPECT_TRUE(audioOnly.starts_with(
        "filesrc location=\"/media/movie.mkv\" ! decodebin ! queue ! audioconvert ! audioresample"));
    EXPECT_EQ(audioOnly.find("video"), std::string::npos);

    HLSPipelineInputs quoted = inputs({"auto", "aac", 2, true});
    quoted.filePath = R"(/media/a "b" \c.mkv)";
    EXPECT_TRUE(GStreamerHLSSession::buildPipelineString(quoted, kLogger)
                    .starts_with(R"(filesrc location="/media/a \"b\" \\c.mkv" ! )"));
}

TEST(GStreamerHLSSessionDescriptionTests, AudioCodecFromCaps) {
    const std::pair<const char*, const char*> cases[] = {
        {"audio/mpeg, mpegversion=(int)4, channels=(int)2", "aac"},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2", "mp2"},
        {"audio/mpeg, mpegversion=(int)1", "mp3"},
        {"audio/mpeg, rate=(int)48000", "aac"},
        {"audio/x-ac3, channels=(int)6", "ac3"},
        {"audio/x-true-hd", "truehd"},
        {"audio/x-private1-dts, rate=(int)48000", "dts"},
        {"audio/x-something-else", "aac"},
    };
    for (const auto& [caps, codec] : cases)
        EXPECT_EQ(GStreamerHLSSession::parseAudioCodecFromCaps(caps, kLogger), codec) << caps;
}

// A 4-second Matroska file of 320x180 H.264 video (key frame every second) with 5.1 FLAC audio.
const std::filesystem::path& surroundMovie() {
    static const std::filesystem::path path = [] {
        const auto file = MediaFixtures::shared().folder() / "hls-source.mkv";
        EXPECT_TRUE(runPipeline(
            "videotestsrc num-buffers=40 ! video/x-raw,width=320,height=180,framerate=10/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux name=m ! filesink "
            "location=" +
            file.string() +
            " audiotestsrc num-buffers=188 ! audio/x-raw,channels=6,rate=48000,channel-mask=(bitmask)0x3f ! "
            "audioconvert ! flacenc ! m."));
        return file;
    }();
    return path;
}

TEST(GStreamerHLSSessionTests, TranscodesAFileIntoAPlaylistAndSegmentsUntilStopped) {
    GStreamerInitializer::shared().initialize();
    auto session = std::make_shared<GStreamerHLSSession>("0a1b2c3d-hls-test-session",
                                                         surroundMovie().string(), 0, 320, 240, false, 400);
    const HLSSourceFormat format = session->detectMediaFormat();
    EXPECT_EQ(format, (HLSSourceFormat{"matroska", "flac", 6, true}));

    const HLSStartResult started = session->start();
    EXPECT_EQ(started.outputDirectory, GStreamerHLSSession::outputDirectoryFor("0a1b2c3d-hls-test-session"));
    EXPECT_NEAR(started.durationSeconds, 4.0, 0.2);
    EXPECT_EQ(session->state().kind, Kind::playing);
    EXPECT_TRUE(session->isRunning());
    const std::filesystem::path folder = started.outputDirectory;
    ASSERT_TRUE(std::filesystem::exists(folder / "playlist.m3u8"));
    // The whole presentation: the playlist closes once the source ended.
    ASSERT_TRUE(waitUntil(
        [&] { return readText(folder / "playlist.m3u8").find("#EXT-X-ENDLIST") != std::string::npos; }));
    const std::string playlist = readText(folder / "playlist.m3u8");
    EXPECT_NE(playlist.find("0a1b2c3d-hls-test-session_00000.ts"), std::string::npos);
    const std::string segment = readText(folder / "0a1b2c3d-hls-test-session_00000.ts");
    ASSERT_GT(segment.size(), 188u);
    EXPECT_EQ(segment[0], 0x47);  // MPEG-TS sync byte

    const HLSSessionSnapshot snapshot = session->sessionSnapshot();
    EXPECT_EQ(snapshot.filePath, surroundMovie().string());
    EXPECT_NEAR(snapshot.durationSeconds, 4.0, 0.2);

    try {
        session->start();
        ADD_FAILURE() << "second start succeeded";
    } catch (const GStreamerHLSSessionError& error) {
        EXPECT_EQ(error.code, 1);
        EXPECT_STREQ(error.what(), "Session already started");
    }
    session->stop();
    EXPECT_EQ(session->state().kind, Kind::stopped);
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(std::filesystem::exists(folder));
    test::LogCapture capture;
    session->stop();
    EXPECT_NE(capture.finish().find("Session already stopped, skipping cleanup"), std::string::npos);
}

TEST(GStreamerHLSSessionTests, VideoOnlyAndAudioOnlySourcesBothGetPlaylists) {
    GStreamerInitializer::shared().initialize();
    const std::pair<std::filesystem::path, bool> sources[] = {{MediaFixtures::shared().longVideo(), false},
                                                              {MediaFixtures::shared().flac(), true}};
    for (const auto& [path, audioOnly] : sources) {
        GStreamerHLSSession session("5e6f7a8b-" + path.stem().string(), path.string(), 0, 160, 90, audioOnly,
                                    300);
        const HLSStartResult started = session.start();
        EXPECT_EQ(session.detectMediaFormat().hasAudio, audioOnly) << path;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(started.outputDirectory) / "playlist.m3u8"))
            << path;
        EXPECT_GT(started.durationSeconds, 0.5) << path;
        session.stop();
        EXPECT_FALSE(std::filesystem::exists(started.outputDirectory));
    }
}

TEST(GStreamerHLSSessionTests, SourceThatCannotBeDiscoveredGetsTheDefaults) {
    GStreamerInitializer::shared().initialize();
    const auto path = MediaFixtures::shared().folder() / "not-media.mkv";
    testing::writeFile(path, std::string(4096, 'x'));
    // The extension is not consulted when discovery fails.
    EXPECT_EQ(
        GStreamerHLSSession("9c8d7e6f-broken", path.string(), 0, 320, 240, false, 400).detectMediaFormat(),
        HLSSourceFormat{});
}

TEST(GStreamerHLSSessionTests, StopWhileTheStartWaitsEndsTheStartWithoutReviving) {
    GStreamerInitializer::shared().initialize();
    GStreamerHLSSession session("2b3c4d5e-stopped", surroundMovie().string(), 0, 320, 240, false, 400);
    // Paced to real time, the first playlist takes seconds: the stop comes while the start waits.
    std::atomic<bool> cancelled = false;
    std::thread starter([&] {
        try {
            session.start();
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return session.isRunning(); }));
    session.stop();
    starter.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(session.state().kind, Kind::stopped);
    EXPECT_FALSE(session.isRunning());
    EXPECT_FALSE(std::filesystem::exists(session.outputDirectory()));
    EXPECT_THROW(session.start(), GStreamerHLSSessionError);
}

TEST(GStreamerHLSSessionTests, RegistryStopsAnHLSSessionOnRemovalAndListsIt) {
    GStreamerInitializer::shared().initialize();
    auto registry = TranscodingSessionManager::create();
    auto session = std::make_shared<GStreamerHLSSession>("1f2e3d4c-registry", surroundMovie().string(), 1.0,
                                                         320, 180, false, 400);
    registry->registerHLSSession(session, "client-1");
    EXPECT_EQ(registry->getHLSSession("1f2e3d4c-registry"), session);
    ASSERT_EQ(registry->getAllHLSSessionInfo().size(), 1u);
    EXPECT_EQ(registry->getAllHLSSessionInfo()[0].clientID, "client-1");
    EXPECT_TRUE(registry->hasActiveSessions());
    session->start();
    registry->stopSessionsForClient("client-1");
    registry->waitForBackgroundStops();
    EXPECT_EQ(registry->getHLSSession("1f2e3d4c-registry"), nullptr);
    EXPECT_EQ(session->state().kind, Kind::stopped);
    EXPECT_FALSE(std::filesystem::exists(session->outputDirectory()));
}

}  // namespace
}  // namespace quillmoor
