#include "MetadataServiceStandIn.h"
#include "library/ProviderManager.h"
#include "support/TestDirectories.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

MovieMetadata movie(std::string title, std::optional<int64_t> year,
                    std::optional<std::string> tmdbId = std::nullopt) {
    MovieMetadata m;
    m.title = std::move(title);
    m.year = year;
    m.tmdbId = std::move(tmdbId);
    return m;
}

class HybridMetadataTest : public ::testing::Test {
  protected:
    void configure(ProviderType type, std::string key) { providers_.configure(type, std::move(key)); }
    int requests(const std::string& path) { return standIn_.server().requestCount(path); }

    test::MetadataServiceStandIn standIn_;
    test::TestProviderManager providers_;
    ProviderManager& manager_ = providers_.manager;
};

TEST_F(HybridMetadataTest, SelectionRules) {
    const std::vector<MovieMetadata> movies{movie("A", std::nullopt), movie("B", 1998), movie("C", 2000),
                                            movie("D", 2000)};
    EXPECT_EQ(ProviderManager::selectMovieResult(movies, std::nullopt)->title, "A");
    EXPECT_EQ(ProviderManager::selectMovieResult(movies, 2000)->title, "C");
    EXPECT_FALSE(ProviderManager::selectMovieResult(movies, 1999));
    EXPECT_FALSE(ProviderManager::selectMovieResult({}, std::nullopt));
    ShowMetadata first;
    first.title = "First";
    EXPECT_EQ(ProviderManager::selectShowResult({first}, 1999)->title, "First");

    EXPECT_EQ(ProviderManager::movieSearchKey("The Matrix", 1999), "movie-search-the matrix-1999");
    EXPECT_EQ(ProviderManager::movieSearchKey("THE MATRIX", std::nullopt), "movie-search-the matrix-0");
    EXPECT_EQ(ProviderManager::movieDetailsKey(std::nullopt, "tt0000001"), "movie-details--tt0000001");
    EXPECT_EQ(ProviderManager::showDetailsKey("12345", std::nullopt), "show-details-12345-");
}

TEST_F(HybridMetadataTest, MergeRulesAndCertificationFallback) {
    EXPECT_FALSE(manager_.mergeMovieMetadata(std::nullopt, std::nullopt));

    MovieMetadata tmdb = movie("Heat", std::nullopt, "949");
    tmdb.omdbId = "tt-tmdb";
    tmdb.trailerYoutubeID = "AAAAAAAAAAA";
    tmdb.runtimeMinutes = 170;
    MovieMetadata omdb = movie("Heat (OMDb)", 1995);
    omdb.omdbId = "tt-omdb";
    omdb.genres = {"Crime"};
    omdb.posterUrl = "https://omdb/poster.jpg";
    omdb.overview = "plot";
    omdb.rottenTomatoesScore = 87;

    // Not configured: no fallback request.
    auto merged = manager_.mergeMovieMetadata(tmdb, omdb);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->title, "Heat");
    EXPECT_FALSE(merged->year);                               // the primary record's, even when absent
    EXPECT_TRUE(merged->genres.empty());                      // lists come whole from the primary record
    EXPECT_EQ(merged->omdbId, "tt-omdb");                     // OMDb first
    EXPECT_EQ(merged->posterUrl, "https://omdb/poster.jpg");  // TMDB first, OMDb fills in
    EXPECT_EQ(merged->overview, "plot");
    EXPECT_EQ(merged->rottenTomatoesScore, 87);
    EXPECT_EQ(merged->trailerYoutubeID, "AAAAAAAAAAA");
    EXPECT_FALSE(merged->rating);

    configure(ProviderType::tmdb, "tmdb-token");
    standIn_.json("/3/movie/949/release_dates", 200,
                  R"({"results":[{"iso_3166_1":"US","release_dates":[{"certification":"R","type":3}]}]})");
    EXPECT_EQ(manager_.mergeMovieMetadata(tmdb, omdb)->rating, MovieRating::r);
    EXPECT_EQ(requests("/3/movie/949/release_dates"), 1);

    omdb.rating = MovieRating::pg13;  // OMDb's certification wins without a request
    EXPECT_EQ(manager_.mergeMovieMetadata(tmdb, omdb)->rating, MovieRating::pg13);
    EXPECT_EQ(requests("/3/movie/949/release_dates"), 1);

    const auto omdbOnly = manager_.mergeMovieMetadata(std::nullopt, omdb);
    EXPECT_EQ(omdbOnly->title, "Heat (OMDb)");
    EXPECT_FALSE(omdbOnly->trailerYoutubeID);

    standIn_.json("/3/movie/949/release_dates", 500, "");
    omdb.rating.reset();
    const auto failed = manager_.mergeMovieMetadata(tmdb, omdb);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->rating);
}

