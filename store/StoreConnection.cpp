#include "store/StoreConnection.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include "foundation/Text.h"

namespace quillmoor {

SQLValue::SQLValue(const SQLValue& other) : Variant(static_cast<const Variant&>(other)) {}
SQLValue::SQLValue(SQLValue&& other) noexcept : Variant(static_cast<Variant&&>(other)) {}
SQLValue& SQLValue::operator=(const SQLValue& other) {
    Variant::operator=(static_cast<const Variant&>(other));
    return *this;
}
SQLValue& SQLValue::operator=(SQLValue&& other) noexcept {
    Variant::operator=(static_cast<Variant&&>(other));
    return *this;
}

namespace {

constexpr size_t kStatementCacheCapacity = 512;
constexpr double kLargestDouble = 1.7976931348623157e308;

std::string_view sqlArgumentText(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return {};
    const unsigned char* text = sqlite3_value_text(value);
    if (text == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_value_bytes(value)));
}

void normalizeSearchFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    // Called for every row of a search scan: reuse one buffer per thread.
    thread_local std::string result;
    text::normalizeSearchTextInto(sqlArgumentText(argv[0]), result);
    sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
}

void articleSortKeyFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    // Called for every row of a list page: reuse one buffer per thread.
    thread_local std::string result;
    text::sortTitleInto(sqlArgumentText(argv[0]), result);
    sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
}

bool sqlNumber(sqlite3_value* value, double& out) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_FLOAT:
            out = sqlite3_value_double(value);
            return true;
        case SQLITE_INTEGER:
            out = static_cast<double>(sqlite3_value_int64(value));
            return true;
        default:
            return false;
    }
}

void geoDistanceFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 4) {
        sqlite3_result_double(context, kLargestDouble);
        return;
    }
    double values[4];
    for (int i = 0; i < 4; ++i) {
        if (!sqlNumber(argv[i], values[i])) {
            sqlite3_result_double(context, kLargestDouble);
            return;
        }
    }
    sqlite3_result_double(context, geoDistanceKilometres(values[0], values[1], values[2], values[3]));
}

}  // namespace

double geoDistanceKilometres(double lat1, double lon1, double lat2, double lon2) {
    if (!std::isfinite(lat1) || !std::isfinite(lon1) || !std::isfinite(lat2) || !std::isfinite(lon2)) {
        return kLargestDouble;
    }
    if (std::fabs(lat1) > 90 || std::fabs(lon1) > 180 || std::fabs(lat2) > 90 || std::fabs(lon2) > 180) {
        return kLargestDouble;
    }
    const double toRadians = M_PI / 180.0;
    double phi1 = lat1 * toRadians;
    double phi2 = lat2 * toRadians;
    double deltaPhi = phi2 - phi1;
    double deltaLambda = (lon2 - lon1) * toRadians;
    double a = std::sin(deltaPhi / 2) * std::sin(deltaPhi / 2) +
               std::cos(phi1) * std::cos(phi2) * std::sin(deltaLambda / 2) * std::sin(deltaLambda / 2);
    double c = 2 * std::atan2(std::sqrt(a), std::sqrt(std::max(1 - a, 0.0)));
    return c * 6371.0088;
}

// A prepared statement on the raw connection; errors become the binding layer's exception.
class SQLiteStatement {
  public:
    SQLiteStatement(SQLite::Database& connection, const std::string& sql) : connection_(connection) {
        int rc = sqlite3_prepare_v2(connection.getHandle(), sql.c_str(), static_cast<int>(sql.size()),
                                    &statement_, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement_);
            statement_ = nullptr;
            throw SQLite::Exception(connection.getHandle(), rc);
        }
    }
    ~SQLiteStatement() { sqlite3_finalize(statement_); }
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    void bindAll(const std::vector<SQLValue>& bindings) {
        int index = 1;
        for (const SQLValue& binding : bindings) {
            int rc = std::visit(
                [&](const auto& v) -> int {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        return sqlite3_bind_null(statement_, index);
                    } else if constexpr (std::is_same_v<T, int64_t>) {
                        return sqlite3_bind_int64(statement_, index, v);
                    } else if constexpr (std::is_same_v<T, double>) {
                        return sqlite3_bind_double(statement_, index, v);
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        return sqlite3_bind_text64(statement_, index, v.data(), v.size(), SQLITE_STATIC,
                                                   SQLITE_UTF8);
                    } else {
                        // An empty byte sequence is a zero-length blob, not NULL.
                        if (v.empty()) return sqlite3_bind_zeroblob(statement_, index, 0);
                        return sqlite3_bind_blob64(statement_, index, v.data(), v.size(), SQLITE_STATIC);
                    }
                },
                binding);
            if (rc != SQLITE_OK) throw SQLite::Exception(connection_.getHandle(), rc);
            ++index;
        }
    }

    // Steps once: true when a row is available.
    bool step() {
        int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SQLite::Exception(connection_.getHandle(), rc);
    }

    std::vector<SQLRow> stepAll() {
        std::vector<SQLRow> rows;
        while (step()) {
            int count = sqlite3_column_count(statement_);
            SQLRow row;
            row.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) row.push_back(columnValue(i));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

  private:
    SQLValue columnValue(int column) {
        switch (sqlite3_column_type(statement_, column)) {
            case SQLITE_INTEGER:
                return static_cast<int64_t>(sqlite3_column_int64(statement_, column));
            case SQLITE_FLOAT:
                return sqlite3_column_double(statement_, column);
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
                if (text == nullptr) return std::string();
                std::string_view view(text, std::strlen(text));  // up to the first NUL
                if (text::isValidUTF8(view)) return std::string(view);
                return text::makeValidUTF8(view);
            }
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
                int size = sqlite3_column_bytes(statement_, column);
                if (bytes == nullptr || size <= 0) return std::vector<uint8_t>();
                return std::vector<uint8_t>(bytes, bytes + size);
            }
            default:
                return std::monostate{};
        }
    }

    SQLite::Database& connection_;
    sqlite3_stmt* statement_ = nullptr;
};

std::vector<SQLRow> fetchAllRows(const std::string& sql, const std::vector<SQLValue>& bindings,
                                 SQLite::Database& connection) {
    SQLiteStatement statement(connection, sql);
    statement.bindAll(bindings);
    return statement.stepAll();
}

std::string describeError(const std::exception& error) {
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error)) {
        std::string out = sqlite->what();
        out += " (code ";
        out += std::to_string(sqlite->getErrorCode());
        out += ")";
        return out;
    }
    return error.what();
}

// ---------------------------------------------------------------------------------------------
// Connections.

// One connection with its prepared statements.
struct StoreConnection::Lane {
    std::unique_ptr<SQLite::Database> database;
    std::unordered_map<std::string, std::unique_ptr<SQLiteStatement>> statements;

    SQLiteStatement& cachedStatement(const std::string& sql) {
        auto found = statements.find(sql);
        if (found != statements.end()) return *found->second;
        if (statements.size() >= kStatementCacheCapacity) statements.clear();
        auto statement = std::make_unique<SQLiteStatement>(*database, sql);
        return *statements.emplace(sql, std::move(statement)).first->second;
    }
};

namespace {

// The connection the current thread uses, set by the access guards (and restored when they end).
thread_local const StoreConnection* tCurrentCore = nullptr;
thread_local void* tCurrentLane = nullptr;

std::unique_ptr<SQLite::Database> openConnection(const std::string& path, int flags,
                                                 const AppLogger& logger) {
    try {
        auto connection =
            std::make_unique<SQLite::Database>(path, flags | SQLite::OPEN_URI | SQLite::OPEN_FULLMUTEX);
        connection->setBusyTimeout(5000);
        return connection;
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger.error("Failed to connect to database: " + description);
        throw DataStoreError::connectionFailed("Failed to connect to database at " + path + ": " +
                                               description);
    }
}

}  // namespace

StoreConnection::StoreConnection(const std::string& path, AppLogger logger)
    : logger_(std::move(logger)), path_(path), writer_(std::make_unique<Lane>()) {
    writer_->database = openConnection(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, logger_);
}

StoreConnection::~StoreConnection() {
    Access access(*this);
    std::lock_guard pool(poolMutex_);
    idleReaders_.clear();
    readers_.clear();
    writer_->statements.clear();
}

void StoreConnection::registerFunctions(SQLite::Database& connection) {
    connection.createFunction("normalize_search", 1, true, nullptr, normalizeSearchFunction);
    connection.createFunction("article_sort_key", 1, true, nullptr, articleSortKeyFunction);
    connection.createFunction("geo_distance_km", 4, true, nullptr, geoDistanceFunction);
}

void StoreConnection::openReaders(size_t count) {
    Access access(*this);
    std::lock_guard pool(poolMutex_);
    writer_->statements.clear();
    if (!readers_.empty()) return;  // opened once; readers may be in use
    auto mode = fetchAllRows("PRAGMA journal_mode", {}, *writer_->database);
    bool writeAheadLog = !mode.empty() && !mode.front().empty() &&
                         std::holds_alternative<std::string>(mode.front().front()) &&
                         std::get<std::string>(mode.front().front()) == "wal";
    if (!writeAheadLog) return;
    for (size_t i = 0; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->database = openConnection(path_, SQLite::OPEN_READONLY, logger_);
        registerFunctions(*lane->database);
        idleReaders_.push_back(lane.get());
        readers_.push_back(std::move(lane));
    }
}

size_t StoreConnection::readerCount() const {
    std::lock_guard pool(poolMutex_);
    return readers_.size();
}

StoreConnection::Access::Access(const StoreConnection& core) : core_(core) {
    if (core.owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        nested_ = true;
    } else {
        core.mutex_.lock();
        core.owner_.store(std::this_thread::get_id(), std::memory_order_release);
    }
    previousCore_ = tCurrentCore;
    previousLane_ = static_cast<Lane*>(tCurrentLane);
    tCurrentCore = &core;
    tCurrentLane = core.writer_.get();
}

StoreConnection::Access::~Access() {
    tCurrentCore = previousCore_;
    tCurrentLane = previousLane_;
    if (nested_) return;
    core_.owner_.store(std::thread::id(), std::memory_order_release);
    core_.mutex_.unlock();
}

StoreConnection::ReadAccess::ReadAccess(const StoreConnection& core) : core_(core) {
    previousCore_ = tCurrentCore;
    previousLane_ = static_cast<Lane*>(tCurrentLane);
    // A thread that holds the writer reads through it (it may be inside a transaction); a nested
    // read keeps the reader it has.
    if (core.owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        writer_ = std::make_unique<Access>(core);
        return;
    }
    if (tCurrentCore == &core && tCurrentLane != nullptr) return;
    std::unique_lock pool(core.poolMutex_);
    if (core.readers_.empty()) {
        pool.unlock();
        writer_ = std::make_unique<Access>(core);
        return;
    }
    core.poolAvailable_.wait(pool, [&] { return !core.idleReaders_.empty(); });
    borrowed_ = core.idleReaders_.back();
    core.idleReaders_.pop_back();
    pool.unlock();
    tCurrentCore = &core;
    tCurrentLane = borrowed_;
}

StoreConnection::ReadAccess::~ReadAccess() {
    if (writer_) {
        writer_.reset();
        return;
    }
    if (borrowed_ == nullptr) return;
    tCurrentCore = previousCore_;
    tCurrentLane = previousLane_;
    {
        std::lock_guard pool(core_.poolMutex_);
        core_.idleReaders_.push_back(borrowed_);
    }
    core_.poolAvailable_.notify_one();
}

StoreConnection::Lane& StoreConnection::currentLane() const {
    if (tCurrentCore == this && tCurrentLane != nullptr) return *static_cast<Lane*>(tCurrentLane);
    return *writer_;
}

std::vector<SQLRow> StoreConnection::query(const std::string& sql, const std::vector<SQLValue>& bindings) {
    SQLiteStatement& statement = currentLane().cachedStatement(sql);
    try {
        statement.bindAll(bindings);
        std::vector<SQLRow> rows = statement.stepAll();
        statement.reset();
        return rows;
    } catch (...) {
        statement.reset();
        throw;
    }
}

void StoreConnection::run(const std::string& sql, const std::vector<SQLValue>& bindings) {
    SQLiteStatement& statement = currentLane().cachedStatement(sql);
    try {
        statement.bindAll(bindings);
        while (statement.step()) {
        }
        statement.reset();
    } catch (...) {
        statement.reset();
        throw;
    }
}

int64_t StoreConnection::changes() const {
    return sqlite3_changes64(connection().getHandle());
}

int64_t StoreConnection::lastInsertRowId() const {
    return connection().getLastInsertRowid();
}

SQLite::Database& StoreConnection::connection() const {
    return *currentLane().database;
}

void StoreConnection::fail(FailureText failure, const std::exception& error,
                           std::source_location location) const {
    const std::string description = describeError(error);
    logger_.error(std::string(failure.logged) + description, location);
    int code = 0;
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error))
        code = sqlite->getExtendedErrorCode();
    throw DataStoreError::queryFailed(std::string(failure.thrown) + description, code);
}

}  // namespace quillmoor
