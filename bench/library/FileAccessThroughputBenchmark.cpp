// Sequential read throughput of one 256 MiB file through the local provider and through the SMB
// provider (a Samba server on loopback), beside `cat` and `smbclient` reading the same file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "library/LocalFileAccessProvider.h"
#include "library/SMBFileAccessProvider.h"
#include "tests/library/SambaServer.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileSize = 256LL * 1024 * 1024;

struct Fixture {
    test::SambaServer server{fs::temp_directory_path() /
                             ("quillmoor-bench-samba-" + std::to_string(::getpid()))};
    std::optional<std::string> failure;
    fs::path file;

    Fixture() {
        failure = server.start();
        file = failure ? fs::temp_directory_path() / "quillmoor-bench-local.bin"
                       : server.plainFolder() / "big.bin";
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
        for (int64_t written = 0; written < kFileSize; written += static_cast<int64_t>(block.size())) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
    }
    ~Fixture() {
        server.stop();
        fs::remove(file);
        fs::remove_all(server.plainFolder().parent_path());
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void readWhole(benchmark::State& state, ProviderFileReader& reader) {
    int64_t offset = 0;
    while (offset < kFileSize) {
        const auto bytes = reader.read(offset, reader.preferredReadSize());
        if (bytes.empty()) state.SkipWithError("short read");
        if (bytes.empty()) return;
        offset += static_cast<int64_t>(bytes.size());
    }
}

void timeCommand(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_LocalProvider(benchmark::State& state) {
    auto provider = std::make_shared<LocalFileAccessProvider>();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reader = provider->makeFileReader(fixture().file.string());
        readWhole(state, *reader);
        reader->close();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Cat(benchmark::State& state) {
    timeCommand(state, "cat '" + fixture().file.string() + "' > /dev/null");
}

void BM_SMBProvider(benchmark::State& state) {
    if (fixture().failure) {
        state.SkipWithError(("Samba unavailable: " + *fixture().failure).c_str());
        return;
    }
    auto provider = std::make_shared<SMBFileAccessProvider>(
        std::make_shared<SMBClient>(),
        fixture().server.config("6B29FC40-CA47-1067-B31D-00DD010662DA", "plain"),
        test::SambaServer::kPassword);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reader = provider->makeFileReader("big.bin");
        readWhole(state, *reader);
        reader->close();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Smbclient(benchmark::State& state) {
    if (fixture().failure) {
        state.SkipWithError(("Samba unavailable: " + *fixture().failure).c_str());
        return;
    }
    timeCommand(state, "smbclient -p " + std::to_string(fixture().server.port()) + " -U " +
                           std::string(test::SambaServer::kUser) + "%" + test::SambaServer::kPassword +
                           " //127.0.0.1/plain -c 'get big.bin /dev/null' > /dev/null 2>&1");
}

BENCHMARK(BM_LocalProvider)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Cat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SMBProvider)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Smbclient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quillmoor
