// A browser as the native player: a test-made H.264/AAC Matroska file remuxed by the running
// server into fragmented-MP4 HLS and played to its end by headless Chromium. The page reports what
// its <video> element did (ended, or the error) to a small HTTP server of the test and writes it
// into its DOM. Skipped when Chromium is not installed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>

#include "library/LocationsManager.h"
#include "server/EndToEndServer.h"
#include "support/GStreamerTestPipeline.h"
#include "support/TestHttpServer.h"
#include "tests/media/MediaTestSupport.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

const char* const kChromium = "/usr/bin/chromium";

// Three seconds of 320x180 H.264 (main profile, which browsers decode) with AAC in Matroska.
fs::path makeFilm(const fs::path& folder) {
    const fs::path film = folder / "Films" / "browser.mkv";
    fs::create_directories(film.parent_path());
    EXPECT_TRUE(test::runPipeline(
        "videotestsrc num-buffers=75 ! video/x-raw,width=320,height=180,framerate=25/1,format=I420 ! "
        "x264enc speed-preset=ultrafast key-int-max=25 ! video/x-h264,profile=main ! h264parse ! "
        "matroskamux name=m ! filesink location=" +
        film.string() +
        " audiotestsrc num-buffers=141 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! "
        "aacparse ! m."));
    return film;
}

// Chromium in its own process group, ended (the group) when the test is done with it.
class ChromiumProcess {
  public:
    ChromiumProcess(const std::string& url, const fs::path& profile) {
        const std::vector<std::string> arguments = {kChromium,
                                                    "--headless",
                                                    "--no-sandbox",
                                                    "--autoplay-policy=no-user-gesture-required",
                                                    "--disable-gpu",
                                                    "--no-first-run",
                                                    "--user-data-dir=" + profile.string(),
                                                    url};
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            std::vector<char*> argv;
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(kChromium, argv.data());
            _exit(127);
        }
    }
    ~ChromiumProcess() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

class NativePlaybackChromiumTest : public test::EndToEndServerTest {};

TEST_F(NativePlaybackChromiumTest, RemuxedMatroskaPlaysToItsEndInChromium) {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    const fs::path film = makeFilm(folder.path());
    settings->password.set(kPassword);
    LocationsManager::create(defaults, false)->addLocation(film.parent_path().string(), LocationType::movies);
    useTestLocations = false;
    startServer();
    ASSERT_TRUE(testing::waitUntil([&] { return lifecycle->libraryLocations()->locations().size() == 1; }));
    test::TestWebSocketClient client(port, true);
    ASSERT_TRUE(login(client, kPassword, "device-browser", "Browser").success());

    pb::ClientCapabilities capabilities;
    capabilities.mutable_avplayer_native_capabilities()->set_supports_remuxed_hls(true);
    capabilities.mutable_avplayer_native_capabilities()->add_supported_audio_codecs("aac");
    pb::NativePlaybackPlanRequest planRequest;
    planRequest.set_path("/Films/browser.mkv");
    planRequest.set_subtitle_track_index(-1);
    *planRequest.mutable_client_capabilities() = capabilities;
    const pb::NativePlaybackPlanResponse plan =
        send(client, "plan", planRequest).get<pb::NativePlaybackPlanResponse>();
    ASSERT_EQ(plan.error_message(), "");

    pb::StartNativePlaybackRequest startRequest;
    startRequest.set_path("/Films/browser.mkv");
    startRequest.set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS);
    startRequest.set_subtitle_track_index(-1);
    *startRequest.mutable_client_capabilities() = capabilities;
    *startRequest.mutable_expected_fingerprint() = plan.source().fingerprint();
    MessageEnvelope envelope = request("start");
    envelope.set(std::move(startRequest));
    client.sendEnvelope(envelope);
    const pb::StartNativePlaybackResponse started =
        client.readEnvelope(std::chrono::milliseconds(30'000)).get<pb::StartNativePlaybackResponse>();
    ASSERT_EQ(started.error_message(), "");

    // Test traffic stays on loopback: the same URL with the loopback host.
    const std::string& url = started.playback_url();
    const size_t hostStart = url.find("://") + 3;
    const size_t portColon = url.rfind(':', url.find('/', hostStart));
    const std::string playbackURL = "http://127.0.0.1" + url.substr(portColon);

    test::TestHttpServer pageServer;
    std::mutex lock;
    std::condition_variable reported;
    std::vector<std::string> outcomes;
    pageServer.serve("/", 200,
                     "<!doctype html><html><body><div id=\"state\">loading</div>"
                     "<video id=\"player\" muted autoplay playsinline src=\"" +
                         playbackURL +
                         "\"></video><script>\n"
                         "const video = document.getElementById('player');\n"
                         "const state = document.getElementById('state');\n"
                         "function report(outcome) {\n"
                         "  state.textContent = outcome;\n"
                         "  fetch('/outcome?' + encodeURIComponent(outcome));\n"
                         "}\n"
                         "video.addEventListener('ended', () => report('ended'));\n"
                         "video.addEventListener('error', () => report('error ' + (video.error ? "
                         "video.error.code + ' ' + video.error.message : '')));\n"
                         "video.play().catch((e) => report('play refused ' + e));\n"
                         "</script></body></html>",
                     "text/html");
    pageServer.route("/outcome", [&](const test::TestHttpServer::Request& request,
                                     test::TestHttpServer::Connection& connection) {
        connection.write(test::TestHttpServer::response(204, ""));
        std::lock_guard guard(lock);
        outcomes.push_back(request.target.substr(request.target.find('?') + 1));
        reported.notify_all();
    });

    test::TemporaryFolder profile;
    const ChromiumProcess chromium(pageServer.url("/"), profile.path());
    std::unique_lock guard(lock);
    ASSERT_TRUE(reported.wait_for(guard, std::chrono::seconds(60), [&] { return !outcomes.empty(); }))
        << "Chromium reported nothing within 60 s";
    EXPECT_EQ(outcomes.front(), "ended");
}

}  // namespace
}  // namespace quillmoor
