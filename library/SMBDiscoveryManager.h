#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/SMBClient.h"
#include "library/SMBServiceBrowser.h"

namespace quillmoor {

struct DiscoveredSMBServer {
    std::string instanceName;
    std::string displayName;
    // "<label>.local", or empty when the name gives no label.
    std::string host;
    uint16_t port = 445;
    std::optional<std::string> modelHint;
    const std::string& id() const { return instanceName; }
    bool operator==(const DiscoveredSMBServer&) const = default;
};

// A share listing for the SMB location forms failed; what() is the description.
class SMBDiscoveryError : public std::runtime_error {
  public:
    enum class Kind { unavailable, badCredentials, hostNotFound, invalidConfiguration, other };
    SMBDiscoveryError(Kind kind, std::string detail);
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    bool operator==(const SMBDiscoveryError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_;
    }

  private:
    Kind kind_;
    std::string detail_;
};

// Finds the SMB servers that announce "_smb._tcp" on the local network, keeps them sorted by name
// for the SMB location forms, and lists the shares of a chosen server. Every public method is safe
// from any thread; browser callbacks of a stopped or replaced browser are ignored.
class SMBDiscoveryManager {
  public:
    static constexpr const char* kServiceType = "_smb._tcp";
    using BrowserFactory = std::function<std::unique_ptr<SMBServiceBrowser>(const std::string& serviceType)>;
    using ShareLister = std::function<std::vector<SMBShare>(
        const std::string& host, int port, const std::string& username, const std::string& password,
        const std::optional<std::string>& domain)>;

    // Defaults: the Avahi browser and a client of its own.
    explicit SMBDiscoveryManager(BrowserFactory browserFactory = {}, ShareLister shareLister = {});
    ~SMBDiscoveryManager();
    SMBDiscoveryManager(const SMBDiscoveryManager&) = delete;
    SMBDiscoveryManager& operator=(const SMBDiscoveryManager&) = delete;

    std::vector<DiscoveredSMBServer> discoveredServers() const;
    std::optional<SMBDiscoveryError> lastShareEnumerationError() const;

    void start();
    void stop();
    // Throws SMBDiscoveryError.
    std::vector<SMBShare> enumerateShares(const std::string& host, int port, const std::string& username,
                                          const std::string& password,
                                          const std::optional<std::string>& domain);

    // A host label of an instance name: lower case, every run of other characters than letters and
    // digits as one "-", no "-" at either end; nullopt when nothing is left.
    static std::optional<std::string> hostName(const std::string& instanceName);
    static std::optional<std::string> modelHint(const SMBBrowseResult& result);

  private:
    void handleBrowserState(const SMBBrowserState& state, uint64_t generation);
    void handleBrowseResults(const std::vector<SMBBrowseResult>& results, uint64_t generation);

    const BrowserFactory browserFactory_;
    const ShareLister shareLister_;
    std::shared_ptr<SMBClient> ownClient_;
    AppLogger logger_{"com.obrik.Quillmoor", "SMBDiscovery"};

    mutable std::mutex mutex_;
    std::vector<DiscoveredSMBServer> discoveredServers_;
    std::optional<SMBDiscoveryError> lastShareEnumerationError_;
    std::unique_ptr<SMBServiceBrowser> browser_;
    bool isStopped_ = false;
    uint64_t browserGeneration_ = 0;
    std::map<std::string, DiscoveredSMBServer> serversByInstanceName_;
    // Browsers that failed: their callback thread cannot cancel them, so they are cancelled later.
    std::vector<std::unique_ptr<SMBServiceBrowser>> failedBrowsers_;
};

}  // namespace quillmoor
