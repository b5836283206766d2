#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <thread>

#include "library/ProviderReadAheadCache.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// A reader over bytes in memory that counts its calls; it can hold its calls until released, fail,
// or stop early to stand in for a file shorter than its recorded size.
class MemoryReader : public ProviderFileReader {
  public:
    MemoryReader(int64_t size, int64_t preferred) : bytes_(static_cast<size_t>(size)), preferred_(preferred) {
        for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    std::vector<uint8_t> read(int64_t offset, int64_t length) override {
        ++calls;
        while (hold) std::this_thread::sleep_for(1ms);
        if (fail.exchange(false)) throw std::runtime_error("read failed");
        const int64_t end = std::min<int64_t>(std::min<int64_t>(offset + length, available()), bytes_.size());
        if (offset >= end) return {};
        return {bytes_.begin() + offset, bytes_.begin() + end};
    }
    void close() noexcept override {}
    int64_t preferredReadSize() const override { return preferred_; }
    std::vector<uint8_t> slice(int64_t offset, int64_t length) const {
        return {bytes_.begin() + offset, bytes_.begin() + offset + length};
    }
    int64_t available() const { return truncateAt >= 0 ? truncateAt : static_cast<int64_t>(bytes_.size()); }

    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    // The next call fails, once.
    std::atomic<bool> fail{false};
    int64_t truncateAt = -1;

  private:
    std::vector<uint8_t> bytes_;
    int64_t preferred_;
};

constexpr int64_t KiB = 1024;

// A store whose clock and sweep schedule the test drives.
struct ManualStore {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> sweeps;
    std::shared_ptr<ProviderBlockStore> store;

    explicit ManualStore(int64_t budget = ProviderBlockStore::kByteBudget) {
        store = ProviderBlockStore::make(
            budget, [this] { return now; },
            [this](std::chrono::steady_clock::time_point when, std::function<void()> sweep) {
                sweeps.emplace_back(when, std::move(sweep));
            });
    }
    void runDueSweep() {
        ASSERT_FALSE(sweeps.empty());
        auto [when, sweep] = sweeps.front();
        sweeps.erase(sweeps.begin());
        now = when;
        sweep();
    }
};

TEST(ProviderReadAheadCacheTest, BlockShapesRangesAndEndOfFile) {
    ManualStore manual;
    auto reader = std::make_shared<MemoryReader>(1000 * KiB + 17, 4 * 1024 * KiB);
    ProviderReadAheadCache cache(reader, 1000 * KiB + 17, std::nullopt, manual.store);
    EXPECT_EQ(cache.blockSize(), 256 * KiB);
    EXPECT_EQ(cache.spanBlocks(), 16);
    EXPECT_TRUE(cache.read(0, 0).empty());
    EXPECT_TRUE(cache.read(1000 * KiB + 17, 10).empty());
    EXPECT_EQ(reader->calls, 0);
    EXPECT_EQ(cache.read(1000 * KiB, 100), reader->slice(1000 * KiB, 17));
    EXPECT_EQ(reader->calls, 1);  // one run covering blocks 3 .. last
    EXPECT_EQ(cache.read(300 * KiB, 500 * KiB), reader->slice(300 * KiB, 500 * KiB));
    EXPECT_EQ(cache.read(300 * KiB, 500 * KiB), reader->slice(300 * KiB, 500 * KiB));
    EXPECT_EQ(reader->calls, 2);
    cache.close();
    EXPECT_THROW(cache.read(300 * KiB, 10), ProviderReadAheadCacheClosedError);
    cache.close();
    EXPECT_EQ(manual.store->entryCount(), 0u);
    EXPECT_EQ(manual.store->residentBytes(), 0);

    ProviderReadAheadCache small(std::make_shared<MemoryReader>(100, 10), 100, std::nullopt, manual.store);
    EXPECT_EQ(small.blockSize(), 10);
    EXPECT_EQ(small.spanBlocks(), 1);
}

TEST(ProviderReadAheadCacheTest, SharedIdentityKeepsBlocksUntilIdleSweep) {
    ManualStore manual;
    const int64_t size = 600 * KiB;
    auto identity = ProviderSourceIdentity::make("smb-key\0/a.mkv", size, " \"etag\"\n");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->validator, "\"etag\"");
    EXPECT_FALSE(ProviderSourceIdentity::make(
        "name", FileProviderInfo{size, std::nullopt, std::nullopt, std::nullopt}));

