#include "store/migrations/DatabaseMigrator.h"

#include <SQLiteCpp/Database.h>

#include <exception>
#include <string>
#include <utility>

#include "store/DataStoreError.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

namespace {

std::string toText(int32_t value) { return std::to_string(value); }

struct RequiredColumns {
    const char* table;
    std::initializer_list<const char*> columns;
};

// Tables and columns an unversioned database must have to be taken for a version-36 schema.
const RequiredColumns kLegacyV36Requirements[] = {
    {"shows", {"id", "title"}},
    {"episodes",
     {"id", "show_id", "season_number", "episode_number", "youtube_video_id", "published_at", "unavailable_reason"}},
    {"profiles", {"id", "name", "is_password_protected"}},
    {"profile_access_policies", {"profile_id", "allow_youtube", "allow_source_file_copy"}},
};

// Tables and columns that later code relies on after the schema has been created.
const RequiredColumns kCreatedSchemaRequirements[] = {
    {"youtube_subscriptions", {"id", "kind", "include_shorts_in_discovery"}},
    {"youtube_collection_items", {"id", "subscription_id", "video_id", "position", "added_at"}},
    {"channels", {"include_youtube_shorts"}},
    {"podcast_subscriptions", {"id", "feed_url", "title", "show_id", "backfill_depth", "numbering_strategy"}},
    {"episodes",
     {"youtube_live_status", "youtube_media_type", "podcast_guid", "podcast_subscription_id", "podcast_enclosure_url",
      "podcast_enclosure_type", "podcast_enclosure_length", "podcast_artwork_url", "podcast_itunes_season",
      "podcast_itunes_episode", "podcast_numbering_source"}},
    {"profile_access_policies", {"profile_id", "allow_podcasts", "allow_radio", "allow_cameras"}},
    {"radio_stations", {"id", "station_uuid", "name", "stream_url"}},
    {"cameras", {"id", "name", "rtsp_url"}},
    {"subtitle_file_fingerprints",
     {"media_identity_key", "location_id", "relative_path", "source_revision_key", "opensubtitles_hash"}},
    {"subtitle_search_cache",
     {"query_key", "provider_type", "media_lookup_signature", "normalized_results_json", "refresh_after"}},
    {"subtitle_cache_objects",
     {"content_sha256", "object_kind", "byte_relative_path", "detected_format", "integrity_state"}},
    {"subtitle_remote_assets",
     {"provider_type", "provider_remote_file_id", "provider_asset_version", "downloaded_payload_sha256",
      "subtitle_content_sha256"}},
    {"subtitle_local_assets", {"location_id", "relative_path", "source_revision_key", "content_sha256"}},
    {"profile_subtitle_preferences", {"profile_id", "preferred_languages_json", "hearing_impaired_policy"}},
    {"profile_file_subtitle_selections",
     {"profile_id", "location_id", "relative_path", "source_revision_key", "selection_kind"}},
};

}  // namespace

DatabaseMigrator::DatabaseMigrator(SQLite::Database& connection, AppLogger logger, int32_t currentVersion)
    : connection_(connection), logger_(std::move(logger)), currentVersion_(currentVersion) {}

// MARK: - Version decision

DatabaseMigrator::MigratedProfileIds DatabaseMigrator::migrate(const LocationMap& locationMap,
                                                               const DeviceProfileMap& deviceProfileMap) const {
    const int32_t version = getDatabaseVersion();
    logger_.info("Current database version: " + toText(version) + ", target version: " + toText(currentVersion_));

    if (version > currentVersion_) {
        logger_.error("Database version " + toText(version) + " is newer than app version " +
                      toText(currentVersion_));
        throw DataStoreError::databaseTooNew(version, currentVersion_);
    }

    MigratedProfileIds migratedProfileIds;
    if (version == 0) {
        logger_.info("Fresh database, creating schema...");
        if (tableExists("youtube_subscriptions") && !youTubeSubscriptionsAdmitCollections()) {
            // The creation rebuilds the subscription table; dropping it must not cascade.
            withForeignKeysDisabled([&] { withForeignKeyCheck([&] { createVerifiedSchema(); }); });
        } else {
            runInTransaction(connection_, TransactionMode::deferred, [&] { createVerifiedSchema(); });
        }
        logger_.info("Schema created at version " + toText(currentVersion_));
        return migratedProfileIds;
    }

    if (version == currentVersion_) {
        logger_.info("Database is up to date");
        return migratedProfileIds;
    }

    if (version > 0 && version < kOldestUpgradableVersion) {
        // The upgrade steps up to this version are not part of this build; refuse before
        // writing anything so the file stays as it is.
        const std::string message = "Database version " + toText(version) +
                                    " is too old to upgrade: this build upgrades databases from version " +
                                    toText(kOldestUpgradableVersion) + " on";
        logger_.error(message);
        throw DataStoreError::migrationFailed(message);
    }

    logger_.info("Running migrations from version " + toText(version) + " to " + toText(currentVersion_));
    for (int64_t step = static_cast<int64_t>(version) + 1; step <= currentVersion_; ++step) {
        const auto n = static_cast<int32_t>(step);
        logger_.info("Applying migration v" + toText(n));
        runMigration(n, locationMap, deviceProfileMap, migratedProfileIds);
        setDatabaseVersion(n);
        logger_.info("Successfully applied migration v" + toText(n));
    }
    logger_.info("All migrations completed successfully");
    return migratedProfileIds;
}

