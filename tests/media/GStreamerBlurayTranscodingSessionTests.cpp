#include <gtest/gtest.h>

#include <fstream>

#include "MediaTestSupport.h"
#include "media/GStreamerBlurayTranscodingSession.h"
#include "media/TranscodingSessionManager.h"
#include "support/BlurayDiscFixture.h"
#include "support/BlurayStreamFixture.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

// Three seconds of H.264 video on the disc's video PID and AC-3 audio on its audio PID, as a
// Blu-ray transport stream of 192-byte packets.
const std::string& titleStream() {
    static const std::string stream = test::makeBlurayAudioVideoTestStream(2);
    return stream;
}

BlurayTitleSessionOptions titleOptions(const std::string& disc) {
    BlurayTitleSessionOptions options;
    options.sessionID = "bdmv-session-1";
    options.discPath = disc;
    options.titleIndex = 0;
    options.targetBitrate = 500'000;
    options.outputWidth = 64;
    options.outputHeight = 48;
    options.sourceAudioChannels = 2;
    options.selectedAudioCodecName = "ac3";
    options.videoCodecName = "h264";
    options.videoPID = test::kBlurayFixtureVideoPID;
    options.audioPID = test::kBlurayFixtureAudioPID;
    options.pacingMode = SessionPacingMode::unpacedDownload;
    options.losslessDeliveryRequired = true;
    return options;
}

TEST(GStreamerBlurayTranscodingSessionTests, TitlePlaysFromTheFixtureDisc) {
    ASSERT_FALSE(titleStream().empty());
    test::TemporaryFolder folder;
    // The muxer starts its timestamps at one hour: the title declares a clip long enough to hold
    // them, or the disc library drops the packets beyond its out time.
    test::BlurayDiscWriter::write(folder.path(), {{1, {{"00001", 3700}}, {}}}, titleStream());

    auto registry = TranscodingSessionManager::create();
    auto session = GStreamerBlurayTranscodingSession::create(titleOptions(folder.path().string()));
    const auto streams = session->start();
    registry->registerBDMVSession(session, "client-1");
    ASSERT_TRUE(streams.initializations->nextWithin(std::chrono::seconds(60)));
    int frames = 0;
    while (streams.videoFrames->nextWithin(std::chrono::seconds(60))) ++frames;
    // Every frame of the title arrives: the start of the title was not lost to an early push.
    EXPECT_GE(frames, 70);
    int audio = 0;
    while (streams.audioSamples->nextWithin(std::chrono::seconds(5))) ++audio;
    EXPECT_GT(audio, 0);
    EXPECT_EQ(registry->getAllBDMVSessionInfo().size(), 1u);
    registry->removeSession("bdmv-session-1");
    registry->waitForBackgroundStops();
    EXPECT_FALSE(registry->getBDMVSession("bdmv-session-1"));
}

TEST(GStreamerBlurayTranscodingSessionTests, MissingDiscFailsTheDecode) {
    test::TemporaryFolder folder;
    auto session =
        GStreamerBlurayTranscodingSession::create(titleOptions((folder.path() / "absent").string()));
    EXPECT_ANY_THROW({
        const auto streams = session->start();
        // A start that returned still ends in the failure on the error stream.
        auto error = streams.errors->nextWithin(std::chrono::seconds(30));
        if (error && error->error_message().find("Failed to open BlurayDiscReader at: ") != std::string::npos)
            throw std::runtime_error(error->error_message());
    });
    session->stop();
    session->stop();
}

}  // namespace
}  // namespace quillmoor
