#include "foundation/ThumbnailCachePaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ThumbnailCachePathsTests, DirectoryIsBelowApplicationSupportUnlessOverridden) {
    EXPECT_EQ(thumbnailsDirectoryURL(),
              std::filesystem::path(std::getenv("QUILLMOOR_DATA_DIR")) / "Quillmoor" / "thumbnails");
    EXPECT_EQ(thumbnailsDirectoryURL(std::filesystem::path("/override/here")), "/override/here");
}

TEST(ThumbnailCachePathsTests, KeysMapToTwoCharacterSubdirectories) {
    const std::filesystem::path root = "/cache";
    EXPECT_EQ(thumbnailCacheFileURL("ab12cd", root), "/cache/ab/ab12cd.jpg");
    EXPECT_EQ(thumbnailCacheFileURL("a", root), "/cache/a/a.jpg");
    EXPECT_EQ(thumbnailCacheFileURL("poster-tt0133093", root), "/cache/po/poster-tt0133093.jpg");
    // Characters, not bytes.
    EXPECT_EQ(thumbnailCacheFileURL("\xC3\xA9t\xC3\xA9", root), "/cache/\xC3\xA9t/\xC3\xA9t\xC3\xA9.jpg");
}

TEST(ThumbnailCachePathsTests, KeysWithPathCharactersNeverLeaveTheCacheFolder) {
    const std::filesystem::path root = "/cache";
    const std::vector<std::string> keys = {"../../etc/passwd", "..", ".", "..abc", ".hidden", "a/b", "/absolute", "back\\slash",
                            std::string("nul\0byte", 8), "line\nbreak", std::string(300, 'x'), std::string()};
    for (const std::string& key : keys) {
        const std::filesystem::path file = thumbnailCacheFileURL(key, root);
        const std::string stem = thumbnailCacheStem(key);
        EXPECT_EQ(stem.size(), 66u) << key;  // SHA-256 in hexadecimal plus "-h"
        EXPECT_EQ(file, root / stem.substr(0, 2) / (stem + ".jpg")) << key;
        EXPECT_EQ(file.lexically_normal(), file) << key;
    }
    // Distinct unsafe keys get distinct files; a safe key keeps its own name.
    EXPECT_NE(thumbnailCacheStem("a/b"), thumbnailCacheStem("a/c"));
    EXPECT_EQ(thumbnailCacheStem("deadbeef"), "deadbeef");
}

TEST(ThumbnailCachePathsTests, OnlyANonEmptyFileCounts) {
    test::TemporaryFolder folder;
    const auto root = folder.path();
    EXPECT_FALSE(hasCachedThumbnail("ab12cd", root));  // missing directory
    std::filesystem::create_directories(root / "ab");
    EXPECT_FALSE(hasCachedThumbnail("ab12cd", root));  // missing file
    writeFile(root / "ab" / "ab12cd.jpg", "");
    EXPECT_FALSE(hasCachedThumbnail("ab12cd", root));  // empty file
    writeFile(root / "ab" / "ab12cd.jpg", "\xFF\xD8\xFF");
    EXPECT_TRUE(hasCachedThumbnail("ab12cd", root));
    std::filesystem::create_directories(root / "di" / "dir.jpg");
    EXPECT_FALSE(hasCachedThumbnail("dir", root));  // a folder is not a cache file

    // A traversal key does not find a file outside the cache.
    writeFile(root / "secret.jpg", "data");
    EXPECT_FALSE(hasCachedThumbnail("../secret", root / "inner"));
}

}  // namespace
}  // namespace quillmoor
