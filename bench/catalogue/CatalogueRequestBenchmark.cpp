// Catalogue request latency through the running server: an in-process server over the generated
// library (100,000 movies, 100,000 episodes, certifications drawn in turn) answers TLS WebSocket
// clients. Each request is measured for an unrestricted profile and for a restricted one (G and PG
// movies, TV-Y and TV-PG shows, nothing unrated) as the median and 99th percentile of the round
// trip (counters p50_ms and p99_ms), after a few untimed warm-up calls.
//
// The generated database is kept in QUILLMOOR_BENCH_DIR (default: a folder in the temporary
// directory) and reused by later runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "bench/support/GeneratedCatalogue.h"
#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "profiles/ProfilesManager.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "tests/server/TestLocationSource.h"
#include "tests/support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPassword = "bench password";

fs::path benchFolder() {
    if (const char* dir = std::getenv("QUILLMOOR_BENCH_DIR")) return dir;
    return fs::temp_directory_path() / "quillmoor-catalogue-request-bench";
}

uint16_t freePort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// The server with one unrestricted and one restricted client signed in.
struct CatalogueServer {
    CatalogueServer() {
        const fs::path folder = benchFolder();
        fs::create_directories(folder / "data");
        for (const char* area : {"config", "cache"}) fs::create_directories(folder / area);
        ::setenv("QUILLMOOR_DATA_DIR", (folder / "state").c_str(), 1);
        ::setenv("QUILLMOOR_CONFIG_DIR", (folder / "config").c_str(), 1);
        ::setenv("QUILLMOOR_CACHE_DIR", (folder / "cache").c_str(), 1);
        ::setenv("QUILLMOOR_LOG_LEVEL", "error", 0);
        const fs::path database = folder / "data" / "media.db";
        if (!fs::exists(database)) bench::generate(database.string(), true);
        // Fresh settings, secrets and profiles on every run; the library is kept.
        fs::remove_all(folder / "run");
        fs::create_directories(folder / "run");
        defaults = std::make_unique<UserDefaults>(folder / "run" / "settings.json");
        keychain = std::make_unique<KeychainHelper>(folder / "run" / "secrets");

        port = freePort();
        defaults->set(ServerConfiguration::kServerPortKey, port);
        defaults->set(ServerConfiguration::kPlainWSEnabledKey, false);
        defaults->set(ServerConfiguration::kHLSEnabledKey, false);
        defaults->set(ServerConfiguration::kHTTPPollEnabledKey, false);
        settings = std::make_shared<SettingsManager>(*defaults, *keychain, *defaults);
        settings->password.set(kPassword);
        NetworkingCoordinator::Options options;
        options.userDefaults = defaults.get();
        options.keychain = keychain.get();
        options.workerThreadCount = 4;
        coordinator = NetworkingCoordinator::create(options);
        auto locations = std::make_shared<test::TestLocationSource>();
        fs::create_directories(folder / "Library");
        locations->add({VirtualPathLocation::local(folder / "Library"), "Library", "loc"});
        ServerLifecycleManager::Collaborators collaborators;
        collaborators.mainActor = std::make_shared<MainActor>();
        collaborators.coordinator = coordinator;
        collaborators.userDefaults = defaults.get();
        collaborators.settingsManager = settings;
        collaborators.sessionManager = std::make_shared<ClientSessionManager>();
        collaborators.locationsManager = locations;
        collaborators.dataDirectory = folder / "data";
        lifecycle = ServerLifecycleManager::create(std::move(collaborators));
        lifecycle->initialize();

        owner = signIn("bench-owner");
        kid = signIn("bench-kid");
        StoredProfileAccessPolicy policy;
        policy.profileID = activeProfile(*kid);
        policy.restrictionsEnabled = true;
        policy.allowedMovieRatings = {"G", "PG"};
        policy.allowedTVRatings = {"TV-Y", "TV-PG"};
        policy.allowUnratedMovies = false;
        policy.allowUnratedTV = false;
        policy.allowUnknownVideo = false;
        const auto profiles = lifecycle->profilesManager.get();
        lifecycle->mainActor()->run([&] { profiles->replaceAccessPolicy(policy, {}); });
    }
    ~CatalogueServer() { coordinator->stopServer(); }

