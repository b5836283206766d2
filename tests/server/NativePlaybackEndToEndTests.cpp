// Native playback through the running server's protocol: plans for a table of clients and
// test-made sources, the refusals of plan and start, direct-file and remux starts whose URLs the
// native media service serves, and status reports (only the owner's are kept; a gone session is
// announced).

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <sstream>

#include "library/LocationsManager.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/TranscodingSessionManager.h"
#include "server/EndToEndServer.h"
#include "server/ServerMessageHandlers.h"
#include "support/GStreamerTestPipeline.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

constexpr std::chrono::milliseconds kStartTimeout{30'000};

// Two seconds of 320x180 H.264 at 25 frames a second with audio: AAC in Matroska and MP4, AC-3 in
// Matroska; made once.
const fs::path& testFolder() {
    static test::TemporaryFolder folder;
    static const fs::path films = [] {
        const fs::path path = folder.path() / "Films";
        fs::create_directories(path);
        const std::string video =
            "videotestsrc num-buffers=50 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! ";
        const std::string audio =
            "audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! ";
        EXPECT_TRUE(test::runPipeline(
            video + "matroskamux name=m ! filesink location=" + (path / "clip.mkv").string() + " " + audio +
            "avenc_aac ! aacparse ! m."));
        EXPECT_TRUE(test::runPipeline(video +
                                      "mp4mux name=m ! filesink location=" + (path / "clip.mp4").string() +
                                      " " + audio + "avenc_aac ! aacparse ! m."));
        const fs::path cues = path.parent_path() / "cues.srt";
        std::ofstream(cues) << "1\n00:00:00,200 --> 00:00:00,900\nFirst line\n\n"
                               "2\n00:00:01,000 --> 00:00:01,600\nSecond line\n";
        EXPECT_TRUE(test::runPipeline(
            video + "matroskamux name=m ! filesink location=" + (path / "dolby.mkv").string() + " " + audio +
            "avenc_ac3 ! ac3parse ! m. " + "filesrc location=" + cues.string() + " ! subparse ! m."));
        return path;
    }();
    return films;
}

[[maybe_unused]] std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A client that plays natively: direct files and remuxed HLS, with the audio codecs given.
pb::ClientCapabilities nativeClient(std::initializer_list<const char*> audioCodecs = {"aac"}) {
    pb::ClientCapabilities capabilities;
    pb::AvPlayerNativeCapabilities* native = capabilities.mutable_avplayer_native_capabilities();
    native->set_supports_direct_file(true);
    native->set_supports_remuxed_hls(true);
    for (const char* codec : audioCodecs) native->add_supported_audio_codecs(codec);
    return capabilities;
}

struct MechanismVerdict {
    pb::NativePlaybackMechanism mechanism;
    pb::NativePlaybackReasonCode reason;
    bool operator==(const MechanismVerdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MechanismVerdict& verdict) {
    return out << pb::NativePlaybackMechanism_Name(verdict.mechanism) << "/"
               << pb::NativePlaybackReasonCode_Name(verdict.reason);
}

std::vector<MechanismVerdict> verdicts(
    const google::protobuf::RepeatedPtrField<pb::NativePlaybackMechanismEntry>& entries) {
    std::vector<MechanismVerdict> out;
    for (const auto& entry : entries) out.push_back({entry.mechanism(), entry.reason_code()});
    return out;
}

const pb::NativePlaybackMechanismEntry* findEntry(
    const google::protobuf::RepeatedPtrField<pb::NativePlaybackMechanismEntry>& entries,
    pb::NativePlaybackMechanism mechanism) {
    for (const auto& entry : entries) {
        if (entry.mechanism() == mechanism) return &entry;
    }
    return nullptr;
}

// One GET or HEAD over plain HTTP to the loopback port of a playback URL.
struct HTTPReply {
    unsigned status = 0;
    std::string body;
    std::string contentType;
};

[[maybe_unused]] HTTPReply fetch(const std::string& url, uint16_t port,
                                 const std::string& pathOverride = {}) {
    namespace http = boost::beast::http;
    const size_t pathStart = url.find('/', url.find("://") + 3);
    const std::string target = pathOverride.empty() ? url.substr(pathStart) : pathOverride;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::connection, "close");
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser);
    const auto& response = parser.get();
    return {response.result_int(), response.body(), std::string(response[http::field::content_type])};
}

[[maybe_unused]] uint16_t urlPort(const std::string& url) {
    const size_t hostStart = url.find("://") + 3;
    const size_t pathStart = url.find('/', hostStart);
    const size_t colon = url.rfind(':', pathStart);
    return static_cast<uint16_t>(std::stoi(url.substr(colon + 1, pathStart - colon - 1)));
}

class NativePlaybackEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)->addLocation(testFolder().string(), LocationType::movies);
        useTestLocations = false;
        startServer();
        ASSERT_TRUE(
            testing::waitUntil([&] { return lifecycle->libraryLocations()->locations().size() == 1; }));
        owner = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*owner, kPassword, "device-owner", "Owner Laptop").success());
        handlers = lifecycle->serverMessageHandlers.get();
        ASSERT_TRUE(handlers && handlers->transcodingSessionManager());
    }

    pb::NativePlaybackPlanResponse plan(test::TestWebSocketClient& client, const std::string& path,
                                        const std::optional<pb::ClientCapabilities>& capabilities,
                                        int32_t subtitle = -1) {
        pb::NativePlaybackPlanRequest request;
        request.set_path(path);
        request.set_video_track_index(0);
        request.set_audio_track_index(0);
        request.set_subtitle_track_index(subtitle);
        if (capabilities) *request.mutable_client_capabilities() = *capabilities;
        const MessageEnvelope reply = send(client, "plan-" + std::to_string(++counter), request);
        EXPECT_EQ(reply.messageCase(), PayloadCase<pb::NativePlaybackPlanResponse>::fieldNumber);
        return reply.get<pb::NativePlaybackPlanResponse>();
    }

    // Sends a start and reads its response (the start answers from a task of its own).
    pb::StartNativePlaybackResponse start(test::TestWebSocketClient& client, const std::string& path,
                                          pb::NativePlaybackMechanism mechanism,
                                          const pb::SourceFileFingerprint& fingerprint,
                                          const pb::ClientCapabilities& capabilities = nativeClient(),
                                          const std::string& token = {}) {
        pb::StartNativePlaybackRequest payload;
        payload.set_path(path);
        payload.set_mechanism(mechanism);
        payload.set_video_track_index(0);
        payload.set_audio_track_index(0);
        payload.set_subtitle_track_index(-1);
        *payload.mutable_client_capabilities() = capabilities;
        *payload.mutable_expected_fingerprint() = fingerprint;
        payload.set_client_start_token(token);
        const std::string id = "start-" + std::to_string(++counter);
        MessageEnvelope envelope = request(id);
        envelope.set(std::move(payload));
        client.sendEnvelope(envelope);
        const MessageEnvelope reply = client.readEnvelope(kStartTimeout);
        EXPECT_EQ(reply.correlationID(), id);
        EXPECT_EQ(reply.messageCase(), PayloadCase<pb::StartNativePlaybackResponse>::fieldNumber);
        return reply.get<pb::StartNativePlaybackResponse>();
    }

    pb::SourceFileFingerprint fingerprintOf(const std::string& path) {
        return plan(*owner, path, nativeClient()).source().fingerprint();
    }

    std::unique_ptr<test::TestWebSocketClient> owner;
    std::shared_ptr<ServerMessageHandlers> handlers;
    int counter = 0;
};

using M = pb::NativePlaybackMechanism;
using R = pb::NativePlaybackReasonCode;
constexpr M kDirect = pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE;
constexpr M kRemux = pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS;
constexpr M kRemuxV2 = pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2;
constexpr M kRaw = pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE;
constexpr R kEligible = pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE;

TEST_F(NativePlaybackEndToEndTest, PlansForATableOfClientsAndSources) {
    struct Case {
        std::string path;
        std::optional<pb::ClientCapabilities> capabilities;
        int32_t subtitle;
        std::vector<MechanismVerdict> eligible;
        // Ineligible entries that must be there (the planner may list more).
        std::vector<MechanismVerdict> ineligible;
    };
    const R lacksPlayer = pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT;
    const R container = pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER;
    const R audio = pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC;
    const std::vector<Case> cases = {
        // No capabilities: the client has no player of its own.
        {"/Films/clip.mkv",
         std::nullopt,
         -1,
         {{kRaw, kEligible}},
         {{kDirect, lacksPlayer}, {kRemux, lacksPlayer}, {kRemuxV2, lacksPlayer}}},
        // MP4 with H.264/AAC plays as it is; indexed remux takes Matroska only.
        {"/Films/clip.mp4",
         nativeClient(),
         -1,
         {{kDirect, kEligible}, {kRaw, kEligible}},
         {{kRemuxV2, container}}},
        // Matroska needs the remux.
        {"/Films/clip.mkv",
         nativeClient(),
         -1,
         {{kRemux, kEligible}, {kRaw, kEligible}},
         {{kDirect, container}}},
        // A client without AC-3 gets it converted by the first-generation remux; indexed remux
        // does not convert.
        {"/Films/dolby.mkv",
         nativeClient(),
         -1,
         {{kRemux, kEligible}, {kRaw, kEligible}},
         {{kDirect, container}, {kRemuxV2, audio}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.capabilities ? " with capabilities" : " without capabilities"));
        const pb::NativePlaybackPlanResponse response =
            plan(*owner, "  " + c.path + "\n", c.capabilities, c.subtitle);
        ASSERT_EQ(response.error_message(), "");
        EXPECT_EQ(response.source().path(), c.path);
        EXPECT_EQ(response.source().container(), fs::path(c.path).extension().string().substr(1));
        EXPECT_EQ(response.source().file_size_bytes(),
                  static_cast<int64_t>(fs::file_size(testFolder() / fs::path(c.path).filename())));
        EXPECT_EQ(response.source().fingerprint().size_bytes(), response.source().file_size_bytes());
        EXPECT_GT(response.source().fingerprint().modified_at_unix_ms(), 0);
        EXPECT_NEAR(response.source().duration_seconds(), 2.0, 0.3);
        EXPECT_EQ(response.source().video_tracks_size(), 1);
        EXPECT_EQ(response.source().audio_tracks_size(), 1);
        EXPECT_EQ(verdicts(response.eligible_mechanisms()), c.eligible);
        const std::vector<MechanismVerdict> ineligible = verdicts(response.ineligible_mechanisms());
        for (const MechanismVerdict& expected : c.ineligible) {
            EXPECT_NE(std::find(ineligible.begin(), ineligible.end(), expected), ineligible.end())
                << expected;
        }
    }
}

