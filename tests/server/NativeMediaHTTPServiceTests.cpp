// The native media HTTP service against real HTTP clients on loopback: Boost.Beast for ordinary
// requests, raw sockets where the bytes on the wire are the point.
#include "server/NativeMediaHTTPService.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "library/LocalFileAccessProvider.h"
#include "media/NativeRemuxHLSSession.h"
#include "media/NativeRemuxPlaylists.h"
#include "media/NativeSourceFingerprintVerifier.h"
#include "support/GStreamerTestPipeline.h"
#include "support/LogCapture.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;

void setReceiveTimeout(tcp::socket& socket, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// One kept-alive HTTP/1.1 connection to the service.
class Client {
  public:
    explicit Client(uint16_t port) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        setReceiveTimeout(socket_, 30);
    }

    Response request(const std::string& target, std::optional<std::string> range = {},
                     http::verb verb = http::verb::get) {
        http::request<http::empty_body> request{verb, target, 11};
        request.set(http::field::host, "127.0.0.1");
        if (range) request.set(http::field::range, *range);
        http::write(socket_, request);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        if (verb == http::verb::head) parser.skip(true);
        http::read(socket_, buffer_, parser);
        return parser.release();
    }

    tcp::socket& socket() { return socket_; }

  private:
    asio::io_context context_;
    tcp::socket socket_{context_};
    beast::flat_buffer buffer_;
};

// Sends raw bytes and reads until the service closes the connection (or `atLeast` bytes came).
std::string exchangeRaw(uint16_t port, const std::string& bytes, std::size_t atLeast = SIZE_MAX,
                        bool closeSending = false) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    setReceiveTimeout(socket, 30);
    asio::write(socket, asio::buffer(bytes));
    if (closeSending) socket.shutdown(tcp::socket::shutdown_send);
    std::string received;
    std::array<char, 65536> chunk{};
    boost::system::error_code error;
    while (received.size() < atLeast) {
        const std::size_t count = socket.read_some(asio::buffer(chunk), error);
        if (error) break;
        received.append(chunk.data(), count);
    }
    return received;
}

