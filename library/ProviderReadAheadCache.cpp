#include "library/ProviderReadAheadCache.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <stop_token>
#include <thread>

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

// Runs tasks at their times on one thread it owns. Destroying it drops the tasks still waiting and
// joins the thread (or, when the last task itself destroyed the runner, lets that thread end alone).
class TimedTaskRunner {
  public:
    ~TimedTaskRunner() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    }

    void schedule(std::chrono::steady_clock::time_point when, std::function<void()> task) {
        std::lock_guard guard(state_->mutex);
        state_->tasks.emplace(when, std::move(task));
        state_->changed.notify_all();
        if (!thread_.joinable())
            thread_ = std::jthread([state = state_](std::stop_token stop) { run(*state, stop); });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks;
    };

    static void run(State& state, std::stop_token stop) {
        std::unique_lock lock(state.mutex);
        while (!stop.stop_requested()) {
            if (state.tasks.empty()) {
                state.changed.wait(lock, stop, [&] { return !state.tasks.empty(); });
                continue;
            }
            const auto when = state.tasks.begin()->first;
            if (std::chrono::steady_clock::now() < when) {
                state.changed.wait_until(lock, stop, when, [&] { return state.tasks.begin()->first < when; });
                continue;
            }
            std::function<void()> task = std::move(state.tasks.begin()->second);
            state.tasks.erase(state.tasks.begin());
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::jthread thread_;
};

}  // namespace

// --- Identity ---

std::optional<ProviderSourceIdentity> ProviderSourceIdentity::make(std::string sourceName, int64_t sizeBytes,
                                                                   std::string_view entityTag) {
    std::string validator = trimmingWhitespaceAndNewlines(entityTag);
    if (validator.empty() || sourceName.empty() || sizeBytes <= 0) return std::nullopt;
    return ProviderSourceIdentity{std::move(sourceName), sizeBytes, std::move(validator)};
}

std::optional<ProviderSourceIdentity> ProviderSourceIdentity::make(std::string sourceName,
                                                                   const FileProviderInfo& info) {
    if (!info.entityTag) return std::nullopt;
    return make(std::move(sourceName), info.size, *info.entityTag);
}

void ProviderBlockFetchTicket::finish() {
    {
        std::lock_guard guard(mutex);
        finished = true;
    }
    condition.notify_all();
}

// --- Block store ---

std::shared_ptr<ProviderBlockStore> ProviderBlockStore::shared() {
    static const std::shared_ptr<ProviderBlockStore> store = make();
    return store;
}

std::shared_ptr<ProviderBlockStore> ProviderBlockStore::make(int64_t byteBudget, Clock clock,
                                                             Scheduler scheduler) {
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    if (!scheduler) {
        auto runner = std::make_shared<TimedTaskRunner>();
        scheduler = [runner](std::chrono::steady_clock::time_point when, std::function<void()> sweep) {
            runner->schedule(when, std::move(sweep));
        };
    }
    return std::shared_ptr<ProviderBlockStore>(
        new ProviderBlockStore(byteBudget, std::move(clock), std::move(scheduler)));
}

ProviderBlockStore::ProviderBlockStore(int64_t byteBudget, Clock clock, Scheduler scheduler)
    : byteBudget_(byteBudget), now_(std::move(clock)), scheduler_(std::move(scheduler)) {}

std::shared_ptr<ProviderBlockStore::Entry> ProviderBlockStore::acquireEntry(
    const std::optional<ProviderSourceIdentity>& identity, int64_t blockSize) {
    std::lock_guard guard(lock_);
    if (identity) {
        auto& entry = sharedEntries_[{*identity, blockSize}];
        if (!entry) {
            entry = std::make_shared<Entry>();
            entry->identity = identity;
            entry->blockSize = blockSize;
        }
        ++entry->leaseCount;
        entry->idleSince.reset();
        return entry;
    }
    auto entry = std::make_shared<Entry>();
    entry->blockSize = blockSize;
    entry->leaseCount = 1;
    unsharedEntries_[entry.get()] = entry;
    return entry;
}

