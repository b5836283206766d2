#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

class FileLogWriter;

// Collects the day-file log lines of a recent period into one text file in the temporary folder,
// for a support report.
class LogGatherer {
  public:
    enum class LogDuration { last15Minutes, last30Minutes, last1Hour, last4Hours, last24Hours };

    static constexpr const char* kDomain = "LogGatherer";
    static constexpr int kNotConfiguredCode = -1;

    LogGatherer() = delete;

    static const std::array<LogDuration, 5>& allDurations();
    static std::string_view displayName(LogDuration duration);
    static std::chrono::seconds timeInterval(LogDuration duration);

    // Writes every line of the writer's day files stamped at or after `now` minus the period to
    // "quillmoor-logs-<UUID>.txt" (mode 0600) and returns its path. Throws LogReportError when no
    // log folder is configured, std::system_error when the file cannot be made.
    static std::filesystem::path gatherLogs(LogDuration duration);
    static std::filesystem::path gatherLogs(LogDuration duration, FileLogWriter& writer,
                                            std::chrono::system_clock::time_point now);

    // The time of the first "yyyy-MM-dd HH:mm:ss.SSSSSS+hhmm" stamp in the line, if any.
    static std::optional<std::chrono::system_clock::time_point> lineTimestamp(std::string_view line);
};

}  // namespace quillmoor
