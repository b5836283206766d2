#include "library/SMBDiscoveryManager.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "foundation/Text.h"

namespace quillmoor {

namespace {

const char* prefix(SMBDiscoveryError::Kind kind) {
    switch (kind) {
        case SMBDiscoveryError::Kind::unavailable:
            return "Share enumeration unavailable: ";
        case SMBDiscoveryError::Kind::badCredentials:
            return "Bad credentials: ";
        case SMBDiscoveryError::Kind::hostNotFound:
            return "Host not found: ";
        case SMBDiscoveryError::Kind::invalidConfiguration:
            return "Invalid configuration: ";
        case SMBDiscoveryError::Kind::other:
            break;
    }
    return "Share enumeration failed: ";
}

bool isBlank(UChar32 c) {
    return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text without white space and line breaks at either end.
std::string trimmed(const std::string& text) {
    int32_t start = 0, end = static_cast<int32_t>(text.size());
    while (start < end) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(text.data(), next, end, c);
        if (c < 0 || !isBlank(c)) break;
        start = next;
    }
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(text.data(), start, previous, c);
        if (c < 0 || !isBlank(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace

SMBDiscoveryError::SMBDiscoveryError(Kind kind, std::string detail)
    : std::runtime_error(prefix(kind) + detail), kind_(kind), detail_(std::move(detail)) {}

SMBDiscoveryManager::SMBDiscoveryManager(BrowserFactory browserFactory, ShareLister shareLister)
    : browserFactory_(browserFactory ? std::move(browserFactory) : BrowserFactory(makeAvahiServiceBrowser)),
      shareLister_(std::move(shareLister)) {
    if (!shareLister_) ownClient_ = std::make_shared<SMBClient>();
}

SMBDiscoveryManager::~SMBDiscoveryManager() {
    std::vector<std::unique_ptr<SMBServiceBrowser>> browsers;
    {
        std::lock_guard guard(mutex_);
        isStopped_ = true;
        ++browserGeneration_;
        browsers = std::move(failedBrowsers_);
        browsers.push_back(std::move(browser_));
    }
    // Cancelled outside the lock: the browser's thread may be waiting for it in a callback.
    for (auto& browser : browsers)
        if (browser) browser->cancel();
}

std::vector<DiscoveredSMBServer> SMBDiscoveryManager::discoveredServers() const {
    std::lock_guard guard(mutex_);
    return discoveredServers_;
}

std::optional<SMBDiscoveryError> SMBDiscoveryManager::lastShareEnumerationError() const {
    std::lock_guard guard(mutex_);
    return lastShareEnumerationError_;
}

void SMBDiscoveryManager::start() {
    SMBServiceBrowser* browser = nullptr;
    uint64_t generation = 0;
    std::vector<std::unique_ptr<SMBServiceBrowser>> failed;
    {
        std::lock_guard guard(mutex_);
        if (browser_) {
            logger_.debug("start() called while already running; ignoring");
            return;
        }
        failed = std::move(failedBrowsers_);
        isStopped_ = false;
        generation = ++browserGeneration_;
        logger_.info(std::string("Starting SMB mDNS browse (") + kServiceType + ")");
        browser_ = browserFactory_(kServiceType);
        browser = browser_.get();
    }
    for (auto& old : failed) old->cancel();
    // The browser may report its first states at once, from this thread.
    browser->start(
        [this, generation](const SMBBrowserState& state) { handleBrowserState(state, generation); },
        [this, generation](const std::vector<SMBBrowseResult>& results) {
            handleBrowseResults(results, generation);
        });
}

void SMBDiscoveryManager::stop() {
    std::vector<std::unique_ptr<SMBServiceBrowser>> browsers;
    {
        std::lock_guard guard(mutex_);
        logger_.info("Stopping SMB mDNS browse");
        isStopped_ = true;
        ++browserGeneration_;
        browsers = std::move(failedBrowsers_);
        browsers.push_back(std::move(browser_));
        serversByInstanceName_.clear();
        discoveredServers_.clear();
        lastShareEnumerationError_.reset();
    }
    for (auto& browser : browsers)
        if (browser) browser->cancel();
}

void SMBDiscoveryManager::handleBrowserState(const SMBBrowserState& state, uint64_t generation) {
    {
        std::lock_guard guard(mutex_);
        if (isStopped_ || generation != browserGeneration_) return;
    }
    switch (state.kind) {
        case SMBBrowserStateKind::ready:
            logger_.info("SMB browser ready");
            break;
        case SMBBrowserStateKind::failed:
            logger_.error("SMB browser failed: " + state.error);
            // The browser's own callback thread must not cancel it; stopping from here only drops
            // it, and it is cancelled when the manager or the next start() replaces it.
            {
                std::lock_guard guard(mutex_);
                logger_.info("Stopping SMB mDNS browse");
                isStopped_ = true;
                ++browserGeneration_;
                failedBrowsers_.push_back(std::move(browser_));
                serversByInstanceName_.clear();
                discoveredServers_.clear();
                lastShareEnumerationError_.reset();
            }
            break;
        case SMBBrowserStateKind::waiting:
            logger_.warning("SMB browser waiting: " + state.error);
            break;
        case SMBBrowserStateKind::setup:
            logger_.debug("SMB browser setup");
            break;
        case SMBBrowserStateKind::cancelled:
            logger_.debug("SMB browser cancelled");
            break;
    }
}

void SMBDiscoveryManager::handleBrowseResults(const std::vector<SMBBrowseResult>& results,
                                              uint64_t generation) {
    std::lock_guard guard(mutex_);
    if (isStopped_ || generation != browserGeneration_) return;
    std::map<std::string, DiscoveredSMBServer> servers;
    for (const SMBBrowseResult& result : results) {
        if (!result.service) continue;
        const std::string& name = result.service->instanceName;
        if (result.service->type.find(kServiceType) == std::string::npos) continue;
        std::optional<std::string> model = modelHint(result);
        std::optional<std::string> host;
        if (auto label = hostName(name)) host = *label + ".local";
        const auto previous = serversByInstanceName_.find(name);
        const bool hasPrevious = previous != serversByInstanceName_.end();
        if (!host) host = hasPrevious ? previous->second.host : std::string();
        if (!model && hasPrevious) model = previous->second.modelHint;
        servers[name] = DiscoveredSMBServer{name, name, *host, 445, model};
    }
    serversByInstanceName_ = servers;
    std::vector<DiscoveredSMBServer> sorted;
    for (const auto& [name, server] : servers) sorted.push_back(server);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.displayName < b.displayName; });
    discoveredServers_ = std::move(sorted);
}

std::optional<std::string> SMBDiscoveryManager::hostName(const std::string& instanceName) {
    const std::string lower = text::lowercase(instanceName);
    std::string label;
    bool pendingDash = false;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(lower.size());
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(lower.data(), offset, length, c);
        if (c >= 0 && (u_isalpha(c) || u_isdigit(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC))) {
            if (pendingDash && !label.empty()) label += '-';
            pendingDash = false;
            label.append(lower, static_cast<size_t>(start), static_cast<size_t>(offset - start));
        } else {
            pendingDash = true;
        }
    }
    if (label.empty()) return std::nullopt;
    return label;
}

std::optional<std::string> SMBDiscoveryManager::modelHint(const SMBBrowseResult& result) {
    if (!result.txt) return std::nullopt;
    const auto found = result.txt->find("model");
    if (found == result.txt->end() || !found->second) return std::nullopt;
    const std::string value(found->second->begin(), found->second->end());
    if (!text::isValidUTF8(value)) return std::nullopt;
    if (trimmed(value).empty()) return std::nullopt;
    return value;
}

std::vector<SMBShare> SMBDiscoveryManager::enumerateShares(const std::string& host, int port,
                                                           const std::string& username,
                                                           const std::string& password,
                                                           const std::optional<std::string>& domain) {
    try {
        std::vector<SMBShare> shares = shareLister_
                                           ? shareLister_(host, port, username, password, domain)
                                           : ownClient_->listShares(host, port, username, password, domain);
        std::lock_guard guard(mutex_);
        lastShareEnumerationError_.reset();
        return shares;
    } catch (const SMBClientError& error) {
        using Kind = SMBClientError::Kind;
        SMBDiscoveryError mapped(SMBDiscoveryError::Kind::other, error.what());
        switch (error.kind()) {
            case Kind::badCredentials:
                mapped = SMBDiscoveryError(SMBDiscoveryError::Kind::badCredentials, error.detail());
                break;
            case Kind::hostNotFound:
                mapped = SMBDiscoveryError(SMBDiscoveryError::Kind::hostNotFound, error.detail());
                break;
            case Kind::timeout:
            case Kind::shareEnumerationUnavailable:
                mapped = SMBDiscoveryError(SMBDiscoveryError::Kind::unavailable, error.detail());
                break;
            case Kind::invalidConfiguration:
                mapped = SMBDiscoveryError(SMBDiscoveryError::Kind::invalidConfiguration, error.detail());
                break;
            default:
                break;
        }
        std::lock_guard guard(mutex_);
        lastShareEnumerationError_ = mapped;
        throw mapped;
    } catch (const std::exception& error) {
        SMBDiscoveryError mapped(SMBDiscoveryError::Kind::other, error.what());
        std::lock_guard guard(mutex_);
        lastShareEnumerationError_ = mapped;
        throw mapped;
    }
}

}  // namespace quillmoor
