// Direct-file serving throughput of the native media HTTP service: a large file made here fetched
// whole over loopback by a plain HTTP client, beside `cat` of the same file into a pipe read by
// this process (the same bytes delivered to another reader without HTTP) and `cat` into
// /dev/null. The file is read once before the runs, so every run reads from the page cache.
// QUILLMOOR_BENCH_SERVE_MIB sets the file size (default 1024 MiB).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <boost/asio.hpp>

#include "library/LocalFileAccessProvider.h"
#include "media/NativeSourceFingerprintVerifier.h"
#include "server/NativeMediaHTTPService.h"
#include "tests/support/TestDirectories.h"

namespace {

using namespace quillmoor;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Fixture {
    test::TemporaryFolder temporary;
    std::filesystem::path file = temporary.path() / "movie.mkv";
    int64_t size = 0;
    std::shared_ptr<NativeMediaHTTPService> service;
    NativePlaybackSession session;
    uint16_t port = 0;

    Fixture() {
        int64_t mebibytes = 1024;
        if (const char* configured = std::getenv("QUILLMOOR_BENCH_SERVE_MIB"))
            mebibytes = std::atoll(configured);
        size = mebibytes * 1024 * 1024;
        {
            std::vector<char> block(1024 * 1024);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 2654435761u) >> 24);
            std::ofstream out(file, std::ios::binary);
            for (int64_t i = 0; i < mebibytes; ++i) {
                block[0] = static_cast<char>(i);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        // Into the page cache.
        if (std::system(("cat " + file.string() + " > /dev/null").c_str()) != 0) std::abort();

        NativeMediaHTTPServiceOptions options;
        options.bindAddress = "127.0.0.1";
        service =
            NativeMediaHTTPService::create(std::make_shared<NativePlaybackSessionRegistry>(), {}, options);
        ServerConfiguration configuration(uint16_t{18080});
        configuration.plainWSEnabled = false;
        configuration.hlsEnabled = false;
        configuration.httpEnabled = false;
        configuration.hlsPort = 0;
        port = service->start(configuration);

        auto provider = std::make_shared<LocalFileAccessProvider>();
        session.sessionID = "bench-direct";
        session.token = generateNativePlaybackURLToken();
        session.mechanism = pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE;
        session.provider = provider;
        session.providerPath = file.string();
        session.mimeType = "video/x-matroska";
        session.fingerprint = sourceFileFingerprint(provider->fileInfo(file.string()));
        session.resourceName = nativePlaybackResourceName(session.mechanism, file.string());
        service->registry()->registerSession(session, NativePlaybackClock::now());
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Fetches the whole file over one connection; returns the body bytes received.
int64_t fetchWhole(const Fixture& f) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), f.port});
    const std::string request = "GET /native/" + f.session.sessionID + "/" + f.session.token + "/" +
                                f.session.resourceName + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::vector<char> buffer(1024 * 1024);
    std::string head;
    int64_t body = 0;
    boost::system::error_code error;
    while (true) {
        const std::size_t count = socket.read_some(asio::buffer(buffer), error);
        if (error) break;
        if (head.empty() || head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer.data(), count);
            const auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            body += static_cast<int64_t>(head.size() - end - 4);
        } else {
            body += static_cast<int64_t>(count);
        }
        if (body >= f.size) break;
    }
    return body;
}

void BM_NativeHTTPDirectFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (fetchWhole(f) != f.size) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_NativeHTTPDirectFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CatIntoPipe(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<char> buffer(1024 * 1024);
    for (auto _ : state) {
        FILE* pipe = ::popen(("cat " + f.file.string()).c_str(), "r");
        int64_t total = 0;
        while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe)) total += count;
        ::pclose(pipe);
        if (total != f.size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_CatIntoPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CatIntoDevNull(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (std::system(("cat " + f.file.string() + " > /dev/null").c_str()) != 0)
            state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_CatIntoDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
