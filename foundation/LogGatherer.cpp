#include "foundation/LogGatherer.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/FileLogWriter.h"
#include "foundation/LogReportError.h"
#include "foundation/TemporaryReportFile.h"
#include "foundation/Text.h"
#include "foundation/WriteAll.h"

namespace quillmoor {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("LogGatherer");
    return instance;
}

// "yyyy-MM-dd HH:mm:ss.SSSSSS+hhmm": 'd' is an ASCII digit, 's' the offset's sign, other
// characters stand for themselves.
constexpr std::string_view kStampShape = "dddd-dd-dd dd:dd:dd.ddddddsdddd";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool matchesShape(std::string_view text) {
    for (std::size_t i = 0; i < kStampShape.size(); ++i) {
        const char want = kStampShape[i];
        const char have = text[i];
        if (want == 'd') {
            if (!isDigit(have)) return false;
        } else if (want == 's') {
            if (have != '+' && have != '-') return false;
        } else if (want != have) {
            return false;
        }
    }
    return true;
}

int number(std::string_view text, std::size_t position, std::size_t length) {
    int value = 0;
    for (std::size_t i = position; i < position + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

std::vector<std::string> selectedDayFiles(const std::filesystem::path& directory,
                                          const std::string& cutoffDay) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "quillmoor-";
        constexpr std::string_view suffix = ".log";
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix)) {
            continue;
        }
        const std::string day = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (day >= cutoffDay) names.push_back(name);
    }
    if (error) return {};
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

const std::array<LogGatherer::LogDuration, 5>& LogGatherer::allDurations() {
    static constexpr std::array<LogDuration, 5> all{LogDuration::last15Minutes, LogDuration::last30Minutes,
                                                    LogDuration::last1Hour, LogDuration::last4Hours,
                                                    LogDuration::last24Hours};
    return all;
}

std::string_view LogGatherer::displayName(LogDuration duration) {
    switch (duration) {
        case LogDuration::last15Minutes:
            return "Last 15 minutes";
        case LogDuration::last30Minutes:
            return "Last 30 minutes";
        case LogDuration::last1Hour:
            return "Last 1 hour";
        case LogDuration::last4Hours:
            return "Last 4 hours";
        case LogDuration::last24Hours:
            return "Last 24 hours";
    }
    return {};
}

std::chrono::seconds LogGatherer::timeInterval(LogDuration duration) {
    switch (duration) {
        case LogDuration::last15Minutes:
            return std::chrono::seconds(900);
        case LogDuration::last30Minutes:
            return std::chrono::seconds(1'800);
        case LogDuration::last1Hour:
            return std::chrono::seconds(3'600);
        case LogDuration::last4Hours:
            return std::chrono::seconds(14'400);
        case LogDuration::last24Hours:
            return std::chrono::seconds(86'400);
    }
    return {};
}

std::optional<std::chrono::system_clock::time_point> LogGatherer::lineTimestamp(std::string_view line) {
    for (std::size_t start = 0; start + kStampShape.size() <= line.size(); ++start) {
        const std::string_view stamp = line.substr(start, kStampShape.size());
        if (!matchesShape(stamp)) continue;

        std::tm fields{};
        fields.tm_year = number(stamp, 0, 4) - 1900;
        fields.tm_mon = number(stamp, 5, 2) - 1;
        fields.tm_mday = number(stamp, 8, 2);
        fields.tm_hour = number(stamp, 11, 2);
        fields.tm_min = number(stamp, 14, 2);
        fields.tm_sec = number(stamp, 17, 2);
        const int micros = number(stamp, 20, 6);
        const int offsetHours = number(stamp, 27, 2);
        const int offsetMinutes = number(stamp, 29, 2);
        // The first stamp-shaped text decides; one that is no real time leaves the line undated.
        if (fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_hour > 23 ||
            fields.tm_min > 59 || fields.tm_sec > 60 || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        const std::time_t utc = ::timegm(&fields);
        const int offsetSeconds = (stamp[26] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
        return std::chrono::system_clock::from_time_t(utc - offsetSeconds) +
               std::chrono::microseconds(micros);
    }
    return std::nullopt;
}

std::filesystem::path LogGatherer::gatherLogs(LogDuration duration) {
    return gatherLogs(duration, FileLogWriter::shared(), std::chrono::system_clock::now());
}

std::filesystem::path LogGatherer::gatherLogs(LogDuration duration, FileLogWriter& writer,
                                              std::chrono::system_clock::time_point now) {
    const std::optional<std::filesystem::path> directory = writer.logDirectory();
    if (!directory) throw LogReportError(kDomain, kNotConfiguredCode, "File logging is not configured.");
    logger().info("Gathering logs for duration: " + std::string(displayName(duration)));

    const auto cutoff = now - timeInterval(duration);
    const std::vector<std::string> names = selectedDayFiles(*directory, FileLogWriter::dayString(cutoff));

    TemporaryReportFile bundle = TemporaryReportFile::create("quillmoor-logs-", ".txt");
    int count = 0;
    for (const std::string& name : names) {
        std::ifstream input(*directory / name, std::ios::binary);
        if (!input) continue;
        const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            const std::string_view piece(bytes.data() + start, end - start);
            start = end + 1;
            if (piece.empty()) continue;
            const auto stamped = lineTimestamp(piece);
            if (!stamped || *stamped < cutoff) continue;
            // A line with bytes that are not UTF-8 is kept with those bytes replaced, so one
            // stray file name never costs the rest of the day.
            std::string line = text::isValidUTF8(piece) ? std::string(piece) : text::makeValidUTF8(piece);
            line += '\n';
            if (!writeAll(bundle.descriptor, line)) {
                const int error = errno;
                ::close(bundle.descriptor);
                throw std::system_error(error, std::generic_category(), bundle.path.string());
            }
            ++count;
        }
    }
    logger().info("Gathered " + std::to_string(count) + " log entries to " + bundle.path.filename().string());
    ::close(bundle.descriptor);
    return bundle.path;
}

}  // namespace quillmoor
