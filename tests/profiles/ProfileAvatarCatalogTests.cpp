#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "profiles/ProfileAvatarCatalog.h"
#include "profiles/SFSymbolLoader.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

// The build's copy of the program resources (avatars), before anything reads them.
const bool resourcesSet = [] {
    ::setenv("QUILLMOOR_RESOURCE_DIR", QUILLMOOR_BUILD_RESOURCE_DIR, 0);
    return true;
}();

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class AvatarFolder : public ::testing::Test {
  protected:
    fs::path avatars() const { return folder.path() / "Avatars"; }
    void png(const std::string& name) { write(avatars() / name, "\x89PNG"); }
    test::TemporaryFolder folder;
};

TEST(ProfileAvatarCatalogNames, DisplayNamesFromFileNames) {
    struct Case {
        const char* file;
        const char* expected;
    };
    for (const Case& c : {Case{"red_fox-2Kit.png", "Red Fox 2 Kit"}, Case{"catTV.png", "Cat TV"},
                          Case{"robot3000.png", "Robot 3000"}, Case{"ABCDE.png", "Abcde"},
                          Case{"___.png", "Avatar"}, Case{"blue_WHALE_TV.PNG", "Blue Whale TV"}}) {
        EXPECT_EQ(ProfileAvatarCatalog::displayName(c.file), c.expected) << c.file;
    }
}

TEST(ProfileAvatarCatalogNames, StableIndexIsFNV1aModuloCount) {
    EXPECT_EQ(ProfileAvatarCatalog::stableIndex("abc", 0), 0);
    EXPECT_EQ(ProfileAvatarCatalog::stableIndex("abc", -3), 0);
    EXPECT_EQ(ProfileAvatarCatalog::stableIndex("abc", 10), 1);
    EXPECT_EQ(ProfileAvatarCatalog::stableIndex("abc", 7), 5);
    EXPECT_EQ(ProfileAvatarCatalog::stableIndex("", 10), 7);
}

TEST_F(AvatarFolder, ManifestLayoutsNamesAndDisabledEntries) {
    for (const char* name :
         {"b_owl.png", "a_cat.PNG", "c_dog.png", "d_bee.png", ".hidden.png", "notes.txt"}) {
        png(name);
    }
    png("nested/e_elk.png");
    const std::string entries =
        R"({"b_owl.png": {"displayName": "  Zed  "}, "c_dog.png": {"disabled": true},
            "d_bee.png": {"disabled": false, "displayName": "   "}, "gone.png": {"displayName": "X"}})";
    for (const std::string& manifest : {std::string(R"({"avatars": )") + entries + "}", entries}) {
        write(avatars() / "avatars.json", manifest);
        const auto contents = ProfileAvatarCatalog::load(avatars());
        EXPECT_EQ(contents.discoveredPNGFileNames,
                  (std::vector<std::string>{"a_cat.PNG", "b_owl.png", "c_dog.png", "d_bee.png"}));
        std::vector<std::pair<std::string, std::string>> listed;
        for (const auto& avatar : contents.availableAvatars)
            listed.emplace_back(avatar.id, avatar.displayName);
        EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                              {"a_cat.PNG", "A Cat"}, {"d_bee.png", "D Bee"}, {"b_owl.png", "Zed"}}));
        EXPECT_EQ(contents.avatarIDs, (std::vector<std::string>{"a_cat.PNG", "b_owl.png", "d_bee.png"}));
    }
}

TEST_F(AvatarFolder, UndecodableManifestKeepsTheFiles) {
    png("x.png");
    // A plain layout with a wrongly typed member fails both layouts; a wrapped one whose inner entry
    // is wrong still decodes as a plain map with one entry named "avatars".
    for (const char* manifest : {R"([1, 2])", R"({"x.png": {"disabled": "yes"}})",
                                 R"({"avatars": {"x.png": {"disabled": "yes"}}})"}) {
        write(avatars() / "avatars.json", manifest);
        const auto contents = ProfileAvatarCatalog::load(avatars());
        ASSERT_EQ(contents.availableAvatars.size(), 1u) << manifest;
        EXPECT_EQ(contents.availableAvatars[0].displayName, "X");
    }
}

TEST_F(AvatarFolder, ResolvingAvatarIDs) {
    png("one.png");
    png("two.png");
    png("three.png");
    const auto contents = ProfileAvatarCatalog::load(avatars());
    EXPECT_EQ(ProfileAvatarCatalog::resolvedAvatarID(contents, "  two.png ", "seed"), "two.png");
    const std::string pick =
        contents.avatarIDs[static_cast<std::size_t>(ProfileAvatarCatalog::stableIndex("seed", 3))];
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("star.fill")}) {
        EXPECT_EQ(ProfileAvatarCatalog::resolvedAvatarID(contents, id, "seed"), pick);
    }

    // Without avatars (also without a folder) the trimmed id stays, or the default symbol.
    const auto empty = ProfileAvatarCatalog::load(std::nullopt);
    EXPECT_EQ(empty.avatarIDs, std::vector<std::string>{"person.crop.circle"});
    EXPECT_EQ(ProfileAvatarCatalog::resolvedAvatarID(empty, " star.fill ", "seed"), "star.fill");
    EXPECT_EQ(ProfileAvatarCatalog::resolvedAvatarID(empty, "", "seed"), "person.crop.circle");
}

TEST_F(AvatarFolder, SymbolNamesFilteredAndSorted) {
    const fs::path symbols = folder.path() / "Symbols";
    write(symbols / "name_availability.json",
          R"({"symbols": {"a.circle.fill": "2019", "a.circle": "2024", "Zebra": "2023", "new.one": "2025",
                          "old.one": "2020.1"}})");
    EXPECT_EQ(SFSymbolLoader::loadSymbolNames(symbols),
              (std::vector<std::string>{"Zebra", "a.circle", "a.circle.fill", "old.one"}));
    // No keyword list: names stay, keywords are empty.
    EXPECT_TRUE(SFSymbolLoader::loadSearchKeywords(symbols).empty());
    write(symbols / "symbol_search.json", R"({"a.circle": ["letter", "alphabet"]})");
    EXPECT_EQ(SFSymbolLoader::loadSearchKeywords(symbols).at("a.circle"),
              (std::vector<std::string>{"letter", "alphabet"}));

    for (const char* broken : {R"({"symbols": ["a"]})", R"({"other": {}})", "not json"}) {
        write(symbols / "name_availability.json", broken);
        EXPECT_TRUE(SFSymbolLoader::loadSymbolNames(symbols).empty()) << broken;
    }
    EXPECT_TRUE(SFSymbolLoader::loadSymbolNames(std::nullopt).empty());
}

TEST(SFSymbolLoaderResources, ShippedListReads) {
    const fs::path shipped = fs::path(QUILLMOOR_BUILD_RESOURCE_DIR) / "Symbols";
    const auto names = SFSymbolLoader::loadSymbolNames(shipped);
    EXPECT_GT(names.size(), 50u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_FALSE(SFSymbolLoader::loadSearchKeywords(shipped).empty());
}

}  // namespace
}  // namespace quillmoor
