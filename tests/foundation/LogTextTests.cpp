#include "foundation/LogText.h"

#include <gtest/gtest.h>

#include "foundation/Text.h"

namespace quillmoor {
namespace {

TEST(LogTextTests, ControlCharactersAndInvalidBytesAreEscaped) {
    struct Case {
        std::string input;
        std::string expected;
    };
    for (const Case& c : {
             Case{"plain text", "plain text"},
             Case{"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xAC"},
             Case{"a\nb\rc\td", "a\\nb\\rc\\td"},
             Case{std::string("nul\0byte", 8), "nul\\x00byte"},
             Case{"esc\x1B[2J del\x7F", "esc\\x1B[2J del\\x7F"},
             // C1 controls and the Unicode line and paragraph separators.
             Case{"next\xC2\x85line \xE2\x80\xA8 \xE2\x80\xA9", "next\\u0085line \\u2028 \\u2029"},
             // Bytes that are not UTF-8: stray, truncated, overlong, surrogate, above U+10FFFF.
             Case{"\xFF", "\\xFF"},
             Case{"x\xE2\x86", "x\\xE2\\x86"},
             Case{"\xC0\x80", "\\xC0\\x80"},
             Case{"\xED\xA0\x80", "\\xED\\xA0\\x80"},
             Case{"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
             // A backslash is content: the escapes above never create a line break.
             Case{"C:\\path", "C:\\path"},
         }) {
        const std::string safe = logSafeText(c.input);
        EXPECT_EQ(safe, c.expected) << c.input;
        EXPECT_TRUE(text::isValidUTF8(safe));
        EXPECT_EQ(logSafeText(safe), safe) << "a second pass changes nothing";
    }
}

TEST(LogTextTests, LongTextsAreCutAtACharacterBoundaryWithTheirLengthNoted) {
    const std::string huge(1024 * 1024, 'n');
    EXPECT_EQ(logSafeText(huge, 10), "nnnnnnnnnn \xE2\x80\xA6 [cut, 1048576 bytes in all]");
    EXPECT_EQ(logSafeText(huge).size(),
              kMaxLogMessageBytes + std::string(" \xE2\x80\xA6 [cut, 1048576 bytes in all]").size());

    // Exactly at the bound: nothing is cut.
    EXPECT_EQ(logSafeText("abcd", 4), "abcd");
    // A two-byte character or an escape that would cross the bound is left out whole.
    EXPECT_EQ(logSafeText("abc\xC3\xA9", 4), "abc \xE2\x80\xA6 [cut, 5 bytes in all]");
    EXPECT_EQ(logSafeText("abc\n", 4), "abc \xE2\x80\xA6 [cut, 4 bytes in all]");
    // The bound counts escaped bytes: thousands of line feeds still make a short line.
    const std::string feeds(100'000, '\n');
    const std::string safe = logSafeText(feeds, 100);
    EXPECT_EQ(safe.find('\n'), std::string::npos);
    std::string pairs;
    for (int i = 0; i < 50; ++i) pairs += "\\n";
    EXPECT_EQ(safe, pairs + " \xE2\x80\xA6 [cut, 100000 bytes in all]");
}

}  // namespace
}  // namespace quillmoor
