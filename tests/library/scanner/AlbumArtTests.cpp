#include "library/scanner/AlbumArt.h"
#include "store/CatalogueStoreFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kPNG("\x89PNG\r\n", 6);
const std::string kJPEG("\xFF\xD8\xFF\xE0", 4);

class AlbumArtTest : public testing::CatalogueStoreTest {
  protected:
    Album album(const std::string& title) {
        Artist artist;
        artist.name = "Artist " + title;
        Album album;
        album.title = title;
        album.artistId = *store_->createArtist(artist).id;
        return store_->createAlbum(album);
    }
    std::optional<std::string> storedArt(const Album& album) { return store_->getAlbum(*album.id)->artUrl; }

    fs::path music() { return folder_ / "music"; }
    fs::path artFolder() { return folder_ / "art"; }
};

TEST_F(AlbumArtTest, FileExtensionAndCoverPreference) {
    EXPECT_EQ(AlbumArt::imageFileExtension(kPNG), "png");
    EXPECT_EQ(AlbumArt::imageFileExtension(kJPEG), "jpg");
    EXPECT_EQ(AlbumArt::imageFileExtension("\x89PN"), "jpg");
    EXPECT_EQ(AlbumArt::imageFileExtension(""), "jpg");

    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {{"Cover.JPG", "folder.png"}, "Cover.JPG"},  // case ignored, listed name kept
        {{"folder.jpg", "cover.png"}, "cover.png"},  // preference order, not listing order
        {{"FRONT.png", "album.jpg"}, "album.jpg"},
        {{".cover.jpg", "back.jpg"}, std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        const fs::path dir = music() / std::to_string(index++);
        for (const auto& name : c.files) touch(dir / name);
        touch(dir / "01 - Track.mp3");
        auto found = AlbumArt::findCoverArtFile(dir / "01 - Track.mp3");
        EXPECT_EQ(found ? std::optional(found->filename().string()) : std::nullopt, c.expected);
        if (found) {
            EXPECT_EQ(found->parent_path(), dir);
        }
    }
    EXPECT_FALSE(AlbumArt::findCoverArtFile(music() / "missing" / "track.mp3"));
}

TEST_F(AlbumArtTest, EmbeddedPictureIsWrittenByAlbumIdAndBecomesTheArtPath) {
    AlbumArt art(*store_, artFolder());
    const Album first = album("First");
    test::LogCapture log;
    art.resolveAlbumArt(first, kPNG, music() / "a" / "01.mp3");
    const auto output = log.finish();
    const fs::path expected = artFolder() / ("album_" + std::to_string(*first.id) + ".png");
    EXPECT_EQ(storedArt(first), expected.string());
    EXPECT_EQ(fs::file_size(expected), kPNG.size());
    EXPECT_NE(output.find("Set album art for 'First': " + expected.string()), std::string::npos);

    const Album second = album("Second");
    art.resolveAlbumArt(second, std::string("abc"), music() / "a" / "01.mp3");
    EXPECT_EQ(storedArt(second), (artFolder() / ("album_" + std::to_string(*second.id) + ".jpg")).string());
    EXPECT_FALSE(art.saveEmbeddedArt(kJPEG, std::nullopt));
}

TEST_F(AlbumArtTest, UnwritablePictureFallsBackToTheCoverFile) {
    touch(artFolder());  // a file where the folder should be
    touch(music() / "b" / "folder.jpg");
    AlbumArt art(*store_, artFolder());
    const Album albumRow = album("Fallback");
    test::LogCapture log;
    art.resolveAlbumArt(albumRow, kJPEG, music() / "b" / "01.mp3");
    const auto output = log.finish();
    EXPECT_NE(output.find("Failed to create album art cache directory: "), std::string::npos);
    EXPECT_EQ(storedArt(albumRow), (music() / "b" / "folder.jpg").string());
}

TEST_F(AlbumArtTest, NeitherPictureNorCoverLeavesTheAlbumAloneSilently) {
    AlbumArt art(*store_, artFolder());
    const Album albumRow = album("Bare");
    touch(music() / "c" / "01.mp3");
    test::LogCapture log;
    art.resolveAlbumArt(albumRow, std::nullopt, music() / "c" / "01.mp3");
    EXPECT_EQ(log.finish().find("album art"), std::string::npos);
    EXPECT_FALSE(storedArt(albumRow));
}

TEST_F(AlbumArtTest, FailedAlbumUpdateIsAWarning) {
    AlbumArt art(*store_, artFolder());
    const Album albumRow = album("Locked");
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON albums BEGIN SELECT RAISE(ABORT, 'refused'); END");
    test::LogCapture log;
    art.resolveAlbumArt(albumRow, kPNG, music() / "d" / "01.mp3");
    EXPECT_NE(log.finish().find("Failed to update album art for 'Locked': "), std::string::npos);
    EXPECT_FALSE(storedArt(albumRow));
}

}  // namespace
}  // namespace quillmoor
