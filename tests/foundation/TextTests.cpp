#include "foundation/Text.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

const std::string kPrecomposedE = "\xC3\xA9";     // é, U+00E9
const std::string kDecomposedE = "e\xCC\x81";     // e + U+0301
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(TextTests, NormalisationComposesAndDecomposes) {
    EXPECT_EQ(text::nfc("Caf" + kDecomposedE), "Caf" + kPrecomposedE);
    EXPECT_EQ(text::nfd("Caf" + kPrecomposedE), "Caf" + kDecomposedE);
    EXPECT_EQ(text::nfc("plain ascii"), "plain ascii");
    // Hangul syllable round trip.
    EXPECT_EQ(text::nfc(text::nfd("\xED\x95\x9C")), "\xED\x95\x9C");
}

TEST(TextTests, CanonicalEquivalence) {
    EXPECT_TRUE(text::canonicallyEqual("Caf" + kPrecomposedE, "Caf" + kDecomposedE));
    EXPECT_TRUE(text::canonicallyEqual("abc", "abc"));
    EXPECT_FALSE(text::canonicallyEqual("abc", "abd"));
    EXPECT_FALSE(text::canonicallyEqual("Cafe", "Caf" + kPrecomposedE));
    // Compatibility forms are not canonical: the "fi" ligature differs from "fi".
    EXPECT_FALSE(text::canonicallyEqual("\xEF\xAC\x81", "fi"));
    // Order of combining marks of different classes does not matter (dot below, acute).
    EXPECT_TRUE(text::canonicallyEqual("e\xCC\xA3\xCC\x81", "e\xCC\x81\xCC\xA3"));
}

