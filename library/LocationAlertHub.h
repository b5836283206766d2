#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "foundation/AppLogger.h"

namespace quillmoor {

// What the location services need of the server's notification hub: raising an alert under a dedupe
// key, resolving it (with a recovery notice when one was active), clearing it silently, and asking
// which alerts are active. The hub de-duplicates repeated raises of an active alert, so callers may
// raise the same condition at every check and resolve at every successful one.
class LocationAlertHub {
  public:
    enum class Kind { locationUnreachable, locationLowSpace, photoLibraryAccessBroken };
    enum class Severity { info, warning, critical };
    using Details = std::map<std::string, std::string>;

    virtual ~LocationAlertHub() = default;
    virtual void raiseAlert(Kind kind, Severity severity, const std::string& dedupeKey,
                            const std::string& title, const std::string& body, const Details& details) = 0;
    virtual void resolveAlert(const std::string& dedupeKey, const std::string& title, const std::string& body,
                              const Details& details, bool notifyRecovery) = 0;
    virtual void clearAlert(const std::string& dedupeKey) = 0;
    // The dedupe keys of the active alerts.
    virtual std::set<std::string> activeAlertKeys() = 0;
    virtual bool activeAlert(const std::string& dedupeKey) = 0;
};

// The hub until the notification services exist: alerts are written to the log, a raise once while
// it stays active, a recovery when an active alert is resolved. Safe from any thread.
class LoggingLocationAlertHub : public LocationAlertHub {
  public:
    void raiseAlert(Kind kind, Severity severity, const std::string& dedupeKey, const std::string& title,
                    const std::string& body, const Details& details) override;
    void resolveAlert(const std::string& dedupeKey, const std::string& title, const std::string& body,
                      const Details& details, bool notifyRecovery) override;
    void clearAlert(const std::string& dedupeKey) override;
    std::set<std::string> activeAlertKeys() override;
    bool activeAlert(const std::string& dedupeKey) override;

  private:
    AppLogger logger_{"com.obrik.Quillmoor", "ServerNotificationHub"};
    std::mutex mutex_;
    std::set<std::string> active_;
};

}  // namespace quillmoor
