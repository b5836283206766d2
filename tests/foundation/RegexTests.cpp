#include "foundation/Regex.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(RegexTests, FindsMatchesWithGroupsAndByteOffsets) {
    Regex regex(R"((?<title>[\p{L} ]+?)\s*\((\d{4})\))");
    std::string text = "Am\xC3\xA9lie (2001) and Les Mis\xC3\xA9rables (2012)";
    auto matches = regex.allMatches(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0][1].text, "Am\xC3\xA9lie");
    EXPECT_EQ(matches[0][2].text, "2001");
    EXPECT_EQ(matches[0].offset(), 0u);
    EXPECT_EQ(matches[1][1].text, " and Les Mis\xC3\xA9rables");
    EXPECT_EQ(matches[1][2].text, "2012");
    // Offsets are bytes of the UTF-8 text, also after multi-byte characters.
    for (const auto& match : matches) {
        for (const auto& group : match.groups) EXPECT_EQ(text.substr(group.offset, group.length), group.text);
    }
    EXPECT_EQ(regex.groupIndex("title"), 1);
    EXPECT_EQ(regex.groupIndex("missing"), -1);
    EXPECT_EQ(regex.groupCount(), 2u);
}

TEST(RegexTests, OptionalGroupThatDidNotTakePart) {
    Regex regex("S(\\d+)(?:E(\\d+))?");
    auto match = regex.firstMatch("Show S03 finale");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text(), "S03");
    EXPECT_TRUE((*match)[1].matched);
    EXPECT_FALSE((*match)[2].matched);
    EXPECT_FALSE(regex.firstMatch("no season here"));
}

TEST(RegexTests, IcuSyntaxLookBehindWordBoundariesAndUnicodeClasses) {
    EXPECT_TRUE(Regex("(?<=\\[)\\d+(?=\\])").contains("clip [42]"));
    EXPECT_FALSE(Regex("\\bcat\\b").contains("concatenate"));
    EXPECT_TRUE(Regex("\\bcat\\b").contains("the cat sat"));
    EXPECT_TRUE(Regex("^\\p{Lu}\\p{Ll}+$").matches("\xC3\x89lan"));
    EXPECT_FALSE(Regex("\\d+").matches("12a"));
    EXPECT_TRUE(Regex("\\d+").contains("12a"));
}

TEST(RegexTests, Options) {
    EXPECT_TRUE(Regex("HTTP", Regex::caseInsensitive).contains("http://x"));
    EXPECT_FALSE(Regex("HTTP").contains("http://x"));
    EXPECT_EQ(Regex("^x", Regex::anchorsMatchLines).allMatches("x\nx\nx").size(), 3u);
    EXPECT_EQ(Regex("^x").allMatches("x\nx\nx").size(), 1u);
    EXPECT_TRUE(Regex("a.b", Regex::dotMatchesLineSeparators).contains("a\nb"));
    EXPECT_FALSE(Regex("a.b").contains("a\nb"));
    EXPECT_TRUE(Regex("a.b(", Regex::ignoreMetacharacters).contains("xa.b(y"));
}

TEST(RegexTests, ReplaceAllWithTemplate) {
    Regex regex("(\\w+)@(\\w+)");
    EXPECT_EQ(regex.replaceAll("mail ann@home and bob@work", "$2:$1"), "mail home:ann and work:bob");
    EXPECT_EQ(regex.replaceAll("nothing", "$1"), "nothing");
    EXPECT_EQ(Regex("\\$").replaceAll("5$", "\\$\\$"), "5$$");
    try {
        regex.replaceAll("ann@home", "$7");
        FAIL() << "a missing group must be refused";
    } catch (const RegexError& error) {
        EXPECT_EQ(error.kind(), RegexError::Kind::invalidReplacement);
    }
}

TEST(RegexTests, InvalidPatternIsAnError) {
    for (const char* pattern : {"(unclosed", "[z-a]", "*start", "(?<=a+)b"}) {
        try {
            Regex regex(pattern);
            FAIL() << pattern << " compiled";
        } catch (const RegexError& error) {
            EXPECT_EQ(error.kind(), RegexError::Kind::invalidPattern) << pattern;
        }
    }
}

TEST(RegexTests, PatternFromOutsideStopsAtItsTimeLimit) {
    // Catastrophic backtracking: (a+)+$ against many a's and a final mismatch.
    Regex regex = Regex::fromOutside("(a+)+$");
    std::string text(64, 'a');
    text += '!';
    try {
        regex.contains(text);
        FAIL() << "the match should have run out of time";
    } catch (const RegexError& error) {
        EXPECT_EQ(error.kind(), RegexError::Kind::timeLimitExceeded);
    }
    // A harmless pattern from outside works as usual.
    EXPECT_TRUE(Regex::fromOutside("a+").contains(text));
}

TEST(RegexTests, EscapedPatternMatchesTheLiteral) {
    std::string literal = "a.b*c (1) [x] {2} $^ | \\ ? + # -/";
    Regex regex(Regex::escapedPattern(literal));
    EXPECT_TRUE(regex.matches(literal));
    EXPECT_FALSE(regex.matches("aXb*c (1) [x] {2} $^ | \\ ? + # -/"));
    Regex commented("^" + Regex::escapedPattern("a b#c") + "$", Regex::allowCommentsAndWhitespace);
    EXPECT_TRUE(commented.matches("a b#c"));
}

TEST(RegexTests, InvalidUTF8InputIsSearchedAsRepairedText) {
    Regex regex("b+");
    auto match = regex.firstMatch("a\xFF" "bb");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->offset(), 4u);  // "a", U+FFFD (3 bytes)
    EXPECT_EQ(match->text(), "bb");
}

TEST(RegexTests, OneRegexSharedByManyThreads) {
    Regex regex("(\\d+)x(\\d+)");
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                auto match = regex.firstMatch("size " + std::to_string(i) + "x" + std::to_string(t));
                if (!match || (*match)[1].text != std::to_string(i) || (*match)[2].text != std::to_string(t))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace quillmoor
