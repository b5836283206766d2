#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "store/AuxiliarySchema.h"
#include "store/CatalogueStoreFixture.h"
#include "store/migrations/DatabaseMigrator.h"
#include "store/StoreTestSupport.h"

namespace quillmoor::testing {
namespace {

class AuxiliarySchemaTest : public CatalogueStoreTest {
  protected:
    std::filesystem::path file() const { return folder_ / "media.db"; }

    void reopen() {
        raw_.reset();
        store_.reset();
        store_ = std::make_unique<SQLiteDataStore>(file().string());
        store_->initialize();
        raw_ = std::make_unique<SQLite::Database>(file().string(), SQLite::OPEN_READWRITE);
        registerStoreFunctions(*raw_);
    }

    std::set<std::string> auxiliaryNames() {
        std::set<std::string> names;
        for (const auto& row :
             rows("SELECT name FROM sqlite_master WHERE name LIKE 'aux\\_%' ESCAPE '\\' AND "
                  "name NOT LIKE 'aux\\_search\\_%\\_%' ESCAPE '\\'")) {
            names.insert(readText(row.at(0)).value_or(""));
        }
        for (const auto& row : rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                    "'aux\\_%' ESCAPE '\\'")) {
            names.insert(readText(row.at(0)).value_or(""));
        }
        return names;
    }

    int64_t integer(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        return readInt64(rows(sql, bindings).at(0).at(0)).value_or(-1);
    }

    std::optional<std::string> searchForm(const std::string& table, const std::string& column, int64_t id) {
        auto found = rows("SELECT " + column + " FROM " + table + " WHERE rowid = ?", {id});
        if (found.empty()) return std::nullopt;
        return readText(found.front().at(0));
    }

