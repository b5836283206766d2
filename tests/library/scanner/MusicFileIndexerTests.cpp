#include "CatalogueMatchFixture.h"
#include "library/scanner/MusicFileIndexer.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

class MusicFileIndexerTest : public quillmoor::testing::CatalogueStoreTest {
  protected:
    void SetUp() override {
        CatalogueStoreTest::SetUp();
        indexer_ = std::make_unique<MusicFileIndexer>(
            std::shared_ptr<DataStore>(std::shared_ptr<void>(), store_.get()),
            [this](const std::string& path) -> std::optional<MusicTagResult> {
                if (failTags_) throw std::runtime_error("unreadable");
                auto found = tags_.find(path);
                return found == tags_.end() ? std::nullopt : std::optional(found->second);
            },
            folder_ / "art");
    }

    // An audio file at `relative` below the music folder (bytes only; tags come from tags_).
    std::string audio(const std::string& relative) {
        const fs::path path = folder_ / "Music" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "audio";
        return path.string();
    }
    // Infers and processes one file, as the router does.
    InferredMusicMetadata index(const std::string& path) {
        const std::string relative = fs::relative(path, folder_ / "Music").string();
        auto metadata = indexer_->inferMusicMetadata(path, "music", relative);
        indexer_->processMusicFile(path, "music", relative, metadata);
        return metadata;
    }
    int64_t count(const std::string& table) {
        return *readInt64(rows("SELECT COUNT(*) FROM " + table).at(0).at(0));
    }

    std::map<std::string, MusicTagResult> tags_;
    bool failTags_ = false;
    std::unique_ptr<MusicFileIndexer> indexer_;
};

