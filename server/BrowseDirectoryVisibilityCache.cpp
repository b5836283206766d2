#include "server/BrowseDirectoryVisibilityCache.h"

namespace quillmoor {

BrowseDirectoryVisibilityCache::BrowseDirectoryVisibilityCache(std::function<Clock::time_point()> now)
    : now_(std::move(now)) {}

std::size_t BrowseDirectoryVisibilityCache::KeyHash::operator()(const CacheKey& key) const {
    std::hash<std::string> hash;
    return hash(key.profileID) ^ (hash(key.policyHash) * 31) ^ (hash(key.virtualPath) * 1009);
}

std::optional<bool> BrowseDirectoryVisibilityCache::cachedVisibility(const CacheKey& key) {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(key);
    if (found == cache_.end()) return std::nullopt;
    if (found->second.expiresAt > now) return found->second.isVisible;
    cache_.erase(found);
    return std::nullopt;
}

void BrowseDirectoryVisibilityCache::store(bool isVisible, const CacheKey& key) {
    const Clock::time_point expiresAt = now_() + kTTL;
    std::lock_guard lock(mutex_);
    cache_.insert_or_assign(key, CacheEntry{isVisible, expiresAt});
}

std::size_t BrowseDirectoryVisibilityCache::count() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

std::string normalizedBrowseVisibilityPath(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return "/" + std::string(path);
}

}  // namespace quillmoor
