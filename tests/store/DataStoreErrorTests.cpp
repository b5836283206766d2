#include <gtest/gtest.h>

#include "store/DataStoreError.h"

namespace quillmoor {
namespace {

TEST(DataStoreErrorTests, DescriptionsOfEveryKind) {
    struct Case {
        DataStoreError error;
        DataStoreError::Kind kind;
        const char* description;
    };
    const Case cases[] = {
        {DataStoreError::connectionFailed("no file"), DataStoreError::Kind::connectionFailed, "Connection failed: no file"},
        {DataStoreError::queryFailed("Failed to list playlists: disk I/O error"), DataStoreError::Kind::queryFailed,
         "Query failed: Failed to list playlists: disk I/O error"},
        {DataStoreError::invalidData("unknown profile"), DataStoreError::Kind::invalidData, "Invalid data: unknown profile"},
        {DataStoreError::migrationFailed("Migration v30 failed: x"), DataStoreError::Kind::migrationFailed,
         "Migration failed: Migration v30 failed: x"},
        {DataStoreError::databaseTooNew(50, 49), DataStoreError::Kind::databaseTooNew,
         "Database version 50 is newer than this app supports (version 49). Please update Quillmoor."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_STREQ(c.error.what(), c.description);
    }
    const auto tooNew = DataStoreError::databaseTooNew(50, 49);
    EXPECT_EQ(tooNew.databaseVersion(), 50);
    EXPECT_EQ(tooNew.appVersion(), 49);
    EXPECT_EQ(DataStoreError::queryFailed("m").message(), "m");
    EXPECT_EQ(DataStoreError::queryFailed("m").sqliteCode(), 0);
    EXPECT_EQ(DataStoreError::queryFailed("m", 2067).sqliteCode(), 2067);
    EXPECT_EQ(DataStoreError::invalidData("m").sqliteCode(), 0);
}

}  // namespace
}  // namespace quillmoor
