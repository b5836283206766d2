#include "store/AuxiliarySchema.h"

#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <set>

#include "foundation/AppLogger.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("AuxiliarySchema");
    return instance;
}

struct AuxiliaryIndex {
    std::string name;
    std::string table;
    std::string definition;  // text after "ON"
};

// Indexes on the sort keys of the list pages, on the show title order of the episode search, on
// the newest episode of a show, and on the titles of a genre or person (read from the links alone).
std::vector<AuxiliaryIndex> fixedIndexes() {
    return {
        {"aux_movies_sort_key", "movies", "movies(article_sort_key(title) COLLATE NOCASE)"},
        {"aux_shows_sort_key", "shows", "shows(article_sort_key(title) COLLATE NOCASE)"},
        {"aux_artists_sort_key", "artists", "artists(article_sort_key(name) COLLATE NOCASE)"},
        {"aux_shows_title_nocase", "shows", "shows(title COLLATE NOCASE)"},
        {"aux_episodes_show_created_at", "episodes", "episodes(show_id, created_at)"},
        {"aux_movie_genres_genre_movie", "movie_genres", "movie_genres(genre_id, movie_id)"},
        {"aux_show_genres_genre_show", "show_genres", "show_genres(genre_id, show_id)"},
        {"aux_movie_people_person_movie", "movie_people", "movie_people(person_id, movie_id)"},
        {"aux_show_people_person_show", "show_people", "show_people(person_id, show_id)"},
    };
}

// Tables whose recently-added order needs an index on `created_at`; upgraded databases have one
// from an earlier step, fresh ones do not.
constexpr const char* kCreatedAtTables[] = {"movies", "shows", "episodes", "albums", "songs"};

std::vector<std::string> texts(SQLite::Database& connection, const std::string& sql,
                               const std::vector<SQLiteBinding>& bindings = {}) {
    std::vector<std::string> out;
    for (const auto& row : fetchAllRows(connection, sql, bindings)) {
        if (auto text = row.text(0)) out.push_back(std::move(*text));
    }
    return out;
}

// True when `table` has an index (of any name) whose first key column is `created_at`.
bool hasCreatedAtIndex(SQLite::Database& connection, const std::string& table) {
    for (const auto& index :
         texts(connection, "SELECT name FROM pragma_index_list(?)", {SQLiteValue{table}})) {
        auto first =
            texts(connection, "SELECT name FROM pragma_index_info(?) WHERE seqno = 0", {SQLiteValue{index}});
        if (!first.empty() && first.front() == "created_at") return true;
    }
    return false;
}

std::string quotedName(std::string_view identifier) {
    return "\"" + std::string(identifier) + "\"";
}

// The names every complete set of auxiliary objects has.
std::set<std::string> expectedNames() {
    std::set<std::string> names{"aux_meta"};
    for (const auto& index : fixedIndexes()) names.insert(index.name);
    for (const auto& table : auxiliarySearchTables()) {
        std::string name(table.name);
        names.insert(name);
        for (const char* suffix : {"_insert", "_delete", "_update"}) names.insert(name + suffix);
    }
    return names;
}

int storedVersion(SQLite::Database& connection) {
    if (!connection.tableExists("aux_meta")) return 0;
    auto rows = fetchAllRows(connection, "SELECT value FROM aux_meta WHERE key = 'version'");
    if (rows.empty()) return 0;
    return static_cast<int>(rows.front().integer(0).value_or(0));
}

bool isCurrent(SQLite::Database& connection) {
    if (storedVersion(connection) != kAuxiliarySchemaVersion) return false;
    auto present = texts(connection, "SELECT name FROM sqlite_master WHERE name LIKE 'aux\\_%' ESCAPE '\\'");
    std::set<std::string> names(present.begin(), present.end());
    for (const auto& name : expectedNames()) {
        if (names.count(name) == 0) return false;
    }
    return true;
}

void createSearchTable(SQLite::Database& connection, const AuxiliarySearchTable& table) {
    std::string name(table.name);
    std::string entity(table.entity);
    std::string columnList, newValues, oldColumns;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        std::string column(table.columns[i]);
        if (i > 0) {
            columnList += ", ";
            newValues += ", ";
            oldColumns += ", ";
        }
        columnList += column;
        newValues += "normalize_search(new." + column + ")";
        oldColumns += column;
    }
    // The trigram tokenizer compares the stored search form byte for byte (the search form is
    // already case- and accent-folded, and a LIKE on the same form checks every hit), and full
    // detail lets phrase queries use positions.
    connection.exec("CREATE VIRTUAL TABLE " + name + " USING fts5(" + columnList +
                    ", tokenize = 'trigram case_sensitive 1', detail = full)");
    connection.exec("CREATE TRIGGER " + name + "_insert AFTER INSERT ON " + entity + " BEGIN INSERT INTO " +
                    name + " (rowid, " + columnList + ") VALUES (new.id, " + newValues + "); END");
    connection.exec("CREATE TRIGGER " + name + "_delete AFTER DELETE ON " + entity + " BEGIN DELETE FROM " +
                    name + " WHERE rowid = old.id; END");
    connection.exec("CREATE TRIGGER " + name + "_update AFTER UPDATE OF id, " + oldColumns + " ON " + entity +
                    " BEGIN DELETE FROM " + name + " WHERE rowid = old.id; INSERT INTO " + name +
                    " (rowid, " + columnList + ") VALUES (new.id, " + newValues + "); END");
    std::string selectValues;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) selectValues += ", ";
        selectValues += "normalize_search(" + std::string(table.columns[i]) + ")";
    }
    connection.exec("INSERT INTO " + name + " (rowid, " + columnList + ") SELECT id, " + selectValues +
                    " FROM " + entity);
}

