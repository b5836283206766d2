#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tracks.pb.h"

namespace quillmoor {

// Short-lived cache of extraction results: an entry lives 60 seconds from its store; a store into
// a full cache (100 entries) first drops expired entries and then, when still full, one entry.
class ExtractedMetadataCache {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr double kTTLSeconds = 60.0;
    static constexpr size_t kMaxEntries = 100;

    ExtractedMetadataCache();
    // For tests: the clock that decides expiry.
    explicit ExtractedMetadataCache(Clock clock);

    std::optional<pb::FileMetadataResponse> value(const std::string& key);
    void store(const pb::FileMetadataResponse& response, const std::string& key);
    size_t count() const;

  private:
    struct Entry {
        pb::FileMetadataResponse response;
        std::chrono::system_clock::time_point expiresAt;
    };
    mutable std::mutex lock_;
    Clock clock_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quillmoor
