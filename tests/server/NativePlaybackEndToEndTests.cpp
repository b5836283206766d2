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
#include "server/NativeMediaHTTPService.h"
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

std::string fileBytes(const fs::path& path) {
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

HTTPReply fetch(const std::string& url, uint16_t port, const std::string& pathOverride = {}) {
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

uint16_t urlPort(const std::string& url) {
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
                                          const std::string& token = {}, int32_t subtitle = -1) {
        pb::StartNativePlaybackRequest payload;
        payload.set_path(path);
        payload.set_mechanism(mechanism);
        payload.set_video_track_index(0);
        payload.set_audio_track_index(0);
        payload.set_subtitle_track_index(subtitle);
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
        // Matroska needs the remux: the first generation or the indexed one (AAC is copied).
        {"/Films/clip.mkv",
         nativeClient(),
         -1,
         {{kRemux, kEligible}, {kRemuxV2, kEligible}, {kRaw, kEligible}},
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
    const pb::NativePlaybackPlanResponse aacOnly = plan(*owner, "/Films/dolby.mkv", nativeClient());
    const auto* converted = findEntry(aacOnly.ineligible_mechanisms(), kRemuxV2);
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

// The MP4 boxes at the top level of a fragment: their four-character types in order.
std::vector<std::string> topLevelBoxes(const std::string& bytes) {
    std::vector<std::string> types;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = (static_cast<uint64_t>(static_cast<unsigned char>(bytes[at])) << 24) |
                        (static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                        (static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                        static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 3]));
        types.push_back(bytes.substr(at + 4, 4));
        if (size < 8) return types;
        at += size;
    }
    if (at != bytes.size()) types.push_back("<truncated>");
    return types;
}

// The URIs of a playlist (lines that are not tags) and those named by URI="..." attributes.
std::vector<std::string> playlistURIs(const std::string& playlist) {
    std::vector<std::string> uris;
    std::istringstream lines(playlist);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() != '#') {
            uris.push_back(line);
            continue;
        }
        const size_t attribute = line.find("URI=\"");
        if (attribute != std::string::npos) {
            const size_t end = line.find('"', attribute + 5);
            uris.push_back(line.substr(attribute + 5, end - attribute - 5));
        }
    }
    return uris;
}

std::string withoutResource(const std::string& url) {
    return url.substr(0, url.rfind('/') + 1);
}

TEST_F(NativePlaybackEndToEndTest, DirectFileStartServesTheFileBytes) {
    const pb::SourceFileFingerprint fingerprint = fingerprintOf("/Films/clip.mp4");
    pb::StartNativePlaybackResponse response;
    {
        pb::StartNativePlaybackRequest payload;
        payload.set_path(" /Films/clip.mp4 ");
        payload.set_mechanism(kDirect);
        payload.set_offset_seconds(1.5);
        payload.set_subtitle_track_index(-1);
        *payload.mutable_client_capabilities() = nativeClient();
        *payload.mutable_expected_fingerprint() = fingerprint;
        MessageEnvelope envelope = request("start-direct");
        envelope.set(std::move(payload));
        owner->sendEnvelope(envelope);
        const MessageEnvelope reply = owner->readEnvelope(kStartTimeout);
        ASSERT_EQ(reply.messageCase(), PayloadCase<pb::StartNativePlaybackResponse>::fieldNumber);
        response = reply.get<pb::StartNativePlaybackResponse>();
    }
    ASSERT_EQ(response.error_message(), "");
    EXPECT_EQ(response.mechanism(), kDirect);
    EXPECT_EQ(response.mime_type(), "video/mp4");
    EXPECT_TRUE(response.session_id().starts_with("native-"));
    EXPECT_EQ(response.session_id().size(), 43u);
    // The client's player seeks itself; the session keeps where the client asked to start.
    EXPECT_EQ(response.effective_start_offset_seconds(), 0);
    EXPECT_NEAR(response.duration_seconds(), 2.0, 0.3);
    EXPECT_EQ(response.fingerprint().size_bytes(), fingerprint.size_bytes());
    EXPECT_FALSE(response.client_side_subtitles());
    EXPECT_TRUE(response.playback_url().starts_with("http://"));
    EXPECT_TRUE(response.playback_url().ends_with("/source.mp4"));
    EXPECT_NE(response.playback_url().find("/native/" + response.session_id() + "/"), std::string::npos);

    const auto& registry = handlers->nativeMediaService()->registry();
    const auto entry = registry->entry(response.session_id());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->session.startOffsetSeconds, 1.5);
    EXPECT_EQ(entry->session.virtualPath, "/Films/clip.mp4");
    const auto accounting =
        handlers->transcodingSessionManager()->getNativeSessionInfo(response.session_id());
    ASSERT_TRUE(accounting);
    EXPECT_EQ(accounting->first.startOffsetSeconds, 1.5);

    const uint16_t mediaPort = urlPort(response.playback_url());
    const HTTPReply file = fetch(response.playback_url(), mediaPort);
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.contentType, "video/mp4");
    EXPECT_TRUE(file.body == fileBytes(testFolder() / "clip.mp4"));
    // The token is part of the URL: another token is refused.
    const std::string url = response.playback_url();
    const std::string tokenless =
        "/native/" + response.session_id() + "/" + std::string(43, 'A') + "/source.mp4";
    EXPECT_GE(fetch(url, mediaPort, tokenless).status, 400u);

    // A second start of the same file is a session of its own.
    const pb::StartNativePlaybackResponse second = start(*owner, "/Films/clip.mp4", kDirect, fingerprint);
    ASSERT_EQ(second.error_message(), "");
    EXPECT_NE(second.session_id(), response.session_id());
    EXPECT_NE(second.playback_url(), response.playback_url());

    // Removing the accounting (a stop, the client leaving, or expiry) takes it off the service.
    handlers->transcodingSessionManager()->removeSession(response.session_id());
    EXPECT_TRUE(testing::waitUntil([&] { return !registry->entry(response.session_id()); }));
    EXPECT_GE(fetch(url, mediaPort).status, 400u);
}

