#include "foundation/FileLogWriter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestDirectories.h"
#include "foundation/UserDefaults.h"

namespace quillmoor {
namespace {

using std::chrono::system_clock;

constexpr double kWeek = 604'800;

// A wall clock that tests move by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> micros =
        // Whole seconds, so a moment stored as seconds since 2001 reads back exactly.
        std::make_shared<std::atomic<int64_t>>(
            std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count() *
            1'000'000);
    system_clock::time_point now() const {
        return system_clock::time_point(std::chrono::microseconds(micros->load()));
    }
    void set(system_clock::time_point time) {
        micros->store(std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
    }
    void advance(double seconds) { micros->fetch_add(static_cast<int64_t>(seconds * 1e6)); }
    FileLogWriter::Clock function() const {
        return [micros = micros] { return system_clock::time_point(std::chrono::microseconds(micros->load())); };
    }
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::stringstream buffer;
    buffer << input.rdbuf();
    return buffer.str();
}

// Local midnight plus `seconds` of a fixed day.
system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&local));
}

// The local day `days` calendar days before today.
std::string dayBefore(int days) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday -= days;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return FileLogWriter::dayString(system_clock::from_time_t(std::mktime(&local)));
}

class FileLogWriterTests : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    ManualClock clock;
    std::filesystem::path logs = folder.path() / "Logs";

    std::unique_ptr<FileLogWriter> makeWriter(double interval = kWeek) {
        return std::make_unique<FileLogWriter>(defaults, clock.function(), interval);
    }
    void storeSwitchedOn(double secondsAgo) {
        defaults.set(FileLogWriter::kEnabledKey, true);
        defaults.set(FileLogWriter::kEnabledAtKey,
                     FileLogWriter::secondsSinceReferenceDate(clock.now()) - secondsAgo);
    }
    std::filesystem::path todayFile() const {
        return logs / FileLogWriter::dayFileName(FileLogWriter::dayString(clock.now()));
    }
};

