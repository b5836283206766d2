#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

#include "store/FileRecords.h"

namespace quillmoor {

// Verdicts on files (true: visible) kept for the length of one request, so that a file judged
// by one pass is not judged again by the next. The lock is held only around one lookup or write.
class ProfileFileAuthorizationMemo {
  public:
    std::optional<bool> verdict(const FileKey& key) const {
        std::lock_guard guard(lock_);
        const auto found = cache_.find(key);
        if (found == cache_.end()) return std::nullopt;
        return found->second;
    }
    void remember(const FileKey& key, bool visible) {
        std::lock_guard guard(lock_);
        cache_[key] = visible;
    }

  private:
    mutable std::mutex lock_;
    std::unordered_map<FileKey, bool, FileKeyHash> cache_;
};

}  // namespace quillmoor
