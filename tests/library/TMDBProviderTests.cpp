#include "MetadataServiceStandIn.h"
#include "library/TMDBProvider.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

class TMDBProviderTest : public ::testing::Test {
  protected:
    test::MetadataServiceStandIn standIn_;
    TMDBProvider tmdb_{"token-123", std::make_shared<HttpClient>()};
};

TEST_F(TMDBProviderTest, MovieSearchSendsQueryInOrderWithBearerToken) {
    standIn_.json("/3/search/movie", 200, R"({"results":[
        {"id":949,"title":"Heat","release_date":"1995-12-15","poster_path":"/p.jpg","overview":"LA"},
        {"id":1,"title":"Heat","release_date":""}]})");
    const auto movies = tmdb_.searchMovie("Heat & Dust/1", 1995);
    const auto request = standIn_.lastRequest();
    EXPECT_EQ(request.target, "/3/search/movie?query=Heat%20%26%20Dust%2F1&year=1995");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer token-123");
    ASSERT_EQ(movies.size(), 2u);
    EXPECT_EQ(movies[0].tmdbId, "949");
    EXPECT_EQ(movies[0].year, 1995);
    EXPECT_EQ(movies[0].posterUrl, "https://image.tmdb.org/t/p/original/p.jpg");
    EXPECT_FALSE(movies[0].backdropUrl);
    EXPECT_FALSE(movies[1].year);

    standIn_.json("/3/search/tv", 200,
                  R"({"results":[{"id":7,"name":"Show","first_air_date":"2001-02-03"}]})");
    const auto shows = tmdb_.searchShow("Show", std::nullopt);
    EXPECT_EQ(standIn_.lastRequest().target, "/3/search/tv?query=Show");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].year, 2001);
}

TEST_F(TMDBProviderTest, StatusCodesMapToErrors) {
    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c :
         {Case{401, "Invalid API key"}, Case{429, "Rate limit exceeded"},
          Case{404, "Not found: Movie not found"}, Case{500, "Service unavailable: HTTP 500"},
          Case{403, "Service unavailable: HTTP 403"}, Case{204, "Service unavailable: HTTP 204"}}) {
        standIn_.json("/3/search/movie", c.status, "{}");
        try {
            tmdb_.searchMovie("Heat", std::nullopt);
            ADD_FAILURE() << c.status;
        } catch (const MetadataProviderError& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    standIn_.json("/3/search/movie", 200, "<html>busy</html>");
    EXPECT_THROW(tmdb_.searchMovie("Heat", std::nullopt), nlohmann::json::exception);
}

TEST_F(TMDBProviderTest, SeasonEpisodesAndNotFound) {
    standIn_.json("/3/tv/7/season/2", 200,
                  R"({"episodes":[{"episode_number":1,"season_number":2,"name":"Pilot"},)"
                  R"({"episode_number":2,"season_number":2}]})");
    const auto episodes = tmdb_.getSeasonEpisodes("7", 2);
    ASSERT_EQ(episodes.size(), 2u);
    EXPECT_EQ(episodes[0].title, "Pilot");
    EXPECT_FALSE(episodes[1].title);
    standIn_.json("/3/tv/7/season/3", 404, "{}");
    EXPECT_TRUE(tmdb_.getSeasonEpisodes("7", 3).empty());
    standIn_.json("/3/tv/7/season/4", 200, R"({"episodes":[{"season_number":4}]})");
    EXPECT_THROW(tmdb_.getSeasonEpisodes("7", 4), nlohmann::json::exception);
}

TEST_F(TMDBProviderTest, CertificationsUseTheFirstUSEntry) {
    struct Case {
        const char* body;
        std::optional<MovieRating> rating;
    };
    const Case cases[] = {
        {R"({"results":[{"iso_3166_1":"GB","release_dates":[{"certification":"15","type":3}]}]})",
         std::nullopt},
        {R"({"results":[{"iso_3166_1":"US","release_dates":[{"certification":"","type":3},)"
         R"({"certification":"R","type":4}]}]})",
         std::nullopt},
        {R"({"results":[{"iso_3166_1":"US","release_dates":[{"certification":" pg-13 ","type":3}]}]})",
         MovieRating::pg13},
        {R"({"results":[{"iso_3166_1":"US","release_dates":[{"certification":"X","type":3}]}]})",
         MovieRating::nr},
    };
    for (const Case& c : cases) {
        standIn_.json("/3/movie/949/release_dates", 200, c.body);
        EXPECT_EQ(tmdb_.getMovieCertification("949"), c.rating) << c.body;
    }
    standIn_.json("/3/movie/949/release_dates", 404, "{}");
    EXPECT_FALSE(tmdb_.getMovieCertification("949"));

    standIn_.json("/3/tv/7/content_ratings", 200, R"({"results":[{"iso_3166_1":"US","rating":"TV-MA"}]})");
    EXPECT_EQ(tmdb_.getShowContentRating("7"), TVRating::tvMA);
    standIn_.json("/3/tv/7/content_ratings", 200, R"({"results":[{"iso_3166_1":"US","rating":""}]})");
    EXPECT_FALSE(tmdb_.getShowContentRating("7"));
}

TEST_F(TMDBProviderTest, MovieDetailsMapCastKeywordsAndTrailer) {
    std::string cast;
    for (int i = 0; i < 12; ++i) {
        cast += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(100 + i) + R"(,"name":"P)" +
                std::to_string(i) + R"(","order":)" + std::to_string(i) +
                (i == 0 ? R"(,"profile_path":"/a.jpg")" : "") + "}";
    }
    standIn_.json(
        "/3/movie/949", 200,
        R"({"id":949,"title":"Heat","genres":[{"id":80,"name":"Crime"}],"imdb_id":"tt0113277",)"
        R"("runtime":170,"vote_average":7.9,"release_date":"1995-12-15",)"
        R"("credits":{"cast":[)" +
            cast +
            R"(]},"keywords":{"keywords":[{"id":7,"name":"heist"}]},)"
            R"("videos":{"results":[{"key":"AAAAAAAAAAA","site":"YouTube","type":"Teaser"},)"
            R"({"key":"BBBBBBBBBBB","site":"YouTube","type":"Trailer","official":true,"iso_639_1":"en"}]}})");
    const auto movie = tmdb_.getMovieDetails("949");
    EXPECT_EQ(standIn_.lastRequest().target, "/3/movie/949?append_to_response=credits%2Ckeywords%2Cvideos");
    EXPECT_EQ(movie.omdbId, "tt0113277");
    EXPECT_EQ(movie.genres, std::vector<std::string>{"Crime"});
    ASSERT_EQ(movie.castMembers.size(), 10u);
    EXPECT_EQ(movie.castMembers[0].photoUrl, "https://image.tmdb.org/t/p/w342/a.jpg");
    EXPECT_EQ(movie.castMembers[0].externalSource, "tmdb");
    EXPECT_EQ(movie.castMembers[9].externalId, "109");
    ASSERT_EQ(movie.keywords.size(), 1u);
    EXPECT_EQ(movie.trailerYoutubeID, "BBBBBBBBBBB");
    EXPECT_FALSE(movie.rating);

    standIn_.json("/3/tv/7", 200,
                  R"({"id":7,"name":"Show","genres":[],"keywords":{"keywords":[{"id":1,"name":"no"}],)"
                  R"("results":[{"id":2,"name":"yes"}]}})");
    const auto show = tmdb_.getShowDetails("7");
    ASSERT_EQ(show.keywords.size(), 1u);
    EXPECT_EQ(show.keywords[0].name, "yes");
    standIn_.json("/3/tv/8", 404, "{}");
    EXPECT_THROW(tmdb_.getShowDetails("8"), MetadataProviderError);
}

