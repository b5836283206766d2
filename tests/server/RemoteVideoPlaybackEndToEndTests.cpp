// Playback of video on remote storage through the running server's protocol: a test-made film on a
// loopback Samba share read through its provider and played end to end, and the starts that a
// remote file is refused.

#include <gtest/gtest.h>

#include <unistd.h>

#include "library/LocationsManager.h"
#include "media/TranscodingSessionManager.h"
#include "server/EndToEndServer.h"
#include "server/PlaybackStreamReader.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"
#include "tests/library/SambaServer.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

constexpr const char* kShareID = "0E0A1B2C-3D4E-4F50-8192-A3B4C5D6E7F8";

class RemoteVideoPlaybackEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        // smbd serves the share as the test user, who must reach it: not below the private test folder.
        if (const auto reason = samba.start()) GTEST_SKIP() << *reason;
        const testing::MediaFixtures& media = testing::MediaFixtures::shared();
        fs::copy_file(media.mkv(), samba.plainFolder() / "film.mkv");
        fs::copy_file(media.mkv(), samba.plainFolder() / "film.MPG");
        fs::copy_file(media.mp3(), samba.plainFolder() / "song.mp3");
        for (const auto& entry : fs::recursive_directory_iterator(samba.plainFolder())) {
            fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
        }
        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)
            ->addSMBLocation(samba.config(kShareID, "plain"), test::SambaServer::kPassword,
                             LocationType::movies);
        useTestLocations = false;
        startServer();
        ASSERT_TRUE(
            testing::waitUntil([&] { return lifecycle->libraryLocations()->allLocations().size() == 1; }));
        client = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*client, kPassword, "device-owner", "Owner Laptop").success());
    }
    void TearDown() override {
        client.reset();
        EndToEndServerTest::TearDown();
        samba.stop();
        fs::remove_all(sambaRoot);
    }

    pb::StartPlaybackResponse start(const std::string& path, bool offline = false) {
        pb::StartPlaybackRequest start;
        start.set_path(path);
        start.set_codec_preference(pb::CODEC_PREFERENCE_H264);
        start.set_target_bitrate(400'000);
        start.set_output_width(320);
        start.set_output_height(180);
        // Not checked for remote files.
        start.set_subtitle_track_index(99);
        if (offline) start.set_session_mode(pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD);
        MessageEnvelope envelope = request("start-" + std::to_string(++counter));
        envelope.set(std::move(start));
        return test::replyPassingStreamData(*client, envelope).startPlaybackResponse();
    }

    const fs::path sambaRoot =
        fs::temp_directory_path() / ("quillmoor-samba-play-" + std::to_string(::getpid()));
    test::SambaServer samba{sambaRoot};
    std::unique_ptr<test::TestWebSocketClient> client;
    int counter = 0;
};

TEST_F(RemoteVideoPlaybackEndToEndTest, AFilmOnAShareIsReadThroughItsProviderAndPlayedToTheEnd) {
    const pb::StartPlaybackResponse response = start("/plain/film.mkv");
    ASSERT_EQ(response.error_message(), "");
    ASSERT_FALSE(response.session_id().empty());
    EXPECT_EQ(response.video_width(), 320);
    EXPECT_EQ(response.video_height(), 180);
    EXPECT_NEAR(response.duration_seconds(), 1.0, 0.3);
    EXPECT_TRUE(response.client_side_subtitles());
    const auto manager = lifecycle->serverMessageHandlers.get()->transcodingSessionManager();
    EXPECT_TRUE(manager->getSession(response.session_id()));

    test::ReceivedPlaybackStream stream;
    test::readPlaybackStream(*client, response.session_id(), stream);
    const std::vector<int> kinds = stream.kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), PayloadCase<pb::StreamInitialization>::fieldNumber);
    EXPECT_EQ(kinds.back(), PayloadCase<pb::StreamEndOfStream>::fieldNumber);
    EXPECT_GE(stream.count<pb::VideoFrameData>(), 9u);
    EXPECT_GT(stream.count<pb::AudioSampleData>(), 0u);
    EXPECT_EQ(stream.endOfStream().end_reason(), pb::STREAM_END_REASON_NATURAL);
    // The ended session is gone with its provider source.
    EXPECT_TRUE(testing::waitUntil([&] { return !manager->getSession(response.session_id()); }));
}

TEST_F(RemoteVideoPlaybackEndToEndTest, RemoteStartsThatAreRefused) {
    // Neither MP3 nor MPEG program streams can be probed through a provider: what the scanner
    // stored for them answers instead.
    DataStore& store = *lifecycle->dataStore.get();
    for (const auto& [name, video] : {std::pair{"song.mp3", false}, std::pair{"film.MPG", true}}) {
        MediaFile file;
        file.locationId = kShareID;
        file.path = name;
        FileMetadataRecord record;
        record.fileID = *store.createOrGetFile(file).id;
        if (video) {
            record.videoCodec = "mpeg2video";
            record.videoWidth = 320;
            record.videoHeight = 180;
        }
        record.audioCodec = "mp3";
        store.upsertFileMetadata(record);
    }
    struct Case {
        const char* path;
        bool offline;
        const char* expected;
    };
    for (const Case& test : {
             Case{"/plain/song.mp3", false, "Audio-only streaming playback is not supported"},
             // Playable content, but no streaming source for the extension (reported as written).
             Case{"/plain/film.MPG", false, "Unsupported container format for streaming: .MPG"},
             Case{"/plain/film.mkv", true, "Offline downloads are not supported for streaming media"},
             Case{"/plain/missing.mkv", false, "Failed to extract metadata: "},
         }) {
        const pb::StartPlaybackResponse refused = start(test.path, test.offline);
        EXPECT_TRUE(refused.error_message().starts_with(test.expected))
            << test.path << ": " << refused.error_message();
        EXPECT_EQ(refused.session_id(), "") << test.path;
    }
    EXPECT_TRUE(
        lifecycle->serverMessageHandlers.get()->transcodingSessionManager()->getAllSessionInfo().empty());
}

}  // namespace
}  // namespace quillmoor
