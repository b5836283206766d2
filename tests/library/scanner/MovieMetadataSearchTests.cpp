#include "FakeMovieDatabase.h"
#include "library/MetadataServiceStandIn.h"
#include "library/scanner/MovieMetadataSearch.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using test::FakeMovieDatabase;

class MovieMetadataSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        providers_.configure(ProviderType::tmdb, "tmdb-token");
        providers_.configure(ProviderType::omdb, "omdb-key");
    }
    std::vector<std::map<std::string, std::string>> searches() { return movies_.queries("/3/search/movie"); }

    test::MetadataServiceStandIn standIn_;
    FakeMovieDatabase movies_{standIn_};
    test::TestProviderManager providers_;
    MovieMetadataSearch search_{&providers_.manager};
};

TEST_F(MovieMetadataSearchTest, NothingToSearchAsksNoProvider) {
    EXPECT_FALSE(search_.searchMovieMetadata({}, 1999, std::nullopt));
    EXPECT_TRUE(standIn_.server().requests().empty());
    EXPECT_FALSE(MovieMetadataSearch(nullptr).searchMovieMetadata({"Heat"}, 1995, "tt0113277"));
}

TEST_F(MovieMetadataSearchTest, ImdbIdPutsItsTitleFirstAndFillsAMissingYear) {
    movies_.addOMDbMovie("tt0113277", "Heat", 1995);
    movies_.movieSearch("Heat", {FakeMovieDatabase::movieResult(949, "Heat", 1995)});
    movies_.addMovie(949, "Heat", 1995, {{"imdb_id", "tt0113277"}, {"runtime", 170}});

    test::LogCapture log;
    auto found = search_.searchMovieMetadata({}, std::nullopt, "tt0113277");
    const auto output = log.finish();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->tmdbId, "949");
    EXPECT_EQ(found->runtimeMinutes, 170);
    ASSERT_EQ(searches().size(), 1u);
    EXPECT_EQ(searches()[0].at("query"), "Heat");
    EXPECT_EQ(searches()[0].at("year"), "1995");
    EXPECT_NE(output.find("Found IMDB ID tt0113277, resolving canonical title from OMDB"), std::string::npos);
    EXPECT_NE(output.find("IMDB ID tt0113277 resolved to 'Heat' (1995)"), std::string::npos);
}

TEST_F(MovieMetadataSearchTest, ImdbStepKeepsAKnownTitleInPlaceAndAGivenYear) {
    movies_.addOMDbMovie("tt1", "Known", 2001);
    movies_.addOMDbMovie("tt2", "Yearless", std::nullopt);

    struct Case {
        std::vector<std::string> titles;
        std::optional<int64_t> year;
        std::string imdbId;
        std::vector<std::string> searchedTitles;
        std::optional<std::string> searchedYear;
        std::string resolvedLine;  // empty: none expected
    };
    const std::vector<Case> cases{
        // Already listed: neither moved nor logged, but its year fills the missing one.
        {{"first", "Known"}, std::nullopt, "tt1", {"first", "Known"}, "2001", ""},
        // A given year is never replaced.
        {{"first"}, 1990, "tt1", {"Known", "first"}, "1990", "resolved to 'Known' (2001)"},
        // No year anywhere: "no year" in the line, searches without a year.
        {{"first"},
         std::nullopt,
         "tt2",
         {"Yearless", "first"},
         std::nullopt,
         "resolved to 'Yearless' (no year)"},
        // An unknown id changes nothing.
        {{"first"}, std::nullopt, "tt404", {"first"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imdbId);
        const size_t before = searches().size();
        test::LogCapture log;
        EXPECT_FALSE(search_.searchMovieMetadata(c.titles, c.year, c.imdbId));
        const auto output = log.finish();
        auto all = searches();
        ASSERT_EQ(all.size() - before, c.searchedTitles.size());
        for (size_t i = 0; i < c.searchedTitles.size(); ++i) {
            const auto& query = all[before + i];
            EXPECT_EQ(query.at("query"), c.searchedTitles[i]);
            EXPECT_EQ(query.count("year") ? std::optional(query.at("year")) : std::nullopt, c.searchedYear);
        }
        EXPECT_EQ(output.find("resolved to") != std::string::npos, !c.resolvedLine.empty());
        if (!c.resolvedLine.empty()) {
            EXPECT_NE(output.find(c.resolvedLine), std::string::npos);
        }
    }
}

TEST_F(MovieMetadataSearchTest, FailingTitleMovesOnAndTheFirstSelectionDecides) {
    movies_.failSearch("Broken");
    movies_.movieSearch("Second", {FakeMovieDatabase::movieResult(2, "Second", 2000)});
    movies_.movieSearch("Third", {FakeMovieDatabase::movieResult(3, "Third", 2000)});
    movies_.addMovie(2, "Second Movie", 2000);
    movies_.addMovie(3, "Third Movie", 2000);

    auto found = search_.searchMovieMetadata({"Broken", "Second", "Third"}, 2000, std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "Second Movie");
    EXPECT_EQ(searches().size(), 2u);

    // The selected movie's details fail: no answer, and later titles are not tried.
    movies_.movieSearch("Fourth", {FakeMovieDatabase::movieResult(4, "Fourth", 2000)});
    movies_.failMovie(4);
    EXPECT_FALSE(search_.searchMovieMetadata({"Fourth", "Third"}, std::nullopt, std::nullopt));
    EXPECT_EQ(searches().size(), 3u);
    EXPECT_EQ(searches().back().at("query"), "Fourth");
}

TEST_F(MovieMetadataSearchTest, YearIsAHardFilter) {
    movies_.movieSearch("Dune", {FakeMovieDatabase::movieResult(1, "Dune", 1984)});
    EXPECT_FALSE(search_.searchMovieMetadata({"Dune"}, 2021, std::nullopt));
}

}  // namespace
}  // namespace quillmoor
