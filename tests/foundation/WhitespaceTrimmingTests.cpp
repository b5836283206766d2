#include "foundation/WhitespaceTrimming.h"

#include <gtest/gtest.h>

#include "foundation/CustomServerName.h"
#include "foundation/UserDefaults.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

TEST(WhitespaceTrimmingTests, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    struct Case {
        std::string input;
        std::string expected;
    };
    for (const Case& c : {Case{"", ""}, Case{"  \t\n ", ""}, Case{" Den ", "Den"}, Case{"a b", "a b"},
                          Case{"\xC2\xA0" "Caf\xC3\xA9" "\xE2\x80\xA8", "Caf\xC3\xA9"},  // U+00A0 ... U+2028
                          Case{"\xE3\x80\x80x\r\n", "x"},                          // U+3000
                          Case{"\xFFx ", "\xFFx"}}) {
        EXPECT_EQ(trimmingWhitespaceAndNewlines(c.input), c.expected) << c.input;
    }
}

TEST(WhitespaceTrimmingTests, CustomServerNameIsStoredTrimmedOrRemoved) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "settings.json");
    EXPECT_EQ(storedCustomServerName(defaults), "");
    storeCustomServerName("  Living Room \n", defaults);
    EXPECT_EQ(defaults.stringForKey(kCustomServerNameKey), "Living Room");
    defaults.set(kCustomServerNameKey, "\tStudy ");
    EXPECT_EQ(storedCustomServerName(defaults), "Study");
    storeCustomServerName(" \n ", defaults);
    EXPECT_FALSE(defaults.hasKey(kCustomServerNameKey));
}

}  // namespace
}  // namespace quillmoor
