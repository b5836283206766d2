#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmoor {

// The one error of every store operation and of the schema migrator. `what()` is the
// user-facing description; the underlying error is rendered into the message when the
// error is made and is not kept as an object.
class DataStoreError : public std::runtime_error {
public:
    enum class Kind { connectionFailed, queryFailed, invalidData, migrationFailed, databaseTooNew };

    static DataStoreError connectionFailed(std::string message);
    // `sqliteCode` is SQLite's extended result code when the failure came from SQLite, else 0.
    static DataStoreError queryFailed(std::string message, int sqliteCode = 0);
    static DataStoreError invalidData(std::string message);
    static DataStoreError migrationFailed(std::string message);
    static DataStoreError databaseTooNew(int32_t databaseVersion, int32_t appVersion);

    Kind kind() const noexcept { return kind_; }
    // The message text of the first four kinds; empty for `databaseTooNew`.
    const std::string& message() const noexcept { return message_; }
    // The two versions of a `databaseTooNew` error; 0 for the other kinds.
    int32_t databaseVersion() const noexcept { return databaseVersion_; }
    int32_t appVersion() const noexcept { return appVersion_; }
    // SQLite's extended result code behind the failure (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY ...);
    // 0 when the failure did not come from SQLite. The primary code is `sqliteCode() & 0xff`.
    int sqliteCode() const noexcept { return sqliteCode_; }

  private:
    DataStoreError(Kind kind, std::string message, const std::string& description,
                   int32_t databaseVersion = 0, int32_t appVersion = 0, int sqliteCode = 0);

    Kind kind_;
    std::string message_;
    int32_t databaseVersion_;
    int32_t appVersion_;
    int sqliteCode_;
};

}  // namespace quillmoor
