#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
}

namespace quillmoor {

// The small layer over SQLiteCpp that the migrator and the store share: statements with
// positional bindings, rows as arrays of optional values, scalars, the changed-row count and
// transactions of a chosen mode.

using SQLiteBlob = std::vector<uint8_t>;
// One stored value: INTEGER, REAL, TEXT or BLOB.
using SQLiteValue = std::variant<int64_t, double, std::string, SQLiteBlob>;
// One positional binding; no value binds NULL.
using SQLiteBinding = std::optional<SQLiteValue>;

// One result row, its values in select-list order (no value for NULL), with typed reads that
// tolerate SQLite's storage classes: a REAL column holding a whole number may come back as
// INTEGER, so numbers and dates read either class.
struct SQLiteRow {
    std::vector<std::optional<SQLiteValue>> values;

    size_t size() const { return values.size(); }
    bool isNull(size_t index) const;
    // INTEGER as is; a REAL with a whole value as that integer; anything else none.
    std::optional<int64_t> integer(size_t index) const;
    // INTEGER or REAL as a double; anything else none.
    std::optional<double> number(size_t index) const;
    // Seconds since 1970 stored as INTEGER or REAL. Same as `number`; named for the readers.
    std::optional<double> date(size_t index) const { return number(index); }
    // A flag column: a number other than 0 is true.
    std::optional<bool> flag(size_t index) const;
    // TEXT as is; a BLOB read as bytes of text; numbers are not converted.
    std::optional<std::string> text(size_t index) const;
    std::optional<SQLiteBlob> blob(size_t index) const;
};

// Prepares `sql`, binds the positional values, steps to the end and returns every row in the
// order SQLite yields them. Errors of the binding layer pass up unchanged (SQLite::Exception).
std::vector<SQLiteRow> fetchAllRows(SQLite::Database& connection, std::string_view sql,
                                    const std::vector<SQLiteBinding>& bindings = {});

// The first value of the first row; none when there is no row or the value is NULL.
std::optional<SQLiteValue> fetchScalar(SQLite::Database& connection, std::string_view sql,
                                       const std::vector<SQLiteBinding>& bindings = {});

// Runs one statement with positional bindings to completion; returns the number of rows it changed.
int64_t runStatement(SQLite::Database& connection, std::string_view sql,
                     const std::vector<SQLiteBinding>& bindings = {});

// Rows changed by the most recent INSERT, UPDATE or DELETE on the connection.
int64_t changedRowCount(SQLite::Database& connection);

// Row identifier of the most recent successful INSERT on the connection.
int64_t lastInsertRowId(SQLite::Database& connection);

enum class TransactionMode { deferred, immediate };

// Begins a transaction in the given mode, runs `body`, commits with "COMMIT TRANSACTION"; when
// `body` (or the commit) throws, runs "ROLLBACK TRANSACTION" and rethrows the original error.
void runInTransaction(SQLite::Database& connection, TransactionMode mode, const std::function<void()>& body);

// Settings of the library database connection that write nothing to the file: 5-second busy
// timeout, foreign keys on.
void configureLibraryConnection(SQLite::Database& connection);

// WAL journal mode with synchronous NORMAL. Switching the journal mode rewrites the file header,
// so the store does it after the migrator accepted the database: a database that is refused
// (too new, too old) stays byte for byte as it was.
void enableWriteAheadLogging(SQLite::Database& connection);

}  // namespace quillmoor
