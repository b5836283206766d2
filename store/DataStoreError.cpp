#include "store/DataStoreError.h"

#include <utility>

namespace quillmoor {

DataStoreError::DataStoreError(Kind kind, std::string message, const std::string& description,
                               int32_t databaseVersion, int32_t appVersion, int sqliteCode)
    : std::runtime_error(description),
      kind_(kind),
      message_(std::move(message)),
      databaseVersion_(databaseVersion),
      appVersion_(appVersion),
      sqliteCode_(sqliteCode) {}

DataStoreError DataStoreError::connectionFailed(std::string message) {
    std::string description = "Connection failed: " + message;
    return DataStoreError(Kind::connectionFailed, std::move(message), description);
}

DataStoreError DataStoreError::queryFailed(std::string message, int sqliteCode) {
    std::string description = "Query failed: " + message;
    return DataStoreError(Kind::queryFailed, std::move(message), description, 0, 0, sqliteCode);
}

DataStoreError DataStoreError::invalidData(std::string message) {
    std::string description = "Invalid data: " + message;
    return DataStoreError(Kind::invalidData, std::move(message), description);
}

DataStoreError DataStoreError::migrationFailed(std::string message) {
    std::string description = "Migration failed: " + message;
    return DataStoreError(Kind::migrationFailed, std::move(message), description);
}

DataStoreError DataStoreError::databaseTooNew(int32_t databaseVersion, int32_t appVersion) {
    std::string description = "Database version " + std::to_string(databaseVersion) +
                              " is newer than this app supports (version " + std::to_string(appVersion) +
                              "). Please update Quillmoor.";
    return DataStoreError(Kind::databaseTooNew, {}, description, databaseVersion, appVersion);
}

}  // namespace quillmoor
