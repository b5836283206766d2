#include "foundation/DeviceModelNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

TEST(DeviceModelNames, FamilyNamesByPrefixInRuleOrder) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"MacBookPro18,3", "MacBook Pro"},
        {"MacBookAir10,1", "MacBook Air"},
        {"MacBook10,1", "MacBook"},
        {"Macmini9,1", "Mac mini"},
        {"MacPro7,1", "Mac Pro"},
        {"iMac21,1", "iMac"},
        {"Mac14,2", "Mac"},
        {"VirtualMac2,1", "Mac (Virtual)"},
        {"iPhone15,2", "iPhone"},
        {"iPad13,1", "iPad"},
        {"iPod9,1", "iPod touch"},
        {"AppleTV14,1", "Apple TV"},
        {"Watch6,1", "Apple Watch"},
        {"RealityDevice14,1", "Apple Vision Pro"},
        {"macbookpro18,3", std::nullopt},
        {"Pixel 8", std::nullopt},
    };
    for (const auto& [identifier, name] : cases) EXPECT_EQ(deviceFamilyName(identifier), name) << identifier;
}

TEST(DeviceModelNames, TableFileEntriesNeedACommaAndTextAndLaterOnesWin) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "models.json";
    std::ofstream(file) << R"json({"iPhone15,2": "iPhone 14 Pro", "iPhone15": "no comma", "iPad13,1": 7,
                                   "iPhone15,2": "iPhone 14 Pro (later)"})json";
    DeviceModelNameTable table{{"Mac14,2", "kept"}};
    collectDeviceModelNames(file, table);
    EXPECT_EQ(table, (DeviceModelNameTable{{"Mac14,2", "kept"}, {"iPhone15,2", "iPhone 14 Pro (later)"}}));

    std::ofstream(folder.path() / "broken.json") << "{ not json";
    collectDeviceModelNames(folder.path() / "broken.json", table);
    collectDeviceModelNames(folder.path() / "missing.json", table);
    EXPECT_EQ(table.size(), 2u);
}

// The process-wide table is read from the resources folder once, on the first lookup.
TEST(DeviceModelNames, ShippedTableFirstThenPrefixRules) {
    test::TemporaryFolder resources;
    std::ofstream(resources.path() / kDeviceModelTableFileName) << R"({"iPhone15,2": "iPhone 14 Pro"})";
    ::setenv("QUILLMOOR_RESOURCE_DIR", resources.path().c_str(), 1);
    EXPECT_EQ(deviceModelDisplayName(""), std::nullopt);
    EXPECT_EQ(deviceModelDisplayName("iPhone15,2"), "iPhone 14 Pro");
    EXPECT_EQ(deviceModelDisplayName("iPhone99,1"), "iPhone");
    EXPECT_EQ(deviceModelDisplayName("SM-G991B"), std::nullopt);
    ::unsetenv("QUILLMOOR_RESOURCE_DIR");
}

TEST(DeviceModelNames, TheProgramsTableReads) {
    DeviceModelNameTable table;
    collectDeviceModelNames(
        std::filesystem::path(QUILLMOOR_SOURCE_DIR) / "resources" / kDeviceModelTableFileName, table);
    EXPECT_GT(table.size(), 50u);
    EXPECT_EQ(table.at("iPhone15,2"), "iPhone 14 Pro");
}

}  // namespace
}  // namespace quillmoor
