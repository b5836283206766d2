#include "media/NativeRemuxV2ByteSources.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "library/FileAccessProvider.h"

namespace quillmoor {

NativeRemuxV2MappedFile::NativeRemuxV2MappedFile(const std::string& path) {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) {
        throw NativeRemuxV2IndexError::invalidSource(std::string("Unable to open Matroska source: ") +
                                                     std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0 || status.st_size < 1) {
        ::close(descriptor_);
        throw NativeRemuxV2IndexError::invalidSource("Unable to stat Matroska source.");
    }
    void* mapping =
        ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor_, 0);
    if (mapping == MAP_FAILED) {
        const int error = errno;
        ::close(descriptor_);
        throw NativeRemuxV2IndexError::invalidSource(std::string("Unable to map Matroska source: ") +
                                                     std::strerror(error));
    }
    ::madvise(mapping, static_cast<std::size_t>(status.st_size), MADV_RANDOM);
    bytes_ = static_cast<const uint8_t*>(mapping);
    count_ = status.st_size;
}

NativeRemuxV2MappedFile::~NativeRemuxV2MappedFile() {
    ::munmap(const_cast<uint8_t*>(bytes_), static_cast<std::size_t>(count_));
    ::close(descriptor_);
}

NativeRemuxV2ProviderByteSource::NativeRemuxV2ProviderByteSource(std::shared_ptr<FileAccessProvider> provider,
                                                                 std::string providerPath, int64_t count)
    : provider_(std::move(provider)), providerPath_(std::move(providerPath)), count_(count) {}

NativeRemuxV2ProviderByteSource::~NativeRemuxV2ProviderByteSource() {
    close();
}

void NativeRemuxV2ProviderByteSource::close() {
    if (const std::unique_ptr<ProviderFileReader> reader = std::move(reader_)) reader->close();
}

uint8_t NativeRemuxV2ProviderByteSource::byte(int64_t offset) {
    if (offset < 0 || offset >= count_) {
        throw NativeRemuxV2IndexError::invalidSource("EBML read outside the source bounds.");
    }
    const int64_t block = offset >> kBlockShift;
    const auto found = blocks_.find(block);
    const std::vector<uint8_t>& bytes = found != blocks_.end() ? found->second : fetchBlock(block);
    const auto position = static_cast<std::size_t>(offset & (kBlockSize - 1));
    if (position >= bytes.size()) {
        throw NativeRemuxV2IndexError::invalidSource(
            "Provider returned a short block inside the source bounds.");
    }
    return bytes[position];
}

const std::vector<uint8_t>& NativeRemuxV2ProviderByteSource::fetchBlock(int64_t block) {
    if (fetchedBytes_ > kReadBudget - 1) {
        throw NativeRemuxV2IndexError::invalidSource(
            "Cue index scan exceeded its provider read budget (no usable SeekHead/Cues within 67108864 "
            "bytes).");
    }
    if (!reader_) reader_ = provider_->makeFileReader(providerPath_);
    const int64_t start = block * kBlockSize;
    const int64_t length = std::min(count_ - start, kBlockSize);
    std::vector<uint8_t> bytes;
    while (static_cast<int64_t>(bytes.size()) < length) {
        const auto received = static_cast<int64_t>(bytes.size());
        std::vector<uint8_t> chunk = reader_->read(start + received, length - received);
        if (chunk.empty()) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    fetchedBytes_ += static_cast<int64_t>(bytes.size());
    std::erase(lru_, block);
    const bool full = lru_.size() >= kMaxCachedBlocks;
    lru_.push_back(block);
    if (full) {
        blocks_.erase(lru_.front());
        lru_.pop_front();
    }
    return blocks_.insert_or_assign(block, std::move(bytes)).first->second;
}

}  // namespace quillmoor
