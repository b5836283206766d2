#include "library/SMBLeasedFileReader.h"

#include <thread>

#include "library/SMBClient.h"
#include "library/SMBClientError.h"

namespace quillmoor {

namespace {

// Failures that a new connection cannot cure end the operation at once.
bool isFinal(const SMBClientError& error) {
    using Kind = SMBClientError::Kind;
    switch (error.kind()) {
        case Kind::timeout:
        case Kind::sessionExpired:
        case Kind::other:
            return false;
        default:
            return true;
    }
}

}  // namespace

SMBLeasedFileReader::SMBLeasedFileReader(std::shared_ptr<SMBConnectionCache> cache, SMBLocationConfig config,
                                         std::string password, std::string resolvedPath,
                                         const AppLogger& logger)
    : cache_(std::move(cache)),
      config_(std::move(config)),
      password_(std::move(password)),
      resolvedPath_(std::move(resolvedPath)),
      logger_(logger) {}

SMBLeasedFileReader::~SMBLeasedFileReader() {
    // Destruction alone returns nothing to the pool; the handle is closed with its connection.
}

SMBShareConnection::FileHandle& SMBLeasedFileReader::ensureOpenLocked() {
    if (reader_) return *reader_;
    if (!lease_) {
        lease_ = cache_->lease(config_, password_);
        if (!lease_->slotID) {
            logger_.warning("SMB connection pool exhausted for " + config_.id + " (cap " +
                            std::to_string(SMBConnectionCache::maxConnectionsPerLocation) + "); " +
                            resolvedPath_ +
                            " fell back to the shared connection and its reads will serialize");
        }
    }
    reader_ = lease_->manager->openFile(resolvedPath_);
    return *reader_;
}

void SMBLeasedFileReader::closeHandleLocked() noexcept {
    if (!reader_) return;
    try {
        reader_->close();
    } catch (...) {
    }
    reader_.reset();
}

void SMBLeasedFileReader::discardConnectionLocked() noexcept {
    closeHandleLocked();
    if (lease_) {
        cache_->discard(*lease_);
        lease_.reset();
    }
}

void SMBLeasedFileReader::open() {
    std::lock_guard guard(mutex_);
    try {
        ensureOpenLocked();
        return;
    } catch (const std::exception& error) {
        const SMBClientError mapped = SMBClientError::mapped(error, "openFileReader");
        discardConnectionLocked();
        if (isFinal(mapped)) throw mapped;
    }
    std::this_thread::sleep_for(SMBClient::kReconnectPause);
    try {
        ensureOpenLocked();
    } catch (const std::exception& error) {
        discardConnectionLocked();
        throw SMBClientError::mapped(error, "openFileReader (after retry)");
    }
}

std::vector<uint8_t> SMBLeasedFileReader::read(int64_t offset, int64_t length) {
    std::lock_guard guard(mutex_);
    if (closed_) throw SMBClientError(SMBClientError::Kind::other, "SMB file reader is closed");
    if (offset < 0 || length <= 0) return {};
    try {
        return ensureOpenLocked().read(offset, length);
    } catch (const std::exception& error) {
        const SMBClientError mapped = SMBClientError::mapped(error, "leased SMB read");
        discardConnectionLocked();
        if (isFinal(mapped)) throw mapped;
        logger_.warning(std::string("Leased SMB read failed (") + mapped.what() +
                        "); rebuilding the reader once");
    }
    std::this_thread::sleep_for(SMBClient::kReconnectPause);
    try {
        return ensureOpenLocked().read(offset, length);
    } catch (const std::exception& error) {
        discardConnectionLocked();
        throw SMBClientError::mapped(error, "leased SMB read (after retry)");
    }
}

void SMBLeasedFileReader::close() noexcept {
    std::lock_guard guard(mutex_);
    if (closed_) return;
    closed_ = true;
    closeHandleLocked();
    if (lease_) {
        cache_->release(*lease_);
        lease_.reset();
    }
}

}  // namespace quillmoor
