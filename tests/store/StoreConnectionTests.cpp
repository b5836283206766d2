#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "store/SQLiteBinding.h"
#include "store/StoreConnection.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// Generous: the waits end early when the expected event happens.
constexpr auto kDeadline = 20s;

// The connection core with its helpers opened up for the tests.
class TestCore : public StoreConnection {
  public:
    explicit TestCore(const std::string& path) : StoreConnection(path, AppLogger("StoreConnectionTests")) {
        Access access(*this);
        registerFunctions(connection());
        connection().exec("CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
        enableWriteAheadLogging(connection());
    }

    using StoreConnection::inTransaction;
    using StoreConnection::openReaders;
    using StoreConnection::perform;
    using StoreConnection::performRead;
    using StoreConnection::query;
    using StoreConnection::readerCount;
    using StoreConnection::run;

    void setWriterBusyTimeout(int milliseconds) {
        Access access(*this);
        connection().setBusyTimeout(milliseconds);
    }

    int64_t count() {
        return performRead(
            "count: ", [&] { return std::get<int64_t>(query("SELECT COUNT(*) FROM items").at(0).at(0)); });
    }
};

class StoreConnectionTests : public ::testing::Test {
  protected:
    std::string path() const { return (folder_.path() / "media.db").string(); }

    test::TemporaryFolder folder_;
};

TEST_F(StoreConnectionTests, AStoreErrorLeavesTheWrapperWithItsKind) {
    TestCore core(path());
    try {
        core.perform("Failed to write: ", [&] { throw DataStoreError::invalidData("no title"); });
        FAIL() << "expected a DataStoreError";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::invalidData);
        EXPECT_EQ(error.message(), "no title");
        EXPECT_EQ(error.sqliteCode(), 0);
    }
    // Other errors are wrapped with the operation's text.
    try {
        core.performRead("Failed to read: ", [&]() -> int { throw std::runtime_error("boom"); });
        FAIL() << "expected a DataStoreError";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
        EXPECT_EQ(error.message(), "Failed to read: boom");
    }
}

TEST_F(StoreConnectionTests, AConstraintFailureIsTellableFromABusyDatabaseByItsCode) {
    TestCore core(path());
    core.perform("insert: ", [&] { core.run("INSERT INTO items (name) VALUES ('a')"); });
    int constraintCode = 0;
    try {
        core.perform("Failed to insert: ", [&] { core.run("INSERT INTO items (name) VALUES ('a')"); });
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
        constraintCode = error.sqliteCode();
    }
    EXPECT_EQ(constraintCode, SQLITE_CONSTRAINT_UNIQUE);

    // Another connection holds the write lock; the writer gives up at once.
    SQLite::Database other(path(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    core.setWriterBusyTimeout(0);
    int busyCode = 0;
    try {
        core.perform("Failed to insert: ", [&] { core.run("INSERT INTO items (name) VALUES ('b')"); });
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
        busyCode = error.sqliteCode();
    }
    other.exec("ROLLBACK");
    EXPECT_EQ(busyCode & 0xff, SQLITE_BUSY);
    EXPECT_NE(busyCode & 0xff, constraintCode & 0xff);
}

TEST_F(StoreConnectionTests, ReadersCarryTheSQLFunctions) {
    TestCore core(path());
    core.openReaders(2);
    ASSERT_EQ(core.readerCount(), 2u);
    auto rows = core.performRead("read: ", [&] {
        return core.query(
            "SELECT normalize_search('ÉLAN Vital!'), article_sort_key('The Matrix'), "
            "geo_distance_km(0, 0, 0, 1) < 112");
    });
    EXPECT_EQ(std::get<std::string>(rows.at(0).at(0)), "elan vital");
    EXPECT_EQ(std::get<std::string>(rows.at(0).at(1)), "Matrix, The");
    EXPECT_EQ(std::get<int64_t>(rows.at(0).at(2)), 1);
}

TEST_F(StoreConnectionTests, ReadsCompleteWhileALongWriteTransactionIsOpen) {
    TestCore core(path());
    core.openReaders(2);
    core.perform("seed: ", [&] { core.run("INSERT INTO items (name) VALUES ('seed')"); });

    std::promise<void> writing;
    std::promise<void> readsDone;
    auto readsDoneFuture = readsDone.get_future();
    std::future_status readsSeenInsideTheWrite = std::future_status::timeout;
    std::thread writer([&] {
        core.inTransaction(TransactionMode::immediate, [&] {
            core.run("INSERT INTO items (name) VALUES ('uncommitted')");
            writing.set_value();
            readsSeenInsideTheWrite = readsDoneFuture.wait_for(kDeadline);
        });
    });
    writing.get_future().wait();
    // Two readers at once, each seeing the last committed state.
    auto first = std::async(std::launch::async, [&] { return core.count(); });
    auto second = std::async(std::launch::async, [&] { return core.count(); });
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 1);
    readsDone.set_value();
    writer.join();
    EXPECT_EQ(readsSeenInsideTheWrite, std::future_status::ready);
    EXPECT_EQ(core.count(), 2);
}

TEST_F(StoreConnectionTests, ALongReadDoesNotBlockAWrite) {
    TestCore core(path());
    core.openReaders(1);
    core.perform("seed: ", [&] { core.run("INSERT INTO items (name) VALUES ('seed')"); });

    std::promise<void> reading;
    std::promise<void> writeDone;
    auto writeDoneFuture = writeDone.get_future();
    std::future_status writeSeenInsideTheRead = std::future_status::timeout;
    int64_t countInsideTheRead = -1;
    std::thread reader([&] {
        core.performRead("read: ", [&] {
            // Hold a read transaction open on the reader.
            core.run("BEGIN");
            countInsideTheRead = std::get<int64_t>(core.query("SELECT COUNT(*) FROM items").at(0).at(0));
            reading.set_value();
            writeSeenInsideTheRead = writeDoneFuture.wait_for(kDeadline);
            core.run("COMMIT");
        });
    });
    reading.get_future().wait();
    core.perform("write: ", [&] { core.run("INSERT INTO items (name) VALUES ('during the read')"); });
    writeDone.set_value();
    reader.join();
    EXPECT_EQ(countInsideTheRead, 1);
    EXPECT_EQ(writeSeenInsideTheRead, std::future_status::ready);
    EXPECT_EQ(core.count(), 2);
}

TEST_F(StoreConnectionTests, ReadsInsideAWriteUseTheWriterAndSeeItsChanges) {
    TestCore core(path());
    core.openReaders(1);
    core.inTransaction(TransactionMode::deferred, [&] {
        core.run("INSERT INTO items (name) VALUES ('pending')");
        EXPECT_EQ(core.count(), 1);
    });
    // A failing body rolls back and its error passes on.
    EXPECT_THROW(core.inTransaction(TransactionMode::immediate,
                                    [&] {
                                        core.run("INSERT INTO items (name) VALUES ('rolled back')");
                                        throw DataStoreError::invalidData("stop");
                                    }),
                 DataStoreError);
    EXPECT_EQ(core.count(), 1);
}

TEST_F(StoreConnectionTests, AFileThatIsNotInWriteAheadLogModeGetsNoReaders) {
    {
        SQLite::Database plain(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        plain.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
    }
    class PlainCore : public StoreConnection {
      public:
        explicit PlainCore(const std::string& path)
            : StoreConnection(path, AppLogger("StoreConnectionTests")) {}
        using StoreConnection::openReaders;
        using StoreConnection::readerCount;
    } core(path());
    core.openReaders(2);
    EXPECT_EQ(core.readerCount(), 0u);
}

}  // namespace
}  // namespace quillmoor
