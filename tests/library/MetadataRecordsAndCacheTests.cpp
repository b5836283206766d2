#include "library/MetadataCache.h"
#include "library/MetadataRecords.h"
#include "support/TestDirectories.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmoor {
namespace {

using nlohmann::json;

template <class T>
T titled(const std::string& title) {
    T record;
    record.title = title;
    return record;
}

TEST(MetadataRecords, MinimalMovieEncodesRequiredMembersOnly) {
    const json encoded = titled<MovieMetadata>("Heat");
    EXPECT_EQ(encoded, json::parse(R"({"title":"Heat","genres":[],"castMembers":[],"keywords":[]})"));
}

TEST(MetadataRecords, FullMovieRoundTrips) {
    MovieMetadata movie = titled<MovieMetadata>("Heat");
    movie.year = 1995;
    movie.tmdbId = "949";
    movie.omdbId = "tt0113277";
    movie.genres = {"Crime"};
    CastMemberInfo actor;
    actor.name = "Al Pacino";
    actor.character = "Vincent";
    actor.externalId = "1158";
    actor.externalSource = "tmdb";
    actor.order = 0;
    movie.castMembers = {actor};
    movie.keywords = {KeywordInfo{7, "heist"}};
    movie.rottenTomatoesScore = 88;
    movie.rating = MovieRating::r;
    movie.voteAverage = 7.9;
    movie.runtimeMinutes = 170;
    movie.trailerYoutubeID = "abcdefghijk";
    const json encoded = movie;
    EXPECT_EQ(encoded["rating"], "R");
    EXPECT_FALSE(encoded.contains("posterUrl"));
    EXPECT_EQ(encoded.get<MovieMetadata>(), movie);
}

TEST(MetadataRecords, DecodingRules) {
    const char* base = R"({"title":"T","genres":[],"castMembers":[],"keywords":[])";
    auto movie = [&](const std::string& extra) { return json::parse(std::string(base) + extra + "}"); };
    EXPECT_FALSE(movie(R"(,"year":null)").get<MovieMetadata>().year.has_value());
    EXPECT_EQ(movie(R"(,"unknown":1)").get<MovieMetadata>().title, "T");
    EXPECT_THROW(movie(R"(,"year":"1999")").get<MovieMetadata>(), json::exception);
    EXPECT_THROW(movie(R"(,"rating":"TV-MA")").get<MovieMetadata>(), json::exception);
    for (const char* missing : {"genres", "castMembers", "keywords"}) {
        json object = movie("");
        object.erase(missing);
        EXPECT_THROW(object.get<MovieMetadata>(), json::exception) << missing;
    }
    json show = movie(R"(,"rating":"PG-13")");
    EXPECT_THROW(show.get<ShowMetadata>(), json::exception);
    show["rating"] = "TV-14";
    EXPECT_EQ(show.get<ShowMetadata>().rating, TVRating::tv14);

    EXPECT_THROW(json::parse(R"({"seasonNumber":1})").get<EpisodeMetadata>(), json::exception);
    EXPECT_THROW(json::parse(R"({"episodeNumber":1})").get<EpisodeMetadata>(), json::exception);
    EXPECT_FALSE(json::parse(R"({"episodeNumber":1,"seasonNumber":2})").get<EpisodeMetadata>().title);
}

TEST(MetadataRecords, ErrorTexts) {
    EXPECT_STREQ(MetadataProviderError::notFound("Movie not found").what(), "Not found: Movie not found");
    EXPECT_STREQ(MetadataProviderError::invalidAPIKey().what(), "Invalid API key");
    EXPECT_STREQ(MetadataProviderError::rateLimitExceeded().what(), "Rate limit exceeded");
    EXPECT_STREQ(MetadataProviderError::serviceUnavailable("HTTP 503").what(),
                 "Service unavailable: HTTP 503");
    EXPECT_STREQ(MetadataProviderError::networkError("Invalid URL").what(), "Network error: Invalid URL");
    EXPECT_STREQ(MetadataProviderError::parseError("x").what(), "Parse error: x");
}

class MetadataCacheTest : public ::testing::Test {
  protected:
    test::TemporaryFolder folder_;
    MetadataCache cache_{folder_.path() / "metadata-cache"};
};

TEST_F(MetadataCacheTest, FileNamesFollowTheKeyDigest) {
    // SHA-256 of the empty text.
    const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(cache_.fileURL(""), folder_.path() / "metadata-cache" / "e3" / (emptyDigest + ".json"));
    EXPECT_NE(cache_.fileURL("movie:heat:1995"), cache_.fileURL("movie:Heat:1995"));

    cache_.set("movie:heat:1995", titled<MovieMetadata>("Heat"));
    const auto file = cache_.fileURL("movie:heat:1995");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(file.parent_path().filename().string(), file.filename().string().substr(0, 2));
    std::ifstream in(file);
    EXPECT_EQ(json::parse(in), json(titled<MovieMetadata>("Heat")));
}

TEST_F(MetadataCacheTest, ReusesReplacesAndRemovesEntries) {
    EXPECT_FALSE(cache_.get<MovieMetadata>("absent"));
    cache_.set("k", titled<MovieMetadata>("One"));
    cache_.set("k", titled<MovieMetadata>("Two"));
    EXPECT_EQ(cache_.get<MovieMetadata>("k")->title, "Two");
    // A show without rating carries every member a movie requires: keys keep the types apart.
    cache_.set("show", titled<ShowMetadata>("Show"));
    EXPECT_EQ(cache_.get<MovieMetadata>("show")->title, "Show");
    EXPECT_TRUE(cache_.remove("k"));
    EXPECT_FALSE(cache_.remove("k"));
    EXPECT_FALSE(cache_.get<MovieMetadata>("k"));
}

TEST_F(MetadataCacheTest, UnreadableEntryIsDeletedAndMissed) {
    cache_.set("episodes", std::vector<EpisodeMetadata>(1));
    EXPECT_FALSE(cache_.get<MovieMetadata>("episodes"));
    EXPECT_FALSE(std::filesystem::exists(cache_.fileURL("episodes")));

    cache_.set("torn", titled<MovieMetadata>("Heat"));
    std::ofstream(cache_.fileURL("torn"), std::ios::trunc) << R"({"title":"He)";
    EXPECT_FALSE(cache_.get<MovieMetadata>("torn"));
    EXPECT_FALSE(std::filesystem::exists(cache_.fileURL("torn")));
}

TEST_F(MetadataCacheTest, FailedWriteReachesTheCaller) {
    const auto file = cache_.fileURL("blocked");
    std::filesystem::create_directories(file);  // a directory where the file should go
    EXPECT_THROW(cache_.set("blocked", titled<MovieMetadata>("X")), std::exception);
}

}  // namespace
}  // namespace quillmoor
