#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/NativeRemuxV2Index.h"

namespace quillmoor {

class FileAccessProvider;
class ProviderFileReader;

// A local file mapped read-only for the cue index reader.
class NativeRemuxV2MappedFile final : public NativeRemuxV2ByteSource {
  public:
    // Throws NativeRemuxV2IndexError (invalidSource) when the file cannot be opened, is empty or
    // cannot be mapped.
    explicit NativeRemuxV2MappedFile(const std::string& path);
    ~NativeRemuxV2MappedFile() override;
    NativeRemuxV2MappedFile(const NativeRemuxV2MappedFile&) = delete;
    NativeRemuxV2MappedFile& operator=(const NativeRemuxV2MappedFile&) = delete;

    int64_t count() const override { return count_; }
    uint8_t byte(int64_t offset) override { return bytes_[offset]; }

  private:
    int descriptor_ = -1;
    const uint8_t* bytes_ = nullptr;
    int64_t count_ = 0;
};

// A file on a storage provider, read in cached 256 KiB blocks (at most 64 kept, oldest fetched
// dropped first) within a budget of 64 MiB fetched per source. Used from one thread; the
// provider's reads block that thread.
class NativeRemuxV2ProviderByteSource final : public NativeRemuxV2ByteSource {
  public:
    static constexpr int kBlockShift = 18;
    static constexpr int64_t kBlockSize = int64_t{1} << kBlockShift;
    static constexpr std::size_t kMaxCachedBlocks = 64;
    static constexpr int64_t kReadBudget = 67'108'864;

    NativeRemuxV2ProviderByteSource(std::shared_ptr<FileAccessProvider> provider, std::string providerPath,
                                    int64_t count);
    ~NativeRemuxV2ProviderByteSource() override;

    int64_t count() const override { return count_; }
    uint8_t byte(int64_t offset) override;
    // Closes the reader; safe when none was opened.
    void close();

    int64_t fetchedBytes() const { return fetchedBytes_; }
    bool isCached(int64_t block) const { return blocks_.contains(block); }

  private:
    const std::vector<uint8_t>& fetchBlock(int64_t block);

    std::shared_ptr<FileAccessProvider> provider_;
    std::string providerPath_;
    int64_t count_;
    std::unique_ptr<ProviderFileReader> reader_;
    std::map<int64_t, std::vector<uint8_t>> blocks_;
    std::deque<int64_t> lru_;
    int64_t fetchedBytes_ = 0;
};

}  // namespace quillmoor
