#include "foundation/LogGatherer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "foundation/AppLogger.h"
#include "foundation/FileLogWriter.h"
#include "foundation/LogCompressor.h"
#include "foundation/LogReportError.h"
#include "foundation/UserDefaults.h"
#include "support/ScopedEnvironment.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using std::chrono::system_clock;

std::string contents(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::stringstream buffer;
    buffer << input.rdbuf();
    return buffer.str();
}

void append(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

unsigned permissions(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// A mirrored day-file line stamped at `time`.
std::string line(system_clock::time_point time, const std::string& message) {
    return "[INFO] [Test] " + AppLogger::formatTimestamp(time) + " [Test.cpp:1] run → " + message;
}

// Points the temporary folder of the process at a fresh folder while it lives.
class ScopedTemporaryFolder {
  public:
    ScopedTemporaryFolder() { environment_.set("TMPDIR", folder_.path().string()); }
    const std::filesystem::path& path() const { return folder_.path(); }

  private:
    test::TemporaryFolder folder_;
    test::ScopedEnvironment environment_;
};

class LogGathererTest : public ::testing::Test {
  protected:
    test::TemporaryFolder folder;
    ScopedTemporaryFolder temporary;
    UserDefaults defaults{folder.path() / "settings.json"};
    FileLogWriter writer{defaults, [] { return system_clock::now(); }, 604'800};
    std::filesystem::path logs = folder.path() / "Logs";

    std::filesystem::path dayFile(system_clock::time_point time) {
        return logs / FileLogWriter::dayFileName(FileLogWriter::dayString(time));
    }
};

TEST_F(LogGathererTest, DurationsInPickerOrder) {
    const auto& all = LogGatherer::allDurations();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(LogGatherer::displayName(all[0]), "Last 15 minutes");
    EXPECT_EQ(LogGatherer::timeInterval(all[2]).count(), 3'600);
    EXPECT_EQ(LogGatherer::displayName(all[4]), "Last 24 hours");
    EXPECT_EQ(LogGatherer::timeInterval(all[4]).count(), 86'400);
}

TEST_F(LogGathererTest, WithoutALogFolderGatheringIsRefused) {
    try {
        LogGatherer::gatherLogs(LogGatherer::LogDuration::last1Hour, writer, system_clock::now());
        FAIL() << "expected an error";
    } catch (const LogReportError& error) {
        EXPECT_EQ(error.domain(), "LogGatherer");
        EXPECT_EQ(error.code(), -1);
        EXPECT_STREQ(error.what(), "File logging is not configured.");
    }
}

TEST_F(LogGathererTest, GathersTheLinesOfThePeriodFromTheDayFilesItCovers) {
    writer.configure(logs);
    // Half past midnight, local time: the last 24 hours reach into yesterday's file.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 10;
    local.tm_hour = 0;
    local.tm_min = 30;
    local.tm_isdst = -1;
    const auto now = system_clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(250);
    const auto cutoff = now - std::chrono::hours(24);
    const auto second = std::chrono::seconds(1);

    append(dayFile(cutoff - std::chrono::hours(24)), line(now, "from a file before the cutoff day") + "\n");
    append(dayFile(cutoff), line(cutoff - second, "too early") + "\n" + line(cutoff, "at the cutoff") + "\n" +
                                "  continuation without a stamp\n\n" +
                                line(cutoff + second, "bad \xff byte") + "\n");
    append(dayFile(now), line(now, "latest"));  // no final line feed
    append(logs / "notes.txt", line(now, "not a day file") + "\n");

    const auto bundle = LogGatherer::gatherLogs(LogGatherer::LogDuration::last24Hours, writer, now);

    EXPECT_EQ(bundle.parent_path(), temporary.path());
    const std::string name = bundle.filename().string();
    EXPECT_TRUE(name.starts_with("quillmoor-logs-") && name.ends_with(".txt")) << name;
    EXPECT_EQ(name.size(), std::string("quillmoor-logs-.txt").size() + 36);
    EXPECT_EQ(name.find_first_of("abcdef", 15), std::string::npos);  // upper-case UUID
    EXPECT_EQ(permissions(bundle), 0600u);
    EXPECT_EQ(contents(bundle), line(cutoff, "at the cutoff") + "\n" +
                                    line(cutoff + second, "bad \xEF\xBF\xBD byte") + "\n" +
                                    line(now, "latest") + "\n");
}

TEST_F(LogGathererTest, AnEmptyLogFolderGivesAnEmptyBundle) {
    writer.configure(logs);
    const auto bundle =
        LogGatherer::gatherLogs(LogGatherer::LogDuration::last15Minutes, writer, system_clock::now());
    EXPECT_TRUE(std::filesystem::exists(bundle));
    EXPECT_EQ(std::filesystem::file_size(bundle), 0u);
}

TEST(LogGathererTimestamp, FirstStampOfTheLineDecides) {
    const auto stamped =
        LogGatherer::lineTimestamp("[INFO] [X] 2024-05-15 10:00:00.000001-0130 then 2020-01-01");
    ASSERT_TRUE(stamped);
    EXPECT_EQ(system_clock::to_time_t(*stamped), 1'715'772'600);  // 11:30 UTC
    EXPECT_FALSE(LogGatherer::lineTimestamp("2024-05-15 10:00:00.00000+0000"));
    EXPECT_FALSE(LogGatherer::lineTimestamp("2024-13-15 10:00:00.000000+0000"));
    EXPECT_FALSE(LogGatherer::lineTimestamp(""));
}

class LogCompressorTest : public ::testing::Test {
  protected:
    ScopedTemporaryFolder temporary;
    test::TemporaryFolder folder;
};

TEST_F(LogCompressorTest, CompressesWithGzipIntoAPrivateFile) {
    const auto input = folder.path() / "input.txt";
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i % 7) + "\n";
    append(input, text);

    const auto compressed = LogCompressor::compress(input);
    const std::string name = compressed.filename().string();
    EXPECT_TRUE(name.starts_with("quillmoor-logs-") && name.ends_with(".log.gz")) << name;
    EXPECT_EQ(permissions(compressed), 0600u);
    EXPECT_LT(std::filesystem::file_size(compressed), text.size());
    EXPECT_TRUE(std::filesystem::exists(input));

    const auto restored = folder.path() / "restored.txt";
    ASSERT_EQ(std::system(
                  ("/usr/bin/gzip -dc '" + compressed.string() + "' > '" + restored.string() + "'").c_str()),
              0);
    EXPECT_EQ(contents(restored), text);

    const auto empty = folder.path() / "empty.txt";
    append(empty, "");
    EXPECT_GT(std::filesystem::file_size(LogCompressor::compress(empty)), 0u);
}

TEST_F(LogCompressorTest, AGzipFailureRemovesTheOutputAndCarriesTheExitStatus) {
    const auto input = folder.path() / "input.txt";
    append(input, "x");
    const auto fake = folder.path() / "fake-gzip";
    append(fake, "#!/bin/sh\necho 'disk full' >&2\nexit 3\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);

    try {
        LogCompressor::compress(input, fake);
        FAIL() << "expected an error";
    } catch (const LogReportError& error) {
        EXPECT_EQ(error.domain(), "LogCompressor");
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Compression failed: disk full\n");
    }
    for (const auto& entry : std::filesystem::directory_iterator(temporary.path()))
        EXPECT_NE(entry.path().extension(), ".gz") << entry.path();

    EXPECT_THROW(LogCompressor::compress(folder.path() / "missing.txt"), std::filesystem::filesystem_error);
}

TEST_F(LogCompressorTest, SizeLimitIsInclusive) {
    const auto file = folder.path() / "report.log.gz";
    append(file, "");
    std::filesystem::resize_file(file, LogCompressor::kMaximumSize);
    EXPECT_NO_THROW(LogCompressor::validateSize(file));
    std::filesystem::resize_file(file, LogCompressor::kMaximumSize + 1);
    try {
        LogCompressor::validateSize(file);
        FAIL() << "expected an error";
    } catch (const LogReportError& error) {
        EXPECT_EQ(error.code(), -2);
        EXPECT_STREQ(error.what(), "This log file is too large. Please select a shorter timeframe.");
    }
}

}  // namespace
}  // namespace quillmoor
