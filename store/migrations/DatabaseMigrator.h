#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/AppLogger.h"

namespace SQLite {
class Database;
}

namespace quillmoor {

// Brings the library database "media.db" to the schema version this program writes.
// A never-stamped database (user_version 0) gets the whole schema in one transaction; an
// older one runs the numbered upgrade steps one at a time, each recorded in user_version;
// a newer one is refused untouched. Runs once, on the store's connection, before any other
// database access. Throws DataStoreError.
class DatabaseMigrator {
public:
    // Name and avatar of the profile created for a legacy client by the profile-scope upgrade.
    struct DeviceProfileSeed {
        std::string displayName;
        std::string avatarID;
        bool operator==(const DeviceProfileSeed&) const = default;
    };

    using LocationMap = std::map<std::string, std::string>;
    using DeviceProfileMap = std::map<std::string, DeviceProfileSeed>;
    using MigratedProfileIds = std::map<std::string, std::string>;

    // The schema version this program writes.
    static constexpr int32_t kSchemaVersion = 49;
    // The oldest stored version this build can upgrade from; older stamped databases are
    // refused untouched.
    static constexpr int32_t kOldestUpgradableVersion = 28;

    // The migrator never opens or closes `connection`; it must outlive the migrator.
    explicit DatabaseMigrator(SQLite::Database& connection, AppLogger logger = AppLogger("DatabaseMigrator"),
                              int32_t currentVersion = kSchemaVersion);

    int32_t currentVersion() const { return currentVersion_; }

    // The only entry point: returns the legacy client identifier → new profile identifier map
    // (empty unless the profile-scope upgrade ran).
    MigratedProfileIds migrate(const LocationMap& locationMap, const DeviceProfileMap& deviceProfileMap) const;

    // Runs one numbered upgrade step (the version is written by `migrate`, not here).
    void runMigration(int32_t version, const LocationMap& locationMap, const DeviceProfileMap& deviceProfileMap,
                      MigratedProfileIds& migratedProfileIds) const;

    // Creates every table, index and trigger of the current schema ("IF NOT EXISTS" throughout).
    void createSchema() const;

    // Schema utilities.
    int32_t getDatabaseVersion() const;
    void setDatabaseVersion(int32_t version) const;
    bool tableExists(std::string_view table) const;
    bool triggerExists(std::string_view trigger) const;
    bool columnExists(std::string_view table, std::string_view column) const;
    std::set<std::string> columnNames(std::string_view table) const;
    void addColumnIfMissing(std::string_view table, std::string_view column, std::string_view definition) const;

    // The nine triggers that keep episode and song durations equal to their canonical file's.
    static const std::vector<std::string_view>& linkedMediaDurationTriggerNames();

    // True when the stored CREATE statement of youtube_subscriptions admits the kind 'collection'.
    bool youTubeSubscriptionsAdmitCollections() const;

private:
    void execute(std::string_view sql) const;
    void executeAll(std::initializer_list<std::string_view> statements) const;
    // Adds a column when the column check does not find it, without a log line.
    void addColumnWhenMissing(std::string_view table, std::string_view column, std::string_view definition) const;
    // Runs one upgrade step: any error becomes "Migration v<n> failed: " + its description;
    // with `keepStoreErrors` a DataStoreError passes up unchanged.
    void runStep(int32_t version, bool keepStoreErrors, const std::function<void()>& body) const;

    // Fresh path.
    void createVerifiedSchema() const;
    void verifyLegacyV36Schema() const;
    void verifyCreatedSchema() const;
    void withForeignKeyCheck(const std::function<void()>& body) const;
    void withForeignKeysDisabled(const std::function<void()>& body) const;

    // Table creation shared by the fresh schema and the upgrade steps.
    void createCatalogTables() const;
    void createFileTables() const;
    void createPeopleAndGenreTables() const;
    void createKeywordTables() const;
    void createMediaEmbeddingsTable() const;
    void createMusicTables() const;
    void createAlbumArtworkTable() const;
    void createProfilesTable() const;
    void createPlayHistoryTable() const;
    void createPlaylistTables() const;
    void createWatchStatsTable() const;
    void createChannelTables() const;
    void createCleanupTriggers() const;
    void createChannelPlaylistSourcesTable() const;
    void createChannelYouTubeSourcesTable() const;
    void createIPTVTables() const;
    void createYouTubeSubscriptionsTable(std::string_view name, bool withIndexes) const;
    void createYouTubeCollectionItemsTable() const;
    void createPodcastSubscriptionsTable() const;
    void addYouTubeEpisodeColumns() const;
    void addPodcastEpisodeColumns() const;
    void addPodcastNumberingColumns() const;
    void createEpisodeYouTubeIndexes() const;
    void createEpisodePodcastIndexes() const;
    void rebuildYouTubeSubscriptionsForCollections() const;
    void createFileMetadataTable() const;
    void ensureLinkedMediaDurationIntegrity() const;
    void repairLinkedMediaDurations() const;
    void createLinkedMediaDurationTriggers() const;
    void createProfileAccessPolicyTables() const;
    void ensureAllowPodcastsColumn() const;
    void ensureAllowRadioColumn() const;
    void ensureAllowCamerasColumn() const;
    void ensurePolicySwitchColumn(std::string_view column, std::string_view requirement) const;
    void createProfileSearchHistoryTable() const;
    void createSubtitleCacheTables() const;
    void createSubtitleLocalAssetsTable() const;
    void createRadioStationsTable() const;
    void createCamerasTable() const;
    void createAlbumsMusicBrainzIndex() const;

    // Upgrade steps 29 to 49.
    void migrationV29() const;
    void migrationV30() const;
    void migrationV31() const;
    void migrationV32() const;
    void migrationV33() const;
    void migrationV34() const;
    void migrationV35() const;
    void migrationV36() const;
    void migrationV37() const;
    void migrationV38() const;
    void migrationV39() const;
    void migrationV40() const;
    void migrationV41() const;
    void migrationV42() const;
    void migrationV43() const;
    void migrationV44() const;
    void migrationV45() const;
    void migrationV46() const;
    void migrationV47() const;
    void migrationV48() const;
    void migrationV49() const;

    SQLite::Database& connection_;
    AppLogger logger_;
    int32_t currentVersion_;
};

}  // namespace quillmoor
