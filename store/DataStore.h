#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/DataStore+Catalogue.h"
#include "store/DataStore+Files.h"
#include "store/DataStore+LiveSources.h"
#include "store/DataStore+Music.h"
#include "store/DataStore+People.h"
#include "store/DataStore+Profiles.h"
#include "store/DataStore+Subscriptions.h"
#include "store/DataStore+Subtitles.h"
#include "store/Records.h"

namespace quillmoor {

// ---------------------------------------------------------------------------------------------
// The store: every area's operations. `SQLiteDataStore` is its one implementation; every operation
// is safe to call from any thread and throws `DataStoreError` on failure. Callers that need one
// area take that area's interface.
class DataStore : public virtual CatalogueDataStore,
                  public virtual FilesDataStore,
                  public virtual PeopleDataStore,
                  public virtual MusicDataStore,
                  public virtual ProfilesDataStore,
                  public virtual SubscriptionsDataStore,
                  public virtual SubtitlesDataStore,
                  public virtual LiveSourcesDataStore {
  public:
    ~DataStore() override = default;
};

}  // namespace quillmoor
