// Playback through the running server's protocol: a test-made library file played to its end and
// from an offset, stopped by its owner but not by another client, a start cancelled by its start
// token, and a restricted profile refused.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "library/LocationsManager.h"
#include "media/TranscodingSessionManager.h"
#include "server/EndToEndServer.h"
#include "server/ServerMessageHandlers.h"
#include "support/GStreamerTestPipeline.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;
using Frame = test::TestWebSocketClient::Frame;

constexpr std::chrono::milliseconds kStreamTimeout{20'000};

// Three seconds of 640x360 H.264 video at 25 frames a second with AAC audio, made once.
const fs::path& testFilm() {
    static test::TemporaryFolder folder;
    static const fs::path path = [] {
        const fs::path film = folder.path() / "Films" / "clip.mkv";
        fs::create_directories(film.parent_path());
        EXPECT_TRUE(test::runPipeline(
            "videotestsrc num-buffers=75 ! video/x-raw,width=640,height=360,framerate=25/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! matroskamux name=m ! filesink "
            "location=" +
            film.string() + " audiotestsrc num-buffers=140 ! audioconvert ! avenc_aac ! aacparse ! m."));
        return film;
    }();
    return path;
}

// What one client received of one session's stream, in arrival order.
struct ReceivedStream {
    std::vector<int> kinds;  // envelope payload cases
    size_t batchedFrames = 0;
    pb::StreamEndOfStream endOfStream;
    bool ended = false;
};

class PlaybackEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)
            ->addLocation(testFilm().parent_path().string(), LocationType::movies);
        useTestLocations = false;
        startServer();
        ASSERT_TRUE(
            testing::waitUntil([&] { return lifecycle->libraryLocations()->locations().size() == 1; }));
        owner = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*owner, kPassword, "device-owner", "Owner Laptop").success());
        other = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*other, kPassword, "device-other", "Other Phone").success());
        handlers = lifecycle->serverMessageHandlers.get();
        ASSERT_TRUE(handlers && handlers->transcodingSessionManager());
    }

    MessageEnvelope startRequest(const std::string& id, double offset = 0, const std::string& token = {},
                                 bool batchedRelay = false) {
        pb::StartPlaybackRequest start;
        start.set_path("/Films/clip.mkv");
        start.set_offset_seconds(offset);
        start.set_codec_preference(pb::CODEC_PREFERENCE_H264);
        start.set_target_bitrate(400'000);
        start.set_output_width(320);
        start.set_output_height(180);
        start.set_subtitle_track_index(-1);
        start.set_client_start_token(token);
        if (batchedRelay) {
            start.set_video_frame_delivery(pb::VIDEO_FRAME_DELIVERY_BATCHED);
            start.set_transport_profile(pb::PLAYBACK_TRANSPORT_PROFILE_CONSERVATIVE_RELAY);
        }
        MessageEnvelope envelope = request(id);
        envelope.set(std::move(start));
        return envelope;
    }

    // Sends a start and reads up to its response, which must come before any stream data.
    pb::StartPlaybackResponse start(test::TestWebSocketClient& client, const std::string& id,
                                    double offset = 0, bool batchedRelay = false) {
        client.sendEnvelope(startRequest(id, offset, {}, batchedRelay));
        const MessageEnvelope reply = client.readEnvelope(kStreamTimeout);
        EXPECT_EQ(reply.correlationID(), id);
        EXPECT_EQ(reply.messageCase(), PayloadCase<pb::StartPlaybackResponse>::fieldNumber);
        return reply.startPlaybackResponse();
    }

    pb::StopPlaybackResponse stop(test::TestWebSocketClient& client, const std::string& sessionID,
                                  const std::string& token = {}) {
        pb::StopPlaybackRequest request;
        request.set_session_id(sessionID);
        request.set_client_start_token(token);
        return readReplyTo(client, "stop-" + std::to_string(++counter), request).stopPlaybackResponse();
    }

    // Sends a request and answers its reply, passing over the stream data in between.
    template <class Request>
    MessageEnvelope readReplyTo(test::TestWebSocketClient& client, const std::string& id, Request payload,
                                ReceivedStream* stream = nullptr) {
        MessageEnvelope envelope = request(id);
        envelope.set(std::move(payload));
        client.sendEnvelope(envelope);
        for (;;) {
            MessageEnvelope reply = client.readEnvelope(kStreamTimeout);
            if (reply.messageType() != pb::MESSAGE_TYPE_STREAM_DATA) return reply;
            if (stream) record(*stream, reply);
        }
    }

    static void record(ReceivedStream& stream, const MessageEnvelope& envelope) {
        stream.kinds.push_back(envelope.messageCase());
        if (envelope.messageCase() == PayloadCase<pb::VideoFrameBatch>::fieldNumber) {
            const int size = envelope.videoFrameBatch().frames_size();
            EXPECT_GE(size, 1);
            EXPECT_LE(size, 48);
            stream.batchedFrames += static_cast<size_t>(size);
        }
        if (envelope.messageCase() == PayloadCase<pb::StreamEndOfStream>::fieldNumber) {
            stream.endOfStream = envelope.streamEndOfStream();
            stream.ended = true;
            EXPECT_TRUE(envelope.isEof());
        }
    }

    // Reads the session's stream data up to its end of stream.
    ReceivedStream readStream(test::TestWebSocketClient& client, const std::string& sessionID) {
        ReceivedStream stream;
        while (!stream.ended) {
            const MessageEnvelope envelope = client.readEnvelope(kStreamTimeout);
            EXPECT_EQ(envelope.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
            EXPECT_EQ(envelope.correlationID(), sessionID);
            if (envelope.messageType() != pb::MESSAGE_TYPE_STREAM_DATA) break;
            record(stream, envelope);
        }
        return stream;
    }

    static size_t count(const ReceivedStream& stream, int kind) {
        return static_cast<size_t>(std::count(stream.kinds.begin(), stream.kinds.end(), kind));
    }

    std::unique_ptr<test::TestWebSocketClient> owner;
    std::unique_ptr<test::TestWebSocketClient> other;
    std::shared_ptr<ServerMessageHandlers> handlers;
    int counter = 0;
};

constexpr int kInitialization = PayloadCase<pb::StreamInitialization>::fieldNumber;
constexpr int kVideo = PayloadCase<pb::VideoFrameData>::fieldNumber;
constexpr int kAudio = PayloadCase<pb::AudioSampleData>::fieldNumber;
constexpr int kEnd = PayloadCase<pb::StreamEndOfStream>::fieldNumber;

TEST_F(PlaybackEndToEndTest, PlaysToTheEndInOrderAndFromAnOffset) {
    const pb::StartPlaybackResponse response = start(*owner, "start-1");
    ASSERT_EQ(response.error_message(), "");
    ASSERT_FALSE(response.session_id().empty());
    EXPECT_EQ(response.video_width(), 640);  // the source's size, not the output's
    EXPECT_EQ(response.video_height(), 360);
    EXPECT_NEAR(response.duration_seconds(), 3.0, 0.4);

    const ReceivedStream stream = readStream(*owner, response.session_id());
    ASSERT_FALSE(stream.kinds.empty());
    EXPECT_EQ(stream.kinds.front(), kInitialization);
    EXPECT_EQ(stream.kinds.back(), kEnd);
    EXPECT_EQ(count(stream, kEnd), 1u);
    EXPECT_GE(count(stream, kVideo), 60u);
    EXPECT_GT(count(stream, kAudio), 0u);
    EXPECT_EQ(stream.endOfStream.session_id(), response.session_id());
    EXPECT_EQ(stream.endOfStream.end_reason(), pb::STREAM_END_REASON_NATURAL);
    EXPECT_NEAR(stream.endOfStream.final_pts_seconds(), 3.0, 0.5);
    // The ended session is gone: a stop finds nothing.
    EXPECT_TRUE(testing::waitUntil(
        [&] { return !handlers->transcodingSessionManager()->getSession(response.session_id()); }));
    EXPECT_EQ(stop(*owner, response.session_id()).error_message(), "Session not found");

    // Seeking is a new start at an offset: the stream begins there.
    const pb::StartPlaybackResponse seeked = start(*owner, "start-2", 2.0);
    ASSERT_EQ(seeked.error_message(), "");
    const ReceivedStream rest = readStream(*owner, seeked.session_id());
    EXPECT_EQ(rest.kinds.front(), kInitialization);
    // Only the last second is delivered, and it ends where the whole film ended.
    EXPECT_GT(count(rest, kVideo), 0u);
    EXPECT_LT(count(rest, kVideo), 40u);
    EXPECT_NEAR(rest.endOfStream.final_pts_seconds(), stream.endOfStream.final_pts_seconds(), 0.5);
}

TEST_F(PlaybackEndToEndTest, BatchedVideoForARelayClient) {
    const pb::StartPlaybackResponse response = start(*owner, "start-batched", 0, true);
    ASSERT_EQ(response.error_message(), "");
    const ReceivedStream stream = readStream(*owner, response.session_id());
    ASSERT_FALSE(stream.kinds.empty());
    EXPECT_EQ(stream.kinds.front(), kInitialization);
    EXPECT_EQ(stream.kinds.back(), kEnd);
    EXPECT_EQ(count(stream, kVideo), 0u);
    EXPECT_GE(stream.batchedFrames, 60u);
    EXPECT_GT(count(stream, kAudio), 0u);
}

TEST_F(PlaybackEndToEndTest, StatusReportsRetuneOnlyTheReportersOwnSession) {
    MessageEnvelope envelope = startRequest("start-abr");
    pb::StartPlaybackRequest adaptive = envelope.startPlaybackRequest();
    adaptive.set_target_bitrate(0);  // the server chooses and adapts
    adaptive.set_output_width(1920);
    adaptive.set_output_height(1080);
    envelope.set(std::move(adaptive));
    owner->sendEnvelope(envelope);
    const MessageEnvelope reply = owner->readEnvelope(kStreamTimeout);
    const std::string sessionID = reply.startPlaybackResponse().session_id();
    ASSERT_FALSE(sessionID.empty());

    pb::PlaybackStatusReport starving;
    starving.set_session_id(sessionID);
    starving.set_video_buffer_seconds(0.1);
    starving.set_audio_buffer_seconds(0.1);
    for (test::TestWebSocketClient* client : {other.get(), owner.get()}) {
        MessageEnvelope report = request("report-" + std::to_string(++counter));
        report.set(starving);
        client->sendEnvelope(report);
    }
    // Status reports are never answered; the owner's brings a lower bitrate with its stream.
    std::vector<pb::BitrateChangeNotification> changes;
    for (;;) {
        const MessageEnvelope data = owner->readEnvelope(kStreamTimeout);
        ASSERT_EQ(data.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
        if (data.messageCase() == PayloadCase<pb::BitrateChangeNotification>::fieldNumber) {
            changes.push_back(data.bitrateChangeNotification());
        }
        if (data.messageCase() == kEnd) break;
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].session_id(), sessionID);
    EXPECT_GE(changes[0].new_bitrate_bps(), 300'000);
    EXPECT_LT(changes[0].new_bitrate_bps(), 2'000'000);
    EXPECT_EQ(other->read(std::chrono::milliseconds(200)).kind, Frame::Kind::timedOut);
}

TEST_F(PlaybackEndToEndTest, SessionsOfOneSharedContextEachGetTheWholeStream) {
    std::vector<std::string> sessions;
    for (test::TestWebSocketClient* client : {owner.get(), other.get()}) {
        MessageEnvelope envelope = startRequest("start-shared-" + std::to_string(++counter));
        pb::StartPlaybackRequest shared = envelope.startPlaybackRequest();
        shared.set_shared_playback_context("party");
        envelope.set(std::move(shared));
        client->sendEnvelope(envelope);
        const MessageEnvelope reply = client->readEnvelope(kStreamTimeout);
        ASSERT_EQ(reply.startPlaybackResponse().error_message(), "");
        sessions.push_back(reply.startPlaybackResponse().session_id());
    }
    EXPECT_NE(sessions[0], sessions[1]);
    for (size_t index = 0; index < sessions.size(); ++index) {
        const ReceivedStream stream = readStream(index == 0 ? *owner : *other, sessions[index]);
        ASSERT_FALSE(stream.kinds.empty());
        EXPECT_EQ(stream.kinds.front(), kInitialization);
        EXPECT_EQ(stream.kinds.back(), kEnd);
        EXPECT_GT(count(stream, kVideo), 0u);
    }
}

TEST_F(PlaybackEndToEndTest, OnlyTheOwnerStopsItsSession) {
    const pb::StartPlaybackResponse response = start(*owner, "start-1");
    ASSERT_EQ(response.error_message(), "");
    const std::string sessionID = response.session_id();

    const pb::StopPlaybackResponse refused = stop(*other, sessionID);
    EXPECT_EQ(refused.error_message(), "Session not found");
    EXPECT_TRUE(handlers->transcodingSessionManager()->getSession(sessionID));

    ReceivedStream stream;
    MessageEnvelope reply = [&] {
        pb::StopPlaybackRequest request;
        request.set_session_id(sessionID);
        return readReplyTo(*owner, "stop-owner", request, &stream);
    }();
    ASSERT_EQ(reply.messageCase(), PayloadCase<pb::StopPlaybackResponse>::fieldNumber);
    EXPECT_EQ(reply.stopPlaybackResponse().error_message(), "");
    EXPECT_EQ(reply.stopPlaybackResponse().session_id(), sessionID);
    EXPECT_FALSE(handlers->transcodingSessionManager()->getSession(sessionID));
    // The stream still closes with its end of stream.
    while (!stream.ended) record(stream, owner->readEnvelope(kStreamTimeout));
    EXPECT_EQ(stream.kinds.back(), kEnd);
    EXPECT_EQ(stop(*owner, sessionID).error_message(), "Session not found");
}

TEST_F(PlaybackEndToEndTest, AStartCancelledByItsTokenIsAbandonedWithoutAResponse) {
    std::mutex mutex;
    std::set<std::string> removed;
    handlers->transcodingSessionManager()->setOnSessionRemoved([&](const std::string& sessionID) {
        handlers->playbackSessionRemoved(sessionID);
        std::lock_guard guard(mutex);
        removed.insert(sessionID);
    });
    owner->sendEnvelope(startRequest("start-tok", 0, "token-1"));
    // Another client's stop with the same token text cancels nothing of this client's.
    const pb::StopPlaybackResponse foreign = stop(*other, "", "token-1");
    EXPECT_EQ(foreign.session_id(), "");

    const pb::StopPlaybackResponse cancelled = stop(*owner, "", " token-1\n");
    EXPECT_EQ(cancelled.error_message(), "");
    if (!cancelled.session_id().empty()) {
        // The start had already been answered; the stop ended the session it named.
        GTEST_SKIP() << "the start finished before its cancellation arrived";
    }
    ASSERT_TRUE(testing::waitUntil([&] {
        std::lock_guard guard(mutex);
        return !removed.empty();
    }));
    EXPECT_TRUE(handlers->transcodingSessionManager()->getAllSessionInfo().empty());
    // Neither a response nor stream data follows.
    const Frame next = owner->read(std::chrono::milliseconds(300));
    EXPECT_EQ(next.kind, Frame::Kind::timedOut);
}

TEST_F(PlaybackEndToEndTest, RestrictedProfileIsRefused) {
    pb::CreateProfileRequest create;
    create.set_name("Kids");
    const pb::ProfileInfo kids = readReplyTo(*owner, "create", create).createProfileResponse().profile();
    ASSERT_FALSE(kids.id().empty());
    pb::UpdateProfileAccessPolicyRequest update;
    update.set_profile_id(kids.id());
    update.mutable_policy()->set_restrictions_enabled(true);
    update.mutable_policy()->set_folder_rule_mode("default_deny");
    ASSERT_EQ(readReplyTo(*owner, "policy", update).updateProfileAccessPolicyResponse().error_message(), "");
    pb::ChooseProfileRequest choose;
    choose.set_id(kids.id());
    ASSERT_EQ(readReplyTo(*other, "choose", choose).chooseProfileResponse().error_message(), "");

    const pb::StartPlaybackResponse refused = start(*other, "start-kid");
    EXPECT_EQ(refused.error_message(), "Not available for this profile");
    EXPECT_EQ(refused.session_id(), "");
    EXPECT_TRUE(handlers->transcodingSessionManager()->getAllSessionInfo().empty());
}

TEST_F(PlaybackEndToEndTest, RefusalsBeforeAnySession) {
    constexpr const char* kNotYet = ServerMessageHandlers::kSourceNotAvailableYet;
    struct Case {
        std::string path;
        bool offline;
        bool preferHLS;
        const char* expected;
    };
    for (const Case& c : {
             Case{"youtube:abc", false, false, kNotYet},
             Case{"podcast:12", true, true, "Offline downloads are not yet supported for podcast episodes"},
             Case{"trailer:tt1", true, true, "Offline downloads do not support HLS sessions"},
             Case{"iptv:channel", true, false, "Offline downloads are not supported for IPTV"},
             Case{"radio:station", false, false, kNotYet},
             Case{"/Films/Disc#bdmv:title3", true, false,
                  "Offline downloads are not supported for Blu-ray titles"},
             // Not a disc title: translated as a file path.
             Case{"/Films/Disc#bdmv:chapter3", false, false, "File not found"},
             Case{"YouTube:abc", false, false, "Access denied: invalid virtual path"},
             Case{"/Nowhere/clip.mkv", false, false, "Access denied: invalid virtual path"},
             Case{"/Films/missing.mkv", false, false, "File not found"},
         }) {
        pb::StartPlaybackRequest request;
        request.set_path(c.path);
        request.set_prefer_hls(c.preferHLS);
        if (c.offline) request.set_session_mode(pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD);
        const MessageEnvelope reply = readReplyTo(*owner, "refused-" + std::to_string(++counter), request);
        EXPECT_EQ(reply.startPlaybackResponse().error_message(), c.expected) << c.path;
        EXPECT_EQ(reply.startPlaybackResponse().session_id(), "") << c.path;
    }
    test::TestWebSocketClient anonymous(port, true);
    pb::StartPlaybackRequest request;
    request.set_path("/Films/clip.mkv");
    EXPECT_EQ(readReplyTo(anonymous, "anon", request).startPlaybackResponse().error_message(),
              "Authentication required");
}

}  // namespace
}  // namespace quillmoor