int64_t rowCount(SQLite::Database& connection, const std::string& table) {
    auto rows = fetchAllRows(connection, "SELECT COUNT(*) FROM " + quotedName(table));
    return rows.empty() ? 0 : rows.front().integer(0).value_or(0);
}

}  // namespace

const std::vector<AuxiliarySearchTable>& auxiliarySearchTables() {
    static const std::vector<AuxiliarySearchTable> tables{
        {"movies", "aux_search_movies", {"title", "overview"}},
        {"shows", "aux_search_shows", {"title", "overview"}},
        {"episodes", "aux_search_episodes", {"title", "overview"}},
        {"genres", "aux_search_genres", {"name"}},
        {"people", "aux_search_people", {"name"}},
        {"artists", "aux_search_artists", {"name"}},
        {"albums", "aux_search_albums", {"title"}},
        {"songs", "aux_search_songs", {"title"}},
    };
    return tables;
}

std::set<std::string> presentSearchTables(SQLite::Database& connection) {
    auto names = texts(connection,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE "
                       "'aux\\_search\\_%' ESCAPE '\\'");
    return {names.begin(), names.end()};
}

bool isAuxiliaryObjectName(std::string_view name) {
    return name.rfind("aux_", 0) == 0;
}

void dropAuxiliarySchema(SQLite::Database& connection) {
    const std::string pattern = "name LIKE 'aux\\_%' ESCAPE '\\'";
    for (const auto& name :
         texts(connection, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND " + pattern))
        connection.exec("DROP TRIGGER IF EXISTS " + quotedName(name));
    // Virtual tables first: dropping one drops its own storage tables.
    for (const auto& name : texts(connection,
                                  "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE "
                                  "'CREATE VIRTUAL TABLE%' AND " +
                                      pattern))
        connection.exec("DROP TABLE IF EXISTS " + quotedName(name));
    for (const auto& name :
         texts(connection, "SELECT name FROM sqlite_master WHERE type = 'index' AND " + pattern))
        connection.exec("DROP INDEX IF EXISTS " + quotedName(name));
    for (const auto& name :
         texts(connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND " + pattern))
        connection.exec("DROP TABLE IF EXISTS " + quotedName(name));
}

void ensureAuxiliarySchema(SQLite::Database& connection) {
    if (isCurrent(connection)) return;
    auto started = std::chrono::steady_clock::now();
    int previous = storedVersion(connection);
    logger().notice(previous == 0 ? "Building catalogue read indexes"
                                  : "Rebuilding catalogue read indexes (definition version " +
                                        std::to_string(previous) + " to " +
                                        std::to_string(kAuxiliarySchemaVersion) + ")");
    runInTransaction(connection, TransactionMode::immediate, [&] {
        dropAuxiliarySchema(connection);
        connection.exec("CREATE TABLE aux_meta (key TEXT PRIMARY KEY NOT NULL, value)");
        std::vector<AuxiliaryIndex> indexes = fixedIndexes();
        for (const char* table : kCreatedAtTables) {
            if (!hasCreatedAtIndex(connection, table)) {
                indexes.push_back({std::string("aux_") + table + "_created_at", table,
                                   std::string(table) + "(created_at)"});
            }
        }
        for (const auto& index : indexes) {
            logger().info("Building " + index.name + " over " +
                          std::to_string(rowCount(connection, index.table)) + " rows of " + index.table);
            connection.exec("CREATE INDEX " + index.name + " ON " + index.definition);
        }
        for (const auto& table : auxiliarySearchTables()) {
            logger().info("Building " + std::string(table.name) + " over " +
                          std::to_string(rowCount(connection, std::string(table.entity))) + " rows of " +
                          std::string(table.entity));
            createSearchTable(connection, table);
        }
        runStatement(connection, "INSERT INTO aux_meta (key, value) VALUES ('version', ?)",
                     {SQLiteValue{int64_t{kAuxiliarySchemaVersion}}});
    });
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    logger().notice("Catalogue read indexes ready in " + std::to_string(elapsed) + " ms");
}

}  // namespace quillmoor
