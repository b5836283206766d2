#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// One service that DNS service discovery currently reports.
struct SMBBrowseResult {
    // Absent when the result is not a DNS-SD service.
    struct Service {
        std::string instanceName;
        std::string type;
        std::string domain;
    };
    std::optional<Service> service;
    // The TXT record by key: the value's bytes, or nullopt for a key without value. Absent when the
    // result carries no TXT metadata.
    std::optional<std::map<std::string, std::optional<std::vector<uint8_t>>>> txt;
};

enum class SMBBrowserStateKind { setup, ready, waiting, failed, cancelled };

struct SMBBrowserState {
    SMBBrowserStateKind kind = SMBBrowserStateKind::setup;
    // The error's description for waiting and failed.
    std::string error;
};

// A DNS service discovery browser for one service type. After start() it reports its states and,
// whenever the set changes, the complete current set of services with their TXT records. The
// callbacks come from the browser's own thread; cancel() stops them (a callback already running
// may still finish).
class SMBServiceBrowser {
  public:
    using StateHandler = std::function<void(const SMBBrowserState&)>;
    using ResultsHandler = std::function<void(const std::vector<SMBBrowseResult>&)>;

    virtual ~SMBServiceBrowser() = default;
    virtual void start(StateHandler onState, ResultsHandler onResults) = 0;
    virtual void cancel() = 0;
};

// The browser over the Avahi daemon: browses `serviceType` in the default domain and resolves each
// service for its TXT record. Without a running daemon it reports the failed state.
std::unique_ptr<SMBServiceBrowser> makeAvahiServiceBrowser(const std::string& serviceType);

}  // namespace quillmoor
