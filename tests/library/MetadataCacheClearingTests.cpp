#include "library/MetadataDirectoryNames.h"
#include "library/ProviderManager.h"
#include "support/TestDirectories.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

class MetadataCacheClearingTest : public ::testing::Test {
  protected:
    void store(const std::string& key) {
        MovieMetadata movie;
        movie.title = key;
        cache().set(key, movie);
    }
    bool stored(const std::string& key) { return std::filesystem::exists(cache().fileURL(key)); }
    MetadataCache& cache() { return manager_.metadataCache(); }

    test::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "settings.json"};
    ProviderManager manager_{defaults_, folder_.path() / "metadata-cache"};
};

TEST(MetadataDirectoryNames, MovieNamesAndSeasons) {
    auto heat = parseMovieDirectoryName("Heat (1995)");
    EXPECT_EQ(heat.titles, std::vector<std::string>{"Heat"});
    EXPECT_EQ(heat.year, 1995);
    auto dotted = parseMovieDirectoryName("The.Matrix.1999.1080p");
    EXPECT_EQ(dotted.titles, (std::vector<std::string>{"The Matrix", "The.Matrix"}));
    EXPECT_EQ(dotted.year, 1999);
    EXPECT_FALSE(parseMovieDirectoryName("Disc 1").year);
    EXPECT_EQ(parseSeasonNumber("Season 02"), 2);
    EXPECT_EQ(parseSeasonNumber("Show.S03E01.mkv"), 3);
    EXPECT_FALSE(parseSeasonNumber("Extras"));
}

TEST_F(MetadataCacheClearingTest, MovieDetailsAndSearchKeysOfItsFolders) {
    for (const char* key :
         {"movie-details-550-", "movie-search-heat-1995", "movie-search-other-0", "movie-search-loose-0"}) {
        store(key);
    }
    manager_.clearMovieCacheEntries(
        "550", std::nullopt,
        {"/films/Heat (1995)/Disc 1/a.mkv", "/films/Heat (1995)/Disc 1/b.mkv", "/films/Loose/c.mkv"});
    EXPECT_FALSE(stored("movie-details-550-"));
    EXPECT_FALSE(stored("movie-search-heat-1995"));  // the outer folder's title and year
    EXPECT_FALSE(stored("movie-search-loose-0"));
    EXPECT_TRUE(stored("movie-search-other-0"));
}

TEST_F(MetadataCacheClearingTest, ShowNamesFromSeasonFoldersAndTheStoredTitle) {
    for (const char* key : {"show-details-7-tt1", "show-search-the wire-0", "show-search-wire alt-0",
                            "show-search-dark-2017", "show-search-kept-0"}) {
        store(key);
    }
    manager_.clearShowCacheEntries("7", "tt1", "The Wire",
                                   {"/tv/Wire Alt/Season 1/e1.mkv", "/tv/Wire Alt/Season 1/e2.mkv",
                                    "/tv/Dark (2017)/Season 2/e1.mkv", "/tv/no season here.mkv"});
    EXPECT_FALSE(stored("show-details-7-tt1"));
    EXPECT_FALSE(stored("show-search-the wire-0"));
    EXPECT_FALSE(stored("show-search-wire alt-0"));
    EXPECT_FALSE(stored("show-search-dark-2017"));
    EXPECT_TRUE(stored("show-search-kept-0"));
}

}  // namespace
}  // namespace quillmoor
