#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace quillmoor {

class SystemLog;

// Levels of a log line, lowest first.
enum class LogLevel { debug, info, notice, warning, error, critical, fault };

// The logging facade every component uses. A small value: copies share one formatter.
// Each call builds one line "<timestamp> [<file>:<line>] <function> → <message>", writes it
// to the system log (standard error) when its level is recorded, and mirrors it to the day
// log file as "[<LEVEL>] [<category>] <line>". The message is escaped and bounded first
// (logSafeText): control characters never start a new line, and long messages are cut.
class AppLogger {
public:
    static constexpr std::string_view kSubsystem = "com.obrik.Quillmoor";

    AppLogger(std::string subsystem, std::string category);
    // Category of the owning component (its type name).
    explicit AppLogger(std::string category);
    // A logger whose category is the base name of the calling source file, without extension.
    static AppLogger forFile(std::source_location location = std::source_location::current());

    const std::string& category() const { return category_; }
    const std::string& subsystem() const { return subsystem_; }

    void debug(std::string_view message, std::source_location location = std::source_location::current()) const;
    void info(std::string_view message, std::source_location location = std::source_location::current()) const;
    void notice(std::string_view message, std::source_location location = std::source_location::current()) const;
    void warning(std::string_view message, std::source_location location = std::source_location::current()) const;
    void error(std::string_view message, std::source_location location = std::source_location::current()) const;
    void critical(std::string_view message, std::source_location location = std::source_location::current()) const;
    void fault(std::string_view message, std::source_location location = std::source_location::current()) const;

    // Shared operation behind the seven levels; `file`, `function` and `line` are printed as given.
    void log(std::string_view message, std::string_view file, std::string_view function, long line,
             LogLevel level) const;

    // Process-wide: echo every mirrored line to standard output (off by default).
    static void setConsoleEchoEnabled(bool enabled);

    // The formatted line without the mirror prefix (exposed for tests and the log gatherer).
    static std::string formatLine(std::string_view message, std::string_view file, std::string_view function,
                                  long line);
    static std::string_view levelName(LogLevel level);
    // "yyyy-MM-dd HH:mm:ss.SSSSSSZ" in local time, e.g. "2026-12-17 18:23:21.123456+0000", with
    // ASCII digits whatever the locale.
    static std::string formatTimestamp(std::chrono::system_clock::time_point time);

private:
    void mirror(std::string_view levelName, const std::string& line) const;

    std::string subsystem_;
    std::string category_;
    std::shared_ptr<const SystemLog> systemLog_;
};

}  // namespace quillmoor
