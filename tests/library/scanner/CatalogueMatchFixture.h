#pragma once

// A real catalogue store with the metadata services stood in by a local server: the base of the
// movie, music, rematch and backfill tests.

#include "FakeMovieDatabase.h"
#include "library/MetadataServiceStandIn.h"
#include "store/CatalogueStoreFixture.h"
#include "support/LogCapture.h"

#include <memory>

namespace quillmoor::test {

class CatalogueMatchTest : public quillmoor::testing::CatalogueStoreTest {
  protected:
    // The store as the scanner's classes hold it (not owning: the fixture does).
    std::shared_ptr<DataStore> sharedStore() {
        return std::shared_ptr<DataStore>(std::shared_ptr<void>(), store_.get());
    }

    void configureMovieProviders() {
        providers_.configure(ProviderType::tmdb, "tmdb-token");
        providers_.configure(ProviderType::omdb, "omdb-key");
    }
    int requestCount() { return static_cast<int>(standIn_.server().requests().size()); }
    int64_t scalar(const std::string& sql) { return readInt64(rows(sql).at(0).at(0)).value_or(-1); }

    MetadataServiceStandIn standIn_;
    FakeMovieDatabase services_{standIn_};
    TestProviderManager providers_;
};

}  // namespace quillmoor::test
