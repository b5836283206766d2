// Browser playback through the running server: plans, a start whose chosen second audio language
// is heard in the served segments, the files under "/media/web/" over HTTPS, status reports, the
// stop and the expiry that end a playback in both registries, a source on a Samba share copied
// before it is transcoded, and headless Chromium playing a session to its end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "library/LocationsManager.h"
#include "media/TranscodingSessionManager.h"
#include "server/EndToEndServer.h"
#include "server/HeadlessChromium.h"
#include "server/ServerMessageHandlers.h"
#include "server/WebMediaResourceRegistry.h"
#include "support/AudioPitch.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"
#include "tests/library/SambaServer.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using test::kPassword;

// One HTTPS connection to the server that keeps several requests in turn.
class MediaConnection {
  public:
    explicit MediaConnection(uint16_t port) : tls_(asio::ssl::context::tls_client), stream_(context_, tls_) {
        tls_.set_verify_mode(asio::ssl::verify_none);
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(40));
        beast::get_lowest_layer(stream_).connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream_.handshake(asio::ssl::stream_base::client);
    }

    http::response<http::string_body> request(http::verb method, const std::string& target,
                                              const std::map<std::string, std::string>& headers = {}) {
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, "127.0.0.1");
        for (const auto& [name, value] : headers) request.set(name, value);
        if (method == http::verb::post) request.prepare_payload();
        http::write(stream_, request);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        parser.skip(method == http::verb::head);
        http::read(stream_, buffer_, parser);
        return parser.release();
    }

  private:
    asio::io_context context_;
    asio::ssl::context tls_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
};

// The path of a playback URL ("/media/web/<session>/<token>/playlist.m3u8").
std::string urlPath(const std::string& url) {
    const std::size_t scheme = url.find("://");
    return url.substr(url.find('/', scheme + 3));
}

std::string withoutName(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

class WebPlaybackEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        environment.set("TMPDIR", folder.path().c_str());
        films = folder.path() / "Films";
        fs::create_directories(films);
        ASSERT_TRUE(test::makeTwoLanguageFilm(films / "two.mkv"));
        // The web client folder with a player page for the browser test.
        const fs::path resources = folder.path() / "resources";
        fs::create_directories(resources / "WebClient");
        std::ofstream(resources / "WebClient" / "player.html") << kPlayerPage;
        environment.set("QUILLMOOR_RESOURCE_DIR", resources.c_str());
        settings->password.set(kPassword);
        httpPort = test::freePort();
        defaults.set(ServerConfiguration::kHTTPPollEnabledKey, true);
        defaults.set(ServerConfiguration::kHTTPPollPortKey, httpPort);
    }

    void start(const std::optional<SMBLocationConfig>& share = std::nullopt) {
        {
            auto earlier = LocationsManager::create(defaults, false);
            earlier->addLocation(films.string(), LocationType::movies);
            if (share) earlier->addSMBLocation(*share, test::SambaServer::kPassword, LocationType::movies);
        }
        useTestLocations = false;
        startServer();
        const std::size_t wanted = share ? 2 : 1;
        ASSERT_TRUE(testing::waitUntil(
            [&] { return lifecycle->libraryLocations()->allLocations().size() == wanted; }));
        ASSERT_TRUE(test::waitForListener(httpPort)) << "the HTTP listener did not start";
        owner = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*owner, kPassword, "device-owner", "Owner Browser").success());
        other = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*other, kPassword, "device-other", "Other Browser").success());
        handlers = lifecycle->serverMessageHandlers.get();
        ASSERT_TRUE(handlers && handlers->webMediaRegistry() && handlers->transcodingSessionManager());
    }

    static pb::BrowserHlsCapabilities nativeHLS() {
        pb::BrowserHlsCapabilities capabilities;
        capabilities.set_supports_native_hls(true);
        return capabilities;
    }

    pb::WebPlaybackPlanResponse plan(test::TestWebSocketClient& client, const std::string& path,
                                     bool withBrowser = true) {
        pb::WebPlaybackPlanRequest request;
        request.set_path(path);
        request.set_audio_track_index(1);
        request.set_subtitle_track_index(-1);
        if (withBrowser) *request.mutable_browser_capabilities() = nativeHLS();
        return send(client, "plan-" + std::to_string(++counter), request).webPlaybackPlanResponse();
    }

    pb::StartWebPlaybackResponse startPlayback(
        test::TestWebSocketClient& client, const std::string& path, int audioTrack = 1,
        pb::WebPlaybackMechanism mechanism = pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS) {
        pb::StartWebPlaybackRequest request;
        request.set_path(path);
        request.set_audio_track_index(audioTrack);
        request.set_mechanism(mechanism);
        *request.mutable_browser_capabilities() = nativeHLS();
        const std::string id = "start-" + std::to_string(++counter);
        MessageEnvelope reply = send(client, id, request);
        EXPECT_EQ(reply.messageCase(), PayloadCase<pb::StartWebPlaybackResponse>::fieldNumber);
        return reply.startWebPlaybackResponse();
    }

    fs::path outputOf(const std::string& sessionID) const {
        return folder.path() / "quillmoor-web-hls" / sessionID;
    }

    static constexpr const char* kPlayerPage = R"(<!doctype html><html><body>
<video id="v" muted autoplay playsinline></video>
<script>
const query = new URLSearchParams(location.search);
const video = document.getElementById('v');
const report = (text) => fetch(query.get('report') + '?' + encodeURIComponent(text), {mode: 'no-cors'});
report('canPlay=' + video.canPlayType('application/vnd.apple.mpegurl'));
video.addEventListener('playing', () => report('playing'));
video.addEventListener('ended', () => report('ended time=' + video.currentTime));
video.addEventListener('error', () => report('error ' + (video.error ? video.error.code + ' ' + video.error.message : '')));
video.src = query.get('src');
video.play().catch((error) => report('play failed ' + error));
</script></body></html>)";

    test::ScopedEnvironment environment;
    fs::path films;
    uint16_t httpPort = 0;
    std::unique_ptr<test::TestWebSocketClient> owner;
    std::unique_ptr<test::TestWebSocketClient> other;
    std::shared_ptr<ServerMessageHandlers> handlers;
    int counter = 0;
};

TEST_F(WebPlaybackEndToEndTest, PlanStartServeReportAndStop) {
    ASSERT_NO_FATAL_FAILURE(start());
    const pb::WebPlaybackPlanResponse planned = plan(*owner, " /Films/two.mkv ");
    EXPECT_EQ(planned.error_message(), "");
    EXPECT_EQ(planned.source().path(), "/Films/two.mkv");
    EXPECT_EQ(planned.source().container(), "mkv");
    EXPECT_EQ(planned.source().audio_tracks_size(), 2);
    EXPECT_GT(planned.source().fingerprint().size_bytes(), 0);
    ASSERT_EQ(planned.eligible_mechanisms_size(), 1);
    EXPECT_EQ(planned.eligible_mechanisms(0).detail_message(),
              "Server will transcode to browser-safe H.264/AAC HLS.");
    EXPECT_EQ(planned.recommended_mechanism(), pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);

    // Refusals of plans and starts.
    const pb::WebPlaybackPlanResponse blank = plan(*owner, "   ");
    EXPECT_EQ(blank.error_message(), "File path cannot be empty");
    EXPECT_EQ(blank.source().path(), "   ");
    EXPECT_EQ(plan(*owner, "/Nowhere/x.mkv").error_message(), "Access denied: invalid virtual path");
    const pb::WebPlaybackPlanResponse noBrowser = plan(*owner, "/Films/two.mkv", false);
    ASSERT_EQ(noBrowser.ineligible_mechanisms_size(), 2);
    EXPECT_EQ(noBrowser.ineligible_mechanisms(1).reason_code(),
              pb::NATIVE_PLAYBACK_REASON_CODE_CLIENT_LACKS_AVPLAYER_SUPPORT);
    test::TestWebSocketClient stranger(port, true);
    const pb::WebPlaybackPlanResponse unsigned_ = plan(stranger, "/Films/two.mkv");
    EXPECT_EQ(unsigned_.error_message(), "Authentication required");
    EXPECT_FALSE(unsigned_.has_source());
    EXPECT_EQ(
        startPlayback(*owner, "/Films/two.mkv", 1, pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS).error_message(),
        "Web remux-HLS is not available in this milestone.");
    const pb::StartWebPlaybackResponse unknown =
        startPlayback(*owner, "/Films/two.mkv", 1, static_cast<pb::WebPlaybackMechanism>(7));
    EXPECT_EQ(unknown.error_message(), "Unsupported web playback mechanism.");
    EXPECT_EQ(static_cast<int>(unknown.mechanism()), 7);
    EXPECT_EQ(
        startPlayback(*owner, "/Films/two.mkv", 4).error_message(),
        "Selected web mechanism is not eligible (unknown): Selected audio track metadata is unavailable for "
        "web HLS transcoding.");

    // The start: the French track chosen.
    const pb::StartWebPlaybackResponse started = startPlayback(*owner, "/Films/two.mkv", 1);
    ASSERT_EQ(started.error_message(), "");
    EXPECT_EQ(started.session_id().size(), 40u);
    EXPECT_TRUE(started.session_id().starts_with("web-"));
    EXPECT_EQ(started.mime_type(), "application/vnd.apple.mpegurl");
    EXPECT_GT(started.duration_seconds(), 3.5);
    EXPECT_GT(started.fingerprint().size_bytes(), 0);
    const std::string playlistPath = urlPath(started.playback_url());
    const std::string token = playlistPath.substr(("/media/web/" + started.session_id() + "/").size(), 43);
    EXPECT_EQ(playlistPath, "/media/web/" + started.session_id() + "/" + token + "/playlist.m3u8");
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    // The files over one kept connection.
    MediaConnection media(httpPort);
    const auto playlist = media.request(http::verb::get, playlistPath);
    ASSERT_EQ(playlist.result_int(), 200);
    EXPECT_EQ(playlist[http::field::cache_control], "no-cache");
    EXPECT_NE(playlist.body().find("#EXT-X-START:TIME-OFFSET=0"), std::string::npos) << playlist.body();
    const std::string firstSegment = started.session_id() + "_00000.ts";
    EXPECT_NE(playlist.body().find("\n" + firstSegment), std::string::npos) << playlist.body();
    const auto head = media.request(http::verb::head, playlistPath);
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[http::field::content_length], std::to_string(playlist.body().size()));
    const auto range =
        media.request(http::verb::get, withoutName(playlistPath) + firstSegment, {{"Range", "bytes=0-1"}});
    EXPECT_EQ(range.result_int(), 206);
    EXPECT_EQ(range.body().size(), 2u);
    const auto segment = media.request(http::verb::get, withoutName(playlistPath) + firstSegment);
    ASSERT_EQ(segment.result_int(), 200);
    EXPECT_EQ(segment[http::field::cache_control], "private, no-store");
    const fs::path copy = folder.path() / "segment.ts";
    std::ofstream(copy, std::ios::binary) << segment.body();
    EXPECT_NEAR(test::segmentAudioPitch(copy, folder.path()), 1500, 150);
    const auto wrongToken = media.request(http::verb::get, "/media/web/" + started.session_id() + "/" +
                                                               std::string(43, 'A') + "/playlist.m3u8");
    EXPECT_EQ(wrongToken.result_int(), 403);
    EXPECT_EQ(wrongToken.body(), "403 Forbidden");
    EXPECT_EQ(media.request(http::verb::get, playlistPath + "?x=1").result_int(), 403);
    EXPECT_EQ(media.request(http::verb::get, withoutName(playlistPath) + ".hidden").result_int(), 403);
    EXPECT_EQ(MediaConnection(httpPort).request(http::verb::post, playlistPath).result_int(), 405);

    // Status reports: another client's is dropped, the owner's is kept.
    pb::WebPlaybackStatusReport report;
    report.set_session_id(started.session_id());
    report.set_position_seconds(500);
    report.set_duration_seconds(3);
    report.set_state(pb::NATIVE_PLAYBACK_STATE_PLAYING);
    report.set_reported_at_unix_ms(1000);
    for (test::TestWebSocketClient* client : {other.get(), owner.get()}) {
        MessageEnvelope envelope = request("report-" + std::to_string(++counter));
        envelope.set(report);
        client->sendEnvelope(envelope);
        report.set_position_seconds(2.5);
    }
    const auto registry = handlers->webMediaRegistry();
    ASSERT_TRUE(testing::waitUntil([&] { return registry->lastStatus(started.session_id()).has_value(); }));
    EXPECT_EQ(registry->lastStatus(started.session_id())->position_seconds(), 2.5);

    // Only the owner stops it; the stop ends it in both registries.
    pb::StopPlaybackRequest stop;
    stop.set_session_id(started.session_id());
    EXPECT_EQ(send(*other, "stop-other", stop).stopPlaybackResponse().error_message(), "Session not found");
    const pb::StopPlaybackResponse stopped = send(*owner, "stop-owner", stop).stopPlaybackResponse();
    EXPECT_EQ(stopped.error_message(), "");
    EXPECT_EQ(stopped.final_position_seconds(), 2.5);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return registry->count() == 0 && !fs::exists(outputOf(started.session_id())); }));
    EXPECT_TRUE(handlers->transcodingSessionManager()->getAllWebHLSSessionInfo().empty());
    EXPECT_EQ(MediaConnection(httpPort).request(http::verb::get, playlistPath).result_int(), 403);
}

