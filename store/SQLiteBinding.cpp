#include "store/SQLiteBinding.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cmath>
#include <string>

namespace quillmoor {

namespace {

void bindAll(SQLite::Statement& statement, const std::vector<SQLiteBinding>& bindings) {
    int position = 1;
    for (const auto& binding : bindings) {
        if (!binding) {
            statement.bind(position);
        } else if (const auto* integer = std::get_if<int64_t>(&*binding)) {
            statement.bind(position, static_cast<int64_t>(*integer));
        } else if (const auto* real = std::get_if<double>(&*binding)) {
            statement.bind(position, *real);
        } else if (const auto* text = std::get_if<std::string>(&*binding)) {
            statement.bind(position, *text);
        } else {
            const auto& blob = std::get<SQLiteBlob>(*binding);
            statement.bind(position, blob.data(), static_cast<int>(blob.size()));
        }
        ++position;
    }
}

std::optional<SQLiteValue> readColumn(SQLite::Statement& statement, int index) {
    SQLite::Column column = statement.getColumn(index);
    switch (column.getType()) {
        case SQLITE_INTEGER:
            return SQLiteValue{static_cast<int64_t>(column.getInt64())};
        case SQLITE_FLOAT:
            return SQLiteValue{column.getDouble()};
        case SQLITE_TEXT:
            return SQLiteValue{std::string(column.getText(), static_cast<size_t>(column.getBytes()))};
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const uint8_t*>(column.getBlob());
            return SQLiteValue{SQLiteBlob(bytes, bytes + column.getBytes())};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

bool SQLiteRow::isNull(size_t index) const { return index >= values.size() || !values[index]; }

std::optional<int64_t> SQLiteRow::integer(size_t index) const {
    if (isNull(index)) return std::nullopt;
    if (const auto* integer = std::get_if<int64_t>(&*values[index])) return *integer;
    if (const auto* real = std::get_if<double>(&*values[index])) {
        if (std::isfinite(*real) && std::trunc(*real) == *real && std::fabs(*real) < 9.2e18)
            return static_cast<int64_t>(*real);
    }
    return std::nullopt;
}

std::optional<double> SQLiteRow::number(size_t index) const {
    if (isNull(index)) return std::nullopt;
    if (const auto* integer = std::get_if<int64_t>(&*values[index])) return static_cast<double>(*integer);
    if (const auto* real = std::get_if<double>(&*values[index])) return *real;
    return std::nullopt;
}

std::optional<bool> SQLiteRow::flag(size_t index) const {
    auto value = number(index);
    if (!value) return std::nullopt;
    return *value != 0;
}

std::optional<std::string> SQLiteRow::text(size_t index) const {
    if (isNull(index)) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*values[index])) return *text;
    if (const auto* blob = std::get_if<SQLiteBlob>(&*values[index])) return std::string(blob->begin(), blob->end());
    return std::nullopt;
}

std::optional<SQLiteBlob> SQLiteRow::blob(size_t index) const {
    if (isNull(index)) return std::nullopt;
    if (const auto* blob = std::get_if<SQLiteBlob>(&*values[index])) return *blob;
    if (const auto* text = std::get_if<std::string>(&*values[index])) return SQLiteBlob(text->begin(), text->end());
    return std::nullopt;
}

std::vector<SQLiteRow> fetchAllRows(SQLite::Database& connection, std::string_view sql,
                                    const std::vector<SQLiteBinding>& bindings) {
    SQLite::Statement statement(connection, std::string(sql));
    bindAll(statement, bindings);
    std::vector<SQLiteRow> rows;
    const int columnCount = statement.getColumnCount();
    while (statement.executeStep()) {
        SQLiteRow row;
        row.values.reserve(static_cast<size_t>(columnCount));
        for (int index = 0; index < columnCount; ++index) row.values.push_back(readColumn(statement, index));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<SQLiteValue> fetchScalar(SQLite::Database& connection, std::string_view sql,
                                       const std::vector<SQLiteBinding>& bindings) {
    SQLite::Statement statement(connection, std::string(sql));
    bindAll(statement, bindings);
    if (!statement.executeStep() || statement.getColumnCount() == 0) return std::nullopt;
    return readColumn(statement, 0);
}

int64_t runStatement(SQLite::Database& connection, std::string_view sql, const std::vector<SQLiteBinding>& bindings) {
    SQLite::Statement statement(connection, std::string(sql));
    bindAll(statement, bindings);
    while (statement.executeStep()) {
    }
    return changedRowCount(connection);
}

// SQLiteCpp reports the count as int; the raw handle gives the 64-bit count.
int64_t changedRowCount(SQLite::Database& connection) { return sqlite3_changes64(connection.getHandle()); }

int64_t lastInsertRowId(SQLite::Database& connection) { return connection.getLastInsertRowid(); }

void runInTransaction(SQLite::Database& connection, TransactionMode mode, const std::function<void()>& body) {
    connection.exec(mode == TransactionMode::immediate ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN DEFERRED TRANSACTION");
    try {
        body();
        connection.exec("COMMIT TRANSACTION");
    } catch (...) {
        connection.tryExec("ROLLBACK TRANSACTION");
        throw;
    }
}

void configureLibraryConnection(SQLite::Database& connection) {
    connection.setBusyTimeout(5000);
    connection.exec("PRAGMA foreign_keys = ON");
}

void enableWriteAheadLogging(SQLite::Database& connection) {
    // journal_mode returns a row; read it so the statement runs to completion.
    fetchAllRows(connection, "PRAGMA journal_mode = WAL");
    connection.exec("PRAGMA synchronous = NORMAL");
}

}  // namespace quillmoor
