#include "foundation/FileLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "foundation/DecimalText.h"
#include "foundation/LogText.h"
#include "foundation/UserDefaults.h"
#include "foundation/WriteAll.h"

namespace quillmoor {

namespace {

constexpr std::string_view kFilePrefix = "quillmoor-";
constexpr std::string_view kFileSuffix = ".log";


std::string formatDay(const std::tm& local) {
    std::string day;
    appendDecimal(day, local.tm_year + 1900L, 4);
    day.push_back('-');
    appendDecimal(day, local.tm_mon + 1L, 2);
    day.push_back('-');
    appendDecimal(day, local.tm_mday, 2);
    return day;
}

}  // namespace

FileLogWriter& FileLogWriter::shared() {
    // Never destroyed: loggers of static objects may still write while the process exits.
    static FileLogWriter* instance =
        new FileLogWriter(UserDefaults::standard(), [] { return std::chrono::system_clock::now(); },
                          kDefaultAutoDisableInterval);
    return *instance;
}

FileLogWriter::FileLogWriter(UserDefaults& userDefaults, Clock clock, double autoDisableInterval)
    : userDefaults_(userDefaults), clock_(std::move(clock)), autoDisableInterval_(autoDisableInterval) {
    isEnabled_ = userDefaults_.boolForKey(kEnabledKey);
    const double storedMoment = userDefaults_.doubleForKey(kEnabledAtKey);
    if (storedMoment > 0) enabledAt_ = dateFromReferenceSeconds(storedMoment);
    thread_ = std::jthread([this](std::stop_token stop) { runQueue(stop); });
    sync([this] {
        if (!isEnabled_) return;
        checkExpiry();
        if (isEnabled_) armTimer();
    });
}

FileLogWriter::~FileLogWriter() {
    thread_.request_stop();
    queueCondition_.notify_all();
    if (thread_.joinable()) thread_.join();
    closeFile();
}

// MARK: - Queue

void FileLogWriter::post(std::function<void()> task) {
    {
        std::lock_guard lock(queueMutex_);
        tasks_.push_back(std::move(task));
    }
    queueCondition_.notify_one();
}

bool FileLogWriter::onQueue() const {
    return std::this_thread::get_id() == queueThreadId_;
}

void FileLogWriter::setTimerDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    {
        std::lock_guard lock(queueMutex_);
        timerDeadline_ = deadline;
    }
    queueCondition_.notify_one();
}

void FileLogWriter::runQueue(std::stop_token stop) {
    queueThreadId_ = std::this_thread::get_id();
    std::unique_lock lock(queueMutex_);
    for (;;) {
        if (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        // Pending lines are written before the thread ends.
        if (stop.stop_requested()) return;
        if (timerDeadline_ && std::chrono::steady_clock::now() >= *timerDeadline_) {
            timerDeadline_.reset();
            lock.unlock();
            timerFired();
            lock.lock();
            continue;
        }
        if (timerDeadline_) {
            const auto deadline = *timerDeadline_;
            queueCondition_.wait_until(lock, stop, deadline, [this] { return !tasks_.empty(); });
        } else {
            queueCondition_.wait(lock, stop, [this] { return !tasks_.empty(); });
        }
    }
}

// MARK: - Public operations

void FileLogWriter::configure(const std::filesystem::path& logDirectory) {
    sync([this, &logDirectory] { configureOnQueue(logDirectory); });
}

bool FileLogWriter::isEnabled() {
    return sync([this] {
        checkExpiry();
        return isEnabled_;
    });
}

void FileLogWriter::setEnabled(bool enabled) {
    sync([this, enabled] {
        if (enabled)
            switchOn();
        else
            switchOff();
    });
}

void FileLogWriter::enqueue(std::string line) {
    post([this, line = std::move(line)] { write(line); });
}

std::optional<std::filesystem::path> FileLogWriter::logDirectory() {
    return sync([this] { return directory_; });
}

void FileLogWriter::flush() {
    sync([this] {
        if (currentFile_ >= 0) ::fsync(currentFile_);
    });
}

// MARK: - Switching on and off

void FileLogWriter::checkExpiry() {
    if (!isEnabled_) return;
    if (!enabledAt_) {
        switchOff();
        return;
    }
    const double elapsed = std::chrono::duration<double>(clock_() - *enabledAt_).count();
    if (elapsed >= autoDisableInterval_) switchOff();
}

void FileLogWriter::armTimer() {
    cancelTimer();
    if (!isEnabled_ || !enabledAt_) return;
    const double remaining =
        std::chrono::duration<double>(*enabledAt_ - clock_()).count() + autoDisableInterval_;
    if (!(remaining > 0)) {
        switchOff();
        return;
    }
    // The deadline runs on the monotonic clock; the handler re-checks the wall-clock moment.
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(remaining, 1.0e9)));
    timerArmed_ = true;
    setTimerDeadline(std::chrono::steady_clock::now() + wait);
}

