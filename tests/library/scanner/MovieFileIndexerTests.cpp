#include "CatalogueMatchFixture.h"
#include "library/scanner/MovieFileIndexer.h"
#include "library/scanner/MovieRecords.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using test::FakeMovieDatabase;
using test::LogCapture;
using test::occurrences;
using test::scannerLines;

class MovieFileIndexerTest : public test::CatalogueMatchTest {
  protected:
    void SetUp() override {
        CatalogueMatchTest::SetUp();
        configureMovieProviders();
        indexer_ =
            std::make_unique<MovieFileIndexer>(sharedStore(), MovieMetadataSearch(&providers_.manager));
    }
    std::string process(const std::vector<std::string>& titles, std::optional<int> year,
                        const MediaFile& file) {
        LogCapture log;
        indexer_->processMovieFile("/library/" + titles.front() + ".mkv", titles, year, std::nullopt, file);
        return scannerLines(log.finish());
    }
    std::vector<int64_t> moviesOf(const MediaFile& file) {
        std::vector<int64_t> ids;
        for (const auto& row : rows("SELECT movie_id FROM movie_files WHERE file_id = ?", {*file.id}))
            ids.push_back(*readInt64(row.at(0)));
        return ids;
    }

    std::unique_ptr<MovieFileIndexer> indexer_;
};

TEST_F(MovieFileIndexerTest, SameTitleAndYearJoinsTheRecordWithoutAskingProviders) {
    const Movie heat = movie("Heat", 1995, "949");
    const MediaFile file = this->file("loc", "Heat (1995)/heat.mkv");
    const auto output = process({"heat"}, 1995, file);

    EXPECT_EQ(requestCount(), 0);
    EXPECT_EQ(moviesOf(file), std::vector<int64_t>{*heat.id});
    EXPECT_EQ(store_->getMovie(*heat.id), heat);
    EXPECT_NE(output.find("Processing movie: heat (1995)"), std::string::npos);
    EXPECT_NE(output.find("Linked file to movie: heat"), std::string::npos);
    EXPECT_EQ(occurrences(output, "[LibraryScanner]"), 2u);
}

TEST_F(MovieFileIndexerTest, UnmatchedFileMakesAVersionZeroRecordThatTheNextFileJoins) {
    movie("Lost Tapes", 2003);  // has a year, so a file without one does not join it
    const MediaFile first = file("loc", "Lost Tapes/part1.mkv");
    const auto output = process({"Lost Tapes", "Tapes"}, std::nullopt, first);
    EXPECT_NE(output.find("Processing movie: Lost Tapes (unknown year)"), std::string::npos);
    EXPECT_EQ(services_.queries("/3/search/movie").size(), 2u);

    const auto created = moviesOf(first);
    ASSERT_EQ(created.size(), 1u);
    const Movie record = *store_->getMovie(created[0]);
    EXPECT_EQ(record.title, "Lost Tapes");
    EXPECT_FALSE(record.year);
    EXPECT_FALSE(record.tmdbId);
    EXPECT_EQ(record.metadataVersion, 0);
    EXPECT_FALSE(record.manuallyMatched);

    const MediaFile second = file("loc", "Lost Tapes/part2.mkv");
    const int before = requestCount();
    process({"lost tapes"}, std::nullopt, second);
    EXPECT_EQ(moviesOf(second), created);
    EXPECT_EQ(requestCount(), before);
}