TEST(TextTests, FoldingCaseAndAccents) {
    struct Case {
        std::string input;
        std::string folded;
    } cases[] = {
        {"HeLLo", "hello"},
        {"\xC3\x89lan", "elan"},                       // Élan
        {"Stra\xC3\x9F" "e", "strasse"},               // Straße
        {"Caf" + kDecomposedE, "cafe"},
        {"\xC3\x85NGSTR\xC3\x96M", "angstrom"},        // ÅNGSTRÖM
        {"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3",  // ΟΔΥΣΣΕΥΣ
         "\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x83"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::foldCaseAndAccents(c.input), c.folded) << c.input;
    EXPECT_TRUE(text::equalFoldingCaseAndAccents("R\xC3\xA9sum\xC3\xA9", "RESUME"));
    EXPECT_FALSE(text::equalFoldingCaseAndAccents("resume", "resumes"));
    EXPECT_EQ(text::foldCase("\xC3\x89lan"), "\xC3\xA9lan");  // case only: accent kept
}

TEST(TextTests, LowerAndUpperCaseAreLocaleIndependent) {
    EXPECT_EQ(text::lowercase("TITLE \xC3\x89T\xC3\x89"), "title \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(text::uppercase("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(text::lowercase("I"), "i");  // no Turkish dotless i
}

TEST(TextTests, GraphemeCounting) {
    EXPECT_EQ(text::graphemeCount(""), 0u);
    EXPECT_EQ(text::graphemeCount("abc"), 3u);
    EXPECT_EQ(text::graphemeCount("a\r\nb"), 3u);
    EXPECT_EQ(text::graphemeCount(kDecomposedE), 1u);
    // Family emoji: man ZWJ woman ZWJ girl is one cluster.
    EXPECT_EQ(text::graphemeCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1u);
    // Flag: two regional indicators.
    EXPECT_EQ(text::graphemeCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!"), 2u);
    // Each invalid byte counts as one replacement character.
    EXPECT_EQ(text::graphemeCount("a\xFF" "b"), 3u);
}

TEST(TextTests, PrefixGraphemesNeverSplitsACluster) {
    std::string text = "x" + kDecomposedE + "y";
    EXPECT_EQ(text::prefixGraphemes(text, 2), "x" + kDecomposedE);
    EXPECT_EQ(text::prefixGraphemes(text, 0), "");
    EXPECT_EQ(text::prefixGraphemes(text, 3), text);
    EXPECT_EQ(text::prefixGraphemes(text, 10), text);
    EXPECT_EQ(text::prefixGraphemes("a\r\nb", 2), "a\r\n");
}

TEST(TextTests, NumericOrderingLikeAFileBrowser) {
    std::vector<std::string> names = {"Episode 10", "episode 2", "Episode 1", "Episode 2", "Episode 100", "Bonus"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return text::compareNumeric(a, b) < 0; });
    std::vector<std::string> expected = {"Bonus", "Episode 1", "episode 2", "Episode 2", "Episode 10", "Episode 100"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(text::compareNumeric("file2", "file10"), -1);
    EXPECT_EQ(text::compareNumeric("file10", "file2"), 1);
    EXPECT_EQ(text::compareNumeric("same", "same"), 0);
    EXPECT_EQ(text::compareNumeric("Caf" + kPrecomposedE, "Caf" + kDecomposedE), 0);
    EXPECT_EQ(text::compareLocalized("file2", "file10"), 1);  // without the numeric rule
    EXPECT_EQ(text::compareLocalized("apple", "Banana"), -1);
}

TEST(TextTests, ComparisonIsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                if (text::compareNumeric("track " + std::to_string(i), "track " + std::to_string(i + 1)) != -1)
                    ++failures[t];
                if (text::graphemeCount("\xC3\xA9t\xC3\xA9") != 3) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(TextTests, UTF8ValidityAndRepair) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"Caf" + kPrecomposedE, true, "Caf" + kPrecomposedE},
        {"\xF0\x9F\x8E\xAC", true, "\xF0\x9F\x8E\xAC"},          // 🎬
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"a\xFF" "b", false, "a" + kReplacement + "b"},
        {"\xC0\xAF", false, kReplacement + kReplacement},          // overlong "/"
        {"\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},  // surrogate
        {"\xF4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},  // > U+10FFFF
        {"ab\xE2\x82", false, "ab" + kReplacement},                // truncated sequence
        {"\x80", false, kReplacement},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::isValidUTF8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(text::makeValidUTF8(c.bytes), c.repaired) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(text::isValidUTF8(text::makeValidUTF8(c.bytes)));
    }
}

TEST(TextTests, DecodesLegacyCharacterSets) {
    EXPECT_EQ(text::decode("Caf\xE9 \x80", "windows-1252"), "Caf" + kPrecomposedE + " \xE2\x82\xAC");
    EXPECT_EQ(text::decode("\x83\x65\x83\x58\x83\x67", "Shift_JIS"), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");  // テスト
    EXPECT_EQ(text::decode("\xA5\xC6\xA5\xB9\xA5\xC8", "EUC-JP"), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
    EXPECT_EQ(text::decode("\xFF", "UTF-8"), kReplacement);
    EXPECT_EQ(text::decode("abc", "no-such-charset"), std::nullopt);
    EXPECT_EQ(text::decode("abc", ""), std::nullopt);
}

TEST(TextTests, SortTitleMovesALeadingArticleToTheEnd) {
    struct Case {
        const char* title;
        const char* sortForm;
    } cases[] = {
        {"The Matrix", "Matrix, The"},
        {"  an   Affair  ", "Affair, An"},
        {"THE END", "END, The"},
        {"A Beautiful Mind", "Beautiful Mind, A"},
        {"The\tMatrix", "Matrix, The"},
        {"The \n Matrix Reloaded\n", "Matrix Reloaded, The"},
        {"The\xC2\xA0Matrix", "Matrix, The"},  // no-break space separates words too
        {"Theater", "Theater"},
        {"The", "The"},
        {"  The  ", "The"},
        {"A", "A"},
        {"", ""},
        {"Anchorman", "Anchorman"},
        {"Das Boot", "Das Boot"},
        // Tabs end the article but are not trimmed: the stored sort keys were made with this rule.
        {"The Matrix\t", "Matrix\t, The"},
        {"\tThe Matrix", "\tThe Matrix"},
        {"The\xC2\xA0Matrix\t", "Matrix\t, The"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::sortTitle(c.title), c.sortForm) << '"' << c.title << '"';
}

}  // namespace
}  // namespace quillmoor