TEST_F(NativePlaybackEndToEndTest, RemuxStartServesPlaylistsAndSegmentsThatParse) {
    const pb::SourceFileFingerprint fingerprint = fingerprintOf("/Films/dolby.mkv");
    // AC-3 that the client cannot play is converted to AAC by the remux.
    const pb::StartNativePlaybackResponse response = start(*owner, "/Films/dolby.mkv", kRemux, fingerprint);
    ASSERT_EQ(response.error_message(), "");
    EXPECT_EQ(response.mechanism(), kRemux);
    EXPECT_EQ(response.mime_type(), "application/vnd.apple.mpegurl");
    EXPECT_TRUE(response.playback_url().ends_with("/playlist.m3u8"));
    EXPECT_NEAR(response.duration_seconds(), 2.0, 0.3);
    EXPECT_EQ(response.effective_start_offset_seconds(), 0);
    // The text track of the local file goes to the client over its connection.
    EXPECT_TRUE(response.client_side_subtitles());

    const uint16_t mediaPort = urlPort(response.playback_url());
    const HTTPReply master = fetch(response.playback_url(), mediaPort);
    ASSERT_EQ(master.status, 200u);
    ASSERT_TRUE(master.body.starts_with("#EXTM3U")) << master.body;
    const std::vector<std::string> variants = playlistURIs(master.body);
    ASSERT_FALSE(variants.empty()) << master.body;
    size_t segments = 0;
    for (const std::string& variant : variants) {
        if (!variant.ends_with(".m3u8")) continue;
        SCOPED_TRACE(variant);
        const std::string base = withoutResource(response.playback_url());
        // A media playlist is complete once the remux has finished.
        HTTPReply media;
        ASSERT_TRUE(testing::waitUntil([&] {
            media = fetch(base + variant, mediaPort);
            return media.status == 200 && media.body.find("#EXT-X-ENDLIST") != std::string::npos;
        })) << media.body;
        for (const std::string& resource : playlistURIs(media.body)) {
            const HTTPReply part = fetch(base + resource, mediaPort);
            ASSERT_EQ(part.status, 200u) << resource;
            const std::vector<std::string> boxes = topLevelBoxes(part.body);
            ASSERT_FALSE(boxes.empty()) << resource;
            EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "<truncated>"), 0) << resource;
            if (media.body.find("URI=\"" + resource + "\"") != std::string::npos) {
                EXPECT_EQ(boxes.front(), "ftyp") << resource;
                EXPECT_NE(std::find(boxes.begin(), boxes.end(), "moov"), boxes.end()) << resource;
            } else {
                EXPECT_NE(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << resource;
                EXPECT_NE(std::find(boxes.begin(), boxes.end(), "mdat"), boxes.end()) << resource;
                ++segments;
            }
        }
    }
    EXPECT_GE(segments, 2u);  // video and audio

    // The cues of the subtitle track arrive as stream data of the session.
    std::vector<std::string> cues;
    while (cues.size() < 2) {
        const MessageEnvelope envelope = owner->readEnvelope(kStartTimeout);
        ASSERT_EQ(envelope.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
        ASSERT_EQ(envelope.correlationID(), response.session_id());
        ASSERT_EQ(envelope.messageCase(), PayloadCase<pb::SubtitleData>::fieldNumber);
        cues.push_back(envelope.get<pb::SubtitleData>().text());
    }
    EXPECT_EQ(cues, (std::vector<std::string>{"First line", "Second line"}));
}

