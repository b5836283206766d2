#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillmoor {

// Folder visibility verdicts of restricted profiles, kept 60 seconds per profile, policy hash and
// folder. The policy hash in the key means a verdict is never used under another policy. Safe from
// any thread.
class BrowseDirectoryVisibilityCache {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kTTL{60};

    struct CacheKey {
        std::string profileID;
        std::string policyHash;
        // normalizedBrowseVisibilityPath of the folder's virtual path.
        std::string virtualPath;
        bool operator==(const CacheKey&) const = default;
    };

    explicit BrowseDirectoryVisibilityCache(std::function<Clock::time_point()> now = Clock::now);

    // The live verdict of the key; an expired entry (also one at exactly its expiry) is removed.
    std::optional<bool> cachedVisibility(const CacheKey& key);
    void store(bool isVisible, const CacheKey& key);
    std::size_t count() const;

  private:
    struct KeyHash {
        std::size_t operator()(const CacheKey& key) const;
    };
    struct CacheEntry {
        bool isVisible = false;
        Clock::time_point expiresAt;
    };

    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, CacheEntry, KeyHash> cache_;
};

// "/" followed by the path without its leading and trailing "/" ("//a//b//" gives "/a//b").
std::string normalizedBrowseVisibilityPath(std::string_view path);

}  // namespace quillmoor
