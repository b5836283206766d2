#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/FileAccessProvider.h"
#include "library/SMBClientError.h"
#include "library/SMBConnectionCache.h"
#include "library/SMBLocationConfig.h"

namespace quillmoor {

struct SMBShare {
    std::string name;
    std::string comment;
    bool operator==(const SMBShare&) const = default;
};

struct SMBDirectoryEntry {
    std::string name;
    bool isDirectory = false;
    // 0 for folders and for files whose size the server did not give.
    int64_t size = 0;
    bool operator==(const SMBDirectoryEntry&) const = default;
};

// Every operation the server needs on an SMB2/3 share, over the location's shared connection from
// the client's own connection cache. A lost session is re-established once after 250 ms; a request
// that timed out drops the shared connection. Failures are SMBClientError only. Operations block;
// any number may run at once.
class SMBClient {
  public:
    static constexpr std::chrono::seconds kShareRequestTimeout{30};
    static constexpr std::chrono::seconds kShareEnumerationTimeout{5};
    static constexpr std::chrono::milliseconds kReconnectPause{250};

    SMBClient();
    // A client whose cache makes its connections with `maker` (tests stand in for the server).
    explicit SMBClient(SMBConnectionCache::ConnectionMaker maker);

    SMBConnectionCache& cache() { return *cache_; }
    const std::shared_ptr<SMBConnectionCache>& sharedCache() const { return cache_; }
    const AppLogger& logger() const { return logger_; }

    std::shared_ptr<SMBShareConnection> connect(const SMBLocationConfig& config, const std::string& password);
    std::vector<SMBDirectoryEntry> listDirectory(const SMBLocationConfig& config, const std::string& password,
                                                 std::string_view path);
    std::vector<uint8_t> read(const SMBLocationConfig& config, const std::string& password,
                              std::string_view path, int64_t offset, int64_t length);
    int64_t fileSize(const SMBLocationConfig& config, const std::string& password, std::string_view path);
    FileProviderInfo fileInfo(const SMBLocationConfig& config, const std::string& password,
                              std::string_view path);
    bool fileExists(const SMBLocationConfig& config, const std::string& password, std::string_view path);
    // nullopt when the location works, else a sentence for the owner. Never fails.
    std::optional<std::string> checkConnection(const SMBLocationConfig& config,
                                               const std::string& password) noexcept;
    std::vector<SMBShare> listShares(const std::string& host, int port, const std::string& username,
                                     const std::string& password, const std::optional<std::string>& domain);

    // The path inside the share of a path relative to the location: both trimmed of "/", joined
    // with one "/".
    static std::string joinPath(const std::optional<std::string>& subPath, std::string_view relativePath);
    // "smb://host[:port]/", the port only when it is not 445; nullopt for an unusable host or port.
    static std::optional<std::string> serverURL(const std::string& host, int port);
    // The server URL followed by the share name.
    static std::optional<std::string> shareURL(const SMBLocationConfig& config);
    // A connected connection on the configuration's share, or SMBClientError.
    static std::shared_ptr<SMBShareConnection> makeConnection(const SMBLocationConfig& config,
                                                              const std::string& password);

    // Runs `operation` on the shared connection under the reconnect policy.
    template <class Operation>
    auto runWithReconnect(const SMBLocationConfig& config, const std::string& password, Operation operation)
        -> decltype(operation(std::shared_ptr<SMBShareConnection>{}));

  private:
    std::shared_ptr<SMBConnectionCache> cache_;
    AppLogger logger_{"com.obrik.Quillmoor", "SMBClient"};
};

template <class Operation>
auto SMBClient::runWithReconnect(const SMBLocationConfig& config, const std::string& password,
                                 Operation operation)
    -> decltype(operation(std::shared_ptr<SMBShareConnection>{})) {
    auto connection = connect(config, password);
    SMBClientError failure(SMBClientError::Kind::other, "");
    try {
        return operation(connection);
    } catch (const std::exception& error) {
        failure = SMBClientError::mapped(error, "operation");
    }
    if (failure.kind() == SMBClientError::Kind::timeout) {
        logger_.warning("SMB request timed out for " + config.id + "; dropping the shared connection");
        cache_->invalidate(config.id);
        throw failure;
    }
    if (failure.kind() != SMBClientError::Kind::sessionExpired) throw failure;
    logger_.warning("SMB session expired for " + config.id + "; reconnecting once with backoff");
    cache_->invalidate(config.id);
    std::this_thread::sleep_for(kReconnectPause);
    connection = connect(config, password);
    try {
        return operation(connection);
    } catch (const std::exception& error) {
        throw SMBClientError::mapped(error, "operation (after retry)");
    }
}

}  // namespace quillmoor