TEST_F(WebPlaybackEndToEndTest, ExpiryAndDisconnectEndThePlaybackInBothRegistries) {
    ASSERT_NO_FATAL_FAILURE(start());
    const pb::StartWebPlaybackResponse first = startPlayback(*owner, "/Films/two.mkv", 0);
    ASSERT_EQ(first.error_message(), "");
    const auto registry = handlers->webMediaRegistry();
    const auto sessions = handlers->transcodingSessionManager();
    ASSERT_EQ(sessions->getAllWebHLSSessionInfo().size(), 1u);
    // The browser never came: the expiry sweep of the HTTP server drops it after 120 s.
    WebMediaResourceRegistry::runCleanups(registry->removeEntries([](const std::string&, const auto& entry) {
        return entry.isExpired(WebMediaResourceRegistry::Clock::now() - std::chrono::seconds(1800),
                               WebMediaResourceRegistry::Clock::now() + std::chrono::seconds(1),
                               WebMediaResourceRegistry::Clock::now() + std::chrono::seconds(1));
    }));
    ASSERT_TRUE(testing::waitUntil([&] {
        return sessions->getAllWebHLSSessionInfo().empty() && !fs::exists(outputOf(first.session_id()));
    }));

    const pb::StartWebPlaybackResponse second = startPlayback(*owner, "/Films/two.mkv", 0);
    ASSERT_EQ(second.error_message(), "");
    ASSERT_EQ(registry->count(), 1u);
    owner.reset();
    ASSERT_TRUE(testing::waitUntil(
        [&] { return registry->count() == 0 && !fs::exists(outputOf(second.session_id())); }));
}

