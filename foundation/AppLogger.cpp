#include "foundation/AppLogger.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "foundation/DecimalText.h"
#include "foundation/FileLogWriter.h"
#include "foundation/LogText.h"
#include "foundation/SystemLog.h"

namespace quillmoor {

namespace {

// Guards the echo flag and keeps echoed lines from interleaving.
std::mutex& echoMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
bool echoEnabled = false;


SystemLogType systemLogType(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return SystemLogType::debug;
        case LogLevel::info: return SystemLogType::info;
        case LogLevel::notice: return SystemLogType::defaultType;
        case LogLevel::warning:
        case LogLevel::error: return SystemLogType::error;
        case LogLevel::critical:
        case LogLevel::fault: return SystemLogType::fault;
    }
    return SystemLogType::defaultType;
}

std::string_view lastPathComponent(std::string_view file) {
    const auto slash = file.rfind('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

}  // namespace

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)),
      category_(std::move(category)),
      systemLog_(std::make_shared<const SystemLog>(subsystem_, category_)) {}

AppLogger::AppLogger(std::string category) : AppLogger(std::string(kSubsystem), std::move(category)) {}

AppLogger AppLogger::forFile(std::source_location location) {
    return AppLogger(std::filesystem::path(lastPathComponent(location.file_name())).stem().string());
}

void AppLogger::debug(std::string_view message, std::source_location location) const {
    log(message, location.file_name(), location.function_name(), location.line(), LogLevel::debug);
}
void AppLogger::info(std::string_view message, std::source_location location) const {
    log(message, location.file_name(), location.function_name(), location.line(), LogLevel::info);
}
void AppLogger::notice(std::string_view message, std::source_location location) const {
    log(message, location.file_name(), location.function_name(), location.line(), LogLevel::notice);
}
void AppLogger::warning(std::string_view message, std::source_location location) const {
    log(message, location.file_name(), location.function_name(), location.line(), LogLevel::warning);
}
void AppLogger::error(std::string_view message, std::source_location location) const {
    log(message, location.file_name(), location.function_name(), location.line(), LogLevel::error);
}
void AppLogger::critical(std::string_view message, std::source_location location) const {
    log(message, location.file_name(), location.function_name(), location.line(), LogLevel::critical);
}
void AppLogger::fault(std::string_view message, std::source_location location) const {
    log(message, location.file_name(), location.function_name(), location.line(), LogLevel::fault);
}

void AppLogger::log(std::string_view message, std::string_view file, std::string_view function, long line,
                    LogLevel level) const {
    // Messages often carry texts that clients chose: escaped and bounded here, once for every
    // component, so no message can forge a line or flood the log.
    const std::string text = formatLine(logSafeText(message, kMaxLogMessageBytes), file, function, line);
    const auto type = systemLogType(level);
    if (systemLog_->isEnabled(type)) systemLog_->write(type, text);
    mirror(levelName(level), text);
}

void AppLogger::mirror(std::string_view levelName, const std::string& line) const {
    std::string text;
    text.reserve(levelName.size() + category_.size() + line.size() + 6);
    text.append("[").append(levelName).append("] [").append(category_).append("] ").append(line);
    std::string echoed = text;
    FileLogWriter::shared().enqueue(std::move(text));
    std::lock_guard lock(echoMutex());
    if (echoEnabled) {
        echoed.push_back('\n');
        std::fwrite(echoed.data(), 1, echoed.size(), stdout);
        std::fflush(stdout);
    }
}

void AppLogger::setConsoleEchoEnabled(bool enabled) {
    std::lock_guard lock(echoMutex());
    echoEnabled = enabled;
}

std::string AppLogger::formatLine(std::string_view message, std::string_view file, std::string_view function,
                                  long line) {
    std::string text = formatTimestamp(std::chrono::system_clock::now());
    text.append(" [").append(lastPathComponent(file)).append(":");
    appendDecimal(text, line, 1);
    text.append("] ").append(function).append(" \u2192 ").append(message);
    return text;
}

std::string_view AppLogger::levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::notice: return "NOTICE";
        case LogLevel::warning: return "WARNING";
        case LogLevel::error: return "ERROR";
        case LogLevel::critical: return "CRITICAL";
        case LogLevel::fault: return "FAULT";
    }
    return "INFO";
}

std::string AppLogger::formatTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto seconds = time_point_cast<std::chrono::seconds>(time);
    if (seconds > time) seconds -= std::chrono::seconds(1);
    const long micros = static_cast<long>(duration_cast<microseconds>(time - seconds).count());
    const std::time_t whole = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&whole, &local);

    std::string text;
    text.reserve(32);
    appendDecimal(text, local.tm_year + 1900L, 4);
    text.push_back('-');
    appendDecimal(text, local.tm_mon + 1L, 2);
    text.push_back('-');
    appendDecimal(text, local.tm_mday, 2);
    text.push_back(' ');
    appendDecimal(text, local.tm_hour, 2);
    text.push_back(':');
    appendDecimal(text, local.tm_min, 2);
    text.push_back(':');
    appendDecimal(text, local.tm_sec, 2);
    text.push_back('.');
    appendDecimal(text, micros, 6);
    long offset = local.tm_gmtoff;
    text.push_back(offset < 0 ? '-' : '+');
    if (offset < 0) offset = -offset;
    appendDecimal(text, offset / 3600, 2);
    appendDecimal(text, (offset % 3600) / 60, 2);
    return text;
}

}  // namespace quillmoor
