#include <gtest/gtest.h>

#include "library/LocationIdentifier.h"
#include "library/StoredProviderPath.h"

namespace quillmoor {
namespace {

constexpr const char* uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(StoredProviderPathTest, ParsesAndPrintsTheFourSchemes) {
    auto s3 = S3Path::parse(std::string("s3://") + uuid);
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->remainder, "");
    EXPECT_EQ(s3->urlString(), std::string("s3://") + uuid + "/");

    auto smb = SMBPath::parse("smb://0f8fad5b-d9cb-469f-a165-70867728950e/Movies/a.mkv");
    ASSERT_TRUE(smb);
    EXPECT_EQ(smb->locationID, uuid);
    EXPECT_EQ(smb->urlString(), std::string("smb://") + uuid + "/Movies/a.mkv");

    auto webdav = WebDAVPath::parse(std::string("webdav://") + uuid + "//a/../b");
    ASSERT_TRUE(webdav);
    EXPECT_EQ(webdav->remainder, "/a/../b");

    EXPECT_FALSE(S3Path::parse(std::string("S3://") + uuid + "/k"));
    EXPECT_FALSE(DropboxPath::parse("dropbox://not-a-uuid/a"));
    EXPECT_FALSE(SMBPath::parse(std::string("s3://") + uuid + "/k"));
}

TEST(LocationIdentifierTest, RelativePathOfLocalRootAndS3Prefix) {
    const auto local = LocationIdentifier::local("/Volumes/Media");
    EXPECT_EQ(local.relativePath("/Volumes/Media/Movies/a.mkv"), "Movies/a.mkv");
    EXPECT_EQ(local.relativePath("/Volumes/Media"), "");
    EXPECT_EQ(local.relativePath("/Volumes/Media2/a.mkv"), "/Volumes/Media2/a.mkv");

    S3LocationConfig config{uuid, "Bucket", "https://s3", "b", "k", "r", "media", false};
    const LocationIdentifier s3(config);
    EXPECT_EQ(s3.relativePath("media/movies/a.mkv"), "movies/a.mkv");
    EXPECT_EQ(s3.relativePath("mediafiles/a.mkv"), "mediafiles/a.mkv");
    config.keyPrefix = "media/";
    EXPECT_EQ(LocationIdentifier(config).relativePath("media/a.mkv"), "a.mkv");
    EXPECT_EQ(s3.storedPath("movies/a.mkv"), std::string("s3://") + uuid + "/movies/a.mkv");
}

TEST(LocationIdentifierTest, IdentityKeysAndEquality) {
    const auto local = LocationIdentifier::local("/srv/media/./films/../movies/");
    EXPECT_EQ(local.id(), "local:/srv/media/movies");
    EXPECT_EQ(local.settingsKey(), "/srv/media/movies");
    EXPECT_EQ(local.defaultDisplayName(), "movies");
    EXPECT_EQ(local, LocationIdentifier::local("/srv/media/movies"));

    S3LocationConfig a{uuid, "One", "https://s3", "b", "k", "r", std::nullopt, false};
    S3LocationConfig b = a;
    b.displayName = "Two";
    EXPECT_EQ(LocationIdentifier(a), LocationIdentifier(b));
    EXPECT_EQ(std::hash<LocationIdentifier>{}(LocationIdentifier(a)),
              std::hash<LocationIdentifier>{}(LocationIdentifier(b)));
    EXPECT_EQ(LocationIdentifier(a).id(), std::string("s3:") + uuid);
    EXPECT_EQ(LocationIdentifier(a).localRootPath(), "");
}

}  // namespace
}  // namespace quillmoor
