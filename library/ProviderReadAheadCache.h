#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "library/FileAccessProvider.h"

namespace quillmoor {

// The key under which readers of one remote file in one version share cached blocks.
struct ProviderSourceIdentity {
    // The provider's sourceIdentityKey, a NUL character and the provider path.
    std::string sourceName;
    int64_t sizeBytes = 0;
    // The entity tag, trimmed of white space and newlines.
    std::string validator;

    // No identity without an entity tag (or an empty one), a source name, or a positive size.
    static std::optional<ProviderSourceIdentity> make(std::string sourceName, const FileProviderInfo& info);
    // The same from a source file fingerprint's size and entity tag ("" when it has none).
    static std::optional<ProviderSourceIdentity> make(std::string sourceName, int64_t sizeBytes,
                                                      std::string_view entityTag);

    bool operator==(const ProviderSourceIdentity&) const = default;
    bool operator<(const ProviderSourceIdentity& other) const {
        return std::tie(sourceName, sizeBytes, validator) <
               std::tie(other.sourceName, other.sizeBytes, other.validator);
    }
};

// Thrown by every read of a closed cache.
class ProviderReadAheadCacheClosedError : public std::runtime_error {
  public:
    ProviderReadAheadCacheClosedError() : std::runtime_error("The read-ahead cache was closed") {}
};

// One fetch of a run of blocks; readers that want one of its blocks wait on it.
struct ProviderBlockFetchTicket {
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;

    void finish();
};

// The one process-wide store of cached blocks: a 64 MiB budget with least-recently-used eviction
// over all files, and shared entries kept 120 s after their last reader closed. One lock guards
// everything; it is never held while calling a reader, waiting on a ticket or scheduling a sweep.
class ProviderBlockStore : public std::enable_shared_from_this<ProviderBlockStore> {
  public:
    static constexpr int64_t kByteBudget = 64 * 1024 * 1024;
    static constexpr std::chrono::seconds kIdleRetention{120};

    struct Entry {
        std::optional<ProviderSourceIdentity> identity;
        int64_t blockSize = 0;
        std::unordered_map<int64_t, std::shared_ptr<const std::vector<uint8_t>>> blocks;
        std::unordered_map<int64_t, uint64_t> stamps;
        std::unordered_map<int64_t, std::shared_ptr<ProviderBlockFetchTicket>> inFlight;
        int64_t leaseCount = 0;
        std::optional<std::chrono::steady_clock::time_point> idleSince;
        int64_t residentBytes = 0;
    };

    using Block = std::shared_ptr<const std::vector<uint8_t>>;
    struct Fetch {
        int64_t first;
        int64_t last;
        std::shared_ptr<ProviderBlockFetchTicket> ticket;
    };
    using BlockClaim = std::variant<Block, std::shared_ptr<ProviderBlockFetchTicket>, Fetch>;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Runs `sweep` at `when`; the default runs it on one thread that the store owns and joins.
    using Scheduler =
        std::function<void(std::chrono::steady_clock::time_point when, std::function<void()> sweep)>;

    static std::shared_ptr<ProviderBlockStore> shared();
    static std::shared_ptr<ProviderBlockStore> make(int64_t byteBudget = kByteBudget, Clock clock = {},
                                                    Scheduler scheduler = {});

    std::shared_ptr<Entry> acquireEntry(const std::optional<ProviderSourceIdentity>& identity,
                                        int64_t blockSize);
    void releaseEntry(const std::shared_ptr<Entry>& entry);
    Block cachedBlock(int64_t index, Entry& entry);
    BlockClaim claimBlocks(int64_t index, Entry& entry, int64_t spanBlocks, int64_t lastBlockIndex);
    void completeFetch(const Fetch& fetch, std::map<int64_t, Block> blocks, Entry& entry);
    void failFetch(const Fetch& fetch, Entry& entry);
    void insertBlock(Block block, int64_t index, Entry& entry);
    void sweepIdleEntries();

    int64_t residentBytes() const;
    size_t entryCount() const;

  private:
    ProviderBlockStore(int64_t byteBudget, Clock clock, Scheduler scheduler);
    void storeBlockLocked(Block block, int64_t index, Entry& entry);
    void enforceBudgetLocked();
    void dropBlocksLocked(Entry& entry);
    void scheduleSweep(std::chrono::steady_clock::time_point when);

    const int64_t byteBudget_;
    const Clock now_;
    const Scheduler scheduler_;
    mutable std::mutex lock_;
    // Shared entries by identity and block size; unshared ones by their own address.
    std::map<std::pair<ProviderSourceIdentity, int64_t>, std::shared_ptr<Entry>> sharedEntries_;
    std::map<const Entry*, std::shared_ptr<Entry>> unsharedEntries_;
    int64_t residentBytes_ = 0;
    uint64_t clock_ = 0;
    bool sweepScheduled_ = false;
};

// One open file's view of the block store: block-aligned read-ahead through one reader, sharing
// blocks with other caches of the same identity. Reads block the calling thread. The cache never
// closes its reader: its owner does.
class ProviderReadAheadCache {
  public:
    static constexpr int64_t kMaxBlockSize = 256 * 1024;
    static constexpr std::chrono::seconds kTicketWait{120};

    // `fileSize` must be positive. An identity whose size differs from `fileSize` is ignored.
    ProviderReadAheadCache(std::shared_ptr<ProviderFileReader> reader, int64_t fileSize,
                           std::optional<ProviderSourceIdentity> identity,
                           std::shared_ptr<ProviderBlockStore> store = ProviderBlockStore::shared());
    ~ProviderReadAheadCache();
    ProviderReadAheadCache(const ProviderReadAheadCache&) = delete;
    ProviderReadAheadCache& operator=(const ProviderReadAheadCache&) = delete;

    // At most `length` bytes from `offset`; shorter only at the end of the file or when the reader
    // delivers fewer bytes than the file size promised.
    std::vector<uint8_t> read(int64_t offset, int64_t length);
    void close();

    int64_t blockSize() const { return blockSize_; }
    int64_t spanBlocks() const { return spanBlocks_; }

  private:
    void throwIfClosed() const;
    void release();
    std::vector<uint8_t> fetchRange(int64_t firstBlock, int64_t lastBlock);
    std::map<int64_t, ProviderBlockStore::Block> splitIntoBlocks(const std::vector<uint8_t>& bytes,
                                                                 int64_t firstBlock, int64_t lastBlock) const;
    ProviderBlockStore::Block blockSlice(const std::vector<uint8_t>& bytes, int64_t firstBlock,
                                         int64_t blockIndex) const;

    const std::shared_ptr<ProviderFileReader> reader_;
    const int64_t fileSize_;
    int64_t blockSize_ = 0;
    int64_t spanBlocks_ = 1;
    int64_t lastBlockIndex_ = 0;
    const std::shared_ptr<ProviderBlockStore> store_;
    std::shared_ptr<ProviderBlockStore::Entry> entry_;
    mutable std::mutex residency_;
    bool closed_ = false;
    bool released_ = false;
};

}  // namespace quillmoor
