#include "foundation/DescriptionCleaning.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(DescriptionCleaningTests, StripsC0AndC1ControlsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\x07"
         "b",
         "ab"},
        {std::string("x\0y", 3), "xy"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"next\xC2\x85line\xC2\x9B!", "nextline!"},  // U+0085, U+009B
        {"del\x7F", "del\x7F"},
        {"nb\xC2\xA0sp \xE2\x80\x94 \xF0\x9F\x8D\xB3", "nb\xC2\xA0sp \xE2\x80\x94 \xF0\x9F\x8D\xB3"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stripControlCharacters(c.in), c.out) << c.in;
}

TEST(DescriptionCleaningTests, CleaningReplacesPlaceholdersStripsAndTrims) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"First.{BR}Second.", "First.\nSecond."},
        {"keep {br} lower", "keep {br} lower"},
        {"\xC2\xA0 padded \xE2\x80\xA8\n", "padded"},  // no-break space and line separator trimmed
        {"\x01\x02 \t\n{BR}\x1F", ""},
        {"in\x07side {BR}", "inside"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanDescription(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillmoor
