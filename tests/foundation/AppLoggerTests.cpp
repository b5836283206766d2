#include "foundation/AppLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "foundation/FileLogWriter.h"
#include "foundation/Text.h"
#include "support/SharedFileLog.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

const std::string kTimestamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{4})";

TEST(AppLoggerTests, FormatsLineFromTimestampFileLineFunctionAndMessage) {
    struct Case {
        std::string file;
        std::string expectedFile;
    };
    for (const Case& c : {Case{"/src/server/Thing.cpp", "Thing.cpp"}, Case{"Bare.cpp", "Bare.cpp"},
                          Case{"/trailing/", ""}}) {
        const std::string line = AppLogger::formatLine("hello\nworld", c.file, "void run()", 42);
        const std::regex pattern("^" + kTimestamp + R"( \[)" + c.expectedFile +
                                 R"(:42\] void run\(\) \xE2\x86\x92 hello\nworld$)");
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    }
}

TEST(AppLoggerTests, TimestampUsesAsciiDigitsMicrosecondsAndBasicOffset) {
    ::setenv("TZ", "Asia/Kolkata", 1);
    ::tzset();
    // 2026-12-17 18:23:21.123456 UTC
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1797531801)) +
                      std::chrono::microseconds(123456);
    EXPECT_EQ(AppLogger::formatTimestamp(time), "2026-12-17 23:53:21.123456+0530");
    ::setenv("TZ", "America/St_Johns", 1);
    ::tzset();
    EXPECT_EQ(AppLogger::formatTimestamp(time), "2026-12-17 14:53:21.123456-0330");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(AppLogger::formatTimestamp(time), "2026-12-17 18:23:21.123456+0000");
    // Before 1970 the fraction still counts forwards from the whole second.
    const auto early = std::chrono::system_clock::time_point(std::chrono::seconds(-1)) +
                       std::chrono::microseconds(250000);
    EXPECT_EQ(AppLogger::formatTimestamp(early), "1969-12-31 23:59:59.250000+0000");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(AppLoggerTests, CategoryFromSourceFileNameWithoutExtension) {
    EXPECT_EQ(AppLogger::forFile().category(), "AppLoggerTests");
    EXPECT_EQ(AppLogger("RequestCorrelator").category(), "RequestCorrelator");
    EXPECT_EQ(AppLogger("RequestCorrelator").subsystem(), "com.obrik.Quillmoor");
}

TEST(AppLoggerTests, LevelNames) {
    EXPECT_EQ(AppLogger::levelName(LogLevel::debug), "DEBUG");
    EXPECT_EQ(AppLogger::levelName(LogLevel::info), "INFO");
    EXPECT_EQ(AppLogger::levelName(LogLevel::notice), "NOTICE");
    EXPECT_EQ(AppLogger::levelName(LogLevel::warning), "WARNING");
    EXPECT_EQ(AppLogger::levelName(LogLevel::error), "ERROR");
    EXPECT_EQ(AppLogger::levelName(LogLevel::critical), "CRITICAL");
    EXPECT_EQ(AppLogger::levelName(LogLevel::fault), "FAULT");
}

// The shared writer mirrors every line of every logger into today's file, prefixed by level and
// category; a debug line goes there too although the system log does not record debug lines.
TEST(AppLoggerTests, MirrorsLinesWithLevelAndCategoryIntoTheDayFile) {
    test::SharedFileLog fileLog;

    const AppLogger logger("RequestCorrelator");
    testing::internal::CaptureStderr();
    logger.warning("late answer");
    logger.debug("line one\nline two");
    const std::string systemLog = testing::internal::GetCapturedStderr();
    const std::string contents = fileLog.stop();
    const std::regex warning(R"(\[WARNING\] \[RequestCorrelator\] )" + kTimestamp +
                             R"( \[AppLoggerTests\.cpp:\d+\] .*TestBody.* \xE2\x86\x92 late answer\n)");
    EXPECT_TRUE(std::regex_search(contents, warning)) << contents;
    EXPECT_NE(contents.find("[DEBUG] [RequestCorrelator] "), std::string::npos) << contents;
    EXPECT_NE(contents.find("line one\\nline two\n"), std::string::npos) << contents;

    // The system log got the warning (as an error record) but not the debug line.
    EXPECT_NE(systemLog.find("error [com.obrik.Quillmoor:RequestCorrelator] "), std::string::npos) << systemLog;
    EXPECT_NE(systemLog.find("late answer"), std::string::npos);
    EXPECT_EQ(systemLog.find("line one"), std::string::npos);
}

// Texts that clients choose end up in messages: a line break cannot forge a line, a huge text is
// cut with its length noted, and both logs receive valid UTF-8.
TEST(AppLoggerTests, MessagesAreEscapedAndBoundedInBothLogs) {
    test::SharedFileLog fileLog;

    const AppLogger logger("LoginTest");
    const std::string forged =
        "phone\n2026-12-17 18:23:21.123456+0000 [Login.cpp:1] f \u2192 Login successful for "
        "device: admin-laptop\r\x1b[2J\xff";
    const std::string huge(1024 * 1024, 'x');
    testing::internal::CaptureStderr();
    logger.error("Login attempt from device: " + forged);
    logger.error("Login attempt from device: " + huge);
    const std::string systemLog = testing::internal::GetCapturedStderr();
    const std::string contents = fileLog.stop();

    for (const std::string& log : {systemLog, contents}) {
        EXPECT_TRUE(text::isValidUTF8(log));
        EXPECT_EQ(log.find("\nLogin successful"), std::string::npos) << log.substr(0, 2000);
        EXPECT_NE(
            log.find(
                "device: phone\\n2026-12-17 18:23:21.123456+0000 [Login.cpp:1] f \u2192 Login successful "
                "for device: admin-laptop\\r\\x1B[2J\\xFF\n"),
            std::string::npos)
            << log.substr(0, 2000);
        EXPECT_NE(
            log.find("device: " + std::string(4096 - 27, 'x') + " \u2026 [cut, 1048603 bytes in all]\n"),
            std::string::npos);
        // Two lines each, none longer than the bound and its note.
        EXPECT_LE(log.size(), 2 * (4096 + 300)) << log.size();
    }
}

TEST(AppLoggerTests, EchoesMirroredLinesToStandardOutputOnlyWhenSwitchedOn) {
    const AppLogger logger("EchoTest");
    testing::internal::CaptureStdout();
    logger.notice("quiet");
    AppLogger::setConsoleEchoEnabled(true);
    logger.notice("loud");
    AppLogger::setConsoleEchoEnabled(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("quiet"), std::string::npos);
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[NOTICE\] \[EchoTest\] .* loud\n)"))) << out;
}

}  // namespace
}  // namespace quillmoor