TMDBVideo video(std::string key, std::string type, std::optional<bool> official,
                std::optional<std::string> language, std::optional<std::string> published = std::nullopt,
                std::string site = "YouTube") {
    TMDBVideo v;
    v.key = std::move(key);
    v.type = std::move(type);
    v.official = official;
    v.iso6391 = std::move(language);
    v.publishedAt = std::move(published);
    v.site = std::move(site);
    return v;
}

TEST(TMDBTrailerChoice, TiersLanguageAndDates) {
    const std::vector<TMDBVideo> videos{
        video("featurette1", "Featurette", true, "de"),
        video("EN_OLD_0001", "Trailer", true, "en", "2019-01-01"),
        video("EN_NEW_0001", "Trailer", true, "en", "2020-01-01"),
        video("VIMEO000001", "Trailer", true, "de", "2021-01-01", "Vimeo"),
        video("DE_UNOFF001", "Trailer", false, "de"),
        video("bad key", "Trailer", true, "de"),
        video("DE_OFFIC001", "Trailer", true, "de", "2018-01-01"),
    };
    EXPECT_EQ(TMDBProvider::selectTrailerKey(videos, "de"), "DE_OFFIC001");
    EXPECT_EQ(TMDBProvider::selectTrailerKey(videos, "fr"), "EN_NEW_0001");
    EXPECT_EQ(
        TMDBProvider::selectTrailerKey({video("TEASER00001", "Teaser", std::nullopt, std::nullopt)}, "en"),
        "TEASER00001");
    EXPECT_FALSE(TMDBProvider::selectTrailerKey({video("CLIP0000001", "Clip", true, "en")}, "en"));
    EXPECT_TRUE(TMDBProvider::isValidYouTubeVideoID("dQw4w9WgXcQ"));
    EXPECT_FALSE(TMDBProvider::isValidYouTubeVideoID("dQw4w9WgXc"));
    EXPECT_FALSE(TMDBProvider::isValidYouTubeVideoID("dQw4w9WgXc!"));
}

}  // namespace
}  // namespace quillmoor
