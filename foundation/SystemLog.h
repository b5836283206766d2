#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// Record types of the system log, lowest first.
enum class SystemLogType { debug, info, defaultType, error, fault };

// The system log: one line per record on standard error, where journald collects it when the
// server runs under systemd. Which types are recorded is a threshold read once from
// QUILLMOOR_LOG_LEVEL ("debug", "info", "notice"/"default", "warning"/"error",
// "critical"/"fault"; info when unset or unknown).
class SystemLog {
public:
    SystemLog(std::string subsystem, std::string category);

    // Whether records of `type` are written.
    bool isEnabled(SystemLogType type) const;
    // Writes one record "<type> [<subsystem>:<category>] <text>" in a single write; the text is
    // escaped and bounded first (logSafeText), so a record is always one line of valid UTF-8.
    void write(SystemLogType type, std::string_view text) const;

    static SystemLogType threshold();
    // Parses a threshold name as QUILLMOOR_LOG_LEVEL takes it; info for anything else.
    static SystemLogType thresholdFromName(std::string_view name);
    static std::string_view typeName(SystemLogType type);

private:
    std::string prefix_;
};

}  // namespace quillmoor