TEST_F(NativePlaybackEndToEndTest, IndexedRemuxStartServesSegmentsMadeOnDemand) {
    const pb::ClientCapabilities client = nativeClient({"aac", "ac3"});
    const pb::NativePlaybackPlanResponse planned = plan(*owner, "/Films/dolby.mkv", client);
    ASSERT_NE(findEntry(planned.eligible_mechanisms(), kRemuxV2), nullptr);
    const pb::StartNativePlaybackResponse response =
        start(*owner, "/Films/dolby.mkv", kRemuxV2, planned.source().fingerprint(), client);
    ASSERT_EQ(response.error_message(), "");
    EXPECT_EQ(response.mechanism(), kRemuxV2);
    EXPECT_EQ(response.mime_type(), "application/vnd.apple.mpegurl");
    EXPECT_NEAR(response.duration_seconds(), 2.0, 0.3);

    const uint16_t mediaPort = urlPort(response.playback_url());
    const std::string base = withoutResource(response.playback_url());
    const HTTPReply master = fetch(response.playback_url(), mediaPort);
    ASSERT_EQ(master.status, 200u);
    EXPECT_NE(master.body.find("ac-3"), std::string::npos) << master.body;
    const HTTPReply video = fetch(base + "video.m3u8", mediaPort);
    ASSERT_EQ(video.status, 200u);
    EXPECT_NE(video.body.find("#EXT-X-PLAYLIST-TYPE:VOD"), std::string::npos) << video.body;
    const HTTPReply audio = fetch(base + "audio.m3u8", mediaPort);
    ASSERT_EQ(audio.status, 200u);
    const std::vector<std::string> videoParts = playlistURIs(video.body);
    const std::vector<std::string> audioParts = playlistURIs(audio.body);
    ASSERT_GE(videoParts.size(), 3u) << video.body;  // the init segment and two cue segments
    ASSERT_EQ(videoParts.front(), "video-init.mp4");
    EXPECT_EQ(topLevelBoxes(fetch(base + "video-init.mp4", mediaPort).body).front(), "ftyp");
    for (size_t i = 1; i < videoParts.size(); ++i) {
        const HTTPReply fragment = fetch(base + videoParts[i], mediaPort);
        ASSERT_EQ(fragment.status, 200u) << videoParts[i];
        EXPECT_EQ(topLevelBoxes(fragment.body).front(), "moof") << videoParts[i];
    }
    ASSERT_FALSE(audioParts.empty());
    for (const std::string& part : audioParts) {
        const HTTPReply packed = fetch(base + part, mediaPort);
        ASSERT_EQ(packed.status, 200u) << part;
        EXPECT_EQ(packed.contentType, "audio/ac3");
        EXPECT_TRUE(packed.body.starts_with("ID3")) << part;  // the transport-stream timestamp tag
    }
    EXPECT_EQ(fetch(base + "audio-init.mp4", mediaPort).status, 404u);
    EXPECT_EQ(fetch(base + "video-99999.m4s", mediaPort).status, 404u);

    // Ending the session ends the engine's session with it.
    handlers->transcodingSessionManager()->removeSession(response.session_id());
    const auto& registry = handlers->nativeMediaService()->registry();
    EXPECT_TRUE(testing::waitUntil([&] { return !registry->entry(response.session_id()); }));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "quillmoor-native-remux-v2" / response.session_id()));
}

TEST_F(NativePlaybackEndToEndTest, IndexedRemuxOfASourceWithoutCuesFallsBackToRemux) {
    // A Matroska file written for streaming has no cue table to index.
    const fs::path path = testFolder() / "nocues.mkv";
    ASSERT_TRUE(test::runPipeline(
        "videotestsrc num-buffers=50 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! matroskamux streamable=true name=m ! "
        "filesink location=" +
        path.string() +
        " audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! "
        "aacparse ! "
        "m."));
    const pb::StartNativePlaybackResponse response =
        start(*owner, "/Films/nocues.mkv", kRemuxV2, fingerprintOf("/Films/nocues.mkv"));
    ASSERT_EQ(response.error_message(), "");
    EXPECT_EQ(response.mechanism(), kRemux);
    EXPECT_EQ(fetch(response.playback_url(), urlPort(response.playback_url())).status, 200u);
}