void ProviderBlockStore::releaseEntry(const std::shared_ptr<Entry>& entry) {
    std::optional<std::chrono::steady_clock::time_point> sweepAt;
    {
        std::lock_guard guard(lock_);
        entry->leaseCount = std::max<int64_t>(entry->leaseCount - 1, 0);
        if (entry->leaseCount > 0) return;
        if (entry->identity) {
            entry->idleSince = now_();
            if (!sweepScheduled_) {
                sweepScheduled_ = true;
                sweepAt = *entry->idleSince + kIdleRetention + std::chrono::seconds(1);
            }
        } else {
            dropBlocksLocked(*entry);
            unsharedEntries_.erase(entry.get());
        }
    }
    if (sweepAt) scheduleSweep(*sweepAt);
}

void ProviderBlockStore::scheduleSweep(std::chrono::steady_clock::time_point when) {
    std::weak_ptr<ProviderBlockStore> weak = weak_from_this();
    scheduler_(when, [weak] {
        if (auto store = weak.lock()) store->sweepIdleEntries();
    });
}

void ProviderBlockStore::sweepIdleEntries() {
    std::optional<std::chrono::steady_clock::time_point> next;
    {
        std::lock_guard guard(lock_);
        sweepScheduled_ = false;
        const auto now = now_();
        std::optional<std::chrono::steady_clock::duration> nextDelay;
        for (auto it = sharedEntries_.begin(); it != sharedEntries_.end();) {
            Entry& entry = *it->second;
            if (entry.leaseCount == 0 && entry.idleSince) {
                const auto elapsed = now - *entry.idleSince;
                if (elapsed >= kIdleRetention) {
                    dropBlocksLocked(entry);
                    it = sharedEntries_.erase(it);
                    continue;
                }
                const auto remaining = kIdleRetention - elapsed;
                nextDelay = std::max(nextDelay.value_or(std::chrono::steady_clock::duration::zero()),
                                     std::chrono::steady_clock::duration(remaining));
            }
            ++it;
        }
        if (nextDelay) {
            sweepScheduled_ = true;
            next = now + *nextDelay + std::chrono::seconds(1);
        }
    }
    if (next) scheduleSweep(*next);
}

ProviderBlockStore::Block ProviderBlockStore::cachedBlock(int64_t index, Entry& entry) {
    std::lock_guard guard(lock_);
    auto it = entry.blocks.find(index);
    if (it == entry.blocks.end()) return nullptr;
    entry.stamps[index] = ++clock_;
    return it->second;
}

ProviderBlockStore::BlockClaim ProviderBlockStore::claimBlocks(int64_t index, Entry& entry,
                                                               int64_t spanBlocks, int64_t lastBlockIndex) {
    std::lock_guard guard(lock_);
    if (auto it = entry.blocks.find(index); it != entry.blocks.end()) {
        entry.stamps[index] = ++clock_;
        return it->second;
    }
    if (auto it = entry.inFlight.find(index); it != entry.inFlight.end()) return it->second;
    auto ticket = std::make_shared<ProviderBlockFetchTicket>();
    entry.inFlight[index] = ticket;
    int64_t last = index;
    if (index < lastBlockIndex) {
        for (int64_t k = 1; k < spanBlocks; ++k) {
            const int64_t candidate = index + k;
            if (entry.blocks.count(candidate) || entry.inFlight.count(candidate)) break;
            entry.inFlight[candidate] = ticket;
            last = candidate;
            if (candidate == lastBlockIndex) break;
        }
    }
    return Fetch{index, last, ticket};
}

void ProviderBlockStore::storeBlockLocked(Block block, int64_t index, Entry& entry) {
    const auto size = static_cast<int64_t>(block->size());
    if (auto it = entry.blocks.find(index); it != entry.blocks.end()) {
        const auto old = static_cast<int64_t>(it->second->size());
        entry.residentBytes -= old;
        residentBytes_ -= old;
    }
    entry.blocks[index] = std::move(block);
    entry.residentBytes += size;
    residentBytes_ += size;
    entry.stamps[index] = ++clock_;
}

void ProviderBlockStore::completeFetch(const Fetch& fetch, std::map<int64_t, Block> blocks, Entry& entry) {
    {
        std::lock_guard guard(lock_);
        for (auto& [index, block] : blocks) storeBlockLocked(std::move(block), index, entry);
        for (int64_t index = fetch.first; index <= fetch.last; ++index) entry.inFlight.erase(index);
        enforceBudgetLocked();
    }
    fetch.ticket->finish();
}

