#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"
#include "tests/store/StoreTestSupport.h"

namespace quillmoor {
namespace {

using testing::openLibraryDatabase;
using testing::scalarInteger;
using testing::scalarText;

TEST(SQLiteBindingTests, LibraryConnectionSettings) {
    test::TemporaryFolder folder;
    auto db = openLibraryDatabase(folder.path() / "media.db");
    EXPECT_EQ(scalarInteger(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalarText(*db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalarInteger(*db, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(scalarInteger(*db, "PRAGMA busy_timeout"), 5000);
}

TEST(SQLiteBindingTests, DatesReadBackWhateverTheirStorageClass) {
    test::TemporaryFolder folder;
    auto db = openLibraryDatabase(folder.path() / "media.db");
    DatabaseMigrator(*db).migrate({}, {});
    // DATETIME columns have numeric affinity: a whole REAL is stored as INTEGER.
    runStatement(*db, "INSERT INTO movies (title, created_at, updated_at) VALUES (?, ?, ?)",
                 {SQLiteValue{std::string("Whole")}, SQLiteValue{1700000000.0}, SQLiteValue{1700000000.5}});
    EXPECT_EQ(changedRowCount(*db), 1);
    const auto id = lastInsertRowId(*db);
    const auto rows = fetchAllRows(*db, "SELECT created_at, updated_at, typeof(created_at), title, year FROM movies WHERE id = ?",
                                   {SQLiteValue{id}});
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows.front();
    EXPECT_EQ(row.text(2), "integer");
    EXPECT_EQ(row.date(0), 1700000000.0);
    EXPECT_EQ(row.date(1), 1700000000.5);
    EXPECT_EQ(row.integer(0), 1700000000);
    EXPECT_EQ(row.integer(1), std::nullopt);
    EXPECT_EQ(row.text(3), "Whole");
    EXPECT_EQ(row.number(3), std::nullopt);
    EXPECT_TRUE(row.isNull(4));
    EXPECT_EQ(row.date(4), std::nullopt);

    runStatement(*db, "INSERT INTO episode_fingerprints (episode_id, fingerprint, algorithm_version, computed_at) SELECT 1, ?, 1, 1 WHERE 0",
                 {SQLiteValue{SQLiteBlob{0, 1, 2}}});
    EXPECT_EQ(changedRowCount(*db), 0);
}

TEST(SQLiteBindingTests, TransactionsCommitOrRollBack) {
    test::TemporaryFolder folder;
    auto db = openLibraryDatabase(folder.path() / "media.db");
    db->exec("CREATE TABLE t (v INTEGER)");
    runInTransaction(*db, TransactionMode::immediate, [&] { db->exec("INSERT INTO t VALUES (1)"); });
    EXPECT_THROW(runInTransaction(*db, TransactionMode::deferred,
                                  [&] {
                                      db->exec("INSERT INTO t VALUES (2)");
                                      throw std::runtime_error("stop");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(scalarText(*db, "SELECT group_concat(v) FROM t"), "1");
    EXPECT_TRUE(db->getHandle() != nullptr);
    EXPECT_EQ(sqlite3_get_autocommit(db->getHandle()), 1);
}

}  // namespace
}  // namespace quillmoor