TEST_F(MovieFileIndexerTest, MatchedFileCreatesTheRecordWithItsDetailLinks) {
    services_.movieSearch("matrix", {FakeMovieDatabase::movieResult(603, "The Matrix", 1999)});
    services_.addMovie(
        603, "The Matrix", 1999,
        {{"imdb_id", "tt0133093"},
         {"overview", "A hacker learns the truth."},
         {"runtime", 136},
         {"vote_average", 8.2},
         {"poster_path", "/m.jpg"},
         {"genres", {{{"id", 28}, {"name", "Action"}}, {{"id", 878}, {"name", "Science Fiction"}}}},
         {"credits",
          {{"cast",
            {{{"id", 6384}, {"name", "Keanu Reeves"}, {"character", "Neo"}, {"order", 0}},
             {{"id", 2975}, {"name", "Laurence Fishburne"}, {"order", 1}}}}}},
         {"keywords", {{"keywords", {{{"id", 310}, {"name", "artificial intelligence"}}}}}}});
    const MediaFile file = this->file("loc", "matrix (1999)/matrix.mkv");
    const auto output = process({"matrix"}, 1999, file);

    const auto ids = moviesOf(file);
    ASSERT_EQ(ids.size(), 1u);
    const Movie record = *store_->getMovie(ids[0]);
    EXPECT_EQ(record.title, "The Matrix");
    EXPECT_EQ(record.year, 1999);
    EXPECT_EQ(record.tmdbId, "603");
    EXPECT_EQ(record.omdbId, "tt0133093");
    EXPECT_EQ(record.runtimeMinutes, 136);
    EXPECT_EQ(record.voteAverage, 8.2);
    EXPECT_EQ(record.posterUrl, "https://image.tmdb.org/t/p/original/m.jpg");
    EXPECT_EQ(record.metadataVersion, kCurrentMetadataVersion);
    EXPECT_EQ(store_->getGenresForMovie(ids[0]), (std::vector<std::string>{"Action", "Science Fiction"}));
    EXPECT_EQ(store_->getKeywordsForMovie(ids[0]).at(0).tmdbId, 310);
    const auto cast = store_->getCastMembersForMovie(ids[0], "cast");
    ASSERT_EQ(cast.size(), 2u);
    // Lines name the title parsed from the path, not the provider's.
    for (const char* line : {"Linked 2 genre(s) to movie: matrix", "Linked 2 cast member(s) to movie: matrix",
                             "Linked 1 keyword(s) to movie: matrix", "Linked file to movie: matrix"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line;
    }
}

// The record procedure on its own, with details made up for each case.
class MovieRecordLinkingTest : public test::CatalogueMatchTest {
  protected:
    std::string link(const std::optional<MovieMetadata>& details, const MediaFile& file,
                     std::optional<int64_t> fallbackYear = 2001) {
        LogCapture log;
        linkFileToMovieRecord(*store_, logger_, details, "fallback", fallbackYear, file, "label");
        return scannerLines(log.finish());
    }
    std::optional<int64_t> movieOf(const MediaFile& file) {
        auto found = rows("SELECT movie_id FROM movie_files WHERE file_id = ?", {*file.id});
        return found.empty() ? std::nullopt : readInt64(found.at(0).at(0));
    }
    AppLogger logger_{"LibraryScanner"};
};

TEST_F(MovieRecordLinkingTest, ProviderIdsFindTheRecordToReuse) {
    Movie manual = movie("Manual", 1990, "100");
    manual.omdbId = "tt200";
    manual.manuallyMatched = true;
    store_->updateMovie(manual);
    manual = *store_->getMovie(*manual.id);

    MovieMetadata byTmdb;
    byTmdb.title = "Other title";
    byTmdb.tmdbId = "100";
    byTmdb.genres = {"Drama"};
    MediaFile first = file("loc", "a.mkv");
    auto output = link(byTmdb, first);
    EXPECT_EQ(movieOf(first), manual.id);
    EXPECT_NE(
        output.find("Reusing manually matched movie record: Manual (id=" + std::to_string(*manual.id) + ")"),
        std::string::npos);
    EXPECT_TRUE(store_->getGenresForMovie(*manual.id).empty());
    EXPECT_EQ(*store_->getMovie(*manual.id), manual);

    // Unknown TMDB id, known OMDb id: reused without the line, even though manually matched.
    MovieMetadata byOmdb;
    byOmdb.title = "Other";
    byOmdb.tmdbId = "999";
    byOmdb.omdbId = "tt200";
    MediaFile second = file("loc", "b.mkv");
    output = link(byOmdb, second);
    EXPECT_EQ(movieOf(second), manual.id);
    EXPECT_EQ(output.find("Reusing"), std::string::npos);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM movies"), 1);
}

TEST_F(MovieRecordLinkingTest, NewRecordFieldsAndLinkLines) {
    struct Case {
        const char* name;
        std::optional<MovieMetadata> details;
        std::optional<int64_t> fallbackYear;
        std::string title;
        std::optional<int64_t> year;
        int64_t version;
        std::vector<std::string> linkedLines;  // in order
    };
    MovieMetadata noIds;
    noIds.title = "No ids";
    noIds.castMembers = {{"A", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5},
                         {"B", "Role", std::nullopt, "7", "tmdb", 2}};
    MovieMetadata withYear = noIds;
    withYear.title = "With year";
    withYear.year = 1980;
    withYear.castMembers.clear();
    const std::vector<Case> cases{
        {"no details", std::nullopt, 2001, "fallback", 2001, 0, {"Linked file to movie: label"}},
        {"no details, no year",
         std::nullopt,
         std::nullopt,
         "fallback",
         std::nullopt,
         0,
         {"Linked file to movie: label"}},
        {"details without ids or year",
         noIds,
         2001,
         "No ids",
         2001,
         kCurrentMetadataVersion,
         {"Linked 2 cast member(s) to movie: label", "Linked file to movie: label"}},
        {"details with a year, empty lists",
         withYear,
         2001,
         "With year",
         1980,
         kCurrentMetadataVersion,
         {"Linked file to movie: label"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaFile f = file("loc", "case" + std::to_string(index++) + ".mkv");
        const auto output = link(c.details, f, c.fallbackYear);
        const auto id = movieOf(f);
        ASSERT_TRUE(id);
        const Movie record = *store_->getMovie(*id);
        EXPECT_EQ(record.title, c.title);
        EXPECT_EQ(record.year, c.year);
        EXPECT_EQ(record.metadataVersion, c.version);
        EXPECT_FALSE(record.tmdbId);
        EXPECT_EQ(occurrences(output, "Linked "), c.linkedLines.size());
        size_t at = 0;
        for (const auto& line : c.linkedLines) {
            at = output.find(line, at);
            EXPECT_NE(at, std::string::npos) << line;
        }
    }
    // The cast went to the store whole, each member with its own order.
    const auto castRows = rows(
        "SELECT p.name, mc.cast_order FROM movie_people mc JOIN people p ON p.id = mc.person_id "
        "ORDER BY mc.cast_order");
    ASSERT_EQ(castRows.size(), 2u);
    EXPECT_EQ(readText(castRows[0][0]), "B");
    EXPECT_EQ(readInt64(castRows[0][1]), 2);
}

TEST_F(MovieRecordLinkingTest, FailuresAreAbsorbed) {
    MovieMetadata details;
    details.title = "Refused";
    details.genres = {"Drama"};

    // A file row without id: a record, but no link and no line.
    MediaFile unsaved;
    auto output = link(details, unsaved);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM movies"), 1);
    EXPECT_EQ(output.find("Linked file"), std::string::npos);

    // The record cannot be stored: one error line, nothing linked.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON movies BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const MediaFile f = file("loc", "refused.mkv");
    output = link(details, f);
    EXPECT_EQ(occurrences(output, "Failed to create movie record for: label"), 1u);
    EXPECT_EQ(output.find("Linked "), std::string::npos);
    EXPECT_FALSE(movieOf(f));
    exec("DROP TRIGGER refuse");

    // A failing genre link still writes its line and the file link follows.
    exec(
        "CREATE TRIGGER refuse_genre BEFORE INSERT ON movie_genres BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    output = link(details, f);
    EXPECT_NE(output.find("Linked 1 genre(s) to movie: label"), std::string::npos);
    EXPECT_TRUE(movieOf(f));
}

}  // namespace
}  // namespace quillmoor