void ProviderBlockStore::failFetch(const Fetch& fetch, Entry& entry) {
    {
        std::lock_guard guard(lock_);
        for (int64_t index = fetch.first; index <= fetch.last; ++index) {
            auto it = entry.inFlight.find(index);
            if (it != entry.inFlight.end() && it->second == fetch.ticket) entry.inFlight.erase(it);
        }
    }
    fetch.ticket->finish();
}

void ProviderBlockStore::insertBlock(Block block, int64_t index, Entry& entry) {
    std::lock_guard guard(lock_);
    storeBlockLocked(std::move(block), index, entry);
    enforceBudgetLocked();
}

void ProviderBlockStore::enforceBudgetLocked() {
    while (residentBytes_ > byteBudget_) {
        Entry* oldestEntry = nullptr;
        int64_t oldestIndex = 0;
        uint64_t oldestStamp = 0;
        auto consider = [&](Entry& entry) {
            for (const auto& [index, stamp] : entry.stamps) {
                if (!oldestEntry || stamp < oldestStamp) {
                    oldestEntry = &entry;
                    oldestIndex = index;
                    oldestStamp = stamp;
                }
            }
        };
        for (auto& [key, entry] : sharedEntries_) consider(*entry);
        for (auto& [key, entry] : unsharedEntries_) consider(*entry);
        if (!oldestEntry) return;
        auto it = oldestEntry->blocks.find(oldestIndex);
        oldestEntry->stamps.erase(oldestIndex);
        if (it == oldestEntry->blocks.end()) return;
        const auto size = static_cast<int64_t>(it->second->size());
        oldestEntry->blocks.erase(it);
        oldestEntry->residentBytes -= size;
        residentBytes_ -= size;
    }
}

void ProviderBlockStore::dropBlocksLocked(Entry& entry) {
    residentBytes_ -= entry.residentBytes;
    entry.residentBytes = 0;
    entry.blocks.clear();
    entry.stamps.clear();
}

int64_t ProviderBlockStore::residentBytes() const {
    std::lock_guard guard(lock_);
    return residentBytes_;
}

size_t ProviderBlockStore::entryCount() const {
    std::lock_guard guard(lock_);
    return sharedEntries_.size() + unsharedEntries_.size();
}

// --- Read-ahead cache ---

ProviderReadAheadCache::ProviderReadAheadCache(std::shared_ptr<ProviderFileReader> reader, int64_t fileSize,
                                               std::optional<ProviderSourceIdentity> identity,
                                               std::shared_ptr<ProviderBlockStore> store)
    : reader_(std::move(reader)), fileSize_(fileSize), store_(std::move(store)) {
    const int64_t preferred = std::max<int64_t>(reader_->preferredReadSize(), 1);
    blockSize_ = std::min(preferred, kMaxBlockSize);
    spanBlocks_ = std::max<int64_t>(preferred / blockSize_, 1);
    lastBlockIndex_ = (fileSize_ - 1) / blockSize_;
    if (identity && identity->sizeBytes != fileSize_) identity.reset();
    entry_ = store_->acquireEntry(identity, blockSize_);
}

ProviderReadAheadCache::~ProviderReadAheadCache() {
    release();
}

void ProviderReadAheadCache::close() {
    {
        std::lock_guard guard(residency_);
        closed_ = true;
    }
    release();
}

void ProviderReadAheadCache::release() {
    {
        std::lock_guard guard(residency_);
        if (released_) return;
        released_ = true;
    }
    store_->releaseEntry(entry_);
}

void ProviderReadAheadCache::throwIfClosed() const {
    std::lock_guard guard(residency_);
    if (closed_) throw ProviderReadAheadCacheClosedError();
}