    std::unique_ptr<test::TestWebSocketClient> signIn(const std::string& device) {
        auto client =
            std::make_unique<test::TestWebSocketClient>(port, true, std::chrono::milliseconds(60'000));
        pb::LoginRequest login;
        login.set_password(kPassword);
        login.set_device_name(device);
        login.set_device_identifier(device);
        login.set_app_version("1.0");
        const MessageEnvelope reply = ask(*client, login);
        if (!reply.loginResponse().success()) throw std::runtime_error("sign-in failed");
        return client;
    }

    std::string activeProfile(test::TestWebSocketClient& client) {
        return ask(client, pb::GetActiveProfileRequest()).getActiveProfileResponse().profile().id();
    }

    template <class Request>
    MessageEnvelope ask(test::TestWebSocketClient& client, Request payload) {
        MessageEnvelope envelope;
        envelope.setRequestID("bench-" + std::to_string(++counter));
        envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
        envelope.set(std::move(payload));
        client.sendEnvelope(envelope);
        return client.readEnvelope(std::chrono::milliseconds(60'000));
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<KeychainHelper> keychain;
    uint16_t port = 0;
    std::shared_ptr<SettingsManager> settings;
    std::shared_ptr<NetworkingCoordinator> coordinator;
    std::shared_ptr<ServerLifecycleManager> lifecycle;
    std::unique_ptr<test::TestWebSocketClient> owner, kid;
    int counter = 0;
};

CatalogueServer& server() {
    static CatalogueServer instance;
    return instance;
}

test::TestWebSocketClient& client(const benchmark::State& state) {
    return state.range(0) ? *server().kid : *server().owner;
}

// Runs `operation` a few times untimed, then once per iteration timing each call, and reports
// median and p99 in ms.
template <class Operation>
void measure(benchmark::State& state, Operation&& operation, int warmUp = 3) {
    for (int i = 0; i < warmUp; ++i) operation();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.SetLabel(state.range(0) ? "restricted" : "unrestricted");
}

template <class Response>
void check(const Response& response) {
    if (!response.error_message().empty()) throw std::runtime_error(response.error_message());
}

void BM_LibrarySearch(benchmark::State& state) {
    std::vector<std::string> queries;
    for (const char* word : bench::kWords) queries.emplace_back(word);
    for (const char* extra : {"golden river", "cafe", "the night", "zzz", "storm 12", "iron glass moon"})
        queries.emplace_back(extra);
    std::size_t i = 0;
    measure(state, [&] {
        pb::LibrarySearchRequest request;
        request.set_query(queries[i++ % queries.size()]);
        check(server().ask(client(state), request).librarySearchResponse());
    });
}
BENCHMARK(BM_LibrarySearch)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMillisecond);

// Pages 1 to 10 of the movie list, 80 items each, following the answers' cursors.
void BM_LibraryListPage(benchmark::State& state) {
    std::string cursor;
    int page = 0;
    measure(state, [&] {
        pb::GetLibraryListRequest request;
        request.set_category(pb::LIBRARY_LIST_CATEGORY_MOVIES);
        request.set_page_size(80);
        request.set_cursor(cursor);
        const pb::GetLibraryListResponse response =
            server().ask(client(state), request).getLibraryListResponse();
        check(response);
        cursor = ++page % 10 ? response.next_cursor() : "";
    });
}
BENCHMARK(BM_LibraryListPage)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_ShowDetail(benchmark::State& state) {
    std::mt19937 random(9);
    measure(state, [&] {
        pb::GetShowDetailRequest request;
        // Shows 1, 5, 9 ... are rated TV-PG: the restricted profile may see them.
        const int64_t id = 1 + static_cast<int64_t>(random() % (bench::kShows / 4)) * 4;
        request.set_show_id(id);
        check(server().ask(client(state), request).getShowDetailResponse());
    });
}
BENCHMARK(BM_ShowDetail)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_GenreLists(benchmark::State& state) {
    measure(
        state,
        [&] { check(server().ask(client(state), pb::GetGenreListsRequest()).getGenreListsResponse()); }, 1);
}
BENCHMARK(BM_GenreLists)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmoor
