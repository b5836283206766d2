#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/scanner/DirectoryParser.h"
#include "library/scanner/LibraryScanner.h"

namespace quillmoor {
namespace {

using Titles = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(DirectoryParserTests, MovieNames) {
    struct Case {
        const char* name;
        Titles titles;
        std::optional<int> year;
    };
    const Case cases[] = {
        {"The Matrix (1999)", {"The Matrix"}, 1999},
        {"Matrix, The (1999)", {"The Matrix"}, 1999},
        {"Good, the Bad, The (1966)", {"The Good, the Bad"}, 1966},
        {"Alien (1979) - Directors Cut", {"Alien Directors Cut", "Directors Cut", "Alien"}, 1979},
        {"Alien (1979) \u2014 Directors Cut", {"Alien Directors Cut", "Directors Cut", "Alien"}, 1979},
        {"Harry Potter (2001) 1 - The Stone",
         {"Harry Potter 1 - The Stone", "1 - The Stone", "The Stone", "Harry Potter The Stone",
          "Harry Potter"},
         2001},
        {"Blade.Runner.1982.1080p.BluRay", {"Blade Runner"}, 1982},
        {"Star.Wars.1977", {"Star Wars"}, 1977},
        {"Se7en", {"Se7en"}, std::nullopt},
        {"  Se7en\t", {"Se7en"}, std::nullopt},
        {"Fast and Furious (2009)", {"Fast and Furious", "Fast & Furious"}, 2009},
        {"Fast AND Furious (2009)", {"Fast AND Furious", "Fast & Furious"}, 2009},
        {"Tom & Jerry (2021)", {"Tom & Jerry", "Tom and Jerry"}, 2021},
        // A dotted name whose title part is empty falls through to the whole name.
        {"..1999.", {"..1999."}, std::nullopt},
        // Non-ASCII digits match \d but are no number.
        {"Film (\u0661\u0669\u0669\u0669)", {"Film"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = DirectoryParser::parseMovieName(c.name);
        EXPECT_EQ(parsed.titles, c.titles) << c.name;
        EXPECT_EQ(parsed.year, c.year) << c.name;
        EXPECT_FALSE(parsed.imdbId) << c.name;
    }
}

TEST(DirectoryParserTests, TitleVariantsDeduplicateUnderCanonicalEquivalence) {
    // "é" precomposed and decomposed are one title.
    EXPECT_EQ(DirectoryParser::titleVariants("Caf\u00e9", std::string_view("Cafe\u0301")),
              Titles{"Caf\u00e9"});
}

TEST(DirectoryParserTests, ShowAndTrackNames) {
    EXPECT_EQ(DirectoryParser::parseShowName("Doctor Who (2005)"), (ParsedShowName{"Doctor Who", 2005}));
    EXPECT_EQ(DirectoryParser::parseShowName(" Friends "), (ParsedShowName{"Friends", std::nullopt}));

    struct Case {
        const char* file;
        std::optional<int> track;
        const char* title;
    };
    const Case cases[] = {
        {"01 - Intro.mp3", 1, "Intro"},
        {"1. Song.flac", 1, "Song"},
        {"03 Track Name.m4a", 3, "Track Name"},
        {"12-Title.mp3", 12, "Title"},
        {"Song.mp3", std::nullopt, "Song"},
        {"2001 - Odyssey.mp3", std::nullopt, "2001 - Odyssey"},
        {"101 Dalmatians.mp3", 101, "Dalmatians"},
        {"07 -  .mp3", 7, "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryParser::parseTrackNumber(c.file), (ParsedTrackName{c.track, c.title})) << c.file;
}

TEST(DirectoryParserTests, SeasonEpisodeAndPartNumbers) {
    const std::pair<const char*, std::optional<int>> seasons[] = {
        {"Season 1", 1},
        {"Season2", 2},
        {"S03", 3},
        {"season 10", 10},
        {"Show s2022", 20},
        {"Specials", std::nullopt},
        {"Series 2", std::nullopt},
        {"Disc 1", std::nullopt},
        {"Stargate SG1", std::nullopt},
    };
    for (const auto& [name, season] : seasons)
        EXPECT_EQ(DirectoryParser::parseSeasonNumber(name), season) << name;

    struct SE {
        const char* name;
        std::optional<int> season, episode;
    };
    const SE episodes[] = {
        {"The.Office.S02E03.720p.mkv", 2, 3},
        {"show.s1e5.mkv", 1, 5},
        {"Show 3e12.mkv", 3, 12},
        {"Show e07.mkv", std::nullopt, 7},
        {"Show 1x05.avi", 1, 5},
        {"Show 1x05-06.avi", 1, 5},
        {"Show.S01E01-E02.mkv", 1, 1},
        {"s01e01e02.mkv", 1, 1},
        {"Show Part 3of6.mkv", std::nullopt, 3},
        {"Blues1e02.mkv", 1, 2},
        {"Show.102.mkv", std::nullopt, std::nullopt},
        {"Show ep05.mkv", std::nullopt, std::nullopt},
        {"Show - 3 of 6.mkv", std::nullopt, std::nullopt},
        {"Show 1920x1080.mkv", std::nullopt, std::nullopt},
    };
    for (const auto& c : episodes)
        EXPECT_EQ(DirectoryParser::parseSeasonEpisode(c.name), (ParsedSeasonEpisode{c.season, c.episode}))
            << c.name;

    struct KnownSeason {
        const char* name;
        int season;
        std::optional<int> episode;
    };
    const KnownSeason known[] = {
        {"Show 304.mkv", 3, 4},
        {"Show 304.mkv", 2, 304},
        {"Show 1012.mkv", 10, 12},
        {"Show - 05 - Title.mkv", 7, 5},
        {"Show 720p 05.mkv", 1, 5},
        {"Episode 0.mkv", 1, std::nullopt},
        {"Show 2010.mkv", 1, std::nullopt},
    };
    for (const auto& c : known)
        EXPECT_EQ(DirectoryParser::parseEpisodeNumber(c.name, c.season), c.episode)
            << c.name << " " << c.season;

    const std::pair<const char*, std::optional<int>> parts[] = {
        {"Movie CD2", 2},
        {"Movie Disc 1", 1},
        {"Movie part.3", 3},
        {"Movie DISK_4", 4},
        {"Movie [cd2]", 2},
        {"Movie pt2", std::nullopt},
        {"department 3", std::nullopt},
    };
    for (const auto& [name, part] : parts) EXPECT_EQ(DirectoryParser::parsePartNumber(name), part) << name;
}

TEST(DirectoryParserTests, NumbersOfCaptures) {
    EXPECT_EQ(DirectoryParser::numberOf("+12"), 12);
    EXPECT_EQ(DirectoryParser::numberOf("-3"), -3);
    EXPECT_EQ(DirectoryParser::numberOf("+-3"), std::nullopt);
    EXPECT_EQ(DirectoryParser::numberOf("99999999999"), std::nullopt);
    EXPECT_EQ(DirectoryParser::numberOf(""), std::nullopt);
}

class MovieInfoTests : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("movie-info-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const fs::path& path, const std::string& contents) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }
    fs::path root;
};

TEST_F(MovieInfoTests, ParentThenGrandparentFolderWithSidecarIds) {
    fs::path movie = root / "Alien (1979)";
    write(movie / "alien.mkv", "");
    write(movie / ".hidden.nfo", "tt0000001");
    write(movie / "info.NFO", "<movie>\xE9 tt0078748</movie>");  // ISO Latin 1 text
    write(movie / "Extras" / "cut.mkv", "");
    write(movie / "Extras" / "extras.nfo", "tt0999999");

    auto direct = DirectoryParser::parseMovieInfo((movie / "alien.mkv").string(), {root.string()});
    EXPECT_EQ(direct, (ParsedMovieName{{"Alien"}, 1979, "tt0078748"}));

    // The grandparent's own sidecar wins over the parent's.
    auto extra = DirectoryParser::parseMovieInfo((movie / "Extras" / "cut.mkv").string(), {root.string()});
    EXPECT_EQ(extra, (ParsedMovieName{{"Alien"}, 1979, "tt0078748"}));

    // Remote files never read sidecars from this disk.
    auto remote = DirectoryParser::parseMovieInfo((movie / "alien.mkv").string(), {root.string(), false});
    EXPECT_EQ(remote.imdbId, std::nullopt);
}

TEST_F(MovieInfoTests, FolderNamesAtOrAboveTheRootAreNeverUsed) {
    fs::path location = root / "Heat (1995)";  // a location root that looks like a movie folder
    write(location / "Se7en.mkv", "");
    write(location / "Blade.Runner.1982.mkv", "");
    write(location / "movie.nfo", "tt0113277");
    write(location / "Extras" / "cut.mkv", "");

    auto loose = DirectoryParser::parseMovieInfo((location / "Se7en.mkv").string(), {location.string()});
    EXPECT_EQ(loose, (ParsedMovieName{{"Se7en"}, std::nullopt, std::nullopt}));
    auto dotted =
        DirectoryParser::parseMovieInfo((location / "Blade.Runner.1982.mkv").string(), {location.string()});
    EXPECT_EQ(dotted.titles, Titles{"Blade Runner"});
    EXPECT_EQ(dotted.year, 1982);
    // Remote form: "/" plus the path below the root.
    EXPECT_EQ(DirectoryParser::parseMovieInfo("/Se7en.mkv", {"/", false}).titles, Titles{"Se7en"});

    // The grandparent is the root: the parent's titles stand, without the root's year.
    auto nested =
        DirectoryParser::parseMovieInfo((location / "Extras" / "cut.mkv").string(), {location.string()});
    EXPECT_EQ(nested, (ParsedMovieName{{"Extras"}, std::nullopt, std::nullopt}));
}

TEST(LibraryScannerHelpersTests, PhotoPathsGenresAndExtensions) {
    EXPECT_TRUE(LibraryScanner::isPhotoDirectoryPath("/Volumes/Media/Pictures/2019"));
    EXPECT_TRUE(LibraryScanner::isPhotoDirectoryPath("/Users/a/PHOTOS Library.photoslibrary/x"));
    EXPECT_FALSE(LibraryScanner::isPhotoDirectoryPath("/Volumes/Media/MyPhotos"));

    EXPECT_EQ(LibraryScanner::splitGenres("Rock; Pop/ Jazz,,"), (Titles{"Rock", "Pop", "Jazz"}));
    EXPECT_EQ(LibraryScanner::splitGenres(" ; / ,"), Titles{});
    EXPECT_EQ(LibraryScanner::splitGenres(""), Titles{});

    EXPECT_EQ(LibraryScanner::extensionKey("/a/Movie.MKV"), ".mkv");
    EXPECT_EQ(LibraryScanner::extensionKey("/a.b/README"), "");
    EXPECT_EQ(LibraryScanner::extensionKey("/a/.mkv"), "");
}

}  // namespace
}  // namespace quillmoor
