#include "server/ServerDisplayName.h"

#include <gtest/gtest.h>

#include "foundation/CustomServerName.h"
#include "foundation/UserDefaults.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

TEST(ServerDisplayNameTest, CustomNameThenComputerNameThenDefault) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "settings.json");

    storeCustomServerName("  Living Room \n", defaults);
    EXPECT_EQ(currentServerName(defaults, "host"), "Living Room");

    // A value stored by other means is trimmed when read.
    defaults.set(kCustomServerNameKey, "\tAttic  ");
    EXPECT_EQ(currentServerName(defaults, "host"), "Attic");

    // Only white space: the key goes, and the computer's name is used as the system gives it.
    storeCustomServerName(" \n ", defaults);
    EXPECT_FALSE(defaults.hasKey(kCustomServerNameKey));
    EXPECT_EQ(currentServerName(defaults, " host "), " host ");
    EXPECT_EQ(currentServerName(defaults, "  \n"), "Quillmoor Server");
    EXPECT_EQ(currentServerName(defaults, std::nullopt), "Quillmoor Server");

    // This machine's name, as the system reports it.
    const auto name = computerName();
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(currentServerName(defaults), name->empty() ? "Quillmoor Server" : *name);
}

}  // namespace
}  // namespace quillmoor
