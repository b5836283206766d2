#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CatalogueStoreFixture.h"

namespace quillmoor::testing {
namespace {

TEST(CatalogueTextRules, NormalizeSearchFoldsAndKeepsSearchCharacters) {
    EXPECT_EQ(text::normalizeSearchText("Café — Déjà Vu!"), "cafe  deja vu");
    EXPECT_EQ(text::normalizeSearchText("Star\nWars"), "starwars");
    EXPECT_EQ(text::normalizeSearchText("A\tB 42"), "a\tb 42");
    EXPECT_EQ(text::normalizeSearchText("ÉMILE"), "emile");
    EXPECT_EQ(text::normalizeSearchText("100% _x_"), "100 x");
    // Latin-only text (table path) and text with other scripts (whole-text folding) agree.
    EXPECT_EQ(text::normalizeSearchText("ÅNGSTRÖM Straße"), "angstrom strasse");
    EXPECT_EQ(text::normalizeSearchText("ÅNGSTRÖM Straße Ж"), "angstrom strasse ж");
}

TEST(CatalogueTextRules, ArticleSortKey) {
    EXPECT_EQ(text::sortTitle("The Matrix"), "Matrix, The");
    EXPECT_EQ(text::sortTitle("THE MATRIX"), "MATRIX, The");
    EXPECT_EQ(text::sortTitle("  an   Affair "), "Affair, An");
    EXPECT_EQ(text::sortTitle("Theater"), "Theater");
    EXPECT_EQ(text::sortTitle("The"), "The");
    EXPECT_EQ(text::sortTitle("A"), "A");
    EXPECT_EQ(text::sortTitle(""), "");
}

TEST(CatalogueTextRules, GeoDistance) {
    EXPECT_NEAR(geoDistanceKilometres(0, 0, 0, 1), 111.1950802335329, 1e-9);
    EXPECT_NEAR(geoDistanceKilometres(0, 0, 0, 180), 20015.1, 1.0);
    EXPECT_EQ(geoDistanceKilometres(90.5, 0, 0, 0), std::numeric_limits<double>::max());
    EXPECT_EQ(geoDistanceKilometres(0, -181, 0, 0), std::numeric_limits<double>::max());
}

TEST(CatalogueTextRules, ControlCharacterPredicates) {
    EXPECT_FALSE(text::containsControlCharacters(""));
    EXPECT_FALSE(text::containsControlCharacters("plain text"));
    EXPECT_TRUE(text::containsControlCharacters(std::string("a\0b", 3)));
    EXPECT_TRUE(text::containsControlCharacters("a\nb"));
    EXPECT_TRUE(text::containsControlCharacters("a\u200Db"));
    EXPECT_TRUE(text::containsWhitespaceOrControlCharacters("a b"));
    EXPECT_FALSE(text::containsWhitespaceOrControlCharacters("ab"));
}

TEST(CatalogueConverters, Int64) {
    struct Case {
        SQLValue value;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {int64_t{42}, 42},
        {41.9, 41},
        {-41.9, -41},
        {std::string("0042"), 42},
        {std::string("+7"), 7},
        {std::string("-7"), -7},
        {std::string(" 7"), std::nullopt},
        {std::string("7 "), std::nullopt},
        {std::string("7.0"), std::nullopt},
        {std::string(""), std::nullopt},
        {std::string("+"), std::nullopt},
        {std::string("9223372036854775808"), std::nullopt},
        {std::string("-9223372036854775808"), std::numeric_limits<int64_t>::min()},
        {1e19, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::vector<uint8_t>{1}, std::nullopt},
        {std::monostate{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sqliteInt64(c.value), c.expected);
}

TEST(CatalogueConverters, Double) {
    EXPECT_EQ(sqliteDouble(int64_t{3}), 3.0);
    EXPECT_EQ(sqliteDouble(std::string("2.5")), 2.5);
    EXPECT_EQ(sqliteDouble(std::string("1e3")), 1000.0);
    EXPECT_EQ(sqliteDouble(std::string("0x10")), 16.0);
    EXPECT_TRUE(std::isinf(*sqliteDouble(std::string("-INFINITY"))));
    for (const char* text : {" 2.5", "2.5 ", "", "abc"}) EXPECT_EQ(sqliteDouble(std::string(text)), std::nullopt) << text;
}

TEST_F(CatalogueStoreTest, RowsKeepStorageClassesAndFunctionsAreRegistered) {
    auto result = store_->searchMovies(std::nullopt, std::nullopt, std::nullopt, 10);
    EXPECT_TRUE(result.empty());
    // A separate connection sees the stored values by storage class.
    auto values = rows("SELECT 1, 1.0, '1', x'01', NULL");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<int64_t>(values[0][0]));
    EXPECT_TRUE(std::holds_alternative<double>(values[0][1]));
    EXPECT_TRUE(std::holds_alternative<std::string>(values[0][2]));
    EXPECT_EQ(std::get<std::vector<uint8_t>>(values[0][3]), std::vector<uint8_t>{1});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(values[0][4]));
    EXPECT_THROW(rows("SELECT no_such_column FROM movies"), SQLite::Exception);
    EXPECT_TRUE(rows("SELECT id FROM movies").empty());
    EXPECT_EQ(std::get<int64_t>(rows("PRAGMA user_version")[0][0]), 49);
}

TEST_F(CatalogueStoreTest, DecodersReadTolerantly) {
    SQLRow movieRow(17);
    movieRow[13] = int64_t{2};
    movieRow[8] = std::string(" pg-13 ");
    movieRow[15] = int64_t{5};  // a whole-second time comes back as an integer from a DATETIME column
    movieRow[16] = std::string("5");
    Movie decoded = SQLiteDataStore::movieFromRow(movieRow);
    EXPECT_TRUE(decoded.manuallyMatched);
    EXPECT_EQ(decoded.rating, MovieRating::pg13);
    EXPECT_EQ(decoded.title, "");
    EXPECT_EQ(decoded.createdAt, 5.0);
    EXPECT_EQ(decoded.updatedAt, 0.0);
    movieRow[8] = std::string("Not Rated");
    EXPECT_EQ(SQLiteDataStore::movieFromRow(movieRow).rating, MovieRating::nr);

    SQLRow episodeRow(9);
    episodeRow[0] = int64_t{4};
    Episode short9 = SQLiteDataStore::episodeFromRow(episodeRow);
    EXPECT_EQ(short9.id, 4);
    EXPECT_FALSE(short9.youtubeVideoID);
    EXPECT_FALSE(short9.youtubeMediaType);
    SQLRow fullRow(17);
    fullRow[16] = std::string(" Short ");
    fullRow[11] = std::string("1700000000");
    EXPECT_EQ(SQLiteDataStore::episodeFromRow(fullRow).youtubeMediaType, "short");
    EXPECT_EQ(SQLiteDataStore::episodeFromRow(fullRow).publishedAt, 1700000000.0);
    fullRow[16] = std::string("live");
    EXPECT_FALSE(SQLiteDataStore::episodeFromRow(fullRow).youtubeMediaType);
}

TEST(CatalogueStoreOpen, MissingFolderFailsWithConnectionError) {
    std::string path = "/nonexistent-quillmoor-folder/sub/media.db";
    try {
        SQLiteDataStore store(path);
        FAIL() << "opened a database in a missing folder";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::connectionFailed);
        EXPECT_EQ(error.message().rfind("Failed to connect to database at " + path + ": ", 0), 0u) << error.message();
    }
}

TEST_F(CatalogueStoreTest, NewerDatabaseIsRefusedUnchanged) {
    store_.reset();
    exec("PRAGMA user_version = 50");
    SQLiteDataStore newer((folder_ / "media.db").string());
    try {
        newer.initialize();
        FAIL() << "accepted a newer database";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::databaseTooNew);
    }
}

TEST_F(CatalogueStoreTest, OperationsAreSafeFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Movie m;
                m.title = "Thread " + std::to_string(t) + " movie " + std::to_string(i);
                store_->createMovie(m);
                store_->getLibraryStats();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store_->getLibraryStats().movieCount, 100);
}

TEST_F(CatalogueStoreTest, AcceptedDatabaseRunsInWriteAheadLogMode) {
    auto mode = rows("PRAGMA journal_mode");
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(readText(mode[0][0]).value_or(""), "wal");
}

}  // namespace
}  // namespace quillmoor::testing
