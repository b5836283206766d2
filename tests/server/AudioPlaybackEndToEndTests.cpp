// Audio-only playback through the running server's protocol: a test-made song played to its end in
// batches and from an offset, one message per sample stopped by its owner only, a video container
// without video played as audio, and the listening time in the profile's statistics.

#include <gtest/gtest.h>

#include <future>

#include "library/LocationsManager.h"
#include "media/TranscodingSessionManager.h"
#include "server/AudioOnlyPlayback.h"
#include "server/EndToEndServer.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/PlaybackStreamReader.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"
#include "support/GStreamerTestPipeline.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

constexpr double kSongSeconds = 30;

// A 30-second MP3 song (its extension in capitals) and 3 seconds of AAC in a Matroska file without
// video, made once.
const fs::path& testMusic() {
    static test::TemporaryFolder folder;
    static const fs::path music = [] {
        const fs::path root = folder.path() / "Music";
        fs::create_directories(root);
        EXPECT_TRUE(
            test::runPipeline("audiotestsrc num-buffers=1292 samplesperbuffer=1024 ! "
                              "audio/x-raw,rate=44100,channels=2 ! audioconvert ! lamemp3enc target=bitrate "
                              "cbr=true bitrate=128 ! "
                              "filesink location=" +
                              (root / "Song.MP3").string()));
        EXPECT_TRUE(
            test::runPipeline("audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audioconvert ! "
                              "avenc_aac ! aacparse ! matroskamux ! filesink location=" +
                              (root / "voice.mkv").string()));
        return root;
    }();
    return music;
}

class AudioPlaybackEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)->addLocation(testMusic().string(), LocationType::music);
        useTestLocations = false;
        startServer();
        ASSERT_TRUE(
            testing::waitUntil([&] { return lifecycle->libraryLocations()->locations().size() == 1; }));
        owner = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*owner, kPassword, "device-owner", "Owner Laptop").success());
        other = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*other, kPassword, "device-other", "Other Phone").success());
        manager = lifecycle->serverMessageHandlers.get()->transcodingSessionManager();
        ASSERT_TRUE(manager);
    }

    MessageEnvelope startRequest(const std::string& path, pb::AudioSampleDelivery delivery,
                                 pb::AudioCodecPreference codec = pb::AUDIO_CODEC_PREFERENCE_PCM,
                                 double offset = 0) {
        pb::StartPlaybackRequest start;
        start.set_path(path);
        start.set_offset_seconds(offset);
        start.set_audio_codec_preference(codec);
        start.set_audio_sample_delivery(delivery);
        MessageEnvelope envelope = request("start-" + std::to_string(++counter));
        envelope.set(std::move(start));
        return envelope;
    }

    pb::StartPlaybackResponse start(test::TestWebSocketClient& client, const MessageEnvelope& request) {
        const MessageEnvelope reply = test::replyPassingStreamData(client, request);
        EXPECT_EQ(reply.messageCase(), PayloadCase<pb::StartPlaybackResponse>::fieldNumber);
        return reply.startPlaybackResponse();
    }

    MessageEnvelope stopRequest(const std::string& sessionID) {
        pb::StopPlaybackRequest stop;
        stop.set_session_id(sessionID);
        MessageEnvelope envelope = request("stop-" + std::to_string(++counter));
        envelope.set(std::move(stop));
        return envelope;
    }

    // The watch statistics of the profile the device signed in with.
    WatchStatsRecord statsOf(const std::string& device) {
        for (const auto& snapshot : lifecycle->sessionManager()->authenticatedSessionSnapshots()) {
            if (snapshot.session.deviceIdentifier != device || !snapshot.session.profileId) continue;
            return lifecycle->dataStore.get()
                ->getWatchStats(*snapshot.session.profileId)
                .value_or(WatchStatsRecord());
        }
        ADD_FAILURE() << "no profile for " << device;
        return {};
    }

    std::unique_ptr<test::TestWebSocketClient> owner;
    std::unique_ptr<test::TestWebSocketClient> other;
    std::shared_ptr<TranscodingSessionManager> manager;
    int counter = 0;
};

constexpr int kInitialization = PayloadCase<pb::StreamInitialization>::fieldNumber;
constexpr int kSample = PayloadCase<pb::AudioSampleData>::fieldNumber;
constexpr int kEnd = PayloadCase<pb::StreamEndOfStream>::fieldNumber;