// Whether the service closed the connection: a read ends with the end of the stream.
bool closedByPeer(tcp::socket& socket) {
    std::array<char, 64> chunk{};
    boost::system::error_code error;
    socket.read_some(asio::buffer(chunk), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

ServerConfiguration configurationOnAnyPort() {
    ServerConfiguration configuration(uint16_t{18080});
    configuration.plainWSEnabled = false;
    configuration.hlsEnabled = false;
    configuration.httpEnabled = false;
    // The first candidate is the HLS port itself when no listener takes it: 0 is any free port.
    configuration.hlsPort = 0;
    return configuration;
}

class NativeMediaHTTPServiceTest : public ::testing::Test {
  protected:
    void startService(NativeMediaIdleReaperConfiguration reaper = {}, double headTimeoutSeconds = 15) {
        NativeMediaHTTPServiceOptions options;
        options.bindAddress = "127.0.0.1";
        options.headTimeoutSeconds = headTimeoutSeconds;
        service = NativeMediaHTTPService::create(registry, reaper, options);
        port = service->start(configurationOnAnyPort());
    }
    void TearDown() override {
        if (service) service->stop();
    }

    // A session of `mechanism` for a file of this folder, fingerprinted as it is now.
    NativePlaybackSession registerFile(
        const std::string& id, const std::filesystem::path& path,
        pb::NativePlaybackMechanism mechanism = pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE) {
        NativePlaybackSession session;
        session.sessionID = id;
        session.token = generateNativePlaybackURLToken();
        session.mechanism = mechanism;
        session.provider = provider;
        session.providerPath = path.string();
        session.mimeType = "video/mp4";
        session.fingerprint = sourceFileFingerprint(provider->fileInfo(path.string()));
        session.fileSize = static_cast<int64_t>(std::filesystem::file_size(path));
        session.resourceName = nativePlaybackResourceName(mechanism, path.string());
        session.fingerprintVerifier =
            std::make_shared<NativeSourceFingerprintVerifier>(provider, path.string(), session.fingerprint);
        registry->registerSession(session, NativePlaybackClock::now());
        return session;
    }

    std::string target(const NativePlaybackSession& session, const std::string& resource = {}) const {
        return "/native/" + session.sessionID + "/" + session.token + "/" +
               (resource.empty() ? session.resourceName : resource);
    }

    test::TemporaryFolder folder;
    std::shared_ptr<FileAccessProvider> provider = std::make_shared<LocalFileAccessProvider>();
    std::shared_ptr<NativePlaybackSessionRegistry> registry =
        std::make_shared<NativePlaybackSessionRegistry>();
    std::shared_ptr<NativeMediaHTTPService> service;
    uint16_t port = 0;
};

// MARK: - Lifecycle

TEST(NativeMediaHTTPServicePorts, CandidatesSkipTheOtherListenersPorts) {
    ServerConfiguration defaults(uint16_t{18080});
    defaults.plainWSEnabled = true;
    defaults.plainPort = 18081;
    defaults.hlsEnabled = true;
    defaults.hlsPort = 18082;
    defaults.httpEnabled = false;
    defaults.httpPort = 18083;
    auto candidates = NativeMediaHTTPService::portCandidates(defaults);
    ASSERT_GE(candidates.size(), 6u);
    EXPECT_EQ(std::vector<uint16_t>(candidates.begin(), candidates.begin() + 6),
              (std::vector<uint16_t>{18083, 18084, 18085, 18079, 18086, 18078}));
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), 18114), 1);
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), 18080), 0);

    defaults.httpEnabled = true;  // the long-poll listener takes 18083
    candidates = NativeMediaHTTPService::portCandidates(defaults);
    EXPECT_EQ(candidates.front(), 18084);
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), 18083), 0);

    defaults.hlsEnabled = false;  // the HLS port itself is free
    EXPECT_EQ(NativeMediaHTTPService::portCandidates(defaults).front(), 18082);

    defaults.hlsPort = 1030;  // nothing below 1024
    candidates = NativeMediaHTTPService::portCandidates(defaults);
    EXPECT_TRUE(std::all_of(candidates.begin() + 1, candidates.end(), [](uint16_t p) { return p >= 1024; }));
    EXPECT_EQ(candidates.back(), 18114);
}

TEST_F(NativeMediaHTTPServiceTest, StartsOnceTakesTheNextFreeCandidateAndRestartsAfterStop) {
    startService();
    EXPECT_EQ(service->state(),
              (NativeMediaHTTPServiceState{NativeMediaHTTPServiceState::Kind::running, port, {}}));
    EXPECT_EQ(service->start(configurationOnAnyPort()), port);  // already running: same port
    service->stop();
    EXPECT_EQ(service->state().kind, NativeMediaHTTPServiceState::Kind::stopped);
    EXPECT_FALSE(service->port());

    // A taken first candidate: the service goes on to the next one.
    asio::io_context context;
    tcp::acceptor taken(context, {asio::ip::make_address("127.0.0.1"), 0});
    ServerConfiguration configuration = configurationOnAnyPort();
    configuration.hlsPort = taken.local_endpoint().port();
    const uint16_t next = service->start(configuration);
    EXPECT_NE(next, configuration.hlsPort);
    const auto candidates = NativeMediaHTTPService::portCandidates(configuration);
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), next), candidates.end());
    writeFile(folder.path() / "a.mp4", "abc");
    const auto session = registerFile("restart", folder.path() / "a.mp4");
    Client client(next);
    EXPECT_EQ(client.request(target(session)).body(), "abc");
}

// MARK: - Direct files

