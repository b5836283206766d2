#include <gtest/gtest.h>

#include "CatalogueStoreFixture.h"

namespace quillmoor::testing {
namespace {

using GenreStoreTests = CatalogueStoreTest;
using KeywordStoreTests = CatalogueStoreTest;
using PeopleStoreTests = CatalogueStoreTest;

TEST_F(GenreStoreTests, LinksAreExactAndAdditive) {
    Movie m = movie("M");
    store_->linkGenresToMovie(*m.id, {"Drama", "", "Drama", "drama"});
    EXPECT_EQ(store_->getGenresForMovie(*m.id), (std::vector<std::string>{"Drama", "drama"}));
    store_->linkGenresToMovie(*m.id, {"Drama", "drama"});
    store_->linkGenresToMovie(*m.id, {"Action", "comedy"});
    EXPECT_EQ(store_->getGenresForMovie(*m.id), (std::vector<std::string>{"Action", "Drama", "comedy", "drama"}));
    store_->deleteMovieGenres(*m.id);
    store_->linkGenresToMovie(*m.id, {"Comedy"});
    EXPECT_EQ(store_->getGenresForMovie(*m.id), std::vector<std::string>{"Comedy"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM genres WHERE name = 'Drama'")[0][0], SQLValue(int64_t{1}));

    Show s = show("S");
    store_->linkGenresToShow(*s.id, {"Western"});
    EXPECT_EQ(store_->getMovieGenres(), std::vector<std::string>{"Comedy"});
    EXPECT_EQ(store_->getShowGenres(), std::vector<std::string>{"Western"});
    auto batch = store_->getGenresBatchForShows({*s.id, 999});
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_TRUE(store_->getGenresBatchForMovies({}).empty());
    EXPECT_THROW(store_->linkGenresToMovie(4242, {"Noir"}), DataStoreError);
    EXPECT_NO_THROW(store_->deleteShowGenres(999));
}

TEST_F(KeywordStoreTests, MatchingByTmdbIdThenExactName) {
    Movie m = movie("M");
    store_->linkKeywordsToMovie(*m.id, {{"time travel", 818}});
    Show s = show("S");
    store_->linkKeywordsToShow(*s.id, {{"Time Travel", 818}, {"", std::nullopt}});
    auto keywords = store_->getKeywordsForShow(*s.id);
    ASSERT_EQ(keywords.size(), 1u);
    EXPECT_EQ(keywords[0].name, "time travel");
    EXPECT_EQ(keywords[0].tmdbId, 818);

    int64_t heist = store_->getOrCreateKeyword("Heist", std::nullopt);
    EXPECT_NE(store_->getOrCreateKeyword("heist", std::nullopt), heist);
    EXPECT_EQ(store_->getOrCreateKeyword("Heist", 5), heist);   // gains the TMDB id
    EXPECT_EQ(store_->getOrCreateKeyword("Heist", 6), heist);   // keeps its first TMDB id
    EXPECT_EQ(rows("SELECT tmdb_id FROM keywords WHERE id = ?", {heist})[0][0], SQLValue(int64_t{5}));

    store_->linkKeywordsToMovie(*m.id, {{"Heist", std::nullopt}});
    auto batch = store_->getKeywordsBatchForMovies({*m.id});
    EXPECT_EQ(batch[*m.id], (std::vector<std::string>{"Heist", "time travel"}));
    store_->deleteMovieKeywords(*m.id);
    EXPECT_TRUE(store_->getKeywordsForMovie(*m.id).empty());
    EXPECT_EQ(store_->getKeywordsForShow(*s.id).size(), 1u);
}

TEST_F(PeopleStoreTests, CastLinkingOrderAndDetails) {
    Movie m = movie("M");
    std::vector<CastMemberInfo> cast{
        {"Zoe", std::string("Z"), std::string("http://z"), std::nullopt, std::nullopt, 2},
        {"Adam", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {"Bea", std::string("B"), std::nullopt, std::string("tmdb:1"), std::string("tmdb"), 1},
        {"   ", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 999999},
    };
    store_->linkPeopleToMovie(*m.id, cast, "cast");
    EXPECT_EQ(store_->getCastNamesForMovie(*m.id, "cast"), (std::vector<std::string>{"Bea", "Zoe", "   ", "Adam"}));
    auto members = store_->getCastMembersForMovie(*m.id, "cast");
    EXPECT_EQ(members[1].character, "Z");
    EXPECT_EQ(members[1].photoUrl, "http://z");

    // Relinking replaces the character; an existing photo is kept, a missing one filled.
    store_->linkPeopleToMovie(*m.id, {{"Zoe", std::string("Zed"), std::string("http://other"), {}, {}, 2},
                                      {"Adam", {}, std::string("http://adam"), {}, {}, {}}},
                              "cast");
    members = store_->getCastMembersForMovie(*m.id, "cast");
    EXPECT_EQ(members[1].character, "Zed");
    EXPECT_EQ(store_->getPersonPhotoUrl("Zoe"), "http://z");
    EXPECT_EQ(store_->getPersonPhotoUrl("Adam"), "http://adam");
    EXPECT_FALSE(store_->getPersonPhotoUrl("Bea"));
    EXPECT_FALSE(store_->getPersonId("zoe"));
    EXPECT_TRUE(store_->getPersonId("Zoe"));

    Show s = show("S");
    store_->linkPeopleToShow(*s.id, {{"Zoe", {}, {}, {}, {}, {}}}, "cast");
    store_->linkPeopleToShow(*s.id, {{"Crew", {}, {}, {}, {}, {}}}, "director");
    EXPECT_EQ(store_->getAllCastMembers(), (std::vector<std::string>{"   ", "Adam", "Bea", "Zoe"}));
    auto batch = store_->getPeopleBatchForMovies({*m.id, *m.id, 999}, "cast");
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[*m.id].size(), 4u);
    store_->deleteMoviePeople(*m.id);
    EXPECT_TRUE(store_->getCastMembersForMovie(*m.id, "cast").empty());
    EXPECT_TRUE(store_->getPersonId("Adam"));
}

TEST_F(PeopleStoreTests, FailedLinkLeavesNothingBehind) {
    Movie m = movie("M");
    exec("CREATE TRIGGER block_carol BEFORE INSERT ON movie_people WHEN NEW.character_name = 'fail' "
         "BEGIN SELECT RAISE(ABORT, 'blocked'); END");
    try {
        store_->linkPeopleToMovie(*m.id, {{"Alice", {}, {}, {}, {}, 1}, {"Carol", std::string("fail"), {}, {}, {}, 2}},
                                  "cast");
        FAIL();
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.message().rfind("Failed to link people to movie: ", 0), 0u);
    }
    EXPECT_TRUE(store_->getCastMembersForMovie(*m.id, "cast").empty());
    EXPECT_FALSE(store_->getPersonId("Alice"));
    EXPECT_FALSE(store_->getPersonId("Carol"));
}

}  // namespace
}  // namespace quillmoor::testing