std::vector<uint8_t> ProviderReadAheadCache::read(int64_t offset, int64_t length) {
    throwIfClosed();
    if (length <= 0 || offset < 0 || offset >= fileSize_) return {};
    const int64_t end = std::min(fileSize_, offset + length);
    std::vector<uint8_t> result;
    result.reserve(static_cast<size_t>(std::min(fileSize_ - offset, length)));
    int64_t position = offset;
    while (position < end) {
        const int64_t index = position / blockSize_;
        throwIfClosed();
        ProviderBlockStore::Block block = store_->cachedBlock(index, *entry_);
        if (!block) {
            auto claim = store_->claimBlocks(index, *entry_, spanBlocks_, lastBlockIndex_);
            if (auto* ready = std::get_if<ProviderBlockStore::Block>(&claim)) {
                block = *ready;
            } else if (auto* fetch = std::get_if<ProviderBlockStore::Fetch>(&claim)) {
                std::vector<uint8_t> bytes;
                try {
                    bytes = fetchRange(fetch->first, fetch->last);
                } catch (...) {
                    store_->failFetch(*fetch, *entry_);
                    throw;
                }
                auto blocks = splitIntoBlocks(bytes, fetch->first, fetch->last);
                auto own = blocks.find(index);
                block = own != blocks.end() ? own->second : blockSlice(bytes, fetch->first, index);
                store_->completeFetch(*fetch, std::move(blocks), *entry_);
            } else {
                auto& ticket = std::get<std::shared_ptr<ProviderBlockFetchTicket>>(claim);
                {
                    std::unique_lock guard(ticket->mutex);
                    ticket->condition.wait_until(guard, std::chrono::steady_clock::now() + kTicketWait,
                                                 [&] { return ticket->finished; });
                }
                throwIfClosed();
                block = store_->cachedBlock(index, *entry_);
                if (!block) {
                    const std::vector<uint8_t> bytes = fetchRange(index, index);
                    auto blocks = splitIntoBlocks(bytes, index, index);
                    if (auto own = blocks.find(index); own != blocks.end()) {
                        block = own->second;
                        store_->insertBlock(block, index, *entry_);
                    } else {
                        block = blockSlice(bytes, index, index);
                    }
                }
            }
        }
        const int64_t inBlock = position - index * blockSize_;
        if (inBlock >= static_cast<int64_t>(block->size())) return result;
        const int64_t count = std::min(end - position, static_cast<int64_t>(block->size()) - inBlock);
        result.insert(result.end(), block->begin() + inBlock, block->begin() + inBlock + count);
        position += count;
    }
    return result;
}

std::vector<uint8_t> ProviderReadAheadCache::fetchRange(int64_t firstBlock, int64_t lastBlock) {
    const int64_t start = firstBlock * blockSize_;
    const int64_t stop = std::min(fileSize_, (lastBlock + 1) * blockSize_);
    const int64_t need = stop - start;
    if (need < 1) return {};
    std::vector<uint8_t> collected;
    collected.reserve(static_cast<size_t>(need));
    while (static_cast<int64_t>(collected.size()) < need) {
        throwIfClosed();
        const auto have = static_cast<int64_t>(collected.size());
        std::vector<uint8_t> bytes = reader_->read(start + have, need - have);
        if (bytes.empty()) break;
        const auto take = std::min<int64_t>(static_cast<int64_t>(bytes.size()), need - have);
        collected.insert(collected.end(), bytes.begin(), bytes.begin() + take);
    }
    return collected;
}

std::map<int64_t, ProviderBlockStore::Block> ProviderReadAheadCache::splitIntoBlocks(
    const std::vector<uint8_t>& bytes, int64_t firstBlock, int64_t lastBlock) const {
    std::map<int64_t, ProviderBlockStore::Block> blocks;
    for (int64_t index = firstBlock; index <= lastBlock && index * blockSize_ < fileSize_; ++index) {
        const int64_t length = std::min(fileSize_ - index * blockSize_, blockSize_);
        const int64_t relative = (index - firstBlock) * blockSize_;
        if (static_cast<int64_t>(bytes.size()) < relative + length) break;
        blocks[index] = std::make_shared<const std::vector<uint8_t>>(bytes.begin() + relative,
                                                                     bytes.begin() + relative + length);
    }
    return blocks;
}

ProviderBlockStore::Block ProviderReadAheadCache::blockSlice(const std::vector<uint8_t>& bytes,
                                                             int64_t firstBlock, int64_t blockIndex) const {
    const int64_t relative = (blockIndex - firstBlock) * blockSize_;
    const auto fetched = static_cast<int64_t>(bytes.size());
    if (relative >= fetched) return std::make_shared<const std::vector<uint8_t>>();
    const int64_t length =
        std::min(fetched - relative, std::min(fileSize_ - blockIndex * blockSize_, blockSize_));
    if (length < 1) return std::make_shared<const std::vector<uint8_t>>();
    return std::make_shared<const std::vector<uint8_t>>(bytes.begin() + relative,
                                                        bytes.begin() + relative + length);
}

}  // namespace quillmoor