TEST_F(NativeMediaHTTPServiceTest, DirectFileAnswersRangesOnOneKeptConnection) {
    startService();
    const std::string bytes = patternBytes(1000);
    writeFile(folder.path() / "movie.mp4", bytes);
    const auto session = registerFile("direct-1", folder.path() / "movie.mp4");
    EXPECT_EQ(session.resourceName, "source.mp4");
    Client client(port);

    const Response whole = client.request(target(session));
    EXPECT_EQ(whole.result_int(), 200);
    EXPECT_EQ(whole.body(), bytes);
    EXPECT_EQ(whole[http::field::content_type], "video/mp4");
    EXPECT_EQ(whole[http::field::accept_ranges], "bytes");
    EXPECT_EQ(whole[http::field::cache_control], "no-store");
    EXPECT_EQ(client.request(target(session), "   ").body(), bytes);  // blank range: whole file

    struct RangeCase {
        std::string header;
        int64_t first;
        int64_t last;
    };
    for (const RangeCase& c : std::vector<RangeCase>{{"bytes=0-99", 0, 99},
                                                     {"bytes=500-", 500, 999},
                                                     {"bytes=500-5000", 500, 999},
                                                     {"bytes=-100", 900, 999},
                                                     {"bytes=-5000", 0, 999},
                                                     {"BYTES=0-1", 0, 1},
                                                     {" bytes= 0 - 1 ", 0, 1}}) {
        const Response partial = client.request(target(session), c.header);
        EXPECT_EQ(partial.result_int(), 206) << c.header;
        EXPECT_EQ(partial[http::field::content_range],
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000")
            << c.header;
        EXPECT_EQ(partial.body(), bytes.substr(c.first, c.last - c.first + 1)) << c.header;
    }
    for (const std::string header :
         {"bytes=1000-", "bytes=5-2", "bytes=0-1,5-6", "items=0-1", "bytes=x-5", "bytes=-", "bytes=-0"}) {
        const Response refused = client.request(target(session), header);
        EXPECT_EQ(refused.result_int(), 416) << header;
        EXPECT_EQ(refused[http::field::content_range], "bytes */1000") << header;
        EXPECT_EQ(refused[http::field::content_length], "0") << header;
        EXPECT_EQ(refused.count(http::field::content_type), 0u) << header;
    }

    // HEAD: the same head without a body; the connection goes on with the next request.
    const Response head = client.request(target(session), "bytes=0-99", http::verb::head);
    EXPECT_EQ(head.result_int(), 206);
    EXPECT_EQ(head[http::field::content_length], "100");
    EXPECT_EQ(client.request(target(session), "bytes=10-12").body(), bytes.substr(10, 3));

    // Neither HEAD nor a refused range marks the session as played; a body does.
    const auto fresh = registerFile("direct-2", folder.path() / "movie.mp4");
    client.request(target(fresh), "bytes=0-1", http::verb::head);
    client.request(target(fresh), "bytes=2000-");
    EXPECT_FALSE(registry->entry(fresh.sessionID)->hasClientActivity);
    client.request(target(fresh), "bytes=0-1");
    EXPECT_TRUE(waitFor([&] { return registry->entry(fresh.sessionID)->hasClientActivity; }));
}

TEST_F(NativeMediaHTTPServiceTest, DirectFileOfSeveralChunksAndAnEmptyFile) {
    startService();
    const std::string bytes = patternBytes(2 * 1024 * 1024 + 512 * 1024 + 7);
    writeFile(folder.path() / "big.mkv", bytes);
    const auto session = registerFile("direct-big", folder.path() / "big.mkv");
    EXPECT_EQ(session.resourceName, "source.mkv");
    Client client(port);
    const Response whole = client.request(target(session));
    EXPECT_EQ(whole.result_int(), 200);
    EXPECT_TRUE(whole.body() == bytes);
    const Response tail = client.request(target(session), "bytes=1048570-");
    EXPECT_TRUE(tail.body() == bytes.substr(1048570));

    writeFile(folder.path() / "empty.mp4", "");
    NativePlaybackSession empty = registerFile("direct-empty", folder.path() / "empty.mp4");
    // An empty file has only its modification time as identity.
    const Response nothing = client.request(target(empty));
    EXPECT_EQ(nothing.result_int(), 200);
    EXPECT_EQ(nothing[http::field::content_length], "0");
    EXPECT_EQ(client.request(target(empty), "bytes=0-")[http::field::content_range], "bytes */0");
}

TEST_F(NativeMediaHTTPServiceTest, ChangedOrMissingSourceIsRefusedAndTheSessionStays) {
    startService();
    const auto path = folder.path() / "movie.mp4";
    writeFile(path, patternBytes(1000));
    const auto session = registerFile("changed", path);
    writeFile(path, patternBytes(1200));
    Client client(port);
    for (int i = 0; i < 2; ++i) {
        const Response conflict = client.request(target(session));
        EXPECT_EQ(conflict.result_int(), 409);
        EXPECT_EQ(conflict.reason(), "Conflict");
        EXPECT_EQ(conflict.body(), "409 Conflict");
        EXPECT_EQ(conflict[http::field::connection], "keep-alive");
    }
    EXPECT_TRUE(registry->entry(session.sessionID));

    std::filesystem::remove(path);
    EXPECT_EQ(client.request(target(session)).result_int(), 500);
}

// MARK: - Requests and routing

TEST_F(NativeMediaHTTPServiceTest, RefusesWrongTokensPathsMethodsAndMechanisms) {
    startService();
    writeFile(folder.path() / "movie.mkv", "0123456789");
    const auto session = registerFile("route-1", folder.path() / "movie.mkv");
    auto raw = session;
    raw.sessionID = "raw-1";
    raw.mechanism = pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE;
    registry->registerSession(raw, NativePlaybackClock::now());
    Client client(port);

    test::LogCapture log;
    const std::string wrongToken = "/native/route-1/" + std::string(43, 'A') + "/source.mkv";
    const Response forbidden = client.request(wrongToken);
    EXPECT_EQ(forbidden.result_int(), 403);
    EXPECT_EQ(forbidden.body(), "403 Forbidden");
    EXPECT_EQ(client.request("/native/nobody/" + session.token + "/source.mkv").result_int(), 403);
    const std::string lines = log.finish();
    EXPECT_NE(lines.find("Native media rejected request: session=route-1 token=AAAAAA...AAAA"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find(std::string(43, 'A')), std::string::npos);

    const std::string prefix = "/native/" + session.sessionID + "/" + session.token;
    for (const std::string& path :
         std::vector<std::string>{prefix + "/source.mkv/", "/native//" + session.token + "/source.mkv",
                                  "/native/" + session.sessionID + "/source.mkv", std::string("/other/a/b/c"),
                                  prefix + "/.hidden", prefix + "/x%20y"}) {
        const Response notFound = client.request(path);
        EXPECT_EQ(notFound.result_int(), 404) << path;
        EXPECT_EQ(notFound.body(), "404 Not Found") << path;
        EXPECT_EQ(notFound[http::field::content_type], "text/plain");
    }
    EXPECT_EQ(client.request(prefix + "/source.mp4").result_int(), 404);  // not the session's name
    EXPECT_EQ(client.request("/native/raw-1/" + raw.token + "/source.mkv").result_int(), 404);
    EXPECT_EQ(client.request(prefix + "/source.mkv?x=1").body(), "0123456789");  // query ignored
    EXPECT_EQ(client.request(prefix + "/source.mkv", {}, http::verb::post).result_int(), 405);
    EXPECT_EQ(client.request("/other", {}, http::verb::delete_).result_int(), 405);
    // The connection still serves after every refusal.
    EXPECT_EQ(client.request(prefix + "/source.mkv", "bytes=-2").body(), "89");

    const std::string lowerCase = exchangeRaw(port, "get " + prefix + "/source.mkv HTTP/1.1\r\n\r\n", 10);
    EXPECT_TRUE(lowerCase.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << lowerCase;
}

TEST_F(NativeMediaHTTPServiceTest, RequestHeadsAreReadWithinLimitsAndPipelinedRequestsKept) {
    startService({}, 1.0);
    writeFile(folder.path() / "movie.mp4", "0123456789");
    const auto session = registerFile("heads", folder.path() / "movie.mp4");
    const std::string get = "GET " + target(session) + " HTTP/1.1\r\nHost: x\r\nRange : bytes=0-1\r\n";

    // Two requests in one send: both answered in order (the later Range line counts).
    const std::string both = exchangeRaw(port, get + "\r\n" + get + "range: bytes=8-9\r\n\r\n", SIZE_MAX);
    const auto second = both.find("HTTP/1.1 206", 1);
    ASSERT_NE(second, std::string::npos) << both;
    EXPECT_TRUE(both.substr(0, second).ends_with("\r\n\r\n01")) << both;
    EXPECT_TRUE(both.ends_with("\r\n\r\n89")) << both;

    // An oversized head is answered 431 and the connection closed.
    const std::string huge = "GET / HTTP/1.1\r\nX: " + std::string(17000, 'a') + "\r\n\r\n";
    const std::string tooLarge = exchangeRaw(port, huge);
    EXPECT_TRUE(tooLarge.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << tooLarge;
    EXPECT_NE(tooLarge.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(tooLarge.ends_with("431 Request Header Fields Too Large"));

    // A head cut short by the end of the stream, and one that is not UTF-8: 400, then closed.
    const std::string cut = exchangeRaw(port, "GET /native/a/b/c", SIZE_MAX, true);
    EXPECT_TRUE(cut.starts_with("HTTP/1.1 400 Bad Request\r\n")) << cut;
    const std::string notText = exchangeRaw(port, "GET /\xff HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(notText.starts_with("HTTP/1.1 400 Bad Request\r\n")) << notText;

    // The whole head must arrive within the deadline, not only its first byte.
    Client slow(port);
    asio::write(slow.socket(), asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 40 && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1500);
         ++i) {
        boost::system::error_code ignored;
        asio::write(slow.socket(), asio::buffer(std::string("X: y\r\n")), ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closedByPeer(slow.socket()));
}

// MARK: - Expiry

TEST_F(NativeMediaHTTPServiceTest, SessionsExpireOnTheSteadyClockAndAreReportedOnce) {
    startService({0.2, 0.2, 0.05});
    std::mutex mutex;
    std::vector<std::string> expired;
    service->setOnSessionExpired([&](const NativePlaybackSession& session) {
        std::lock_guard lock(mutex);
        expired.push_back(session.sessionID);
    });
    writeFile(folder.path() / "movie.mp4", "0123456789");
    test::LogCapture log;
    const auto unused = registerFile("never-fetched", folder.path() / "movie.mp4");
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return !expired.empty();
    }));
    EXPECT_NE(log.finish().find("Expired 1 native playback session(s): native media inactivity"),
              std::string::npos);
    Client client(port);
    EXPECT_EQ(client.request(target(unused)).result_int(), 403);
    std::lock_guard lock(mutex);
    EXPECT_EQ(expired, std::vector<std::string>{"never-fetched"});
}

TEST_F(NativeMediaHTTPServiceTest, TheRequestPathExpiresFirst) {
    startService({120, 120, 0});  // no reaper: only requests expire sessions
    std::vector<std::string> expired;
    service->setOnSessionExpired(
        [&](const NativePlaybackSession& session) { expired.push_back(session.sessionID); });
    writeFile(folder.path() / "movie.mp4", "0123456789");
    const auto played = registerFile("played", folder.path() / "movie.mp4");
    const auto now = NativePlaybackClock::now();
    registry->markAccessed(played.sessionID, now);
    EXPECT_EQ(
        service->authorizedSession(played.sessionID, played.token, now + std::chrono::seconds(119)).sessionID,
        "played");
    EXPECT_THROW(service->authorizedSession(played.sessionID, played.token, now + std::chrono::seconds(121)),
                 NativePlaybackSessionError);
    EXPECT_EQ(expired, std::vector<std::string>{"played"});
}

// MARK: - Remux sessions

pb::NativeSourceMediaCharacteristics describeRemuxSource(const std::filesystem::path& path) {
    pb::NativeSourceMediaCharacteristics source;
    source.set_path(path.string());
    source.set_container("matroska");
    source.set_duration_seconds(6);
    source.set_file_size_bytes(static_cast<int64_t>(std::filesystem::file_size(path)));
    auto* video = source.add_video_tracks();
    video->set_index(0);
    video->set_codec("H.264");
    video->set_width(320);
    video->set_height(180);
    video->set_frame_rate(25);
    auto* audio = source.add_audio_tracks();
    audio->set_index(0);
    audio->set_codec("aac");
    audio->set_channel_count(2);
    audio->set_sample_rate(44100);
    auto* subtitle = source.add_subtitle_tracks();
    subtitle->set_index(0);
    subtitle->set_format("subrip");
    subtitle->set_language("en");
    return source;
}

std::vector<std::string> resourceLines(const std::string& playlist) {
    std::vector<std::string> names;
    for (const auto& line : remuxplaylist::splitLines(playlist)) {
        if (line.starts_with("#EXT-X-MAP:")) {
            names.push_back(line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1));
        } else if (!line.empty() && line[0] != '#') {
            names.push_back(line);
        }
    }
    return names;
}

TEST_F(NativeMediaHTTPServiceTest, RemuxSessionServesPlaylistsSegmentsAndSubtitles) {
    const auto source = folder.path() / "movie.mkv";
    writeFile(folder.path() / "subs.srt",
              "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n");
    ASSERT_TRUE(test::runPipeline(
        "videotestsrc num-buffers=150 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! matroskamux name=m ! filesink "
        "location=" +
        source.string() + " audiotestsrc num-buffers=280 ! audioconvert ! avenc_aac ! aacparse ! m. " +
        "filesrc location=" + (folder.path() / "subs.srt").string() + " ! subparse ! m."));
    startService();

    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = (folder.path() / "remux").string();
    configuration.targetDurationSeconds = 2;
    pb::ClientCapabilities client;
    client.mutable_avplayer_native_capabilities()->set_capability_schema_version(1);
    client.mutable_avplayer_native_capabilities()->add_supported_audio_codecs("aac");
    NativePlaybackSession session;
    session = registerFile("remux-0123456789", source, pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS);
    session.remuxSession =
        NativeRemuxHLSSession::make(session.sessionID, NativeRemuxSourceInput::localFile(source),
                                    describeRemuxSource(source), {0, 0, 0}, client, configuration);
    session.remuxSession->start(0);
    registry->registerSession(session, NativePlaybackClock::now());
    EXPECT_EQ(session.resourceName, "playlist.m3u8");
    ASSERT_TRUE(waitFor([&] { return session.remuxSession->isPlaylistComplete("video.m3u8"); },
                        std::chrono::seconds(60)));

    Client http(port);
    const Response master = http.request(target(session), "bytes=0-3");  // ranges do not apply
    ASSERT_EQ(master.result_int(), 200);
    EXPECT_EQ(master[http::field::content_type], "application/vnd.apple.mpegurl");
    EXPECT_EQ(master[http::field::cache_control], "no-cache");
    EXPECT_TRUE(master.body().starts_with("#EXTM3U")) << master.body();
    const Response masterHead = http.request(target(session), {}, http::verb::head);
    EXPECT_EQ(masterHead[http::field::content_length], std::to_string(master.body().size()));

    // Every playlist the master names parses, and every resource they name is served whole and
    // in ranges.
    const std::vector<std::string> playlists = resourceLines(master.body());
    ASSERT_FALSE(playlists.empty()) << master.body();
    const Response video = http.request(target(session, "video.m3u8"));
    ASSERT_EQ(video.result_int(), 200);
    EXPECT_NE(video.body().find("#EXT-X-ENDLIST"), std::string::npos) << video.body();
    const auto videoResources = resourceLines(video.body());
    ASSERT_GE(videoResources.size(), 2u) << video.body();
    const Response init = http.request(target(session, videoResources[0]));
    ASSERT_EQ(init.result_int(), 200);
    EXPECT_EQ(init[http::field::cache_control], "no-store");
    EXPECT_EQ(init.body().substr(4, 4), "ftyp");
    const Response segment = http.request(target(session, videoResources[1]));
    ASSERT_EQ(segment.result_int(), 200);
    EXPECT_EQ(segment[http::field::content_type], "video/iso.segment");
    EXPECT_EQ(segment.body().substr(4, 4), "moof");
    const Response tail = http.request(target(session, videoResources[1]), "bytes=-10");
    EXPECT_EQ(tail.result_int(), 206);
    EXPECT_EQ(tail.body(), segment.body().substr(segment.body().size() - 10));
    for (const auto& name : playlists) {
        const Response playlist = http.request(target(session, name));
        EXPECT_EQ(playlist.result_int(), 200) << name;
        for (const auto& resource : resourceLines(playlist.body())) {
            EXPECT_EQ(http.request(target(session, resource), {}, http::verb::head).result_int(), 200)
                << resource;
        }
    }
    const Response subtitles = http.request(target(session, "subtitles.vtt"));
    EXPECT_EQ(subtitles[http::field::content_type], "text/vtt");
    EXPECT_NE(subtitles.body().find("Hello"), std::string::npos) << subtitles.body();
    EXPECT_TRUE(waitFor([&] { return registry->entry(session.sessionID)->hasClientActivity; }));

    // A changed source stops the remux resources too.
    writeFile(source, "replaced");
    EXPECT_EQ(http.request(target(session, "video.m3u8")).result_int(), 409);
    session.remuxSession->stop();
}

TEST_F(NativeMediaHTTPServiceTest, IndexedRemuxSessionsCheckTheirSource) {
    startService();
    writeFile(folder.path() / "same.mkv", "0123456789");
    writeFile(folder.path() / "changed.mkv", "0123456789");
    const auto same =
        registerFile("v2-same", folder.path() / "same.mkv", pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2);
    const auto changed =
        registerFile("v2-changed", folder.path() / "changed.mkv", pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2);
    writeFile(folder.path() / "changed.mkv", "0123456789abc");
    Client client(port);
    EXPECT_EQ(client.request(target(same)).result_int(), 404);  // no indexed session object here
    EXPECT_EQ(client.request(target(changed)).result_int(), 409);
}

// MARK: - Helpers

TEST(NativeMediaHTTPServiceHelpers, URLsAndLogTexts) {
    NativePlaybackSession session;
    session.sessionID = "3f2a";
    session.token = "abcdefghijklmnop";
    session.resourceName = "source.mp4";
    EXPECT_EQ(nativePlaybackURL(session, "192.168.1.4", 18083),
              "http://192.168.1.4:18083/native/3f2a/abcdefghijklmnop/source.mp4");
    EXPECT_EQ(nativePlaybackURL(session, " [fe80::1%en0] ", 18083),
              "http://[fe80::1%25en0]:18083/native/3f2a/abcdefghijklmnop/source.mp4");
    EXPECT_EQ(redactedNativePlaybackURL(session, "", 1),
              "http://127.0.0.1:1/native/3f2a/abcdef...mnop/source.mp4");

    EXPECT_FALSE(isSafeResourceName(""));
    EXPECT_FALSE(isSafeResourceName("."));
    EXPECT_FALSE(isSafeResourceName(".."));
    EXPECT_FALSE(isSafeResourceName(".m3u8"));
    EXPECT_FALSE(isSafeResourceName("a/b"));
    EXPECT_FALSE(isSafeResourceName("a b"));
    EXPECT_TRUE(isSafeResourceName("playlist.m3u8"));
    EXPECT_TRUE(isSafeResourceName("vid\xc3\xa9o_00001.m4s"));

    EXPECT_EQ(formatRequestHeadersForLog({{"x-other", "1"}}), "none");
    const std::string agent(400, 'u');
    EXPECT_EQ(formatRequestHeadersForLog({{"user-agent", agent}, {"range", "bytes=0-1\r\n"}, {"host", ""}}),
              "user-agent=" + agent.substr(0, 300) + "...(truncated) range=bytes=0-1  ");
    EXPECT_EQ(formatPlaylistBodyForLog("#EXTM3U\r\n\r\n  #EXT-X-MEDIA:NAME=\"en\"  \nvideo.m3u8\n"),
              "\"#EXTM3U\\n#EXT-X-MEDIA:NAME=\\\"en\\\"\\nvideo.m3u8\"");
}

}  // namespace
}  // namespace quillmoor
