#include "foundation/SystemLog.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "foundation/LogText.h"
#include "foundation/WriteAll.h"

namespace quillmoor {

SystemLog::SystemLog(std::string subsystem, std::string category)
    : prefix_(" [" + subsystem + ":" + category + "] ") {}

SystemLogType SystemLog::thresholdFromName(std::string_view name) {
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "debug") return SystemLogType::debug;
    if (lowered == "notice" || lowered == "default") return SystemLogType::defaultType;
    if (lowered == "warning" || lowered == "error") return SystemLogType::error;
    if (lowered == "critical" || lowered == "fault") return SystemLogType::fault;
    return SystemLogType::info;
}

SystemLogType SystemLog::threshold() {
    static const SystemLogType value = [] {
        const char* name = std::getenv("QUILLMOOR_LOG_LEVEL");
        return thresholdFromName(name ? name : "info");
    }();
    return value;
}

std::string_view SystemLog::typeName(SystemLogType type) {
    switch (type) {
        case SystemLogType::debug: return "debug";
        case SystemLogType::info: return "info";
        case SystemLogType::defaultType: return "default";
        case SystemLogType::error: return "error";
        case SystemLogType::fault: return "fault";
    }
    return "default";
}

bool SystemLog::isEnabled(SystemLogType type) const {
    return type >= threshold();
}

void SystemLog::write(SystemLogType type, std::string_view rawText) const {
    // One record is one line of valid UTF-8, whoever wrote the text.
    const std::string text = logSafeText(rawText, kMaxLogLineBytes);
    std::string record;
    const auto name = typeName(type);
    record.reserve(name.size() + prefix_.size() + text.size() + 1);
    record.append(name).append(prefix_).append(text).push_back('\n');
    // One write per record keeps records from different threads whole.
    writeAll(STDERR_FILENO, record);
}

}  // namespace quillmoor
