#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/AppLogger.h"
#include "library/FileAccessProvider.h"
#include "library/SMBConnectionCache.h"

namespace quillmoor {

// A random-access reader of one SMB file that keeps its file handle open on a connection leased
// from the location's pool (or, with the pool full, on the shared connection). A read that fails
// in a way a new connection can cure is retried once, on a rebuilt handle and a fresh lease. Calls
// are serialised by the reader's own lock. The owner must close it: that returns the lease.
class SMBLeasedFileReader final : public ProviderFileReader {
  public:
    static constexpr int64_t kPreferredReadSize = 1024 * 1024;

    SMBLeasedFileReader(std::shared_ptr<SMBConnectionCache> cache, SMBLocationConfig config,
                        std::string password, std::string resolvedPath, const AppLogger& logger);
    ~SMBLeasedFileReader() override;

    // Opens the file once, with one retry; throws SMBClientError.
    void open();
    std::vector<uint8_t> read(int64_t offset, int64_t length) override;
    void close() noexcept override;
    int64_t preferredReadSize() const override { return kPreferredReadSize; }

  private:
    SMBShareConnection::FileHandle& ensureOpenLocked();
    void closeHandleLocked() noexcept;
    void discardConnectionLocked() noexcept;

    const std::shared_ptr<SMBConnectionCache> cache_;
    const SMBLocationConfig config_;
    const std::string password_;
    const std::string resolvedPath_;
    const AppLogger logger_;
    std::mutex mutex_;
    std::optional<SMBConnectionCache::ConnectionLease> lease_;
    std::unique_ptr<SMBShareConnection::FileHandle> reader_;
    bool closed_ = false;
};

}  // namespace quillmoor
