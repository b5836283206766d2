// HLS playback through the running server: a client starts a test-made library file with the HLS
// preference, fetches the playlist and a segment from the server's HLS file server at the address
// it was given, and stops the session, which removes the session's files.

#include <gtest/gtest.h>

#include <regex>

#include "foundation/HttpClient.h"
#include "library/LocationsManager.h"
#include "media/TranscodingSessionManager.h"
#include "server/EndToEndServer.h"
#include "server/ServerMediaHostResolver.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"
#include "support/GStreamerTestPipeline.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

// Three seconds of 320x180 H.264 video with AAC audio in Matroska, and a FLAC song, made once.
const fs::path& mediaFolder() {
    static test::TemporaryFolder folder;
    static const fs::path path = [] {
        const fs::path root = folder.path() / "Media";
        fs::create_directories(root);
        EXPECT_TRUE(test::runPipeline(
            "videotestsrc num-buffers=75 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! matroskamux name=m ! filesink "
            "location=" +
            (root / "clip.mkv").string() +
            " audiotestsrc num-buffers=140 ! audioconvert ! avenc_aac ! aacparse ! m."));
        EXPECT_TRUE(
            test::runPipeline("audiotestsrc num-buffers=100 ! audioconvert ! flacenc ! filesink location=" +
                              (root / "song.FLAC").string()));
        return root;
    }();
    return path;
}

class PlaybackHLSEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        hlsPort = test::freePort();
        defaults.set(ServerConfiguration::kHLSEnabledKey, true);
        defaults.set(ServerConfiguration::kHLSPortKey, hlsPort);
        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)->addLocation(mediaFolder().string(), LocationType::movies);
        useTestLocations = false;
        startServer();
        ASSERT_TRUE(
            testing::waitUntil([&] { return lifecycle->libraryLocations()->locations().size() == 1; }));
        client = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*client, kPassword, "device-hls", "HLS Tablet").success());
        handlers = lifecycle->serverMessageHandlers.get();
        ASSERT_TRUE(handlers && handlers->transcodingSessionManager());
    }
    void TearDown() override {
        HttpClient::setTestConnectTo({});
        EndToEndServerTest::TearDown();
    }

    pb::StartPlaybackResponse startHLS(const std::string& path, int width = 0, int height = 0) {
        pb::StartPlaybackRequest start;
        start.set_path(path);
        start.set_prefer_hls(true);
        start.set_output_width(width);
        start.set_output_height(height);
        start.set_subtitle_track_index(-1);
        const MessageEnvelope reply = send(*client, "start-" + path, start);
        EXPECT_EQ(reply.messageCase(), PayloadCase<pb::StartPlaybackResponse>::fieldNumber);
        return reply.startPlaybackResponse();
    }

    // Fetches an address the server handed out; whatever its host, the connection goes to the HLS
    // port on loopback.
    HttpResponse fetch(const std::string& url) {
        const std::smatch parts = [&] {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(url, match, std::regex(R"(http://(\[[^\]]+\]|[^/:]+):(\d+)/.*)")))
                << url;
            return match;
        }();
        HttpClient::setTestConnectTo(
            {parts[1].str() + ":" + parts[2].str() + ":127.0.0.1:" + parts[2].str()});
        HttpRequest request;
        request.url = url;
        request.isAddressAllowed = HttpClient::anyAddress();
        request.requestTimeout = std::chrono::milliseconds(20'000);
        return HttpClient().send(request);
    }

    uint16_t hlsPort = 0;
    std::unique_ptr<test::TestWebSocketClient> client;
    std::shared_ptr<ServerMessageHandlers> handlers;
};

TEST_F(PlaybackHLSEndToEndTest, StartFetchPlaylistAndSegmentThenStop) {
    const pb::StartPlaybackResponse started = startHLS("/Media/clip.mkv", 320, 240);
    ASSERT_EQ(started.error_message(), "");
    const std::string sessionID = started.session_id();
    ASSERT_EQ(sessionID.size(), 36u);
    EXPECT_EQ(started.video_width(), 320);
    EXPECT_EQ(started.video_height(), 240);
    EXPECT_NEAR(started.duration_seconds(), 3.1, 0.3);
    EXPECT_FALSE(started.has_intro());
    EXPECT_FALSE(started.has_effective_start_offset_seconds());
    EXPECT_FALSE(started.is_live());
    const std::string suffix = ":" + std::to_string(hlsPort) + "/" + sessionID + "/playlist.m3u8";
    ASSERT_TRUE(started.hls_url().starts_with("http://")) << started.hls_url();
    ASSERT_TRUE(started.hls_url().ends_with(suffix)) << started.hls_url();
    ASSERT_TRUE(handlers->transcodingSessionManager()->getHLSSession(sessionID));

    const HttpResponse playlist = fetch(started.hls_url());
    ASSERT_EQ(playlist.status, 200);
    EXPECT_NE(playlist.body.find("#EXT-X-PLAYLIST-TYPE:EVENT"), std::string::npos) << playlist.body;
    std::smatch segmentName;
    ASSERT_TRUE(std::regex_search(playlist.body, segmentName, std::regex(sessionID + R"(_\d{5}\.ts)")))
        << playlist.body;
    const std::string base = started.hls_url().substr(0, started.hls_url().size() - strlen("playlist.m3u8"));
    const HttpResponse segment = fetch(base + segmentName.str());
    ASSERT_EQ(segment.status, 200);
    ASSERT_GT(segment.body.size(), 188u);
    EXPECT_EQ(segment.body[0], 0x47);

    pb::StopPlaybackRequest stop;
    stop.set_session_id(sessionID);
    const pb::StopPlaybackResponse stopped = send(*client, "stop-1", stop).stopPlaybackResponse();
    EXPECT_EQ(stopped.error_message(), "");
    EXPECT_EQ(stopped.session_id(), sessionID);
    EXPECT_GE(stopped.final_position_seconds(), 0);
    EXPECT_FALSE(handlers->transcodingSessionManager()->getHLSSession(sessionID));
    const fs::path output = GStreamerHLSSession::outputDirectoryFor(sessionID);
    EXPECT_TRUE(testing::waitUntil([&] { return !fs::exists(output); }));
    EXPECT_EQ(fetch(started.hls_url()).status, 404);
    EXPECT_EQ(send(*client, "stop-2", stop).stopPlaybackResponse().error_message(), "Session not found");
}