void DatabaseMigrator::runMigration(int32_t version, const LocationMap& /*locationMap*/,
                                    const DeviceProfileMap& /*deviceProfileMap*/,
                                    MigratedProfileIds& /*migratedProfileIds*/) const {
    if (version >= 1 && version <= 9) {
        logger_.warning("Unexpected migration version " + toText(version) +
                        " -- database should already be at v9 or higher");
        return;
    }
    switch (version) {
        case 29: return migrationV29();
        case 30: return migrationV30();
        case 31: return migrationV31();
        case 32: return migrationV32();
        case 33: return migrationV33();
        case 34: return migrationV34();
        case 35: return migrationV35();
        case 36: return migrationV36();
        case 37: return migrationV37();
        case 38: return migrationV38();
        case 39: return migrationV39();
        case 40: return migrationV40();
        case 41: return migrationV41();
        case 42: return migrationV42();
        case 43: return migrationV43();
        case 44: return migrationV44();
        case 45: return migrationV45();
        case 46: return migrationV46();
        case 47: return migrationV47();
        case 48: return migrationV48();
        case 49: return migrationV49();
        default: break;
    }
    if (version >= 10 && version < kOldestUpgradableVersion + 1) {
        throw DataStoreError::migrationFailed("Migration v" + toText(version) + " is not available in this build");
    }
    throw DataStoreError::migrationFailed("Unknown migration version: " + toText(version));
}

void DatabaseMigrator::runStep(int32_t version, bool keepStoreErrors, const std::function<void()>& body) const {
    try {
        body();
    } catch (const DataStoreError& error) {
        if (keepStoreErrors) throw;
        throw DataStoreError::migrationFailed("Migration v" + toText(version) + " failed: " + error.what());
    } catch (const std::exception& error) {
        throw DataStoreError::migrationFailed("Migration v" + toText(version) + " failed: " + error.what());
    }
}

// MARK: - Fresh path

void DatabaseMigrator::createVerifiedSchema() const {
    verifyLegacyV36Schema();
    createSchema();
    verifyCreatedSchema();
    setDatabaseVersion(currentVersion_);
}