TEST_F(NativePlaybackEndToEndTest, StatusReportsOfTheOwnerOnly) {
    const pb::StartNativePlaybackResponse response =
        start(*owner, "/Films/clip.mp4", kDirect, fingerprintOf("/Films/clip.mp4"));
    ASSERT_EQ(response.error_message(), "");
    const auto& registry = handlers->nativeMediaService()->registry();
    auto report = [&](test::TestWebSocketClient& client, const std::string& sessionID, double position,
                      int64_t reportedAt, pb::NativePlaybackState state = pb::NATIVE_PLAYBACK_STATE_PLAYING) {
        pb::NativePlaybackStatusReport status;
        status.set_session_id(sessionID);
        status.set_position_seconds(position);
        status.set_state(state);
        status.set_reported_at_unix_ms(reportedAt);
        MessageEnvelope envelope = request("status-" + std::to_string(++counter));
        envelope.set(std::move(status));
        client.sendEnvelope(envelope);
    };
    auto lastPosition = [&]() -> std::optional<double> {
        const auto entry = registry->entry(response.session_id());
        if (!entry || !entry->lastStatus) return std::nullopt;
        return entry->lastStatus->position_seconds();
    };

    report(*owner, " " + response.session_id() + "\n", 1.0, 2000);
    ASSERT_TRUE(testing::waitUntil([&] { return lastPosition() == 1.0; }));
    const auto entry = registry->entry(response.session_id());
    EXPECT_EQ(entry->lastStatus->session_id(), response.session_id());
    EXPECT_TRUE(entry->hasClientActivity);
    // A late report does not replace a newer one.
    report(*owner, response.session_id(), 0.5, 1000);

    // Another client cannot touch the session: its report is dropped, and it learns nothing.
    test::TestWebSocketClient other(port, true);
    ASSERT_TRUE(login(other, kPassword, "device-other", "Other Phone").success());
    report(other, response.session_id(), 9.0, 5000);
    // A report for a session the server does not know tells the client to start again.
    report(*owner, "native-gone", 0, 0);
    const MessageEnvelope notice = owner->readEnvelope(kStartTimeout);
    EXPECT_EQ(notice.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
    EXPECT_EQ(notice.correlationID(), "native-gone");
    ASSERT_EQ(notice.messageCase(), PayloadCase<pb::NativePlaybackSessionInvalidNotification>::fieldNumber);
    EXPECT_EQ(notice.get<pb::NativePlaybackSessionInvalidNotification>().session_id(), "native-gone");
    // The other client's report came before the owner's last one (one connection each, answered
    // in order per connection): by now both were handled.
    report(other, "native-also-gone", 0, 0);
    const MessageEnvelope otherNotice = other.readEnvelope(kStartTimeout);
    EXPECT_EQ(otherNotice.correlationID(), "native-also-gone");
    EXPECT_EQ(lastPosition(), 1.0);
    EXPECT_TRUE(handlers->transcodingSessionManager()->getNativeSessionInfo(response.session_id()));

    // Only the owner stops it; the stop answers the player's last reported position.
    pb::StopPlaybackRequest stop;
    stop.set_session_id(response.session_id());
    EXPECT_EQ(send(other, "stop-other", stop).get<pb::StopPlaybackResponse>().error_message(),
              "Session not found");
    EXPECT_TRUE(handlers->transcodingSessionManager()->getNativeSessionInfo(response.session_id()));
    const pb::StopPlaybackResponse stopped = send(*owner, "stop-owner", stop).get<pb::StopPlaybackResponse>();
    EXPECT_EQ(stopped.error_message(), "");
    EXPECT_EQ(stopped.session_id(), response.session_id());
    EXPECT_EQ(stopped.final_position_seconds(), 1.0);
    EXPECT_FALSE(handlers->transcodingSessionManager()->getNativeSessionInfo(response.session_id()));
    // The service forgets it once the session's clean-up, which runs in the background, is done.
    EXPECT_TRUE(testing::waitUntil([&] { return !registry->entry(response.session_id()); }));
    EXPECT_EQ(send(*owner, "stop-again", stop).get<pb::StopPlaybackResponse>().error_message(),
              "Session not found");
}

TEST_F(NativePlaybackEndToEndTest, StartRefusals) {
    const pb::SourceFileFingerprint mp4 = fingerprintOf("/Films/clip.mp4");
    const pb::SourceFileFingerprint mkv = fingerprintOf("/Films/clip.mkv");
    test::TestWebSocketClient stranger(port, true);
    EXPECT_EQ(start(stranger, "/Films/clip.mp4", kDirect, mp4).error_message(), "Authentication required");

    pb::SourceFileFingerprint empty;
    EXPECT_EQ(start(*owner, "/Films/clip.mp4", kDirect, empty).error_message(),
              "Source fingerprint must include size, modified time, or entity tag for native playback");
    pb::SourceFileFingerprint changed = mp4;
    changed.set_size_bytes(mp4.size_bytes() + 1);
    EXPECT_EQ(start(*owner, "/Films/clip.mp4", kDirect, changed).error_message(),
              "The source file changed after native playback was planned.");
    pb::SourceFileFingerprint sizeOnly;
    sizeOnly.set_size_bytes(mp4.size_bytes());
    EXPECT_EQ(start(*owner, "/Films/clip.mp4", kDirect, sizeOnly).error_message(), "");

    EXPECT_EQ(
        start(*owner, "/Films/clip.mkv", kDirect, mkv).error_message(),
        "Selected native mechanism is not eligible (unsupportedContainer): Direct File playback requires an "
        "MP4, MOV, or M4V source.");
    EXPECT_EQ(start(*owner, "/Films/clip.mkv", kRaw, mkv).error_message(),
              "Unsupported native playback mechanism");
    EXPECT_TRUE(
        start(*owner, "/Films/elsewhere.mkv", kDirect, mkv).error_message().starts_with("No such file"));
    EXPECT_EQ(start(*owner, "/Other/clip.mkv", kDirect, mkv).error_message(),
              "Access denied: invalid virtual path");
    // Indexed remux does not carry an embedded subtitle track.
    const pb::NativePlaybackPlanResponse dolby =
        plan(*owner, "/Films/dolby.mkv", nativeClient({"aac", "ac3"}));
    ASSERT_EQ(dolby.source().subtitle_tracks_size(), 1);
    const pb::StartNativePlaybackResponse v2 =
        start(*owner, "/Films/dolby.mkv", kRemuxV2, dolby.source().fingerprint(),
              nativeClient({"aac", "ac3"}), {}, dolby.source().subtitle_tracks(0).index());
    EXPECT_EQ(
        v2.error_message(),
        "Selected native mechanism is not eligible (unsupportedSubtitleFormat): Remux HLS v2 does not yet "
        "support a selected embedded subtitle track.");
    EXPECT_TRUE(v2.session_id().empty());
    EXPECT_TRUE(v2.has_fingerprint());
    EXPECT_EQ(v2.mechanism(), pb::NATIVE_PLAYBACK_MECHANISM_UNSPECIFIED);
    // No refused start left a session behind.
    EXPECT_EQ(handlers->transcodingSessionManager()->getAllNativeSessionInfo().size(), 1u);

    // Without a fingerprint at all.
    pb::StartNativePlaybackRequest payload;
    payload.set_path("/Films/clip.mp4");
    payload.set_mechanism(kDirect);
    MessageEnvelope envelope = request("start-no-fingerprint");
    envelope.set(std::move(payload));
    owner->sendEnvelope(envelope);
    EXPECT_EQ(owner->readEnvelope(kStartTimeout).get<pb::StartNativePlaybackResponse>().error_message(),
              "Source fingerprint is required for native playback");
}

TEST_F(NativePlaybackEndToEndTest, AStartCancelledByItsTokenLeavesNoSession) {
    const pb::SourceFileFingerprint fingerprint = fingerprintOf("/Films/clip.mkv");
    pb::StartNativePlaybackRequest payload;
    payload.set_path("/Films/clip.mkv");
    payload.set_mechanism(kRemux);
    payload.set_subtitle_track_index(-1);
    *payload.mutable_client_capabilities() = nativeClient();
    *payload.mutable_expected_fingerprint() = fingerprint;
    payload.set_client_start_token(" start-token-1 ");
    MessageEnvelope envelope = request("start-cancelled");
    envelope.set(std::move(payload));
    owner->sendEnvelope(envelope);
    // The client gives up while the remux is still starting.
    pb::StopPlaybackRequest stop;
    stop.set_client_start_token("start-token-1");
    const MessageEnvelope stopped = send(*owner, "stop-by-token", stop);
    ASSERT_EQ(stopped.messageCase(), PayloadCase<pb::StopPlaybackResponse>::fieldNumber);
    EXPECT_EQ(stopped.get<pb::StopPlaybackResponse>().error_message(), "");

    // The start finishes without a response, and its session is stopped and unregistered.
    const test::TestWebSocketClient::Frame next = owner->read(std::chrono::milliseconds(5000));
    EXPECT_EQ(next.kind, test::TestWebSocketClient::Frame::Kind::timedOut);
    EXPECT_TRUE(handlers->transcodingSessionManager()->getAllNativeSessionInfo().empty());
}

}  // namespace
}  // namespace quillmoor
