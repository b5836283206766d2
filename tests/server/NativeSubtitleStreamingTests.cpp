// Subtitle cues of a native playback sent by the running server to a real WebSocket client.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media/NativeSubtitleExtractionSession.h"
#include "server/EndToEndServer.h"
#include "server/ServerMessageHandlers.h"
#include "support/LogCapture.h"
#include "support/SubtitleExtractionFixture.h"

namespace quillmoor::test {
namespace {

constexpr const char* kSessionID = "5e55101d-0000-4000-8000-000000000001";

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class NativeSubtitleStreamingTest : public EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        startServer();
        file = makeSubtitleMatroska(folder.path());
        ASSERT_FALSE(file.empty()) << "the Matroska fixture could not be made";
        handlers = lifecycle->serverMessageHandlers.get();
        ASSERT_TRUE(handlers);
    }

    std::shared_ptr<NativeSubtitleExtractionSession> extraction(const std::string& path, int track = 0) {
        pb::NativeSourceMediaCharacteristics source;
        source.set_path(path);
        source.set_container("mkv");
        auto* info = source.add_subtitle_tracks();
        info->set_index(track);
        info->set_is_text_format(true);
        return NativeSubtitleExtractionSession::make(kSessionID, path, source, 0);
    }

    // A connected client and its identifier on the server.
    std::pair<std::unique_ptr<TestWebSocketClient>, std::string> connect() {
        auto client = std::make_unique<TestWebSocketClient>(port, true);
        std::string id;
        waitUntil([&] {
            const auto clients = coordinator->connectedClients();
            if (clients.empty()) return false;
            id = clients.front().clientID;
            return true;
        });
        return {std::move(client), id};
    }

    std::filesystem::path file;
    std::shared_ptr<ServerMessageHandlers> handlers;
};

TEST_F(NativeSubtitleStreamingTest, SendsEveryCueAsAStreamDataEnvelopeInOrder) {
    auto [client, clientID] = connect();
    ASSERT_FALSE(clientID.empty());
    LogCapture log;
    auto session = extraction(file.string());
    handlers->startNativeSubtitleStreaming(session, std::string(" ") + kSessionID + "\n", clientID);

    const std::vector<std::pair<std::string, double>> expected = {
        {"Hello there", 0.5}, {"Third", 3.0}, {"Late line", 7.0}, {"Last", 8.5}};
    for (const auto& [text, time] : expected) {
        const MessageEnvelope envelope = client->readEnvelope();
        EXPECT_EQ(envelope.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
        EXPECT_TRUE(envelope.requestID().empty());
        EXPECT_EQ(envelope.correlationID(), kSessionID);
        EXPECT_FALSE(envelope.isEof());
        ASSERT_EQ(envelope.messageCase(), PayloadCase<pb::SubtitleData>::fieldNumber);
        EXPECT_EQ(envelope.subtitleData().track_index(), 0);
        EXPECT_EQ(envelope.subtitleData().text(), text);
        EXPECT_DOUBLE_EQ(envelope.subtitleData().presentation_timestamp(), time);
    }
    EXPECT_NE(log.finish().find("Native subtitle streaming finished: sessionID=5e55101d cues=4"),
              std::string::npos);
    // The extraction is left for the playback's cleanup.
    session->stop();
}

TEST_F(NativeSubtitleStreamingTest, WithoutAConnectionOrAPipelineNothingIsSentAndTheExtractionStops) {
    LogCapture log;
    auto unconnected = extraction(file.string());
    handlers->startNativeSubtitleStreaming(unconnected, kSessionID, "c11e47aa-long-poll-client");
    // A stopped extraction builds nothing more.
    EXPECT_TRUE(unconnected->start()->isEnded());

    auto [client, clientID] = connect();
    auto broken = extraction((folder.path() / "missing.mkv").string());
    handlers->startNativeSubtitleStreaming(broken, kSessionID, clientID);
    EXPECT_EQ(client->read(std::chrono::milliseconds(300)).kind, TestWebSocketClient::Frame::Kind::timedOut);

    const std::string lines = log.finish();
    EXPECT_NE(lines.find("Native subtitle streaming skipped: no client connection "
                         "(clientID=c11e47aa, sessionID=5e55101d)"),
              std::string::npos);
    EXPECT_NE(lines.find("Native subtitle extraction unavailable for session 5e55101d: "
                         "Subtitle extraction pipeline could not preroll"),
              std::string::npos);
}

TEST_F(NativeSubtitleStreamingTest, ClientGoneMidwayEndsWithTheCountSentAndStopsTheExtraction) {
    // Declared first so that a failing test releases the gate before waiting for the thread.
    std::jthread streaming;
    auto [client, clientID] = connect();
    AppSinkGate gate;
    gate.blockAfter(0, 3);  // the first, the blank second and the third cue
    LogCapture log;
    auto session = extraction(file.string());
    streaming =
        std::jthread([&, id = clientID] { handlers->startNativeSubtitleStreaming(session, kSessionID, id); });
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client->readEnvelope().subtitleData().track_index(), 0);
    client.reset();
    ASSERT_TRUE(waitUntil([&] { return coordinator->connectedClientCount() == 0; }));
    gate.release(0);
    streaming.join();
    EXPECT_TRUE(session->start()->isEnded());
    const std::string lines = log.finish();
    EXPECT_NE(lines.find("Native subtitle streaming ended (send failed): sessionID=5e55101d sent=2 error="),
              std::string::npos);
}

TEST_F(NativeSubtitleStreamingTest, PlaybackStoppedWhileExtractingFinishesWithTheCountSoFar) {
    std::jthread streaming;
    auto [client, clientID] = connect();
    AppSinkGate gate;
    gate.blockAfter(0, 4);
    LogCapture log;
    auto session = extraction(file.string());
    streaming =
        std::jthread([&, id = clientID] { handlers->startNativeSubtitleStreaming(session, kSessionID, id); });
    for (int i = 0; i < 3; ++i) client->readEnvelope();
    session->stop();
    streaming.join();
    EXPECT_NE(log.finish().find("Native subtitle streaming finished: sessionID=5e55101d cues=3"),
              std::string::npos);
}

}  // namespace
}  // namespace quillmoor::test
