#pragma once

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "store/SQLiteBinding.h"
#include "support/TestDirectories.h"

namespace quillmoor::testing {

// Opens a library database as the store does: busy timeout and foreign keys before the
// migrator runs; WAL journal mode when `writeAheadLog` (after an accepted migration).
inline std::unique_ptr<SQLite::Database> openLibraryDatabase(const std::filesystem::path& file,
                                                             bool writeAheadLog = true) {
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configureLibraryConnection(*db);
    if (writeAheadLog) enableWriteAheadLogging(*db);
    return db;
}

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int64_t scalarInteger(SQLite::Database& db, const std::string& sql) {
    auto value = fetchScalar(db, sql);
    return value ? std::get<int64_t>(*value) : -999999;
}

inline std::string scalarText(SQLite::Database& db, const std::string& sql) {
    auto rows = fetchAllRows(db, sql);
    return rows.empty() ? std::string() : rows.front().text(0).value_or("");
}

// Column: name, declared type, not-null, default, primary-key position.
using ColumnInfo = std::tuple<std::string, std::string, int64_t, std::string, int64_t>;
// Index: table, unique, partial, key columns with their sort order.
using IndexInfo = std::tuple<std::string, int64_t, int64_t, std::vector<std::string>>;

struct SchemaSnapshot {
    std::map<std::string, std::map<std::string, ColumnInfo>> tables;
    std::map<std::string, std::vector<std::string>> columnOrder;
    std::map<std::string, IndexInfo> indexes;
    std::map<std::string, std::string> triggers;
};

// The versioned schema of a library database. The store's auxiliary objects ("aux_...") are left
// out: they are not part of the schema version.
inline SchemaSnapshot snapshot(SQLite::Database& db) {
    SchemaSnapshot result;
    for (const auto& row : fetchAllRows(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'aux\\_%' ESCAPE '\\'")) {
        const std::string table = *row.text(0);
        for (const auto& column : fetchAllRows(db, "PRAGMA table_info(" + table + ")")) {
            const std::string name = *column.text(1);
            result.tables[table][name] = {name, column.text(2).value_or(""), *column.integer(3),
                                          column.text(4).value_or(""), *column.integer(5)};
            result.columnOrder[table].push_back(name);
        }
        for (const auto& index : fetchAllRows(db, "PRAGMA index_list(" + table + ")")) {
            const std::string name = *index.text(1);
            if (name.rfind("sqlite_autoindex", 0) == 0 || name.rfind("aux_", 0) == 0) continue;
            std::vector<std::string> keys;
            for (const auto& key : fetchAllRows(db, "PRAGMA index_xinfo(" + name + ")")) {
                if (*key.integer(5) == 0) continue;  // not a key column
                keys.push_back(key.text(2).value_or("<expr>") + (*key.integer(3) ? " DESC" : ""));
            }
            result.indexes[name] = {table, *index.integer(2), *index.integer(4), keys};
        }
    }
    for (const auto& row : fetchAllRows(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' AND name NOT LIKE 'aux\\_%' ESCAPE '\\'"))
        result.triggers[*row.text(0)] = *row.text(1);
    return result;
}

}  // namespace quillmoor::testing