TEST_F(PlaybackHLSEndToEndTest, AudioFileGetsTheDefaultSizeRuleAndNoVideoSize) {
    const pb::StartPlaybackResponse song = startHLS("/Media/song.FLAC");
    ASSERT_EQ(song.error_message(), "");
    EXPECT_EQ(song.video_width(), 0);
    EXPECT_EQ(song.video_height(), 0);
    EXPECT_TRUE(song.hls_url().ends_with("/" + song.session_id() + "/playlist.m3u8"));
    const auto session = handlers->transcodingSessionManager()->getHLSSession(song.session_id());
    ASSERT_TRUE(session);
    pb::StopPlaybackRequest stop;
    stop.set_session_id(song.session_id());
    // Another client cannot stop it: the session is unknown to it.
    test::TestWebSocketClient other(port, true);
    ASSERT_TRUE(login(other, kPassword, "device-other", "Other Phone").success());
    EXPECT_EQ(send(other, "stop-other", stop).stopPlaybackResponse().error_message(), "Session not found");
    ASSERT_TRUE(handlers->transcodingSessionManager()->getHLSSession(song.session_id()));
    EXPECT_EQ(send(*client, "stop-song", stop).stopPlaybackResponse().error_message(), "");

    // A video start without a size gets the default frame, and answers it.
    const pb::StartPlaybackResponse film = startHLS("/Media/clip.mkv");
    ASSERT_EQ(film.error_message(), "");
    EXPECT_EQ(film.video_width(), 396);
    EXPECT_EQ(film.video_height(), 484);
}

// Links the clip as the first episode of a show whose intro runs from 4 to 31.5 seconds.
void linkClipAsEpisodeWithIntro(ServerLifecycleManager& server) {
    const auto store = server.dataStore.get();
    Show show;
    show.title = "Show";
    Episode episode;
    episode.showId = *store->createShow(show).id;
    episode.title = "Pilot";
    episode.seasonNumber = 1;
    episode.episodeNumber = 1;
    const int64_t episodeID = *store->createEpisode(episode).id;
    MediaFile file;
    file.locationId = server.virtualPathMapper.get()->parseVirtualPath("/Media")->locationUUID;
    file.path = "clip.mkv";
    store->linkEpisodeToFile(episodeID, *store->createOrGetFile(file).id);
    store->updateEpisodeIntroBoundaries(episodeID, IntroDetectionStatus::analyzedHasIntro, 4.0, 31.5);
}

TEST_F(PlaybackHLSEndToEndTest, HLSAndVideoStartsAnswerTheEpisodesIntro) {
    linkClipAsEpisodeWithIntro(*lifecycle);
    const pb::StartPlaybackResponse hls = startHLS("/Media/clip.mkv");
    ASSERT_EQ(hls.error_message(), "");
    EXPECT_TRUE(hls.has_intro());
    EXPECT_EQ(hls.intro_start_seconds(), 4.0);
    EXPECT_EQ(hls.intro_end_seconds(), 31.5);

    pb::StartPlaybackRequest start;
    start.set_path("/Media/clip.mkv");
    start.set_codec_preference(pb::CODEC_PREFERENCE_H264);
    start.set_target_bitrate(400'000);
    start.set_output_width(320);
    start.set_output_height(180);
    start.set_subtitle_track_index(-1);
    const pb::StartPlaybackResponse video = send(*client, "start-video", start).startPlaybackResponse();
    ASSERT_EQ(video.error_message(), "");
    EXPECT_TRUE(video.has_intro());
    EXPECT_EQ(video.intro_start_seconds(), 4.0);
    EXPECT_EQ(video.intro_end_seconds(), 31.5);
    EXPECT_EQ(video.hls_url(), "");
}

TEST(PlaybackHLSAddressTests, PlaylistAddressNamesTheHostLiterally) {
    EXPECT_EQ(ServerMessageHandlers::hlsPlaylistURL("fd00::5", 8081, "S"),
              "http://[fd00::5]:8081/S/playlist.m3u8");
    EXPECT_EQ(ServerMessageHandlers::hlsPlaylistURL("", 8081, "S"), "http://127.0.0.1:8081/S/playlist.m3u8");
}

}  // namespace
}  // namespace quillmoor
