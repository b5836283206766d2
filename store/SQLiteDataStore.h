#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/Text.h"
#include "store/CatalogueStore.h"
#include "store/DataStore.h"
#include "store/DataStoreError.h"
#include "store/FileStore.h"
#include "store/LiveSourceStore.h"
#include "store/MusicStore.h"
#include "store/PeopleStore.h"
#include "store/ProfileStore.h"
#include "store/Records.h"
#include "store/StoreArea.h"
#include "store/SubscriptionStore.h"
#include "store/SubtitleStore.h"
#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

// ---------------------------------------------------------------------------------------------
// The store: the one object the server holds for "media.db"; it joins every area and hands them
// out. Its connection core serialises writes on the one writer connection and serves read-only
// operations from a pool of reader connections; an operation that calls another operation of the
// store on the same thread runs it at once.
class SQLiteDataStore final : public DataStore,
                              private StoreConnection,
                              public CatalogueStore,
                              public FileStore,
                              public PeopleStore,
                              public MusicStore,
                              public ProfileStore,
                              public SubscriptionStore,
                              public SubtitleStore,
                              public LiveSourceStore {
  public:
    explicit SQLiteDataStore(const std::string& path);
    ~SQLiteDataStore() override;
    SQLiteDataStore(const SQLiteDataStore&) = delete;
    SQLiteDataStore& operator=(const SQLiteDataStore&) = delete;

    // Foreign keys on, SQL functions registered, schema brought to the current version.
    void initialize(const DatabaseMigrator::LocationMap& locationMap = {},
                    const DatabaseMigrator::DeviceProfileMap& deviceProfileMap = {});

    // The store's areas.
    CatalogueDataStore& catalogue() { return *this; }
    FilesDataStore& files() { return *this; }
    PeopleDataStore& people() { return *this; }
    MusicDataStore& music() { return *this; }
    ProfilesDataStore& profiles() { return *this; }
    SubscriptionsDataStore& subscriptions() { return *this; }
    SubtitlesDataStore& subtitles() { return *this; }
    LiveSourcesDataStore& liveSources() { return *this; }

    // Row decoders (fixed column lists, read by position).
    static Movie movieFromRow(const SQLRow& row) { return quillmoor::movieFromRow(row); }
    static Show showFromRow(const SQLRow& row) { return quillmoor::showFromRow(row); }
    static Episode episodeFromRow(const SQLRow& row) { return quillmoor::episodeFromRow(row); }
    static MediaFile mediaFileFromRow(const SQLRow& row) { return quillmoor::mediaFileFromRow(row); }
    static Artist artistFromRow(const SQLRow& row) { return quillmoor::artistFromRow(row); }
    static Album albumFromRow(const SQLRow& row) { return quillmoor::albumFromRow(row); }
    static Song songFromRow(const SQLRow& row) { return quillmoor::songFromRow(row); }

  private:
    using StoreConnection::Access;
    using StoreConnection::connection;
    using StoreConnection::inTransaction;
    using StoreConnection::logger_;
    using StoreConnection::perform;
    using StoreConnection::performRead;
    using StoreConnection::query;
    using StoreConnection::ReadAccess;
    using StoreConnection::run;

    std::unique_ptr<DatabaseMigrator> migrator_;
};

}  // namespace quillmoor
