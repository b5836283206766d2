#include "foundation/AppLogger.h"

#include <gtest/gtest.h>

#include <regex>

namespace quillmoor {
namespace {

TEST(AppLoggerTests, FormatsLineWithTimestampFileLineFunctionAndArrow) {
    const std::string line = AppLogger::formatLine("hello\nworld", "/src/server/Thing.cpp", "void run()", 42);
    const std::regex pattern(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{4} \[Thing\.cpp:42\] void run\(\) \xE2\x86\x92 hello\nworld$)");
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
}

}  // namespace
}  // namespace quillmoor
