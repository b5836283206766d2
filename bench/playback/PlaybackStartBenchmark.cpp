// Time to first frame: from a StartPlaybackRequest for a local 1080p H.264 file (with AAC audio)
// to the first video frame at a WebSocket client of a running server, over loopback TLS; median
// and 90th percentile of QUILLMOOR_BENCH_STARTS starts (default 15), each stopped after its first
// frame. Then the sustained delivery rate of the same file played as an offline download, which
// is delivered as fast as it is encoded.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "library/LocationsManager.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "tests/server/FreePort.h"
#include "tests/support/GStreamerTestPipeline.h"
#include "tests/support/TestDirectories.h"
#include "tests/support/TestWebSocketClient.h"

namespace {

using namespace quillmoor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench password";

class RunningServer {
  public:
    RunningServer() {
        ::setenv("HOME", folder.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder.path() / "data-home").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder.path() / "cache-home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config-home").c_str(), 1);
        const fs::path films = folder.path() / "Films";
        fs::create_directories(films);
        // 10 seconds of 1080p H.264 at 30 frames a second with AAC audio.
        test::runPipeline(
            "videotestsrc num-buffers=300 pattern=ball ! "
            "video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 ! "
            "x264enc speed-preset=veryfast key-int-max=60 bitrate=8000 ! h264parse ! "
            "matroskamux name=m ! filesink location=" +
                (films / "film.mkv").string() +
                " audiotestsrc num-buffers=470 ! audioconvert ! avenc_aac ! aacparse ! m.",
            300);
        port = test::freePort();
        defaults.set(ServerConfiguration::kServerPortKey, port);
        defaults.set(ServerConfiguration::kPlainWSEnabledKey, false);
        defaults.set(ServerConfiguration::kHLSEnabledKey, false);
        defaults.set(ServerConfiguration::kHTTPPollEnabledKey, false);
        NetworkingCoordinator::Options options;
        options.userDefaults = &defaults;
        options.keychain = &keychain;
        options.workerThreadCount = 4;
        coordinator = NetworkingCoordinator::create(options);
        settings = std::make_shared<SettingsManager>(defaults, keychain, defaults);
        settings->password.set(kPassword);
        LocationsManager::create(defaults, false)->addLocation(films.string(), LocationType::movies);
        ServerLifecycleManager::Collaborators collaborators;
        collaborators.mainActor = std::make_shared<MainActor>();
        collaborators.coordinator = coordinator;
        collaborators.userDefaults = &defaults;
        collaborators.settingsManager = settings;
        collaborators.sessionManager = std::make_shared<ClientSessionManager>();
        collaborators.dataDirectory = folder.path() / "data";
        lifecycle = ServerLifecycleManager::create(std::move(collaborators));
        lifecycle->initialize();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (lifecycle->libraryLocations()->locations().empty() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        client = std::make_unique<test::TestWebSocketClient>(port, true, std::chrono::milliseconds(30'000));
        MessageEnvelope login = request("login");
        pb::LoginRequest payload;
        payload.set_password(kPassword);
        payload.set_device_name("Bench");
        payload.set_device_identifier("bench-device");
        payload.set_device_model_identifier("Linux1,1");
        payload.set_app_bundle_identifier("org.example.bench");
        payload.set_app_version("1.0");
        login.setLoginRequest(payload);
        client->sendEnvelope(login);
        client->readEnvelope(std::chrono::milliseconds(30'000));
    }
    ~RunningServer() { coordinator->stopServer(); }

    static MessageEnvelope request(const std::string& id) {
        MessageEnvelope envelope;
        envelope.setRequestID(id);
        envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
        return envelope;
    }

    // Sends a start and answers its session ID (empty on a refusal).
    std::string start(const std::string& id, bool offline) {
        pb::StartPlaybackRequest start;
        start.set_path("/Films/film.mkv");
        start.set_codec_preference(pb::CODEC_PREFERENCE_H264);
        start.set_output_width(1280);
        start.set_output_height(720);
        start.set_target_bitrate(4'000'000);
        start.set_audio_codec_preference(pb::AUDIO_CODEC_PREFERENCE_AAC);
        start.set_subtitle_track_index(-1);
        if (offline) start.set_session_mode(pb::PLAYBACK_SESSION_MODE_OFFLINE_DOWNLOAD);
        MessageEnvelope envelope = request(id);
        envelope.set(std::move(start));
        client->sendEnvelope(envelope);
        for (;;) {
            const MessageEnvelope reply = client->readEnvelope(std::chrono::milliseconds(30'000));
            if (reply.correlationID() == id) return reply.startPlaybackResponse().session_id();
        }
    }

    void stop(const std::string& sessionID) {
        pb::StopPlaybackRequest stop;
        stop.set_session_id(sessionID);
        MessageEnvelope envelope = request("stop-" + sessionID);
        envelope.set(std::move(stop));
        client->sendEnvelope(envelope);
        // Up to the end of stream of the stopped session (the stop's reply comes on the way).
        for (;;) {
            const MessageEnvelope reply = client->readEnvelope(std::chrono::milliseconds(30'000));
            if (reply.messageCase() == PayloadCase<pb::StreamEndOfStream>::fieldNumber) return;
        }
    }

    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    uint16_t port = 0;
    std::shared_ptr<NetworkingCoordinator> coordinator;
    std::shared_ptr<SettingsManager> settings;
    std::shared_ptr<ServerLifecycleManager> lifecycle;
    std::unique_ptr<test::TestWebSocketClient> client;
};

RunningServer& server() {
    static RunningServer running;
    return running;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

void BM_TimeToFirstFrame(benchmark::State& state) {
    RunningServer& running = server();
    int starts = 15;
    if (const char* configured = std::getenv("QUILLMOOR_BENCH_STARTS"))
        starts = std::max(1, std::atoi(configured));
    std::vector<double> milliseconds;
    for (auto _ : state) {
        for (int index = 0; index < starts; ++index) {
            const auto begin = Clock::now();
            const std::string sessionID = running.start("start-" + std::to_string(index), false);
            if (sessionID.empty()) {
                state.SkipWithError("the start was refused");
                return;
            }
            for (;;) {
                const MessageEnvelope data = running.client->readEnvelope(std::chrono::milliseconds(30'000));
                if (data.messageCase() == PayloadCase<pb::VideoFrameData>::fieldNumber) break;
            }
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            running.stop(sessionID);
        }
    }
    state.counters["median_ms"] = percentile(milliseconds, 0.5);
    state.counters["p90_ms"] = percentile(milliseconds, 0.9);
    state.counters["starts"] = static_cast<double>(milliseconds.size());
}
BENCHMARK(BM_TimeToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OfflineDeliveryThroughput(benchmark::State& state) {
    RunningServer& running = server();
    double bytes = 0;
    double frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const std::string sessionID = running.start("download", true);
        if (sessionID.empty()) {
            state.SkipWithError("the start was refused");
            return;
        }
        for (;;) {
            const MessageEnvelope data = running.client->readEnvelope(std::chrono::milliseconds(60'000));
            if (data.messageCase() == PayloadCase<pb::VideoFrameData>::fieldNumber) {
                bytes += static_cast<double>(data.videoFrameData().nal_unit_data().size());
                frames += 1;
            } else if (data.messageCase() == PayloadCase<pb::AudioSampleData>::fieldNumber) {
                bytes += static_cast<double>(data.audioSampleData().audio_data().size());
            } else if (data.messageCase() == PayloadCase<pb::StreamEndOfStream>::fieldNumber) {
                break;
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    state.counters["frames_per_second"] = frames / seconds;
    state.counters["payload_Mbps"] = bytes * 8 / seconds / 1e6;
}
BENCHMARK(BM_OfflineDeliveryThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