TEST_F(NativePlaybackEndToEndTest, IndexedRemuxChecksOnTopOfThePlanner) {
    // AC-3 that the client plays is copied: every source and client check passes.
    const pb::NativePlaybackPlanResponse dolby =
        plan(*owner, "/Films/dolby.mkv", nativeClient({"aac", "ac3"}));
    ASSERT_EQ(dolby.error_message(), "");
    const auto* v2 = findEntry(dolby.ineligible_mechanisms(), kRemuxV2);
    if (!findEntry(dolby.eligible_mechanisms(), kRemuxV2)) {
        // Without the indexed remux engine in this build it is refused as a service of the server.
        ASSERT_NE(v2, nullptr);
        EXPECT_EQ(v2->reason_code(), pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE);
        EXPECT_EQ(v2->detail_message(), "Remux HLS v2 is not available on this server.");
        EXPECT_EQ(&dolby.ineligible_mechanisms(dolby.ineligible_mechanisms_size() - 1), v2);
    }

    // A selected embedded subtitle track rules indexed remux out first; the demoted entry comes last.
    ASSERT_EQ(dolby.source().subtitle_tracks_size(), 1);
    const pb::NativePlaybackPlanResponse subtitled = plan(
        *owner, "/Films/dolby.mkv", nativeClient({"aac", "ac3"}), dolby.source().subtitle_tracks(0).index());
    EXPECT_EQ(findEntry(subtitled.eligible_mechanisms(), kRemuxV2), nullptr);
    ASSERT_GT(subtitled.ineligible_mechanisms_size(), 0);
    const auto& last = subtitled.ineligible_mechanisms(subtitled.ineligible_mechanisms_size() - 1);
    EXPECT_EQ(last.mechanism(), kRemuxV2);
    EXPECT_EQ(last.reason_code(), pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_SUBTITLE_FORMAT);
    EXPECT_EQ(last.detail_message(), "Remux HLS v2 does not yet support a selected embedded subtitle track.");

    // AC-3 for a client without it is converted: indexed remux needs passthrough.
    const auto* converted =
        findEntry(plan(*owner, "/Films/dolby.mkv", nativeClient()).ineligible_mechanisms(), kRemuxV2);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(
        converted->detail_message(),
        "Remux HLS v2 requires audio passthrough. This track will use continuous Remux HLS audio conversion "
        "to preserve audio/video synchronization.");
}

TEST_F(NativePlaybackEndToEndTest, PlanRefusals) {
    test::TestWebSocketClient stranger(port, true);
    const pb::NativePlaybackPlanResponse unauthenticated = plan(stranger, " ", nativeClient());
    EXPECT_EQ(unauthenticated.error_message(), "Authentication required");
    EXPECT_EQ(unauthenticated.source().path(), " ");
    EXPECT_EQ(unauthenticated.eligible_mechanisms_size() + unauthenticated.ineligible_mechanisms_size(), 0);

    EXPECT_EQ(plan(*owner, " \n", nativeClient()).error_message(), "File path cannot be empty");
    const pb::NativePlaybackPlanResponse outside = plan(*owner, " /Elsewhere/clip.mkv", nativeClient());
    EXPECT_EQ(outside.error_message(), "Access denied: invalid virtual path");
    EXPECT_EQ(outside.source().path(), "/Elsewhere/clip.mkv");
    const pb::NativePlaybackPlanResponse missing = plan(*owner, "/Films/missing.mkv", nativeClient());
    EXPECT_TRUE(missing.error_message().starts_with("Failed to build native playback plan: "))
        << missing.error_message();
    EXPECT_FALSE(missing.has_source() && missing.source().has_fingerprint());
}

}  // namespace
}  // namespace quillmoor
