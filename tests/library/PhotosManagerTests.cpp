#include <gtest/gtest.h>

#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>

#include "library/PhotosManager.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

// Counts alerts under "photos" the way the hub keeps them.
class CountingHub : public LoggingLocationAlertHub {
  public:
    void raiseAlert(Kind kind, Severity severity, const std::string& key, const std::string& title,
                    const std::string& body, const Details& details) override {
        ++raises;
        LoggingLocationAlertHub::raiseAlert(kind, severity, key, title, body, details);
    }
    int raises = 0;
};

class PhotosManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VIPS_INIT("quillmoor-tests");
        root_ = temporary_.path();
        fs::create_directories(root_ / "library");
        defaults_ = std::make_unique<UserDefaults>(root_ / "settings.json");
    }
    void TearDown() override {
        fs::permissions(root_ / "library", fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }
    // A small JPEG, optionally with a capture date and a GPS position in its EXIF data.
    void image(const std::string& relative, const char* date = nullptr, bool withPosition = false) {
        const fs::path path = root_ / "library" / relative;
        fs::create_directories(path.parent_path());
        VipsImage* black = nullptr;
        ASSERT_EQ(vips_black(&black, 64, 48, "bands", 3, nullptr), 0);
        VipsImage* copy = nullptr;
        ASSERT_EQ(vips_copy(black, &copy, nullptr), 0);
        if (date) vips_image_set_string(copy, "exif-ifd2-DateTimeOriginal", date);
        if (withPosition) {
            vips_image_set_string(copy, "exif-ifd3-GPSLatitudeRef", "S");
            vips_image_set_string(copy, "exif-ifd3-GPSLatitude", "33/1 52/1 30/1");
            vips_image_set_string(copy, "exif-ifd3-GPSLongitudeRef", "E");
            vips_image_set_string(copy, "exif-ifd3-GPSLongitude", "151/1 12/1 0/1");
        }
        ASSERT_EQ(vips_jpegsave(copy, path.c_str(), nullptr), 0) << vips_error_buffer();
        g_object_unref(copy);
        g_object_unref(black);
    }
    void file(const std::string& relative) {
        const fs::path path = root_ / "library" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "not really a movie";
    }
    std::unique_ptr<PhotosManager> manager() {
        auto made = std::make_unique<PhotosManager>(*defaults_, root_ / "library", hub_);
        made->setEnabled(true);
        return made;
    }

    test::TemporaryFolder temporary_;

    fs::path root_;
    std::unique_ptr<UserDefaults> defaults_;
    std::shared_ptr<CountingHub> hub_ = std::make_shared<CountingHub>();
};

TEST_F(PhotosManagerTest, AlbumsAreFoldersSortedLikeTheFileBrowser) {
    image("Trip 10/a.jpg");
    image("Trip 2/b.jpg");
    image("beach/c.jpg");
    fs::create_directories(root_ / "library" / "Empty");
    file("notes.txt");
    auto photos = manager();
    const auto groups = photos->fetchAlbumGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].type, "my_albums");
    std::vector<std::string> titles;
    for (const auto& album : groups[0].albums) titles.push_back(album.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"beach", "Trip 2", "Trip 10"}));
    ASSERT_EQ(groups[1].type, "smart");
    EXPECT_EQ(groups[1].albums.at(0).title, "All Photos");
    EXPECT_EQ(groups[1].albums.at(0).count, 3);

    const auto found = photos->searchAlbums("TRIP");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "Trip 2");
    EXPECT_EQ(photos->searchAlbums("all").size(), 1u);
}

TEST_F(PhotosManagerTest, ContentsArePagedNewestFirst) {
    image("a.jpg", "2020:01:01 00:00:00");
    image("b.jpg", "2022:01:01 00:00:00");
    image("c.jpg", "2021:01:01 00:00:00");
    auto photos = manager();
    const std::string all = photos->fetchAlbumGroups().at(0).albums.at(0).localIdentifier;
    auto names = [&](int64_t offset, int64_t limit) {
        auto [page, total] = photos->fetchAlbumContents(all, offset, limit);
        EXPECT_EQ(total, 3);
        std::vector<std::string> result;
        for (const auto& asset : page) result.push_back(asset.filename);
        return result;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(0, 0), (Names{"b.jpg", "c.jpg", "a.jpg"}));
    EXPECT_EQ(names(5, 0), (Names{"b.jpg", "c.jpg", "a.jpg"}));
    EXPECT_EQ(names(1, 1), (Names{"c.jpg"}));
    EXPECT_EQ(names(2, 10), (Names{"a.jpg"}));
    EXPECT_EQ(names(3, 1), Names{});
    EXPECT_EQ(names(-2, 2), (Names{"b.jpg", "c.jpg"}));  // never before the first asset
    EXPECT_EQ(photos->fetchAlbumContents("album-unknown", 0, 0).second, 0);
}

