#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/AppLogger.h"

namespace quillmoor {

// Provider answers kept on disk under caller-chosen text keys: one JSON file per key, named by the
// lower-case hexadecimal SHA-256 of the key plus ".json", inside a subfolder named by the digest's
// first two digits. No expiry, no index. Operations run one at a time.
class MetadataCache {
  public:
    explicit MetadataCache(std::filesystem::path cacheDirectory);

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }

    // The file of a key; touches no file.
    std::filesystem::path fileURL(std::string_view key) const;

    // The stored value, or none when absent; an unreadable entry is logged, deleted and a miss.
    template <class T>
    std::optional<T> get(std::string_view key) {
        std::lock_guard lock(mutex_);
        const auto path = fileURL(key);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return std::nullopt;
        try {
            T value = readJSON(path).template get<T>();
            logger_.debug("Cache hit for key: " + std::string(key));
            return value;
        } catch (const std::exception& error) {
            logger_.warning("Failed to read cache for key " + std::string(key) + ": " + error.what());
            std::filesystem::remove(path, ec);
            return std::nullopt;
        }
    }

    // Writes the value's file, replacing any earlier one; throws the encoding or writing error
    // after logging it.
    template <class T>
    void set(std::string_view key, const T& value) {
        std::lock_guard lock(mutex_);
        writeEncoded(key, [&] { return nlohmann::json(value).dump(); });
    }

    // Deletes the key's file; true when one existed.
    bool remove(std::string_view key);

  private:
    static nlohmann::json readJSON(const std::filesystem::path& path);
    void writeEncoded(std::string_view key, const std::function<std::string()>& encode);

    const std::filesystem::path cacheDirectory_;
    AppLogger logger_{"MetadataCache"};
    std::mutex mutex_;
};

// Lower-case hexadecimal SHA-256 of the bytes of `text`.
std::string metadataCacheDigest(std::string_view text);

}  // namespace quillmoor