    std::vector<std::string> movieTitlesFound(const std::string& text) {
        std::vector<std::string> titles;
        for (const auto& item : store_->searchLibrary(text, librarySearchTitles, 50).movies) {
            titles.push_back(item.movie.title);
        }
        return titles;
    }
};

TEST_F(AuxiliarySchemaTest, AFreshLibraryGetsEveryObjectOnceWithItsVersion) {
    const std::set<std::string> expected{"aux_meta",
                                         "aux_movies_sort_key",
                                         "aux_shows_sort_key",
                                         "aux_artists_sort_key",
                                         "aux_shows_title_nocase",
                                         "aux_episodes_show_created_at",
                                         "aux_movie_genres_genre_movie",
                                         "aux_show_genres_genre_show",
                                         "aux_movie_people_person_movie",
                                         "aux_show_people_person_show",
                                         "aux_movies_created_at",
                                         "aux_shows_created_at",
                                         "aux_episodes_created_at",
                                         "aux_albums_created_at",
                                         "aux_songs_created_at",
                                         "aux_search_movies",
                                         "aux_search_movies_insert",
                                         "aux_search_movies_update",
                                         "aux_search_movies_delete",
                                         "aux_search_shows",
                                         "aux_search_episodes",
                                         "aux_search_genres",
                                         "aux_search_people",
                                         "aux_search_artists",
                                         "aux_search_albums",
                                         "aux_search_songs"};
    auto names = auxiliaryNames();
    for (const auto& name : expected) EXPECT_TRUE(names.count(name)) << name;
    EXPECT_EQ(integer("SELECT value FROM aux_meta WHERE key = 'version'"), kAuxiliarySchemaVersion);

    // Opening again builds nothing: a row only the first build could have seen stays.
    exec("INSERT INTO aux_search_movies (rowid, title, overview) VALUES (999999, 'marker', '')");
    auto before = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    reopen();
    EXPECT_EQ(searchForm("aux_search_movies", "title", 999999), "marker");
    auto after = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    EXPECT_EQ(before, after);
}

TEST_F(AuxiliarySchemaTest, TriggersKeepTheSearchFormsOfEveryWriteCurrent) {
    Movie created = movie("Crème BRÛLÉE");
    EXPECT_EQ(searchForm("aux_search_movies", "title", *created.id), "creme brulee");
    created.title = "Naïve Straße";
    created.overview = "Über alles";
    store_->updateMovie(created);
    EXPECT_EQ(searchForm("aux_search_movies", "title", *created.id), text::normalizeSearchText("Naïve Straße"));
    EXPECT_EQ(searchForm("aux_search_movies", "overview", *created.id), "uber alles");
    EXPECT_EQ(movieTitlesFound("naive"), std::vector<std::string>{"Naïve Straße"});
    store_->deleteMovie(*created.id);
    EXPECT_FALSE(searchForm("aux_search_movies", "title", *created.id));

    // Episodes leave with their show (a cascading delete).
    Show parent = show("Parent");
    Episode child = episode(*parent.id, 1, 1, "Pilot");
    EXPECT_EQ(searchForm("aux_search_episodes", "title", *child.id), "pilot");
    store_->deleteShow(*parent.id);
    EXPECT_FALSE(searchForm("aux_search_episodes", "title", *child.id));

    // A second connection with the functions registered writes through the same triggers.
    exec("INSERT INTO people (id, name) VALUES (77, 'Zoë Saldaña')");
    EXPECT_EQ(searchForm("aux_search_people", "name", 77), "zoe saldana");
}

TEST_F(AuxiliarySchemaTest, ADefinitionChangeOrAMissingObjectRebuildsThemFromTheRows) {
    movie("The Matrix");
    exec("INSERT INTO aux_search_movies (rowid, title, overview) VALUES (999999, 'marker', '')");
    exec("UPDATE aux_meta SET value = " + std::to_string(kAuxiliarySchemaVersion + 1) +
         " WHERE key = 'version'");
    exec("CREATE INDEX aux_left_by_another_version ON movies(year)");
    reopen();
    EXPECT_FALSE(searchForm("aux_search_movies", "title", 999999));
    EXPECT_EQ(integer("SELECT value FROM aux_meta WHERE key = 'version'"), kAuxiliarySchemaVersion);
    EXPECT_EQ(auxiliaryNames().count("aux_left_by_another_version"), 0u);
    EXPECT_EQ(movieTitlesFound("matrix"), std::vector<std::string>{"The Matrix"});

    exec("DROP TRIGGER aux_search_movies_insert");
    reopen();
    EXPECT_EQ(auxiliaryNames().count("aux_search_movies_insert"), 1u);
    movie("Matrix Reloaded");
    EXPECT_EQ(movieTitlesFound("matrix"), (std::vector<std::string>{"The Matrix", "Matrix Reloaded"}));
}

TEST_F(AuxiliarySchemaTest, AnExistingLibraryIsIndexedInOneGoAndTheSchemaStaysVersion49) {
    // A library written by the migrator alone, with rows and the creation-time index an upgraded
    // database has.
    raw_.reset();
    store_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file().string() + suffix);
    {
        auto db = openLibraryDatabase(file());
        DatabaseMigrator(*db).migrate({}, {});
        db->exec("CREATE INDEX idx_movies_created_at ON movies(created_at)");
        db->exec(
            "INSERT INTO movies (id, title, overview, metadata_version, manually_matched, created_at, "
            "updated_at) VALUES (1, 'Alien', 'Ripley', 1, 0, 1, 1), (2, 'Aliens', NULL, 1, 0, 2, 2)");
        db->exec("INSERT INTO artists (id, name, created_at, updated_at) VALUES (1, 'Björk', 1, 1)");
    }
    auto plain = openLibraryDatabase(folder_ / "plain.db");
    DatabaseMigrator(*plain).migrate({}, {});
    plain->exec("CREATE INDEX idx_movies_created_at ON movies(created_at)");
    const auto expected = snapshot(*plain);

    reopen();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM aux_search_movies"), 2);
    EXPECT_EQ(searchForm("aux_search_artists", "name", 1), "bjork");
    EXPECT_EQ(movieTitlesFound("alien"), (std::vector<std::string>{"Alien", "Aliens"}));
    auto names = auxiliaryNames();
    EXPECT_EQ(names.count("aux_movies_created_at"), 0u) << "the library has its own creation-time index";
    EXPECT_EQ(names.count("aux_shows_created_at"), 1u);

    // The versioned schema is the migrator's, aux objects aside.
    const auto actual = snapshot(*raw_);
    EXPECT_EQ(actual.tables, expected.tables);
    EXPECT_EQ(actual.indexes, expected.indexes);
    EXPECT_EQ(actual.triggers, expected.triggers);

    // Without them the database is still a complete version-49 database.
    dropAuxiliarySchema(*raw_);
    EXPECT_TRUE(auxiliaryNames().empty());
    const auto changes = sqlite3_total_changes64(raw_->getHandle());
    EXPECT_TRUE(DatabaseMigrator(*raw_).migrate({}, {}).empty());
    EXPECT_EQ(sqlite3_total_changes64(raw_->getHandle()), changes);
    EXPECT_EQ(integer("PRAGMA user_version"), 49);
}

}  // namespace
}  // namespace quillmoor::testing
