#include "foundation/SharedUtilities.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

TEST(SharedUtilitiesTests, FormatDurationLikeAClock) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},       {59.9, "0:59"},    {60, "1:00"},         {3599, "59:59"},    {3600, "1:00:00"},
        {3725, "1:02:05"}, {360000, "100:00:00"}, {-5.5, "-0:05"}, {-3725, "-1:02:05"},
        {std::numeric_limits<double>::infinity(), "0:00"},       {std::nan(""), "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(SharedUtilitiesTests, IsURLInsideComparesWholeComponentsAfterResolving) {
    test::TemporaryFolder folder;
    const auto root = folder.path();
    std::filesystem::create_directories(root / "library" / "movies");
    std::filesystem::create_directories(root / "outside");
    std::filesystem::create_directory_symlink(root / "outside", root / "library" / "escape");
    std::filesystem::create_directory_symlink(root / "library" / "movies", root / "shortcut");

    struct Case {
        std::filesystem::path candidate;
        std::filesystem::path container;
        bool inside;
    } cases[] = {
        {root / "library" / "movies" / "a.mkv", root / "library", true},
        {root / "library", root / "library", true},  // a path is inside itself
        {root / "library/", root / "library", true},
        {root / "library" / "movies" / ".." / ".." / "outside" / "x", root / "library", false},
        {root / "library" / "escape" / "x", root / "library", false},   // symbolic link leading out
        {root / "shortcut" / "x.mkv", root / "library" / "movies", true},  // symbolic link leading in
        {"/a/bc", "/a/b", false},
        {"/a/b/c", "/a/b", true},
        {"/a", "/a/b", false},
        {"/anything/at/all", "/", true},
        {root / "library" / "./movies/../movies/new.mkv", root / "library" / "movies", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isURLInside(c.candidate, c.container), c.inside) << c.candidate << " in " << c.container;
    }
}

TEST(SharedUtilitiesTests, DirectoryURLReturnsTheSystemDirectoryUncreated) {
    test::TemporaryFolder folder;
    const auto expected = folder.path() / "support-not-created";
    auto lookup = [&](SearchPathDirectory, SearchPathDomainMask) {
        return std::vector<std::filesystem::path>{expected, folder.path() / "second"};
    };
    EXPECT_EQ(directoryURL(SearchPathDirectory::applicationSupport, SearchPathDomainMask::userDomainMask, "Unused",
                           lookup),
              expected);
    EXPECT_FALSE(std::filesystem::exists(expected));

    // The system answer honours the test directories of this process.
    EXPECT_EQ(directoryURL(SearchPathDirectory::applicationSupport, SearchPathDomainMask::userDomainMask, "Unused"),
              std::filesystem::path(std::getenv("QUILLMOOR_DATA_DIR")));
}

TEST(SharedUtilitiesTests, DirectoryURLFallsBackToACreatedTemporaryFolder) {
    const std::string name = "SharedUtilitiesTests-" + std::to_string(::getpid());
    const auto expected = std::filesystem::temp_directory_path() / "QuillmoorFallback" / name;
    std::filesystem::remove_all(expected);
    auto none = [](SearchPathDirectory, SearchPathDomainMask) { return std::vector<std::filesystem::path>{}; };
    EXPECT_EQ(directoryURL(SearchPathDirectory::caches, SearchPathDomainMask::userDomainMask, name, none), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    // An existing fallback is fine.
    EXPECT_EQ(directoryURL(SearchPathDirectory::caches, SearchPathDomainMask::userDomainMask, name, none), expected);
    std::filesystem::remove_all(expected);

    // A fallback that cannot be created is an error.
    const std::string blocked = name + "-blocked";
    const auto blocker = std::filesystem::temp_directory_path() / "QuillmoorFallback" / blocked;
    { std::ofstream(blocker) << "file in the way"; }
    EXPECT_THROW(directoryURL(SearchPathDirectory::caches, SearchPathDomainMask::userDomainMask,
                              blocked + "/inner", none),
                 std::filesystem::filesystem_error);
    std::filesystem::remove(blocker);
}

}  // namespace
}  // namespace quillmoor