TEST_F(PhotosManagerTest, MetadataImagesVideosAndForeignIdentifiers) {
    image("Trip/a.jpg", "2021:05:06 07:08:09", true);
    file("Trip/clip.mov");
    auto photos = manager();
    const std::string all = photos->fetchAlbumGroups().at(1).albums.at(0).localIdentifier;
    auto [assets, total] = photos->fetchAlbumContents(all, 0, 0);
    ASSERT_EQ(total, 2);
    const auto image =
        std::find_if(assets.begin(), assets.end(), [](auto& a) { return a.filename == "a.jpg"; });
    const auto video =
        std::find_if(assets.begin(), assets.end(), [](auto& a) { return a.filename == "clip.mov"; });
    EXPECT_EQ(image->mediaType, PhotosManager::kImage);
    EXPECT_EQ(image->pixelWidth, 64);
    EXPECT_EQ(video->mediaType, PhotosManager::kVideo);

    const auto metadata = photos->fetchAssetMetadata(image->localIdentifier);
    ASSERT_TRUE(metadata && metadata->dateTaken);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*metadata->dateTaken), 1620284889);
    ASSERT_TRUE(metadata->latitude && metadata->longitude);
    EXPECT_NEAR(*metadata->latitude, -33.875, 1e-6);
    EXPECT_NEAR(*metadata->longitude, 151.2, 1e-6);

    const auto jpeg = photos->fetchAssetImage(image->localIdentifier, 32, 32);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);

    EXPECT_EQ(photos->exportAssetVideo(video->localIdentifier), root_ / "library" / "Trip" / "clip.mov");
    EXPECT_FALSE(photos->exportAssetVideo(image->localIdentifier).has_value());

    // Identifiers are looked up, never used as paths.
    for (const std::string id : {"../../settings.json", "/etc/passwd", "Trip/a.jpg", ""}) {
        EXPECT_FALSE(photos->fetchAssetMetadata(id).has_value()) << id;
        EXPECT_FALSE(photos->fetchAssetImage(id, 10, 10).has_value()) << id;
        EXPECT_FALSE(photos->exportAssetVideo(id).has_value()) << id;
    }
}

TEST_F(PhotosManagerTest, VerificationFollowsTheFolder) {
    image("a.jpg");
    auto photos = manager();
    photos->setEnabled(false);
    photos->verifyPhotoLibraryAccess();
    EXPECT_FALSE(photos->hasVerifiedAccess());
    EXPECT_EQ(hub_->raises, 0);

    photos->setEnabled(true);
    EXPECT_EQ(photos->requestStartupAuthorizationIfNeeded(), PhotosManager::kAuthorized);
    EXPECT_TRUE(photos->hasVerifiedAccess());

    if (::geteuid() != 0) {  // root reads every folder
        fs::permissions(root_ / "library", fs::perms::owner_all, fs::perm_options::remove);
        photos->verifyPhotoLibraryAccess();
        EXPECT_FALSE(photos->hasVerifiedAccess());
        EXPECT_TRUE(photos->photoLibraryWarning().has_value());
        EXPECT_EQ(hub_->raises, 1);
        fs::permissions(root_ / "library", fs::perms::owner_all, fs::perm_options::add);
        photos->verifyPhotoLibraryAccess();
        EXPECT_TRUE(photos->hasVerifiedAccess());
        EXPECT_FALSE(hub_->activeAlert("photos"));
    }
    UserDefaults reread(root_ / "settings.json");
    EXPECT_TRUE(reread.boolForKey(PhotosManager::kEnabledKey));
}

}  // namespace
}  // namespace quillmoor