TEST_F(HybridMetadataTest, SearchAsksBothServicesMergesAndCaches) {
    configure(ProviderType::tmdb, "tmdb-token");
    configure(ProviderType::omdb, "omdb-key");
    standIn_.json("/3/search/movie", 200,
                  R"({"results":[{"id":1,"title":"Matrix 98","release_date":"1998-01-01"},)"
                  R"({"id":603,"title":"The Matrix","release_date":"1999-03-31","poster_path":"/m.jpg"}]})");
    standIn_.json("/", 200,
                  R"({"Response":"True","Search":[{"Title":"The Matrix","Year":"1999","imdbID":"tt0133093",)"
                  R"("Type":"movie","Poster":"N/A"}]})");
    standIn_.json("/3/movie/603/release_dates", 200, R"({"results":[]})");

    const auto found = manager_.searchMovieHybrid("The Matrix", 1999);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->tmdbId, "603");
    EXPECT_EQ(found->omdbId, "tt0133093");
    EXPECT_EQ(found->posterUrl, "https://image.tmdb.org/t/p/original/m.jpg");
    EXPECT_EQ(requests("/3/search/movie"), 1);
    EXPECT_EQ(requests("/"), 1);

    // Same title in another case: served from the cache, no service asked.
    EXPECT_EQ(manager_.searchMovieHybrid("THE MATRIX", 1999), found);
    EXPECT_EQ(requests("/3/search/movie"), 1);
    EXPECT_TRUE(std::filesystem::exists(manager_.metadataCache().fileURL("movie-search-the matrix-1999")));
}

TEST_F(HybridMetadataTest, FailingServiceIsAbsorbedAndAbsentResultsAreNotCached) {
    EXPECT_FALSE(manager_.searchMovieHybrid("Nothing configured", std::nullopt));
    EXPECT_TRUE(standIn_.server().requests().empty());

    configure(ProviderType::tmdb, "tmdb-token");
    configure(ProviderType::omdb, "omdb-key");
    standIn_.json("/3/search/tv", 429, "{}");
    standIn_.json("/", 200,
                  R"({"Response":"True","Search":[{"Title":"Show","Year":"2008–2013","imdbID":"tt1",)"
                  R"("Type":"series","Poster":"N/A"}]})");
    const auto show = manager_.searchShowHybrid("Show", 2010);
    ASSERT_TRUE(show);  // OMDb's first series result, its year being a range
    EXPECT_EQ(show->omdbId, "tt1");

    standIn_.json("/3/search/movie", 200, R"({"results":[]})");
    standIn_.json("/", 200, R"({"Response":"False","Error":"Movie not found!"})");
    EXPECT_FALSE(manager_.searchMovieHybrid("Missing", std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(manager_.metadataCache().fileURL("movie-search-missing-0")));
}

TEST_F(HybridMetadataTest, DetailsUseBothIdentifiersAndHonourBypass) {
    configure(ProviderType::tmdb, "tmdb-token");
    configure(ProviderType::omdb, "omdb-key");
    standIn_.json("/3/movie/949", 200,
                  R"({"id":949,"title":"Heat","genres":[{"id":80,"name":"Crime"}],"runtime":170})");
    standIn_.json("/", 200,
                  R"({"Response":"True","Title":"Heat","Year":"1995","imdbID":"tt0113277","Type":"movie",)"
                  R"("Poster":"N/A","Rated":"R","Ratings":[{"Source":"Rotten Tomatoes","Value":"87%"}]})");

    const auto details = manager_.getMovieDetailsHybrid("949", "tt0113277", true);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->rating, MovieRating::r);
    EXPECT_EQ(details->rottenTomatoesScore, 87);
    EXPECT_EQ(details->runtimeMinutes, 170);
    const std::string key = ProviderManager::movieDetailsKey("949", "tt0113277");
    EXPECT_FALSE(
        std::filesystem::exists(manager_.metadataCache().fileURL(key)));  // bypass neither reads nor writes

    manager_.getMovieDetailsHybrid("949", "tt0113277", false);
    EXPECT_TRUE(std::filesystem::exists(manager_.metadataCache().fileURL(key)));
    manager_.getMovieDetailsHybrid("949", "tt0113277", false);
    EXPECT_EQ(requests("/3/movie/949"), 2);

    EXPECT_FALSE(manager_.getShowDetailsHybrid(std::nullopt, std::nullopt, false));
    EXPECT_EQ(requests("/3/movie/949"), 2);
}

}  // namespace
}  // namespace quillmoor
