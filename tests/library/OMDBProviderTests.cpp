#include "MetadataServiceStandIn.h"
#include "library/OMDBProvider.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

class OMDBProviderTest : public ::testing::Test {
  protected:
    test::MetadataServiceStandIn standIn_;
    OMDBProvider omdb_{"omdb-key", std::make_shared<HttpClient>()};
};

TEST_F(OMDBProviderTest, SearchSendsItemsInOrderAndKeepsOnlyItsType) {
    standIn_.json("/", 200, R"({"Response":"True","totalResults":"3","Search":[
        {"Title":"Heat","Year":"1995","imdbID":"tt1","Type":"movie","Poster":"N/A"},
        {"Title":"Heat S","Year":"2008–2013","imdbID":"tt2","Type":"series","Poster":""},
        {"Title":"Heat E","Year":"2009","imdbID":"tt3","Type":"episode","Poster":"http://p"}]})");
    const auto movies = omdb_.searchMovie("Heat Wave", 1999);
    EXPECT_EQ(standIn_.lastRequest().target, "/?apikey=omdb-key&s=Heat%20Wave&type=movie&y=1999");
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[0].year, 1995);
    EXPECT_EQ(movies[0].omdbId, "tt1");
    EXPECT_FALSE(movies[0].posterUrl);

    const auto shows = omdb_.searchShow("Heat", std::nullopt);
    EXPECT_EQ(standIn_.lastRequest().target, "/?apikey=omdb-key&s=Heat&type=series");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].posterUrl, "");
    EXPECT_FALSE(shows[0].year);
}

TEST_F(OMDBProviderTest, FailedQueriesAndStatuses) {
    standIn_.json("/", 200, R"({"Response":"False","Error":"Movie not found!"})");
    EXPECT_TRUE(omdb_.searchMovie("x", std::nullopt).empty());
    standIn_.json("/", 200, R"({"Response":"False","Error":"Invalid API key!"})");
    EXPECT_THROW(omdb_.searchMovie("x", std::nullopt), MetadataProviderError);
    standIn_.json("/", 200,
                  R"({"Response":"False","Error":"Incorrect IMDb ID.","Title":"","Year":"",)"
                  R"("imdbID":"","Type":"","Poster":""})");
    try {
        omdb_.getMovieDetails("tt0");
        ADD_FAILURE();
    } catch (const MetadataProviderError& error) {
        EXPECT_STREQ(error.what(), "Not found: Movie not found");
    }
    standIn_.json("/", 200, R"({"Response":"False","Error":"Incorrect IMDb ID."})");
    EXPECT_THROW(omdb_.getShowDetails("tt0"), nlohmann::json::exception);
    for (int status : {401, 500, 201}) {
        standIn_.json("/", status, R"({"Response":"False","Error":"Invalid API key!"})");
        try {
            omdb_.searchMovie("x", std::nullopt);
            ADD_FAILURE() << status;
        } catch (const MetadataProviderError& error) {
            EXPECT_EQ(error.what(), "Service unavailable: HTTP " + std::to_string(status));
        }
    }
    standIn_.json("/", 200, "Service temporarily down");
    EXPECT_THROW(omdb_.searchMovie("x", std::nullopt), nlohmann::json::exception);
}

TEST_F(OMDBProviderTest, DetailsMapping) {
    standIn_.json("/", 200, R"({"Response":"True","Title":"Heat","Year":"1995","imdbID":"tt0113277",
        "Type":"movie","Poster":"https://img/p.jpg","Genre":"Action, Crime,, Drama","Actors":"Al Pacino,\tRobert De Niro",
        "Plot":"N/A","Rated":"R","Ratings":[{"Source":"Internet Movie Database","Value":"8.3/10"},
        {"Source":"Rotten Tomatoes","Value":"87%"}]})");
    const auto movie = omdb_.getMovieDetails("tt0113277");
    EXPECT_EQ(standIn_.lastRequest().target, "/?apikey=omdb-key&i=tt0113277&plot=full");
    EXPECT_EQ(movie.genres, (std::vector<std::string>{"Action", "Crime", "Drama"}));
    ASSERT_EQ(movie.castMembers.size(), 2u);
    EXPECT_EQ(movie.castMembers[1].name, "Robert De Niro");
    EXPECT_EQ(movie.castMembers[1].order, 1);
    EXPECT_EQ(movie.rottenTomatoesScore, 87);
    EXPECT_FALSE(movie.overview);
    EXPECT_EQ(movie.rating, MovieRating::r);
    EXPECT_EQ(movie.posterUrl, "https://img/p.jpg");

    standIn_.json("/", 200,
                  R"({"Response":"True","Title":"S","Year":"2008–2013","imdbID":"tt9","Type":"series",
        "Poster":"N/A","Genre":"N/A","Rated":"TV-14"})");
    const auto show = omdb_.getShowDetails("tt9");
    EXPECT_EQ(show.genres, std::vector<std::string>{"N/A"});
    EXPECT_EQ(show.rating, TVRating::tv14);
    EXPECT_FALSE(show.year);
}

TEST(OMDBParsing, IntegersAndNameLists) {
    EXPECT_EQ(OMDBProvider::integerValue("1999"), 1999);
    EXPECT_EQ(OMDBProvider::integerValue("+7"), 7);
    EXPECT_EQ(OMDBProvider::integerValue("-7"), -7);
    for (const char* bad : {"", "1999–2005", "2001–", " 1", "+-1", "99999999999999999999", "8.7"}) {
        EXPECT_FALSE(OMDBProvider::integerValue(bad)) << bad;
    }
    EXPECT_EQ(OMDBProvider::nameList("A,  ,\xC2\xA0"
                                     "B\xE3\x80\x80"),
              (std::vector<std::string>{"A", "", "B"}));
}

}  // namespace
}  // namespace quillmoor