TEST_F(WebPlaybackEndToEndTest, SourceOnASambaShareIsCopiedBeforeItIsTranscoded) {
    // smbd serves the share as the test user, who must reach it: not below the private test folder.
    const fs::path sambaRoot = fs::path("/tmp") / ("quillmoor-samba-web-" + std::to_string(::getpid()));
    struct Removal {
        fs::path root;
        ~Removal() { fs::remove_all(root); }
    } removal{sambaRoot};
    test::SambaServer samba(sambaRoot);
    if (const auto reason = samba.start()) GTEST_SKIP() << *reason;
    fs::copy_file(films / "two.mkv", samba.plainFolder() / "shared.mkv");
    fs::permissions(samba.plainFolder() / "shared.mkv", fs::perms::others_read, fs::perm_options::add);
    ASSERT_NO_FATAL_FAILURE(start(samba.config("6B29FC40-CA47-1067-B31D-00DD010662DB", "plain")));

    const pb::WebPlaybackPlanResponse planned = plan(*owner, "/plain/shared.mkv");
    ASSERT_EQ(planned.eligible_mechanisms_size(), 1) << planned.error_message();
    EXPECT_NE(planned.eligible_mechanisms(0).detail_message().find("Remote providers are spooled"),
              std::string::npos);
    const pb::StartWebPlaybackResponse started = startPlayback(*owner, "/plain/shared.mkv", 1);
    ASSERT_EQ(started.error_message(), "");
    const fs::path spooled = folder.path() / "quillmoor-web-hls-source" / started.session_id() / "source.mkv";
    EXPECT_EQ(fs::file_size(spooled), fs::file_size(films / "two.mkv"));
    MediaConnection media(httpPort);
    const std::string base = withoutName(urlPath(started.playback_url()));
    const auto segment = media.request(http::verb::get, base + started.session_id() + "_00000.ts");
    ASSERT_EQ(segment.result_int(), 200);
    const fs::path copy = folder.path() / "segment.ts";
    std::ofstream(copy, std::ios::binary) << segment.body();
    EXPECT_NEAR(test::segmentAudioPitch(copy, folder.path()), 1500, 150);

    pb::StopPlaybackRequest stop;
    stop.set_session_id(started.session_id());
    EXPECT_EQ(send(*owner, "stop", stop).stopPlaybackResponse().error_message(), "");
    ASSERT_TRUE(testing::waitUntil([&] { return !fs::exists(spooled.parent_path()); }));
}

