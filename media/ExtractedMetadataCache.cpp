#include "media/ExtractedMetadataCache.h"

namespace quillmoor {

ExtractedMetadataCache::ExtractedMetadataCache()
    : ExtractedMetadataCache([] { return std::chrono::system_clock::now(); }) {}

ExtractedMetadataCache::ExtractedMetadataCache(Clock clock) : clock_(std::move(clock)) {}

std::optional<pb::FileMetadataResponse> ExtractedMetadataCache::value(const std::string& key) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (found->second.expiresAt <= clock_()) {
        entries_.erase(found);
        return std::nullopt;
    }
    return found->second.response;
}

void ExtractedMetadataCache::store(const pb::FileMetadataResponse& response, const std::string& key) {
    std::lock_guard guard(lock_);
    const auto now = clock_();
    if (entries_.size() >= kMaxEntries) {
        std::erase_if(entries_, [&](const auto& entry) { return entry.second.expiresAt <= now; });
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
    }
    const auto ttl = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(kTTLSeconds));
    entries_[key] = Entry{response, now + ttl};
}

size_t ExtractedMetadataCache::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace quillmoor
