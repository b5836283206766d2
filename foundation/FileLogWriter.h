#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace quillmoor {

class UserDefaults;

// The optional on-disk copy of the log: while file logging is on and a log directory is
// configured, every mirrored line is appended to the file of the current local day,
// "quillmoor-yyyy-MM-dd.log". File logging switches itself off a fixed interval (seven days for
// the shared writer) after it was switched on, also across restarts. All state lives on the
// writer's own serial queue (one thread); logging threads only schedule a task.
class FileLogWriter {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr double kDefaultAutoDisableInterval = 604'800;
    static constexpr std::string_view kEnabledKey = "fileLoggingEnabled";
    static constexpr std::string_view kEnabledAtKey = "fileLoggingEnabledAt";
    // Seconds from 1970-01-01 to 2001-01-01 00:00:00 UTC, the epoch of the stored moment.
    static constexpr int64_t kReferenceDateOffset = 978'307'200;

    // The process-wide writer over the standard user defaults and the system clock.
    static FileLogWriter& shared();

    // Builds a writer and, before returning, switches off a stored "on" state that has expired
    // or has no stored moment.
    FileLogWriter(UserDefaults& userDefaults, Clock clock, double autoDisableInterval);
    ~FileLogWriter();

    FileLogWriter(const FileLogWriter&) = delete;
    FileLogWriter& operator=(const FileLogWriter&) = delete;

    // Sets the log directory (created when missing) and deletes day files older than the day
    // before yesterday. Waits for the queue; never fails.
    void configure(const std::filesystem::path& logDirectory);
    // Runs the expiry check first, so a read may switch file logging off.
    bool isEnabled();
    // true switches on (restarting the interval), false switches off.
    void setEnabled(bool enabled);
    // Schedules `line` (without its line feed) to be appended; returns at once. The file receives
    // the line escaped and bounded (logSafeText), so it stays valid UTF-8 with one line per entry.
    void enqueue(std::string line);
    std::optional<std::filesystem::path> logDirectory();
    // Makes the bytes written so far durable; nothing when no file is open.
    void flush();

    // "quillmoor-" + day + ".log"
    static std::string dayFileName(std::string_view day);
    // The local day of `time` as "yyyy-MM-dd".
    static std::string dayString(std::chrono::system_clock::time_point time);
    static double secondsSinceReferenceDate(std::chrono::system_clock::time_point time);
    static std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds);

private:
    // Queue machinery.
    void post(std::function<void()> task);
    template <class F>
    auto sync(F&& function) -> decltype(function());
    bool onQueue() const;
    void runQueue(std::stop_token stop);
    void setTimerDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

    // State, touched only on the queue.
    void checkExpiry();
    void armTimer();
    void cancelTimer();
    void timerFired();
    void switchOn();
    void switchOff();
    void configureOnQueue(const std::filesystem::path& logDirectory);
    void removeOldDayFiles();
    void write(const std::string& line);
    void closeFile();

    std::optional<std::filesystem::path> directory_;
    int currentFile_ = -1;
    std::optional<std::string> currentDateString_;
    bool isConfigured_ = false;
    bool timerArmed_ = false;
    UserDefaults& userDefaults_;
    Clock clock_;
    double autoDisableInterval_;
    bool isEnabled_ = false;
    std::optional<std::chrono::system_clock::time_point> enabledAt_;

    std::mutex queueMutex_;
    std::condition_variable_any queueCondition_;
    std::deque<std::function<void()>> tasks_;
    std::optional<std::chrono::steady_clock::time_point> timerDeadline_;
    std::atomic<std::thread::id> queueThreadId_{};
    // Last member: the thread starts after everything above exists and is joined first.
    std::jthread thread_;
};

template <class F>
auto FileLogWriter::sync(F&& function) -> decltype(function()) {
    using Result = decltype(function());
    if (onQueue()) return function();
    std::packaged_task<Result()> task(std::forward<F>(function));
    auto future = task.get_future();
    post([&task] { task(); });
    return future.get();
}

}  // namespace quillmoor