void FileLogWriter::cancelTimer() {
    timerArmed_ = false;
    setTimerDeadline(std::nullopt);
}

void FileLogWriter::timerFired() {
    if (!timerArmed_) return;
    timerArmed_ = false;
    if (!isEnabled_) return;
    checkExpiry();
    if (isEnabled_) armTimer();
}

void FileLogWriter::switchOn() {
    isEnabled_ = true;
    userDefaults_.set(kEnabledKey, true);
    const auto now = clock_();
    enabledAt_ = now;
    userDefaults_.set(kEnabledAtKey, secondsSinceReferenceDate(now));
    armTimer();
}

void FileLogWriter::switchOff() {
    cancelTimer();
    isEnabled_ = false;
    enabledAt_.reset();
    userDefaults_.set(kEnabledKey, false);
    userDefaults_.removeObject(kEnabledAtKey);
}

// MARK: - Directory and files

void FileLogWriter::configureOnQueue(const std::filesystem::path& logDirectory) {
    if (!directory_ || *directory_ != logDirectory) {
        closeFile();
        currentDateString_.reset();
    }
    directory_ = logDirectory;
    isConfigured_ = true;
    std::error_code error;
    std::filesystem::create_directories(logDirectory, error);
    removeOldDayFiles();
}

void FileLogWriter::removeOldDayFiles() {
    // Two calendar days before now, on the system clock.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday -= 2;
    local.tm_isdst = -1;
    const std::time_t cutoffTime = std::mktime(&local);
    std::tm cutoffLocal{};
    localtime_r(&cutoffTime, &cutoffLocal);
    const std::string cutoff = formatDay(cutoffLocal);

    std::error_code error;
    std::filesystem::directory_iterator entries(*directory_, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() < kFilePrefix.size() + kFileSuffix.size() || !name.starts_with(kFilePrefix) ||
            !name.ends_with(kFileSuffix))
            continue;
        const std::string middle =
            name.substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size());
        if (middle < cutoff) {
            std::error_code removeError;
            std::filesystem::remove(entry.path(), removeError);
        }
    }
}

void FileLogWriter::closeFile() {
    if (currentFile_ >= 0) ::close(currentFile_);
    currentFile_ = -1;
}

void FileLogWriter::write(const std::string& line) {
    if (!isConfigured_ || !isEnabled_) return;
    if (!directory_) return;
    checkExpiry();
    if (!isEnabled_) return;

    const std::string day = dayString(clock_());
    if (!currentDateString_ || *currentDateString_ != day) {
        closeFile();
        currentDateString_ = day;
    }
    if (currentFile_ < 0) {
        const auto path = *directory_ / dayFileName(day);
        // Log lines can carry private details: only the owner may read the files.
        currentFile_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (currentFile_ < 0) return;
    }
    // Every line is one write of valid UTF-8 without line breaks of its own; a failed write loses
    // the line.
    std::string bytes = logSafeText(line, kMaxLogLineBytes);
    bytes.push_back('\n');
    writeAll(currentFile_, bytes);
}

// MARK: - Dates

std::string FileLogWriter::dayFileName(std::string_view day) {
    std::string name(kFilePrefix);
    name.append(day).append(kFileSuffix);
    return name;
}

std::string FileLogWriter::dayString(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return formatDay(local);
}

double FileLogWriter::secondsSinceReferenceDate(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - static_cast<double>(kReferenceDateOffset);
}

std::chrono::system_clock::time_point FileLogWriter::dateFromReferenceSeconds(double seconds) {
    const auto sinceEpoch = std::chrono::duration<double>(seconds + static_cast<double>(kReferenceDateOffset));
    return std::chrono::system_clock::time_point(
        std::chrono::round<std::chrono::system_clock::duration>(sinceEpoch));
}

}  // namespace quillmoor
