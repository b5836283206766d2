// Round trips of a small request through the WebSocket server with 1, 10 and 100 connected
// clients, over plain and TLS loopback connections. The server's delegate echoes every envelope
// back on the same connection. Each client runs on a thread of its own and sends its next request
// as soon as the previous answer arrived; the figures are round trips per second over all clients
// and the 99th percentile of the round-trip latency.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/CertificateGenerator.h"
#include "foundation/KeychainHelper.h"
#include "foundation/KeychainManager.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/TLSConfigurationProvider.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientConnection.h"
#include "networking/WebSocketServer.h"
#include "networking/WebSocketServerDelegate.h"
#include "tests/support/TestDirectories.h"
#include "tests/support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

class EchoDelegate : public WebSocketServerDelegate {
public:
    void serverDidChangeState(WebSocketServer&, const WebSocketServerState&) override {}
    void serverDidAcceptConnection(WebSocketServer&, const std::shared_ptr<ClientConnection>&) override {}
    void serverClientDidDisconnect(WebSocketServer&, const std::string&) override {}
    void serverDidReceiveMessage(WebSocketServer& server, const MessageEnvelope& envelope,
                                 const std::string& clientID, std::shared_ptr<void> token) override {
        if (auto connection = server.connection(clientID)) {
            MessageEnvelope reply = envelope;
            reply.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
            reply.setCorrelationID(envelope.requestID());
            connection->sendAsync(reply, [token](std::exception_ptr) {});
        }
    }
};

// One echo server for the whole program.
struct EchoServer {
    EchoServer() : defaults(directories.root() / "settings.json") {
        ServerConfiguration configuration(uint16_t{0}, defaults);
        configuration.port = 0;
        configuration.plainWSEnabled = true;
        configuration.plainPort = 0;
        WebSocketServer::Options options;
        options.advertiseOverBonjour = false;
        options.userDefaults = &defaults;
        options.tlsBindAddress = "127.0.0.1";
        server = std::make_unique<WebSocketServer>(provider, configuration, nullptr, options);
        server->setDelegate(delegate);
        server->start();
    }
    ~EchoServer() { server->stop(); }

    test::ScopedTestDirectories directories;
    UserDefaults defaults;
    KeychainHelper keychain{directories.data() / "secrets"};
    KeychainManager manager{keychain};
    CertificateGenerator generator{keychain};
    TLSConfigurationProvider provider{manager, generator};
    std::shared_ptr<EchoDelegate> delegate = std::make_shared<EchoDelegate>();
    std::unique_ptr<WebSocketServer> server;
};

EchoServer& echoServer() {
    static EchoServer server;
    return server;
}

void BM_RoundTrip(benchmark::State& state) {
    const int clientCount = static_cast<int>(state.range(0));
    const bool tls = state.range(1) != 0;
    const int roundTripsPerClient = std::max(200, 20'000 / clientCount);
    EchoServer& server = echoServer();
    const uint16_t port = tls ? *server.server->runningPort() : *server.server->runningPlainPort();

    std::vector<double> allLatencies;
    double totalSeconds = 0;
    std::int64_t totalRoundTrips = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<test::TestWebSocketClient>> clients;
        for (int index = 0; index < clientCount; ++index) {
            clients.push_back(std::make_unique<test::TestWebSocketClient>(port, tls));
        }
        std::mutex mutex;
        std::vector<double> latencies;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int index = 0; index < clientCount; ++index) {
            threads.emplace_back([&, index] {
                auto& client = *clients[index];
                std::vector<double> mine;
                mine.reserve(roundTripsPerClient);
                MessageEnvelope request;
                request.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
                request.setPayload(std::string(64, 'q'));
                for (int trip = 0; trip < roundTripsPerClient; ++trip) {
                    request.setRequestID(std::to_string(index) + "-" + std::to_string(trip));
                    const auto sent = std::chrono::steady_clock::now();
                    client.sendEnvelope(request);
                    client.readEnvelope();
                    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
                }
                std::lock_guard guard(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (auto& thread : threads) thread.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        totalRoundTrips += static_cast<std::int64_t>(latencies.size());
        allLatencies.insert(allLatencies.end(), latencies.begin(), latencies.end());
        for (auto& client : clients) client->close();
    }
    std::sort(allLatencies.begin(), allLatencies.end());
    const auto at = [&](double fraction) {
        return allLatencies[std::min(allLatencies.size() - 1, static_cast<std::size_t>(fraction * allLatencies.size()))];
    };
    state.counters["round_trips_per_s"] = static_cast<double>(totalRoundTrips) / totalSeconds;
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

BENCHMARK(BM_RoundTrip)
    ->ArgNames({"clients", "tls"})
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmoor
