#pragma once

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/AppLogger.h"
#include "store/DataStoreError.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

// One column value after SQLite's storage class (NULL, INTEGER, REAL, TEXT, BLOB); also the form of
// a positional binding. Copies and moves are defined out of line: GCC's inlined variant
// relocation (growing a vector of bindings) otherwise gives false "may be used uninitialized"
// warnings in every file that builds binding lists.
struct SQLValue : std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>> {
    using Variant = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;
    using Variant::Variant;
    SQLValue() = default;
    SQLValue(const SQLValue& other);
    SQLValue(SQLValue&& other) noexcept;
    SQLValue& operator=(const SQLValue& other);
    SQLValue& operator=(SQLValue&& other) noexcept;
    ~SQLValue() = default;
};
using SQLRow = std::vector<SQLValue>;

// Description of an error for log lines and wrapped errors: an SQLite error gives its message and
// result code, any other error its `what()`.
std::string describeError(const std::exception& error);

// Runs one query with positional bindings and returns all its rows; throws the binding layer's error.
std::vector<SQLRow> fetchAllRows(const std::string& sql, const std::vector<SQLValue>& bindings,
                                 SQLite::Database& connection);

// The failure text of a store operation: the line logged and the text of the thrown
// `DataStoreError::queryFailed`, each followed by the error's description. Usually both are the
// same prefix; the views must outlive the operation call (a temporary of the call expression does).
// Great-circle distance in kilometres; the largest double for invalid positions (the SQL function
// `geo_distance_km`).
double geoDistanceKilometres(double lat1, double lon1, double lat2, double lon2);

struct FailureText {
    FailureText(const char* prefix) : logged(prefix), thrown(prefix) {}
    FailureText(std::string_view prefix) : logged(prefix), thrown(prefix) {}
    FailureText(const std::string& prefix) : logged(prefix), thrown(prefix) {}
    FailureText(std::string_view loggedPrefix, std::string_view thrownPrefix)
        : logged(loggedPrefix), thrown(thrownPrefix) {}

    std::string_view logged;
    std::string_view thrown;
};

// The connection core of the store: the one writer connection with its lock, a small pool of
// read-only connections (write-ahead log mode), a prepared-statement cache per connection, the one
// helper that runs an operation and wraps its errors, and the one transaction helper.
//
// Writes, and reads made while the calling thread holds the writer, use the writer connection.
// Other reads borrow a reader connection, so a long read blocks neither another read nor the
// writer. Without readers (before they are opened, or for a database that is not in write-ahead
// log mode) reads use the writer.
class StoreConnection {
  public:
    // Opens the writer connection (created when missing) with a busy timeout; a failure is logged
    // and thrown as `DataStoreError::connectionFailed`.
    StoreConnection(const std::string& path, AppLogger logger);
    virtual ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    // Registers the store's SQL functions (`normalize_search`, `article_sort_key`,
    // `geo_distance_km`, all deterministic) on `connection`.
    static void registerFunctions(SQLite::Database& connection);

  protected:
    // The store areas run their statements through these helpers.
    friend class StoreArea;

    struct Lane;

    // Exclusive use of the writer connection for the current thread; nested use on the same thread
    // is allowed so that an operation can call another operation of the store.
    class Access {
      public:
        explicit Access(const StoreConnection& core);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

      private:
        const StoreConnection& core_;
        bool nested_ = false;
        const StoreConnection* previousCore_ = nullptr;
        Lane* previousLane_ = nullptr;
    };

    // Use of a reader connection for the current thread (the writer when this thread holds it, or
    // when there are no readers). Nested reads on the same thread keep the connection they have.
    class ReadAccess {
      public:
        explicit ReadAccess(const StoreConnection& core);
        ~ReadAccess();
        ReadAccess(const ReadAccess&) = delete;
        ReadAccess& operator=(const ReadAccess&) = delete;

      private:
        const StoreConnection& core_;
        std::unique_ptr<Access> writer_;
        Lane* borrowed_ = nullptr;
        const StoreConnection* previousCore_ = nullptr;
        Lane* previousLane_ = nullptr;
    };

    // Runs `body` on the writer. A `DataStoreError`, or an error of one of the `Passing` types,
    // leaves unchanged and unlogged; any other error is logged as `failure.logged` + description and
    // thrown as `DataStoreError::queryFailed(failure.thrown + description)` with SQLite's extended
    // result code when it came from SQLite.
    template <class... Passing, class Body>
    auto perform(FailureText failure, Body&& body,
                 std::source_location location = std::source_location::current()) -> decltype(body()) {
        Access access(*this);
        return guarded<Passing...>(failure, body, location);
    }

    // Like `perform`, for an operation that only reads: it runs on a reader connection.
    template <class... Passing, class Body>
    auto performRead(FailureText failure, Body&& body,
                     std::source_location location = std::source_location::current()) -> decltype(body()) {
        ReadAccess access(*this);
        return guarded<Passing...>(failure, body, location);
    }

    // Runs `body` on the writer between a BEGIN of `mode` and COMMIT; any failure after the begin
    // rolls back (a failing rollback is ignored) and rethrows the first error. A failing begin is
    // thrown as it is.
    template <class Body>
    auto inTransaction(TransactionMode mode, Body&& body) -> decltype(body()) {
        Access access(*this);
        if constexpr (std::is_void_v<decltype(body())>) {
            runInTransaction(connection(), mode, [&] { body(); });
        } else {
            std::optional<decltype(body())> result;
            runInTransaction(connection(), mode, [&] { result.emplace(body()); });
            return std::move(*result);
        }
    }

    [[noreturn]] void fail(FailureText failure, const std::exception& error,
                           std::source_location location) const;

    // Statements on the connection the current thread uses; they throw the binding layer's error.
    std::vector<SQLRow> query(const std::string& sql, const std::vector<SQLValue>& bindings = {});
    void run(const std::string& sql, const std::vector<SQLValue>& bindings = {});
    int64_t changes() const;
    int64_t lastInsertRowId() const;
    // The connection the current thread uses (the writer outside any access).
    SQLite::Database& connection() const;

    // Opens `count` read-only connections when the database is in write-ahead log mode and none is
    // open yet; called once the schema is current. Clears the writer's statement cache.
    void openReaders(size_t count);
    // Number of reader connections (0 when reads use the writer).
    size_t readerCount() const;

    mutable AppLogger logger_;

  private:
    template <class... Passing, class Body>
    auto guarded(const FailureText& failure, Body& body, const std::source_location& location)
        -> decltype(body()) {
        try {
            return body();
        } catch (const DataStoreError&) {
            throw;
        } catch (const std::exception& error) {
            if ((false || ... || (dynamic_cast<const Passing*>(&error) != nullptr))) throw;
            fail(failure, error, location);
        }
    }

    Lane& currentLane() const;

    std::string path_;
    std::unique_ptr<Lane> writer_;
    std::vector<std::unique_ptr<Lane>> readers_;

    mutable std::mutex mutex_;
    mutable std::atomic<std::thread::id> owner_{};

    mutable std::mutex poolMutex_;
    mutable std::condition_variable poolAvailable_;
    mutable std::vector<Lane*> idleReaders_;
};

}  // namespace quillmoor