void DatabaseMigrator::verifyLegacyV36Schema() const {
    const auto tables = fetchAllRows(connection_,
                                     "SELECT name\nFROM sqlite_master\nWHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    if (tables.empty()) return;
    for (const auto& requirement : kLegacyV36Requirements) {
        if (!tableExists(requirement.table)) {
            throw DataStoreError::migrationFailed(
                std::string("Unversioned non-empty database is not a recognizable v36 schema: missing table ") +
                requirement.table);
        }
        const auto columns = columnNames(requirement.table);
        for (const char* column : requirement.columns) {
            if (!columns.contains(column)) {
                throw DataStoreError::migrationFailed(
                    std::string("Unversioned non-empty database is not a recognizable v36 schema: missing column ") +
                    requirement.table + "." + column);
            }
        }
    }
}

void DatabaseMigrator::verifyCreatedSchema() const {
    for (const auto& requirement : kCreatedSchemaRequirements) {
        if (!tableExists(requirement.table)) {
            throw DataStoreError::migrationFailed(std::string("Schema creation did not produce required table ") +
                                                  requirement.table);
        }
        const auto columns = columnNames(requirement.table);
        for (const char* column : requirement.columns) {
            if (!columns.contains(column)) {
                throw DataStoreError::migrationFailed(std::string("Schema creation did not produce required column ") +
                                                      requirement.table + "." + column);
            }
        }
    }
    if (!youTubeSubscriptionsAdmitCollections()) {
        throw DataStoreError::migrationFailed("Schema creation did not admit YouTube collections");
    }
    for (const auto trigger : linkedMediaDurationTriggerNames()) {
        if (!triggerExists(trigger)) {
            throw DataStoreError::migrationFailed("Schema creation did not produce required trigger " +
                                                  std::string(trigger));
        }
    }
}

void DatabaseMigrator::withForeignKeyCheck(const std::function<void()>& body) const {
    body();
    if (!fetchAllRows(connection_, "PRAGMA foreign_key_check").empty()) {
        throw DataStoreError::migrationFailed("Schema recovery left invalid foreign-key references");
    }
}

void DatabaseMigrator::withForeignKeysDisabled(const std::function<void()>& body) const {
    const auto state = fetchScalar(connection_, "PRAGMA foreign_keys");
    const bool enabled = state && std::holds_alternative<int64_t>(*state) && std::get<int64_t>(*state) == 1;
    const std::string restore = enabled ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF";
    connection_.exec("PRAGMA foreign_keys = OFF");
    try {
        runInTransaction(connection_, TransactionMode::immediate, body);
        connection_.exec(restore);
    } catch (...) {
        connection_.tryExec(restore);
        throw;
    }
}

// MARK: - Schema utilities

const std::vector<std::string_view>& DatabaseMigrator::linkedMediaDurationTriggerNames() {
    static const std::vector<std::string_view> names = {
        "trg_episode_files_sync_duration_insert", "trg_episode_files_sync_duration_delete",
        "trg_episode_files_sync_duration_update", "trg_song_files_sync_duration_insert",
        "trg_song_files_sync_duration_delete",    "trg_song_files_sync_duration_update",
        "trg_files_sync_linked_media_duration",   "trg_episodes_preserve_file_duration",
        "trg_songs_preserve_file_duration"};
    return names;
}

int32_t DatabaseMigrator::getDatabaseVersion() const {
    try {
        const auto value = fetchScalar(connection_, "PRAGMA user_version");
        if (value && std::holds_alternative<int64_t>(*value)) return static_cast<int32_t>(std::get<int64_t>(*value));
        return 0;
    } catch (const std::exception& error) {
        throw DataStoreError::migrationFailed(std::string("Failed to get database version: ") + error.what());
    }
}

void DatabaseMigrator::setDatabaseVersion(int32_t version) const {
    try {
        runStatement(connection_, "PRAGMA user_version = " + toText(version));
    } catch (const std::exception& error) {
        throw DataStoreError::migrationFailed(std::string("Failed to set database version: ") + error.what());
    }
}

bool DatabaseMigrator::tableExists(std::string_view table) const {
    return !fetchAllRows(connection_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1",
                         {SQLiteValue{std::string(table)}})
                .empty();
}

bool DatabaseMigrator::triggerExists(std::string_view trigger) const {
    return !fetchAllRows(connection_, "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ? LIMIT 1",
                         {SQLiteValue{std::string(trigger)}})
                .empty();
}

bool DatabaseMigrator::columnExists(std::string_view table, std::string_view column) const {
    return columnNames(table).contains(std::string(column));
}

std::set<std::string> DatabaseMigrator::columnNames(std::string_view table) const {
    // Every caller passes a fixed table name; PRAGMA arguments cannot be bound.
    std::set<std::string> names;
    for (const auto& row : fetchAllRows(connection_, "PRAGMA table_info(" + std::string(table) + ")")) {
        if (row.size() > 1 && row.values[1] && std::holds_alternative<std::string>(*row.values[1]))
            names.insert(std::get<std::string>(*row.values[1]));
    }
    return names;
}

void DatabaseMigrator::addColumnIfMissing(std::string_view table, std::string_view column,
                                          std::string_view definition) const {
    if (columnExists(table, column)) {
        logger_.info("Migration: column " + std::string(table) + "." + std::string(column) +
                     " already exists; skipping ADD COLUMN");
        return;
    }
    execute("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
            std::string(definition));
}

void DatabaseMigrator::addColumnWhenMissing(std::string_view table, std::string_view column,
                                            std::string_view definition) const {
    if (columnExists(table, column)) return;
    execute("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
            std::string(definition));
}

bool DatabaseMigrator::youTubeSubscriptionsAdmitCollections() const {
    const auto rows =
        fetchAllRows(connection_, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'youtube_subscriptions'");
    if (rows.empty()) return false;
    const auto sql = rows.front().text(0);
    return sql && rows.front().values[0] && std::holds_alternative<std::string>(*rows.front().values[0]) &&
           sql->find("'collection'") != std::string::npos;
}

void DatabaseMigrator::execute(std::string_view sql) const { runStatement(connection_, sql); }

void DatabaseMigrator::executeAll(std::initializer_list<std::string_view> statements) const {
    for (auto statement : statements) execute(statement);
}

}  // namespace quillmoor
