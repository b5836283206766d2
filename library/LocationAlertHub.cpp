#include "library/LocationAlertHub.h"

namespace quillmoor {

void LoggingLocationAlertHub::raiseAlert(Kind, Severity severity, const std::string& dedupeKey,
                                         const std::string& title, const std::string& body, const Details&) {
    {
        std::lock_guard guard(mutex_);
        if (!active_.insert(dedupeKey).second) return;
    }
    const std::string line = "Alert [" + dedupeKey + "] " + title + ": " + body;
    if (severity == Severity::critical) {
        logger_.error(line);
    } else {
        logger_.warning(line);
    }
}

void LoggingLocationAlertHub::resolveAlert(const std::string& dedupeKey, const std::string& title,
                                           const std::string& body, const Details&, bool notifyRecovery) {
    {
        std::lock_guard guard(mutex_);
        if (active_.erase(dedupeKey) == 0) return;
    }
    if (notifyRecovery) logger_.info("Recovery [" + dedupeKey + "] " + title + ": " + body);
}

void LoggingLocationAlertHub::clearAlert(const std::string& dedupeKey) {
    std::lock_guard guard(mutex_);
    active_.erase(dedupeKey);
}

std::set<std::string> LoggingLocationAlertHub::activeAlertKeys() {
    std::lock_guard guard(mutex_);
    return active_;
}

bool LoggingLocationAlertHub::activeAlert(const std::string& dedupeKey) {
    std::lock_guard guard(mutex_);
    return active_.count(dedupeKey) != 0;
}

}  // namespace quillmoor
