#include "library/MetadataCache.h"

#include <cstdio>
#include <system_error>

#include "foundation/Digest.h"

namespace quillmoor {

std::string metadataCacheDigest(std::string_view text) {
    return sha256Hex(sha256(text));
}

MetadataCache::MetadataCache(std::filesystem::path cacheDirectory)
    : cacheDirectory_(std::move(cacheDirectory)) {
    std::error_code ec;
    std::filesystem::create_directories(cacheDirectory_, ec);
}

std::filesystem::path MetadataCache::fileURL(std::string_view key) const {
    const std::string digest = metadataCacheDigest(key);
    return cacheDirectory_ / digest.substr(0, 2) / (digest + ".json");
}

nlohmann::json MetadataCache::readJSON(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("The file could not be opened");
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("The file could not be read");
    return nlohmann::json::parse(data);
}

void MetadataCache::writeEncoded(std::string_view key, const std::function<std::string()>& encode) {
    const auto path = fileURL(key);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    try {
        const std::string data = encode();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("The file could not be created");
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) throw std::runtime_error("The file could not be written");
        logger_.debug("Cached value for key: " + std::string(key));
    } catch (const std::exception& error) {
        logger_.error("Failed to write cache for key " + std::string(key) + ": " + error.what());
        throw;
    }
}

bool MetadataCache::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto path = fileURL(key);
    const std::string name = path.filename().string();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::filesystem::remove(path, ec);
        logger_.info("Removed cache file " + name + " for key: " + std::string(key));
        return true;
    }
    logger_.info("No cache file for key: " + std::string(key) + " (would be " + name + ")");
    return false;
}

}  // namespace quillmoor