TEST_F(MusicFileIndexerTest, InferenceFillsTagGapsFromThePath) {
    struct Case {
        const char* name;
        std::string relative;
        std::optional<MusicTagResult> tags;
        InferredMusicMetadata expected;
    };
    MusicTagResult partial;
    partial.artist = "";
    partial.title = "Tagged Title";
    partial.trackNumber = 7;
    partial.discNumber = 2;
    partial.genre = "Jazz";
    partial.durationSeconds = 3.5;
    partial.embeddedArtData = "art";
    const std::vector<Case> cases{
        {"no tags",
         "Some Artist/Some Album/01 - Intro.mp3",
         std::nullopt,
         {"Some Artist", "Some Album", "Intro", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"empty tag artist, tag track wins",
         "Folder Artist/Folder Album/03 - Name.mp3",
         partial,
         {"Folder Artist", "Folder Album", "Tagged Title", 7, 2, 3.5, "art", "Jazz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = audio(c.relative);
        if (c.tags) tags_[path] = *c.tags;
        EXPECT_EQ(indexer_->inferMusicMetadata(path, "music", c.relative), c.expected);
    }
    // Too few folders for an artist.
    EXPECT_EQ(indexer_->inferMusicMetadata("/song.mp3", "", "").artist, "Unknown Artist");

    failTags_ = true;
    LogCapture log;
    const std::string path = audio("A/B/02 Track.flac");
    EXPECT_EQ(indexer_->inferMusicMetadata(path, "music", "A/B/02 Track.flac").album, "B");
    EXPECT_NE(log.finish().find("Failed to extract music tags for " + path + ": unreadable"),
              std::string::npos);
}

TEST_F(MusicFileIndexerTest, TracksShareArtistAndAlbumAndReprocessingAddsNothing) {
    const std::string one = audio("Ann/Record/01 - Song.mp3");
    const std::string two = audio("ann/record/02 - Other.mp3");
    const std::string three = audio("Ann/Record/Song.mp3");  // same title, no track number
    MusicTagResult genre;
    genre.genre = "Rock; Pop / Indie, ,Rock";
    tags_[one] = genre;

    LogCapture log;
    index(one);
    index(two);
    index(three);
    index(one);  // again, as after a changed modification date
    const auto output = log.finish();

    EXPECT_EQ(count("artists"), 1);
    EXPECT_EQ(count("albums"), 1);
    EXPECT_EQ(count("songs"), 3);
    EXPECT_EQ(count("song_files"), 3);
    EXPECT_EQ(count("files"), 3);
    const auto song = store_->findSong(1, 1, "song", 1, std::nullopt);
    ASSERT_TRUE(song);
    EXPECT_EQ(readInt64(rows("SELECT COUNT(*) FROM song_genres WHERE song_id = ?", {*song->id}).at(0).at(0)),
              3);
    EXPECT_NE(output.find("Processing music: Ann - Record - Song"), std::string::npos);
    EXPECT_NE(output.find("Linked file to song: Ann - Song"), std::string::npos);
    EXPECT_NE(output.find("Linked 4 genre(s) to song: Song"), std::string::npos);

    const auto file = store_->getFile(FileKey{"music", "Ann/Record/01 - Song.mp3"});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileSizeBytes, 5);
    EXPECT_TRUE(file->fileModificationDate);
}

TEST_F(MusicFileIndexerTest, AlbumArtOnlyForAlbumsWithoutIt) {
    const std::string first = audio("Art/Album/01 - A.mp3");
    std::ofstream(fs::path(first).parent_path() / "cover.jpg") << "jpeg";
    MusicTagResult picture;
    picture.embeddedArtData = std::string("\x89PNG....", 8);
    tags_[first] = picture;
    index(first);
    const auto album = store_->findAlbumByArtistAndTitle(*store_->findArtistByName("Art")->id, "Album");
    const std::string art = (folder_ / "art" / ("album_" + std::to_string(*album->id) + ".png")).string();
    EXPECT_EQ(album->artUrl, art);

    // A later file with another picture does not replace it.
    const std::string second = audio("Art/Album/02 - B.mp3");
    picture.embeddedArtData = "\xFF\xD8other";
    tags_[second] = picture;
    index(second);
    EXPECT_EQ(store_->getAlbum(*album->id)->artUrl, art);
    EXPECT_FALSE(fs::exists(folder_ / "art" / ("album_" + std::to_string(*album->id) + ".jpg")));
}

TEST_F(MusicFileIndexerTest, StoreFailuresStopTheFileWithTheirLine) {
    struct Case {
        const char* table;
        const char* line;
    };
    const std::vector<Case> cases{{"files", "Failed to create file record for: "},
                                  {"artists", "Failed to create artist record for: Who"},
                                  {"albums", "Failed to create album record for: What"},
                                  {"songs", "Failed to create song record for: Track"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        const std::string path = audio(std::string("Who/What/") + c.table + "/01 - Track.mp3");
        MusicTagResult tags;
        tags.artist = "Who";
        tags.album = "What";
        tags_[path] = tags;
        LogCapture log;
        index(path);
        const auto output = log.finish();
        EXPECT_NE(output.find(c.line), std::string::npos);
        EXPECT_EQ(output.find("Linked file to song"), std::string::npos);
        exec("DROP TRIGGER refuse");
    }
}

TEST_F(MusicFileIndexerTest, TagsOfRealFilesThroughTheExtractor) {
    auto extractor = std::make_shared<GStreamerMetadataExtractor>();
    MusicFileIndexer indexer(std::shared_ptr<DataStore>(std::shared_ptr<void>(), store_.get()),
                             MusicFileIndexer::extractorTags(extractor), folder_ / "art");
    const auto& fixtures = quillmoor::testing::MediaFixtures::shared();
    const auto mp3 = indexer.inferMusicMetadata(fixtures.mp3().string(), "", "");
    EXPECT_EQ(mp3.artist, "Ann");
    EXPECT_EQ(mp3.album, "Record");
    EXPECT_EQ(mp3.title, "Song");
    EXPECT_EQ(mp3.trackNumber, 3);
    EXPECT_EQ(mp3.discNumber, 2);
    EXPECT_EQ(mp3.genre, "Jazz");
    EXPECT_TRUE(mp3.durationSeconds);
    // No album tag: the folder name stands in.
    const auto flac = indexer.inferMusicMetadata(fixtures.flac().string(), "", "");
    EXPECT_EQ(flac.artist, "Bo");
    EXPECT_EQ(flac.album, fixtures.flac().parent_path().filename().string());
}

}  // namespace
}  // namespace quillmoor
