#pragma once

#include "library/FileAccessProvider.h"

namespace quillmoor {

// The storage interface over the local file system. Provider paths are absolute paths. Stateless:
// every call works on the file system as it is at that moment, and every read opens its own
// descriptor, so concurrent reads never share a file position. Failures are the file system's own
// errors (std::system_error with errno), passed on without text of its own.
class LocalFileAccessProvider final : public FileAccessProvider,
                                      public std::enable_shared_from_this<LocalFileAccessProvider> {
  public:
    static constexpr int64_t readerPreferredReadSize = 4 * 1024 * 1024;

    bool isLocal() const override { return true; }
    // A new random UUID on every read: local readers never share cached blocks.
    std::string sourceIdentityKey() const override;

    // Follows symbolic links: a directory is true, a dangling link false. Never fails.
    bool fileExists(std::string_view path) override;
    std::vector<uint8_t> readData(std::string_view path, int64_t offset, int64_t length) override;
    std::vector<uint8_t> readFile(std::string_view path) override;
    // Hidden names included, "." and ".." left out, in the order the file system yields them; an
    // entry whose attributes cannot be read (it vanished) is left out.
    std::vector<FileEntry> listDirectory(std::string_view path) override;
    // The attributes of the entry itself, not of a symbolic link's target.
    int64_t fileSize(std::string_view path) override;
    FileProviderInfo fileInfo(std::string_view path) override;
    // Opens nothing: a missing file shows up on the first read.
    std::unique_ptr<ProviderFileReader> makeFileReader(std::string_view path) override;
    std::optional<std::string> checkConnection() noexcept override { return std::nullopt; }
};

// A reader that holds a provider and a path; every read is one readData of the provider.
class StatelessProviderFileReader final : public ProviderFileReader {
  public:
    StatelessProviderFileReader(std::shared_ptr<FileAccessProvider> provider, std::string providerPath,
                                int64_t preferredReadSize = LocalFileAccessProvider::readerPreferredReadSize)
        : provider_(std::move(provider)),
          providerPath_(std::move(providerPath)),
          preferredReadSize_(preferredReadSize) {}

    std::vector<uint8_t> read(int64_t offset, int64_t length) override {
        return provider_->readData(providerPath_, offset, length);
    }
    void close() noexcept override {}
    int64_t preferredReadSize() const override { return preferredReadSize_; }

  private:
    std::shared_ptr<FileAccessProvider> provider_;
    std::string providerPath_;
    int64_t preferredReadSize_;
};

}  // namespace quillmoor