TEST_F(FileLogWriterTests, SwitchingOnStoresTheMomentInSecondsSince2001AndWritesLines) {
    auto writer = makeWriter();
    writer->configure(logs);
    EXPECT_FALSE(writer->isEnabled());
    writer->enqueue("dropped while off");
    writer->setEnabled(true);
    writer->enqueue("first");
    writer->enqueue("second");
    ASSERT_TRUE(writer->isEnabled());

    EXPECT_TRUE(defaults.boolForKey("fileLoggingEnabled"));
    const double stored = defaults.doubleForKey("fileLoggingEnabledAt");
    const double expected =
        std::chrono::duration<double>(clock.now().time_since_epoch()).count() - 978'307'200.0;
    EXPECT_NEAR(stored, expected, 0.001);

    EXPECT_EQ(readFile(todayFile()), "first\nsecond\n");
    struct stat info {};
    ASSERT_EQ(::stat(todayFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(writer->logDirectory(), logs);
}

// Whoever enqueues a line, the file holds valid UTF-8 with one line per entry.
TEST_F(FileLogWriterTests, LinesAreWrittenAsValidUtf8WithoutLineBreaksOfTheirOwn) {
    auto writer = makeWriter();
    writer->configure(logs);
    writer->setEnabled(true);
    writer->enqueue("bad \xC3\x28 byte\nforged line");
    writer->enqueue(std::string(100'000, 'z'));
    writer->flush();
    const std::string contents = readFile(todayFile());
    EXPECT_EQ(contents.substr(0, contents.find('\n') + 1), "bad \\xC3( byte\\nforged line\n");
    EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 2);
    EXPECT_LT(contents.size(), 17'000u);
}

TEST_F(FileLogWriterTests, StoredOnStateWithoutMomentIsSwitchedOffAtConstruction) {
    defaults.set(FileLogWriter::kEnabledKey, true);
    auto writer = makeWriter();
    EXPECT_FALSE(defaults.boolForKey("fileLoggingEnabled"));
    EXPECT_TRUE(defaults.hasKey("fileLoggingEnabled"));
    EXPECT_FALSE(writer->isEnabled());
}

TEST_F(FileLogWriterTests, SwitchesItselfOffAfterTheInterval) {
    // Exactly the interval counts as expired.
    storeSwitchedOn(kWeek);
    {
        auto writer = makeWriter();
        EXPECT_FALSE(defaults.boolForKey("fileLoggingEnabled"));
        EXPECT_FALSE(defaults.hasKey("fileLoggingEnabledAt"));
    }
    // One second less stays on, and reading after the week is over switches off.
    storeSwitchedOn(kWeek - 1);
    auto writer = makeWriter();
    EXPECT_TRUE(defaults.boolForKey("fileLoggingEnabled"));
    clock.advance(1);
    EXPECT_FALSE(writer->isEnabled());
    EXPECT_FALSE(defaults.hasKey("fileLoggingEnabledAt"));
}

TEST_F(FileLogWriterTests, TimerSwitchesOffWithoutAnyWrite) {
    storeSwitchedOn(kWeek - 1);
    auto writer = makeWriter();
    ASSERT_TRUE(defaults.boolForKey("fileLoggingEnabled"));
    clock.advance(5);
    // The timer fires about one second after construction.
    // The flag is stored before the moment is removed: wait for both.
    for (int i = 0; i < 60 && (defaults.boolForKey("fileLoggingEnabled") || defaults.hasKey("fileLoggingEnabledAt"));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(defaults.boolForKey("fileLoggingEnabled"));
    EXPECT_FALSE(defaults.hasKey("fileLoggingEnabledAt"));
}

TEST_F(FileLogWriterTests, ALineIsDroppedOnceTheIntervalHasPassed) {
    auto writer = makeWriter();
    writer->configure(logs);
    writer->setEnabled(true);
    clock.advance(kWeek);
    writer->enqueue("too late");
    EXPECT_EQ(writer->logDirectory(), logs);  // waits for the queue
    EXPECT_FALSE(std::filesystem::exists(todayFile()));
    EXPECT_FALSE(defaults.boolForKey("fileLoggingEnabled"));
}

TEST_F(FileLogWriterTests, SwitchingOnAgainRestartsTheInterval) {
    auto writer = makeWriter();
    writer->setEnabled(true);
    clock.advance(kWeek - 10);
    writer->setEnabled(true);
    clock.advance(20);
    EXPECT_TRUE(writer->isEnabled());
    clock.advance(kWeek);
    EXPECT_FALSE(writer->isEnabled());
}

TEST_F(FileLogWriterTests, LinesBeforeConfigurationAreDropped) {
    auto writer = makeWriter();
    writer->setEnabled(true);
    writer->enqueue("nowhere");
    writer->configure(logs);
    writer->enqueue("somewhere");
    writer->flush();
    EXPECT_EQ(readFile(todayFile()), "somewhere\n");
}

TEST_F(FileLogWriterTests, ALineGoesToTheDayOfWritingAndTheDayChangeOpensANewFile) {
    clock.set(localTime(2026, 3, 10, 23, 59, 59) + std::chrono::milliseconds(900));
    auto writer = makeWriter();
    writer->configure(logs);
    writer->setEnabled(true);
    writer->enqueue("late evening");
    writer->flush();
    clock.advance(0.3);
    writer->enqueue("23:59:59.9 stamped, written after midnight");
    writer->flush();
    EXPECT_EQ(readFile(logs / "quillmoor-2026-03-10.log"), "late evening\n");
    EXPECT_EQ(readFile(logs / "quillmoor-2026-03-11.log"), "23:59:59.9 stamped, written after midnight\n");
}

TEST_F(FileLogWriterTests, SwitchingOffAndOnKeepsWritingIntoTheSameFile) {
    auto writer = makeWriter();
    writer->configure(logs);
    writer->setEnabled(true);
    writer->enqueue("one");
    writer->setEnabled(false);
    writer->enqueue("not written");
    writer->setEnabled(true);
    writer->enqueue("two");
    writer->flush();
    EXPECT_EQ(readFile(todayFile()), "one\ntwo\n");
}

TEST_F(FileLogWriterTests, ConfiguringAnotherDirectoryMovesTheFile) {
    auto writer = makeWriter();
    writer->configure(logs);
    writer->setEnabled(true);
    writer->enqueue("first");
    writer->configure(logs);  // same directory: the open file stays
    writer->enqueue("second");
    const auto other = folder.path() / "Other";
    writer->configure(other);
    writer->enqueue("third");
    writer->flush();
    const auto name = FileLogWriter::dayFileName(FileLogWriter::dayString(clock.now()));
    EXPECT_EQ(readFile(logs / name), "first\nsecond\n");
    EXPECT_EQ(readFile(other / name), "third\n");
    EXPECT_EQ(writer->logDirectory(), other);
}

TEST_F(FileLogWriterTests, ConfiguringRemovesDayFilesOlderThanTheDayBeforeYesterday) {
    std::filesystem::create_directories(logs);
    const std::vector<std::string> kept = {
        FileLogWriter::dayFileName(dayBefore(0)), FileLogWriter::dayFileName(dayBefore(1)),
        FileLogWriter::dayFileName(dayBefore(2)), "quillmoor-notes.log", "other.log", "quillmoor-2001-01-01.txt"};
    const std::vector<std::string> removed = {FileLogWriter::dayFileName(dayBefore(3)),
                                              FileLogWriter::dayFileName(dayBefore(40))};
    for (const auto& name : kept) std::ofstream(logs / name) << "x";
    for (const auto& name : removed) std::ofstream(logs / name) << "x";

    auto writer = makeWriter();
    writer->configure(logs);
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(logs / name)) << name;
    for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(logs / name)) << name;
}

TEST_F(FileLogWriterTests, LinesFromManyThreadsArriveWhole) {
    auto writer = makeWriter();
    writer->configure(logs);
    writer->setEnabled(true);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < 200; ++i) writer->enqueue("thread " + std::to_string(t) + " line " + std::to_string(i));
            });
    }
    writer->flush();
    std::istringstream lines(readFile(todayFile()));
    std::string line;
    int count = 0;
    int next[4] = {0, 0, 0, 0};
    while (std::getline(lines, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        EXPECT_EQ(i, next[t]++);  // each thread's lines keep their order
        ++count;
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace quillmoor