TEST_F(WebPlaybackEndToEndTest, HeadlessChromiumPlaysASessionToItsEnd) {
    if (!test::HeadlessChromium::executable()) GTEST_SKIP() << "chromium is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const pb::StartWebPlaybackResponse started = startPlayback(*owner, "/Films/two.mkv", 1);
    ASSERT_EQ(started.error_message(), "");

    // The page reports the browser's events to a local server.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    test::TestHttpServer reports;
    reports.route("/report", [&](const test::TestHttpServer::Request& request, auto& connection) {
        const std::size_t query = request.target.find('?');
        std::string text = query == std::string::npos ? "" : request.target.substr(query + 1);
        std::string decoded;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += text[i];
            }
        }
        {
            std::lock_guard guard(lock);
            events.push_back(decoded);
        }
        changed.notify_all();
        connection.write(test::TestHttpServer::response(200, ""));
    });
    // Same origin as the media: the page comes from the server's own web client folder.
    const std::string page = "https://127.0.0.1:" + std::to_string(httpPort) +
                             "/player.html?src=" + urlPath(started.playback_url()) +
                             "&report=" + reports.url("/report");
    test::HeadlessChromium browser;
    ASSERT_TRUE(browser.open(page, folder.path() / "chromium"));
    std::unique_lock guard(lock);
    const bool finished = changed.wait_for(guard, std::chrono::seconds(90), [&] {
        for (const std::string& event : events) {
            if (event.starts_with("ended") || event.starts_with("error") ||
                event.starts_with("play failed")) {
                return true;
            }
        }
        return false;
    });
    std::string seen;
    for (const std::string& event : events) seen += event + "; ";
    ASSERT_TRUE(finished) << "browser events: " << seen;
    EXPECT_NE(seen.find("playing"), std::string::npos) << seen;
    const auto ended =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.starts_with("ended"); });
    ASSERT_NE(ended, events.end()) << seen;
    EXPECT_NEAR(std::stod(ended->substr(std::string("ended time=").size())), started.duration_seconds(), 0.6)
        << seen;
}

}  // namespace
}  // namespace quillmoor