    auto reader = std::make_shared<MemoryReader>(size, 1024 * KiB);
    {
        ProviderReadAheadCache first(reader, size, identity, manual.store);
        EXPECT_EQ(first.read(0, size), reader->slice(0, size));
    }
    EXPECT_EQ(reader->calls, 1);
    manual.now += 60s;
    {
        ProviderReadAheadCache second(reader, size, identity, manual.store);
        EXPECT_EQ(second.read(10, 1000), reader->slice(10, 1000));
        // An identity whose size differs from the file size is ignored.
        ProviderReadAheadCache other(reader, size - 1, identity, manual.store);
        EXPECT_EQ(other.read(10, 1000), reader->slice(10, 1000));
    }
    EXPECT_EQ(reader->calls, 2);
    ASSERT_EQ(manual.sweeps.size(), 1u);
    manual.runDueSweep();  // 121 s after the first idle time: the entry idled again at 60 s
    EXPECT_EQ(manual.store->entryCount(), 1u);
    ASSERT_EQ(manual.sweeps.size(), 1u);
    manual.runDueSweep();
    EXPECT_EQ(manual.store->entryCount(), 0u);
    ProviderReadAheadCache third(reader, size, identity, manual.store);
    third.read(0, 10);
    EXPECT_EQ(reader->calls, 3);
}

TEST(ProviderReadAheadCacheTest, BudgetEvictsTheOldestBlock) {
    ManualStore manual(512 * KiB);
    auto reader = std::make_shared<MemoryReader>(768 * KiB, 256 * KiB);
    ProviderReadAheadCache cache(reader, 768 * KiB, std::nullopt, manual.store);
    cache.read(0, 1);
    cache.read(256 * KiB, 1);
    cache.read(0, 1);  // block 0 is now the most recently used
    cache.read(512 * KiB, 1);
    EXPECT_EQ(manual.store->residentBytes(), 512 * KiB);
    EXPECT_EQ(reader->calls, 3);
    cache.read(0, 1);
    EXPECT_EQ(reader->calls, 3);
    cache.read(256 * KiB, 1);
    EXPECT_EQ(reader->calls, 4);
}

TEST(ProviderReadAheadCacheTest, ConcurrentReadersShareOneFetch) {
    ManualStore manual;
    auto reader = std::make_shared<MemoryReader>(1024 * KiB, 1024 * KiB);
    auto identity = ProviderSourceIdentity::make("k", 1024 * KiB, "v");
    ProviderReadAheadCache a(reader, 1024 * KiB, identity, manual.store);
    ProviderReadAheadCache b(reader, 1024 * KiB, identity, manual.store);
    reader->hold = true;
    auto first = std::async(std::launch::async, [&] { return a.read(0, 100); });
    while (reader->calls == 0) std::this_thread::sleep_for(1ms);
    auto second = std::async(std::launch::async, [&] { return b.read(300 * KiB, 100); });
    reader->hold = false;
    EXPECT_EQ(first.get(), reader->slice(0, 100));
    EXPECT_EQ(second.get(), reader->slice(300 * KiB, 100));
    EXPECT_EQ(reader->calls, 1);
}

TEST(ProviderReadAheadCacheTest, FailedFetchWakesWaitersWhoRetryTheirOwnBlock) {
    ManualStore manual;
    auto reader = std::make_shared<MemoryReader>(1024 * KiB, 1024 * KiB);
    ProviderReadAheadCache cache(reader, 1024 * KiB, std::nullopt, manual.store);
    reader->hold = true;
    reader->fail = true;
    auto claimer = std::async(std::launch::async, [&] { return cache.read(0, 10); });
    while (reader->calls == 0) std::this_thread::sleep_for(1ms);
    auto waiter = std::async(std::launch::async, [&] { return cache.read(512 * KiB, 10); });
    reader->hold = false;
    EXPECT_THROW(claimer.get(), std::runtime_error);
    // Whether it waited on the failed fetch or came after it, the waiter fetches its block itself.
    EXPECT_EQ(waiter.get(), reader->slice(512 * KiB, 10));
    EXPECT_EQ(reader->calls, 2);
}

TEST(ProviderReadAheadCacheTest, ShortReaderGivesShortResultAndLeavesPartialBlockUncached) {
    ManualStore manual;
    auto reader = std::make_shared<MemoryReader>(512 * KiB, 512 * KiB);
    reader->truncateAt = 300 * KiB;
    ProviderReadAheadCache cache(reader, 512 * KiB, std::nullopt, manual.store);
    EXPECT_EQ(cache.read(0, 512 * KiB), reader->slice(0, 300 * KiB));
    EXPECT_EQ(manual.store->residentBytes(), 256 * KiB);
}

// The default scheduler's thread belongs to the store: a sweep still minutes away neither keeps
// the store alive nor delays its destruction.
TEST(ProviderBlockStoreOwnership, DestroyingTheStoreDropsItsPendingSweepAtOnce) {
    auto store = ProviderBlockStore::make();
    auto identity = ProviderSourceIdentity::make("k", 1024, "v");
    ASSERT_TRUE(identity.has_value());
    store->releaseEntry(store->acquireEntry(identity, 256));
    std::weak_ptr<ProviderBlockStore> weak = store;
    const auto started = std::chrono::steady_clock::now();
    store.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace quillmoor