// The samples of all batches, in order.
std::vector<pb::AudioSampleData> batchedSamples(const test::ReceivedPlaybackStream& stream) {
    std::vector<pb::AudioSampleData> samples;
    for (const auto& batch : stream.all<pb::AudioSampleBatch>()) {
        EXPECT_GE(batch.samples_size(), 1);
        EXPECT_LE(batch.samples_size(), 512);
        samples.insert(samples.end(), batch.samples().begin(), batch.samples().end());
    }
    return samples;
}

void expectInOrder(const std::vector<pb::AudioSampleData>& samples) {
    for (size_t index = 1; index < samples.size(); ++index) {
        ASSERT_EQ(samples[index].sequence_number(), samples[index - 1].sequence_number() + 1) << index;
        ASSERT_GE(samples[index].presentation_timestamp(), samples[index - 1].presentation_timestamp())
            << index;
    }
}

TEST_F(AudioPlaybackEndToEndTest, BurstBatchesPlayToTheEndThenFromAnOffset) {
    const pb::StartPlaybackResponse response =
        start(*owner, startRequest("/Music/Song.MP3", pb::AUDIO_SAMPLE_DELIVERY_BURST_BATCHED));
    ASSERT_EQ(response.error_message(), "");
    ASSERT_EQ(response.session_id().size(), 36u);
    EXPECT_EQ(response.video_width(), 0);
    EXPECT_EQ(response.video_height(), 0);
    EXPECT_FALSE(response.is_live());
    // The duration of an MP3 stream is an estimate.
    EXPECT_NEAR(response.duration_seconds(), kSongSeconds, 1.0);
    EXPECT_TRUE(response.has_effective_start_offset_seconds());
    EXPECT_EQ(response.effective_start_offset_seconds(), 0);

    test::ReceivedPlaybackStream whole;
    test::readPlaybackStream(*owner, response.session_id(), whole);
    const std::vector<int> kinds = whole.kinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), kInitialization);
    EXPECT_EQ(kinds.back(), kEnd);
    EXPECT_EQ(whole.count<pb::AudioSampleData>(), 0u);
    EXPECT_GE(whole.count<pb::AudioSampleBatch>(), 2u);
    const pb::StreamInitialization initialization = whole.all<pb::StreamInitialization>().front();
    EXPECT_EQ(initialization.selected_audio_codec(), pb::AUDIO_CODEC_PCM);
    EXPECT_EQ(initialization.sample_rate(), 44100);
    const std::vector<pb::AudioSampleData> samples = batchedSamples(whole);
    expectInOrder(samples);
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(samples.back().presentation_timestamp(), kSongSeconds, 0.5);
    const pb::StreamEndOfStream end = whole.endOfStream();
    EXPECT_EQ(end.session_id(), response.session_id());
    EXPECT_EQ(end.end_reason(), pb::STREAM_END_REASON_NATURAL);
    EXPECT_EQ(end.end_message(), "");
    EXPECT_EQ(end.final_pts_seconds(), 0);
    EXPECT_EQ(end.total_frames(), 0u);
    // The ended session is gone, and the song counts once for the listener's profile.
    EXPECT_TRUE(testing::waitUntil([&] { return !manager->getAudioSession(response.session_id()); }));
    EXPECT_TRUE(testing::waitUntil([&] { return statsOf("device-owner").songsListened == 1; }));
    EXPECT_NEAR(statsOf("device-owner").songTimeSeconds, kSongSeconds, 1.0);
    EXPECT_EQ(statsOf("device-other").songsListened, 0);

    // Seeking is a new start at an offset: the stream begins there and ends where the song ends.
    const pb::StartPlaybackResponse seeked =
        start(*owner, startRequest("/Music/Song.MP3", pb::AUDIO_SAMPLE_DELIVERY_BURST_BATCHED,
                                   pb::AUDIO_CODEC_PREFERENCE_PCM, 20));
    ASSERT_EQ(seeked.error_message(), "");
    EXPECT_NEAR(seeked.effective_start_offset_seconds(), 20, 0.1);
    test::ReceivedPlaybackStream rest;
    test::readPlaybackStream(*owner, seeked.session_id(), rest);
    EXPECT_EQ(rest.kinds().front(), kInitialization);
    const std::vector<pb::AudioSampleData> restSamples = batchedSamples(rest);
    ASSERT_FALSE(restSamples.empty());
    EXPECT_NEAR(restSamples.front().presentation_timestamp(), 0, 0.1);
    EXPECT_NEAR(seeked.effective_start_offset_seconds() + restSamples.back().presentation_timestamp(),
                samples.back().presentation_timestamp(), 0.5);
    EXPECT_TRUE(testing::waitUntil([&] { return statsOf("device-owner").songsListened == 2; }));
    EXPECT_NEAR(statsOf("device-owner").songTimeSeconds, kSongSeconds + 10, 1.5);
}

TEST_F(AudioPlaybackEndToEndTest, OneMessagePerSampleUntilTheOwnerStops) {
    const pb::StartPlaybackResponse response =
        start(*owner, startRequest("/Music/Song.MP3", pb::AUDIO_SAMPLE_DELIVERY_UNSPECIFIED,
                                   pb::AUDIO_CODEC_PREFERENCE_AAC));
    ASSERT_EQ(response.error_message(), "");
    const std::string sessionID = response.session_id();
    test::ReceivedPlaybackStream stream;
    while (stream.count<pb::AudioSampleData>() < 20) {
        ASSERT_TRUE(stream.add(owner->readEnvelope(std::chrono::milliseconds(20'000)), sessionID));
    }

    const MessageEnvelope refused = test::replyPassingStreamData(*other, stopRequest(sessionID));
    EXPECT_EQ(refused.stopPlaybackResponse().error_message(), "Session not found");
    EXPECT_TRUE(manager->getAudioSession(sessionID));

    const MessageEnvelope stopped =
        test::replyPassingStreamData(*owner, stopRequest(sessionID), &stream, sessionID);
    ASSERT_EQ(stopped.messageCase(), PayloadCase<pb::StopPlaybackResponse>::fieldNumber);
    EXPECT_EQ(stopped.stopPlaybackResponse().error_message(), "");
    EXPECT_EQ(stopped.stopPlaybackResponse().session_id(), sessionID);
    EXPECT_GT(stopped.stopPlaybackResponse().final_position_seconds(), 0);
    EXPECT_FALSE(manager->getAudioSession(sessionID));
    // The stream still closes with its end of stream, after every sample.
    test::readPlaybackStream(*owner, sessionID, stream);
    const std::vector<int> kinds = stream.kinds();
    EXPECT_EQ(kinds.front(), kInitialization);
    EXPECT_EQ(kinds.back(), kEnd);
    EXPECT_EQ(stream.count<pb::AudioSampleBatch>(), 0u);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kSample) + 2, static_cast<long>(kinds.size()));
    EXPECT_EQ(stream.all<pb::StreamInitialization>().front().selected_audio_codec(), pb::AUDIO_CODEC_AAC);
    expectInOrder(stream.all<pb::AudioSampleData>());
    // The stopped song counts once, however its end was seen.
    EXPECT_TRUE(testing::waitUntil([&] { return statsOf("device-owner").songsListened == 1; }));
    const MessageEnvelope again = test::replyPassingStreamData(*owner, stopRequest(sessionID));
    EXPECT_EQ(again.stopPlaybackResponse().error_message(), "Session not found");
    EXPECT_EQ(statsOf("device-owner").songsListened, 1);
}

TEST_F(AudioPlaybackEndToEndTest, AVideoContainerWithoutVideoPlaysAsAudioButIsNeverDownloaded) {
    const pb::StartPlaybackResponse response =
        start(*owner, startRequest("/Music/voice.mkv", pb::AUDIO_SAMPLE_DELIVERY_BATCHED));
    ASSERT_EQ(response.error_message(), "");
    EXPECT_EQ(response.video_width(), 0);
    EXPECT_NEAR(response.duration_seconds(), 3, 0.5);
    test::ReceivedPlaybackStream stream;
    test::readPlaybackStream(*owner, response.session_id(), stream);
    EXPECT_EQ(stream.kinds().front(), kInitialization);
    EXPECT_EQ(stream.kinds().back(), kEnd);
    EXPECT_FALSE(batchedSamples(stream).empty());

    MessageEnvelope offline = startRequest("/Music/Song.MP3", pb::AUDIO_SAMPLE_DELIVERY_BATCHED);
    pb::StartPlaybackRequest download = offline.startPlaybackRequest();
    download.set_session_mode(pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD);
    offline.set(std::move(download));
    const pb::StartPlaybackResponse refused = start(*owner, offline);
    EXPECT_EQ(refused.error_message(), "Offline downloads are only supported for video playback");
    EXPECT_EQ(refused.session_id(), "");
}

TEST_F(AudioPlaybackEndToEndTest, TheCommonStartFailsDetectsAGoneClientAndForwardsLiveTitles) {
    using Outcome = ServerMessageHandlers::AudioOnlyPlaybackStartOutcome;
    const std::shared_ptr<ServerMessageHandlers> handlers = lifecycle->serverMessageHandlers.get();
    std::string ownerID;
    for (const auto& snapshot : lifecycle->sessionManager()->authenticatedSessionSnapshots()) {
        if (snapshot.session.deviceIdentifier == "device-owner") ownerID = snapshot.clientID;
    }
    const MessageEnvelope envelope = startRequest("/Music/Song.MP3", pb::AUDIO_SAMPLE_DELIVERY_BURST_BATCHED);
    const pb::StartPlaybackRequest& request = envelope.startPlaybackRequest();
    ServerMessageHandlers::AudioOnlyPlaybackSource source;
    int fallbacks = 0;
    source.durationFallback = [&] { return ++fallbacks, 0.0; };

    source.sessionFilePath = (testMusic() / "missing.mp3").string();
    const Outcome failed =
        handlers->startAudioOnlyPlaybackSession(request, envelope, ownerID, source, std::nullopt);
    EXPECT_EQ(failed.kind, Outcome::Kind::failed);
    EXPECT_FALSE(failed.errorDescription.empty());
    EXPECT_TRUE(manager->getAllAudioSessionInfo().empty());

    source.sessionFilePath = (testMusic() / "Song.MP3").string();
    const Outcome gone =
        handlers->startAudioOnlyPlaybackSession(request, envelope, "gone", source, std::nullopt);
    EXPECT_EQ(gone.kind, Outcome::Kind::clientDisconnected);
    EXPECT_EQ(gone.response.startPlaybackResponse().error_message(),
              "Client disconnected before streaming started");
    EXPECT_EQ(gone.response.startPlaybackResponse().session_id(), "");
    EXPECT_TRUE(manager->getAllAudioSessionInfo().empty());

    // A live source: no duration is asked for, no burst, and its titles go to the forwarder.
    source.isLive = true;
    std::promise<std::pair<std::string, std::string>> forwarded;
    source.nowPlayingForwarder = [&](std::shared_ptr<GStreamerAudioSession::TitleStream> titles,
                                     const std::string& sessionID, const std::string& clientID,
                                     std::shared_ptr<PlaybackStreamStartBarrier> barrier) {
        forwarded.set_value({sessionID, clientID});
        if (!barrier->waitForResponseDelivery()) return;
        while (titles->next()) {
        }
    };
    const Outcome started =
        handlers->startAudioOnlyPlaybackSession(request, envelope, ownerID, source, std::nullopt);
    ASSERT_EQ(started.kind, Outcome::Kind::started);
    const pb::StartPlaybackResponse response = started.response.startPlaybackResponse();
    EXPECT_TRUE(response.is_live());
    EXPECT_EQ(response.duration_seconds(), 0);
    EXPECT_EQ(fallbacks, 0);
    EXPECT_EQ(forwarded.get_future().get(), std::pair(response.session_id(), ownerID));
    // The stream waits for the start response's delivery (which the request flow reports).
    EXPECT_TRUE(handlers->playbackStreamStartBarriers()->hasBarrier(response.session_id()));
    handlers->playbackStreamStartBarriers()->releaseBarrier(response.session_id());
    test::ReceivedPlaybackStream stream;
    ASSERT_TRUE(stream.add(owner->readEnvelope(std::chrono::milliseconds(20'000)), response.session_id()));
    EXPECT_EQ(stream.kinds().front(), kInitialization);
    const MessageEnvelope stopped = test::replyPassingStreamData(*owner, stopRequest(response.session_id()),
                                                                 &stream, response.session_id());
    EXPECT_EQ(stopped.stopPlaybackResponse().error_message(), "");
    test::readPlaybackStream(*owner, response.session_id(), stream);
    EXPECT_EQ(stream.kinds().back(), kEnd);
}

}  // namespace
}  // namespace quillmoor
