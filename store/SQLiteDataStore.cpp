#include "store/SQLiteDataStore.h"
#include "store/SQLiteBinding.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/Text.h"
#include "store/AuxiliarySchema.h"
#include "store/DatabaseMigrator.h"

namespace quillmoor {

namespace {

constexpr int kSchemaVersion = 49;
constexpr size_t kStatementCacheCapacity = 512;
constexpr double kLargestDouble = 1.7976931348623157e308;

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Well-formed UTF-8 check (rejects overlongs, surrogates and values above U+10FFFF).
bool isWellFormedUTF8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Calls `visit(codePoint)` for every scalar of valid UTF-8 text.
template <class Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        visit(c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
}

bool isSearchCharacter(UChar32 c) {
    if (c == 0x09) return true;
    int8_t type = u_charType(c);
    switch (type) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// White space and line breaks: separators (Z*), U+000A to U+000D and U+0085.
bool isWhitespaceOrLineBreak(UChar32 c) {
    if (c >= 0x0A && c <= 0x0D) return true;
    if (c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isControlCharacter(UChar32 c) {
    int8_t type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

std::string trimWith(std::string_view text, bool (*predicate)(UChar32)) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !predicate(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !predicate(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

bool hasWhiteSpaceProperty(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view sqlArgumentText(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return {};
    const unsigned char* text = sqlite3_value_text(value);
    if (text == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(value)));
}

void normalizeSearchFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    // Called for every row of a search scan: reuse one buffer per thread.
    thread_local std::string result;
    normalizeSearchTextInto(sqlArgumentText(argv[0]), result);
    sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
}

void articleSortKeyFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    // Called for every row of a list page: reuse one buffer per thread.
    thread_local std::string result;
    sortTitleInto(sqlArgumentText(argv[0]), result);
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

// ---------------------------------------------------------------------------------------------
// Text helpers shared by the SQL functions and the in-memory sorting.

namespace {

constexpr UChar32 kLatinTableEnd = 0x250;

// The search form of every scalar below U+0250, from the whole-text rule applied to that scalar.
const std::vector<std::string>& latinSearchTable() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> forms(kLatinTableEnd);
        for (UChar32 c = 0; c < kLatinTableEnd; ++c) {
            char bytes[4];
            int32_t length = 0;
            U8_APPEND_UNSAFE(bytes, length, c);
            std::string folded = text::foldCaseAndAccents(std::string_view(bytes, static_cast<size_t>(length)));
            std::string kept;
            forEachScalar(folded, [&](UChar32 scalar, std::string_view part) {
                if (isSearchCharacter(scalar)) kept.append(part);
            });
            forms[static_cast<size_t>(c)] = kept;
        }
        return forms;
    }();
    return table;
}

bool latinSearchForm(std::string_view value, std::string& out) {
    const auto& table = latinSearchTable();
    const auto* s = reinterpret_cast<const uint8_t*>(value.data());
    int32_t length = static_cast<int32_t>(value.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || c >= kLatinTableEnd) return false;
        out.append(table[static_cast<size_t>(c)]);
    }
    return true;
}

}  // namespace

std::string normalizeSearchText(std::string_view value) {
    std::string out;
    normalizeSearchTextInto(value, out);
    return out;
}

void normalizeSearchTextInto(std::string_view value, std::string& out) {
    out.clear();
    if (isAscii(value)) {
        // ASCII folds to lower case; keep letters, digits, space and tab.
        for (char c : value) {
            if (c >= 'A' && c <= 'Z') {
                out.push_back(static_cast<char>(c - 'A' + 'a'));
            } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '\t') {
                out.push_back(c);
            }
        }
        return;
    }
    // Texts made only of Latin letters (below U+0250) fold character by character through a table
    // built once with the same folding; anything else goes through the whole-text folding.
    if (latinSearchForm(value, out)) return;
    out.clear();
    std::string folded = text::foldCaseAndAccents(text::makeValidUTF8(value));
    forEachScalar(folded, [&](UChar32 c, std::string_view bytes) {
        if (isSearchCharacter(c)) out.append(bytes);
    });
}

namespace {

// ASCII white space and line breaks (trimming) and ASCII White_Space characters (splitting).
bool isAsciiTrimmed(char c) { return c == ' ' || (c >= '\n' && c <= '\r'); }
bool isAsciiSplit(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view asciiTrim(std::string_view value) {
    size_t begin = 0, end = value.size();
    while (begin < end && isAsciiTrimmed(value[begin])) ++begin;
    while (end > begin && isAsciiTrimmed(value[end - 1])) --end;
    return value.substr(begin, end - begin);
}

void asciiSortTitleInto(std::string_view value, std::string& out) {
    std::string_view trimmed = asciiTrim(value);
    out.assign(trimmed);
    size_t split = 0;
    while (split < trimmed.size() && !isAsciiSplit(trimmed[split])) ++split;
    if (split == 0 || split > 3 || split == trimmed.size()) return;
    char first[3];
    for (size_t i = 0; i < split; ++i) {
        char c = trimmed[i];
        first[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view article(first, split);
    const char* form = article == "a" ? "A" : article == "an" ? "An" : article == "the" ? "The" : nullptr;
    if (form == nullptr) return;
    std::string_view rest = asciiTrim(trimmed.substr(split + 1));
    if (rest.empty()) return;
    out.assign(rest);
    out += ", ";
    out += form;
}

}  // namespace

void sortTitleInto(std::string_view value, std::string& out) {
    if (isAscii(value)) {
        asciiSortTitleInto(value, out);
        return;
    }
    out = sortTitle(value);
}

std::string sortTitle(std::string_view value) {
    if (isAscii(value)) {
        std::string out;
        asciiSortTitleInto(value, out);
        return out;
    }
    std::string trimmed = trimWith(value, isWhitespaceOrLineBreak);
    // Split once at the first run of white space.
    const auto* s = reinterpret_cast<const uint8_t*>(trimmed.data());
    int32_t length = static_cast<int32_t>(trimmed.size());
    int32_t i = 0;
    int32_t firstEnd = -1;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && hasWhiteSpaceProperty(c)) {
            firstEnd = start;
            break;
        }
    }
    if (firstEnd <= 0) return trimmed;  // one part only (or a leading blank cannot remain after trimming)
    // Skip the rest of the white-space run.
    int32_t restStart = i;
    std::string_view first(trimmed.data(), static_cast<size_t>(firstEnd));
    std::string_view second(trimmed.data() + restStart, static_cast<size_t>(length - restStart));
    std::string article = asciiLower(first);
    const char* form = nullptr;
    if (article == "a") {
        form = "A";
    } else if (article == "an") {
        form = "An";
    } else if (article == "the") {
        form = "The";
    }
    if (form == nullptr) return trimmed;
    std::string rest = trimWith(second, isWhitespaceOrLineBreak);
    if (rest.empty()) return trimmed;
    rest += ", ";
    rest += form;
    return rest;
}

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

bool containsControlCharacters(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 c, std::string_view) {
        if (isControlCharacter(c)) found = true;
    });
    return found;
}

bool containsWhitespaceOrControlCharacters(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 c, std::string_view) {
        if (isControlCharacter(c) || isWhitespaceOrLineBreak(c)) found = true;
    });
    return found;
}

std::string trimWhitespaceAndLineBreaks(std::string_view text) { return trimWith(text, isWhitespaceOrLineBreak); }

// ---------------------------------------------------------------------------------------------
// Converters.

std::optional<int64_t> sqliteInt64(const SQLValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        // 2^63 as a double; values at or above it do not fit.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(*d) || *d < -limit || *d >= limit) return std::nullopt;
        return static_cast<int64_t>(std::trunc(*d));
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        const std::string& text = *s;
        if (text.empty()) return std::nullopt;
        size_t start = 0;
        bool negative = false;
        if (text[0] == '+' || text[0] == '-') {
            negative = text[0] == '-';
            start = 1;
        }
        if (start >= text.size()) return std::nullopt;
        for (size_t i = start; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
        }
        // Parse with the sign so that the smallest value fits.
        std::string digits = negative ? "-" + text.substr(start) : text.substr(start);
        int64_t result = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        return result;
    }
    return std::nullopt;
}

std::optional<int64_t> sqliteInt(const SQLValue& value) { return sqliteInt64(value); }

std::optional<double> sqliteDouble(const SQLValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value)) {
        const std::string& text = *s;
        if (text.empty()) return std::nullopt;
        char first = text[0];
        if (first == '\0' || first == '\t' || first == '\n' || first == '\v' || first == '\f' ||
            first == '\r' || first == ' ') {
            return std::nullopt;
        }
        if (text.find('\0') != std::string::npos) return std::nullopt;
        // strtod_l with the C locale parses decimal, hexadecimal, infinity and NaN forms.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        char* end = nullptr;
        double result = strtod_l(text.c_str(), &end, cLocale);
        if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
        return result;
    }
    return std::nullopt;
}

std::optional<int64_t> readInt64(const SQLValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    return std::nullopt;
}

std::optional<double> readDouble(const SQLValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

std::optional<std::string> readText(const SQLValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> readBytes(const SQLValue& value) {
    if (const auto* b = std::get_if<std::vector<uint8_t>>(&value)) return *b;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Statements.

// A prepared statement on the raw connection; errors become the binding layer's exception.
class SQLiteStatement {
public:
    SQLiteStatement(SQLite::Database& connection, const std::string& sql) : connection_(connection) {
        int rc = sqlite3_prepare_v2(connection.getHandle(), sql.c_str(), static_cast<int>(sql.size()), &statement_,
                                    nullptr);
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
                        return sqlite3_bind_text64(statement_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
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
                if (isAscii(view) || isWellFormedUTF8(view)) return std::string(view);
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
// Store actor.

SQLiteDataStore::Access::Access(const SQLiteDataStore& store) : store_(store) {
    if (store.owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        nested_ = true;
        return;
    }
    store.mutex_.lock();
    store.owner_.store(std::this_thread::get_id(), std::memory_order_release);
}

SQLiteDataStore::Access::~Access() {
    if (nested_) return;
    store_.owner_.store(std::thread::id(), std::memory_order_release);
    store_.mutex_.unlock();
}

namespace {

std::unique_ptr<SQLite::Database> openConnection(const std::string& path, const AppLogger& logger) {
    try {
        return std::make_unique<SQLite::Database>(
            path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_FULLMUTEX);
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger.error("Failed to connect to database: " + description);
        throw DataStoreError::connectionFailed("Failed to connect to database at " + path + ": " + description);
    }
}

}  // namespace

void registerStoreFunctions(SQLite::Database& connection) {
    // Deterministic, so that indexes on expressions may call them.
    connection.createFunction("normalize_search", 1, true, nullptr, normalizeSearchFunction);
    connection.createFunction("article_sort_key", 1, true, nullptr, articleSortKeyFunction);
    connection.createFunction("geo_distance_km", 4, true, nullptr, geoDistanceFunction);
}

SQLiteDataStore::SQLiteDataStore(const std::string& path)
    : connection_(openConnection(path, logger_)) {
    connection_->setBusyTimeout(5000);
    migrator_ = std::make_unique<DatabaseMigrator>(*connection_, AppLogger("DatabaseMigrator"), kSchemaVersion);
    logger_.info("SQLite connection established at: " + path);
}

SQLiteDataStore::~SQLiteDataStore() {
    Access access(*this);
    statementCache_.clear();
}

void SQLiteDataStore::initialize(const DatabaseMigrator::LocationMap& locationMap,
                                 const DatabaseMigrator::DeviceProfileMap& deviceProfileMap) {
    Access access(*this);
    try {
        connection_->exec("PRAGMA foreign_keys = ON");
        registerStoreFunctions(*connection_);
        migrator_->migrate(locationMap, deviceProfileMap);
        // Only a database the migrator accepted switches journal mode: a refused file stays untouched.
        enableWriteAheadLogging(*connection_);
        ensureAuxiliarySchema(*connection_);
        statementCache_.clear();
        logger_.info("Database initialized successfully");
    } catch (const std::exception& error) {
        logger_.error("Database initialization failed: " + describeError(error));
        throw;
    }
}

SQLiteStatement& SQLiteDataStore::cachedStatement(const std::string& sql) {
    auto found = statementCache_.find(sql);
    if (found != statementCache_.end()) return *found->second;
    if (statementCache_.size() >= kStatementCacheCapacity) statementCache_.clear();
    auto statement = std::make_unique<SQLiteStatement>(*connection_, sql);
    auto [it, inserted] = statementCache_.emplace(sql, std::move(statement));
    (void)inserted;
    return *it->second;
}

std::vector<SQLRow> SQLiteDataStore::query(const std::string& sql, const std::vector<SQLValue>& bindings) {
    SQLiteStatement& statement = cachedStatement(sql);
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

void SQLiteDataStore::run(const std::string& sql, const std::vector<SQLValue>& bindings) {
    SQLiteStatement& statement = cachedStatement(sql);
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

int64_t SQLiteDataStore::changes() const { return sqlite3_changes64(connection_->getHandle()); }

int64_t SQLiteDataStore::lastInsertRowId() const { return connection_->getLastInsertRowid(); }

void SQLiteDataStore::fail(std::string_view prefix, const std::exception& error,
                           std::source_location location) const {
    std::string text(prefix);
    text += describeError(error);
    logger_.error(text, location);
    throw DataStoreError::queryFailed(text);
}

SQLite::Database& SQLiteDataStore::connection() { return *connection_; }

// ---------------------------------------------------------------------------------------------
// Statement fragments.

namespace {

std::string prefixed(std::initializer_list<const char*> columns, std::string_view alias) {
    std::string out;
    bool first = true;
    for (const char* column : columns) {
        if (!first) out += ", ";
        first = false;
        if (!alias.empty()) {
            out += alias;
            out += '.';
        }
        out += column;
    }
    return out;
}

std::string qualified(std::string_view alias, std::string_view column) {
    if (alias.empty()) return std::string(column);
    return std::string(alias) + "." + std::string(column);
}

}  // namespace

std::string movieColumns(std::string_view alias) {
    return prefixed({"id", "title", "year", "tmdb_id", "omdb_id", "poster_url", "backdrop_url",
                     "rotten_tomatoes_score", "rating", "overview", "vote_average", "runtime_minutes",
                     "metadata_version", "manually_matched", "trailer_youtube_id", "created_at", "updated_at"},
                    alias);
}

std::string showColumns(std::string_view alias) {
    return prefixed({"id", "title", "tmdb_id", "omdb_id", "poster_url", "backdrop_url", "rating", "overview",
                     "vote_average", "metadata_version", "manually_matched", "youtube_id", "created_at",
                     "updated_at"},
                    alias);
}

std::string episodeColumns(std::string_view alias) {
    // The correlated subquery needs a qualified outer column: without an alias the table name serves.
    if (alias.empty()) alias = "episodes";
    std::string id = qualified(alias, "id");
    std::string out = prefixed({"id", "show_id", "season_number", "episode_number", "title"}, alias);
    out += ", COALESCE((SELECT ef_duration_file.duration_seconds FROM episode_files ef_duration "
           "INNER JOIN files ef_duration_file ON ef_duration_file.id = ef_duration.file_id "
           "WHERE ef_duration.episode_id = " +
           id +
           " AND ef_duration_file.duration_seconds > 0 ORDER BY ef_duration_file.id ASC LIMIT 1), " +
           qualified(alias, "duration_seconds") + ") AS duration_seconds, ";
    out += prefixed({"overview", "created_at", "updated_at", "youtube_video_id", "youtube_subscription_id",
                     "published_at", "unavailable_reason", "podcast_guid", "podcast_subscription_id",
                     "youtube_live_status", "youtube_media_type"},
                    alias);
    return out;
}

std::string fileColumns(std::string_view alias) {
    return prefixed({"id", "location_id", "path", "duration_seconds", "file_size_bytes", "file_modification_date",
                     "bluray_playlist", "created_at", "updated_at"},
                    alias);
}

std::string artistColumns(std::string_view alias) {
    return prefixed({"id", "name", "musicbrainz_id", "art_url", "created_at", "updated_at"}, alias);
}

std::string songColumns(std::string_view alias) {
    return prefixed({"id", "title", "album_id", "artist_id", "track_number", "disc_number", "duration_seconds",
                     "created_at", "updated_at"},
                    alias);
}

std::string movieThumbnailColumns(std::string_view movieAlias) {
    std::string id = qualified(movieAlias, "id");
    auto pick = [&](const char* column) {
        return std::string("(SELECT thumb_f.") + column +
               " FROM movie_files thumb_mf INNER JOIN files thumb_f ON thumb_f.id = thumb_mf.file_id "
               "WHERE thumb_mf.movie_id = " +
               id + " ORDER BY thumb_f.id ASC LIMIT 1)";
    };
    return ", " + pick("path") + " AS thumbnail_path, " + pick("location_id") + " AS thumbnail_location_id";
}

std::string showThumbnailColumns(std::string_view showAlias) {
    std::string id = qualified(showAlias, "id");
    auto pick = [&](const char* column) {
        return std::string("(SELECT thumb_f.") + column +
               " FROM episodes e2 INNER JOIN episode_files thumb_ef ON thumb_ef.episode_id = e2.id "
               "INNER JOIN files thumb_f ON thumb_f.id = thumb_ef.file_id WHERE e2.show_id = " +
               id + " ORDER BY e2.season_number, e2.episode_number LIMIT 1)";
    };
    return ", " + pick("path") + " AS thumbnail_path, " + pick("location_id") + " AS thumbnail_location_id";
}

std::string jsonIdentifierArray(const std::vector<int64_t>& ids) {
    std::string text = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

std::string placeholders(size_t count) {
    std::string out;
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += '?';
    }
    return out;
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::unordered_map<int64_t, std::vector<std::string>> namesByItemId(const std::vector<SQLRow>& rows) {
    std::unordered_map<int64_t, std::vector<std::string>> result;
    for (const auto& row : rows) {
        auto id = readInt64(row.at(0));
        auto name = readText(row.at(1));
        if (!id || !name) continue;
        result[*id].push_back(std::move(*name));
    }
    return result;
}

std::optional<FileKey> fileKeyFromValues(const SQLValue& location, const SQLValue& path) {
    auto locationText = readText(location);
    auto pathText = readText(path);
    if (!locationText || !pathText) return std::nullopt;
    FileKey key;
    key.locationId = *locationText;
    key.path = *pathText;
    return key;
}

// ---------------------------------------------------------------------------------------------
// Record decoders.

namespace {

const SQLValue& column(const SQLRow& row, size_t index) {
    static const SQLValue absent;
    return index < row.size() ? row[index] : absent;
}

std::string textOr(const SQLValue& value, std::string fallback = {}) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return fallback;
}

// `created_at` and `updated_at` are DATETIME columns: their numeric affinity stores a whole number of
// seconds written as a real as an integer, so both kinds are read as the time.
double secondsOr(const SQLValue& value) {
    if (auto real = readDouble(value)) return *real;
    if (auto integer = readInt64(value)) return static_cast<double>(*integer);
    return 0.0;
}

}  // namespace

Movie SQLiteDataStore::movieFromRow(const SQLRow& row) {
    Movie movie;
    movie.id = readInt64(column(row, 0));
    movie.title = textOr(column(row, 1));
    movie.year = readInt64(column(row, 2));
    movie.tmdbId = readText(column(row, 3));
    movie.omdbId = readText(column(row, 4));
    movie.posterUrl = readText(column(row, 5));
    movie.backdropUrl = readText(column(row, 6));
    movie.rottenTomatoesScore = readInt64(column(row, 7));
    if (auto rating = readText(column(row, 8))) movie.rating = movieRatingNormalizing(*rating);
    movie.overview = readText(column(row, 9));
    movie.voteAverage = readDouble(column(row, 10));
    movie.runtimeMinutes = readInt64(column(row, 11));
    movie.metadataVersion = readInt64(column(row, 12)).value_or(0);
    movie.manuallyMatched = readInt64(column(row, 13)).value_or(0) != 0;
    movie.trailerYoutubeID = readText(column(row, 14));
    movie.createdAt = secondsOr(column(row, 15));
    movie.updatedAt = secondsOr(column(row, 16));
    return movie;
}

Show SQLiteDataStore::showFromRow(const SQLRow& row) {
    Show show;
    show.id = readInt64(column(row, 0));
    show.title = textOr(column(row, 1));
    show.tmdbId = readText(column(row, 2));
    show.omdbId = readText(column(row, 3));
    show.posterUrl = readText(column(row, 4));
    show.backdropUrl = readText(column(row, 5));
    if (auto rating = readText(column(row, 6))) show.rating = tvRatingNormalizing(*rating);
    show.overview = readText(column(row, 7));
    show.voteAverage = readDouble(column(row, 8));
    show.metadataVersion = readInt64(column(row, 9)).value_or(0);
    show.manuallyMatched = readInt64(column(row, 10)).value_or(0) != 0;
    show.youtubeId = readText(column(row, 11));
    show.createdAt = secondsOr(column(row, 12));
    show.updatedAt = secondsOr(column(row, 13));
    return show;
}

Episode SQLiteDataStore::episodeFromRow(const SQLRow& row) {
    Episode episode;
    episode.id = readInt64(column(row, 0));
    episode.showId = readInt64(column(row, 1)).value_or(0);
    episode.seasonNumber = readInt64(column(row, 2)).value_or(0);
    episode.episodeNumber = readInt64(column(row, 3)).value_or(0);
    episode.title = readText(column(row, 4));
    episode.durationSeconds = readDouble(column(row, 5));
    episode.overview = readText(column(row, 6));
    episode.createdAt = secondsOr(column(row, 7));
    episode.updatedAt = secondsOr(column(row, 8));
    if (row.size() > 9) episode.youtubeVideoID = readText(row[9]);
    if (row.size() > 10) episode.youtubeSubscriptionID = sqliteInt64(row[10]);
    if (row.size() > 11) episode.publishedAt = sqliteDouble(row[11]);
    if (row.size() > 12) episode.unavailableReason = readText(row[12]);
    if (row.size() > 13) episode.podcastGUID = readText(row[13]);
    if (row.size() > 14) episode.podcastSubscriptionID = sqliteInt64(row[14]);
    if (row.size() > 15) episode.youtubeLiveStatus = readText(row[15]);
    if (row.size() > 16) episode.youtubeMediaType = normalizedYouTubeMediaType(readText(row[16]));
    return episode;
}

MediaFile SQLiteDataStore::mediaFileFromRow(const SQLRow& row) {
    MediaFile file;
    file.id = readInt64(column(row, 0));
    file.locationId = textOr(column(row, 1));
    file.path = textOr(column(row, 2));
    file.durationSeconds = readDouble(column(row, 3));
    file.fileSizeBytes = readInt64(column(row, 4));
    file.fileModificationDate = readDouble(column(row, 5));
    file.blurayPlaylist = readInt64(column(row, 6));
    file.createdAt = secondsOr(column(row, 7));
    file.updatedAt = secondsOr(column(row, 8));
    return file;
}

Artist SQLiteDataStore::artistFromRow(const SQLRow& row) {
    Artist artist;
    artist.id = readInt64(column(row, 0));
    artist.name = textOr(column(row, 1));
    artist.musicbrainzId = readText(column(row, 2));
    artist.artUrl = readText(column(row, 3));
    artist.createdAt = secondsOr(column(row, 4));
    artist.updatedAt = secondsOr(column(row, 5));
    return artist;
}

Album SQLiteDataStore::albumFromRow(const SQLRow& row) {
    Album album;
    album.id = readInt64(column(row, 0));
    album.title = textOr(column(row, 1));
    album.artistId = readInt64(column(row, 2)).value_or(0);
    album.year = readInt64(column(row, 3));
    album.musicbrainzId = readText(column(row, 4));
    album.artUrl = readText(column(row, 5));
    album.createdAt = secondsOr(column(row, 6));
    album.updatedAt = secondsOr(column(row, 7));
    return album;
}

Song SQLiteDataStore::songFromRow(const SQLRow& row) {
    Song song;
    song.id = readInt64(column(row, 0));
    song.title = textOr(column(row, 1));
    song.albumId = readInt64(column(row, 2)).value_or(0);
    song.artistId = readInt64(column(row, 3)).value_or(0);
    song.trackNumber = readInt64(column(row, 4));
    song.discNumber = readInt64(column(row, 5));
    song.durationSeconds = readDouble(column(row, 6));
    song.createdAt = secondsOr(column(row, 7));
    song.updatedAt = secondsOr(column(row, 8));
    return song;
}

void SQLiteDataStore::setFileFacetSeedsInvalidator(std::function<void()> invalidator) {
    Access access(*this);
    fileFacetSeedsInvalidator_ = std::move(invalidator);
}

void SQLiteDataStore::invalidateFileFacetSeeds() {
    std::function<void()> invalidator;
    {
        Access access(*this);
        invalidator = fileFacetSeedsInvalidator_;
    }
    if (invalidator) invalidator();
}

// ---------------------------------------------------------------------------------------------
// Library statistics and intro-detection data.

bool SQLiteDataStore::isEmpty() {
    return perform("Failed to check library emptiness: ", [&] {
        auto rows = query("SELECT EXISTS(SELECT 1 FROM movies) OR EXISTS(SELECT 1 FROM episodes) "
                          "OR EXISTS(SELECT 1 FROM songs)");
        if (rows.empty() || rows.front().empty()) return true;
        auto value = readInt64(rows.front()[0]);
        return !(value && *value != 0);
    });
}

LibraryStats SQLiteDataStore::getLibraryStats() {
    return perform("Failed to get library stats: ", [&] {
        auto rows = query("SELECT (SELECT COUNT(*) FROM movies) AS movie_count, (SELECT COUNT(*) FROM shows) AS "
                          "show_count, (SELECT COUNT(*) FROM episodes) AS episode_count, (SELECT COUNT(*) FROM artists) "
                          "AS artist_count, (SELECT COUNT(*) FROM albums) AS album_count, (SELECT COUNT(*) FROM songs) "
                          "AS song_count");
        LibraryStats stats;
        if (rows.empty()) return stats;
        const auto& row = rows.front();
        stats.movieCount = readInt64(row.at(0)).value_or(0);
        stats.showCount = readInt64(row.at(1)).value_or(0);
        stats.episodeCount = readInt64(row.at(2)).value_or(0);
        stats.artistCount = readInt64(row.at(3)).value_or(0);
        stats.albumCount = readInt64(row.at(4)).value_or(0);
        stats.songCount = readInt64(row.at(5)).value_or(0);
        return stats;
    });
}

IntroDetectionStats SQLiteDataStore::getIntroDetectionStats() {
    return perform("Failed to get intro detection stats: ", [&] {
        auto rows = query(
            "SELECT SUM(CASE WHEN intro_detection_status = 0 THEN 1 ELSE 0 END) AS pending, "
            "SUM(CASE WHEN intro_detection_status = 1 THEN 1 ELSE 0 END) AS analyzed_has_intro, "
            "SUM(CASE WHEN intro_detection_status = 2 THEN 1 ELSE 0 END) AS analyzed_no_intro, "
            "SUM(CASE WHEN intro_detection_status = 3 THEN 1 ELSE 0 END) AS failed_transient, "
            "SUM(CASE WHEN intro_detection_status = 4 THEN 1 ELSE 0 END) AS skipped_ineligible, "
            "SUM(CASE WHEN intro_detection_status = 5 THEN 1 ELSE 0 END) AS failed_permanent "
            "FROM episodes WHERE duration_seconds > 300");
        IntroDetectionStats stats;
        if (rows.empty()) return stats;
        const auto& row = rows.front();
        stats.pending = readInt64(row.at(0)).value_or(0);
        stats.analyzedHasIntro = readInt64(row.at(1)).value_or(0);
        stats.analyzedNoIntro = readInt64(row.at(2)).value_or(0);
        stats.failedTransient = readInt64(row.at(3)).value_or(0);
        stats.skippedIneligible = readInt64(row.at(4)).value_or(0);
        stats.failedPermanent = readInt64(row.at(5)).value_or(0);
        return stats;
    });
}

std::vector<IntroSeasonWorkItem> SQLiteDataStore::getSeasonsNeedingIntroAnalysis(
    int64_t algorithmVersion, int64_t limit, std::optional<IntroSeasonCursor> afterCursor) {
    return perform("Failed to get seasons needing intro analysis: ", [&] {
        int64_t cursorShow = afterCursor ? afterCursor->showId : 0;
        int64_t cursorSeason = afterCursor ? afterCursor->seasonNumber : -1;
        // limit x 100 rows, at least 1; a product past 64 bits is capped.
        int64_t cap = limit > std::numeric_limits<int64_t>::max() / 100 ? std::numeric_limits<int64_t>::max()
                                                                         : std::max<int64_t>(limit * 100, 1);
        auto rows = query(
            "WITH qualifying AS (SELECT DISTINCT e.show_id, e.season_number FROM episodes e "
            "WHERE e.duration_seconds > 300 AND e.intro_detection_status != 5 AND (e.intro_detection_status = 0 "
            "OR NOT EXISTS (SELECT 1 FROM episode_fingerprints fp WHERE fp.episode_id = e.id) "
            "OR EXISTS (SELECT 1 FROM episode_fingerprints fp WHERE fp.episode_id = e.id AND fp.algorithm_version < ?)) "
            "AND (e.show_id > ? OR (e.show_id = ? AND e.season_number > ?))) "
            "SELECT e.show_id, e.season_number, e.id FROM episodes e JOIN qualifying q ON q.show_id = e.show_id "
            "AND q.season_number = e.season_number WHERE e.duration_seconds > 300 "
            "AND e.intro_detection_status NOT IN (4, 5) "
            "ORDER BY e.show_id ASC, e.season_number ASC, e.episode_number ASC LIMIT ?",
            {algorithmVersion, cursorShow, cursorShow, cursorSeason, cap});
        std::vector<IntroSeasonWorkItem> result;
        std::optional<IntroSeasonWorkItem> current;
        bool full = false;
        for (const auto& row : rows) {
            auto show = readInt64(row.at(0));
            auto season = readInt64(row.at(1));
            auto episode = readInt64(row.at(2));
            if (!show || !season || !episode) continue;
            if (!current || current->showId != *show || current->seasonNumber != *season) {
                if (current) result.push_back(std::move(*current));
                current.reset();
                if (static_cast<int64_t>(result.size()) >= limit) {
                    full = true;
                    break;
                }
                current = IntroSeasonWorkItem{*show, *season, {}};
            }
            current->episodeIds.push_back(*episode);
        }
        if (!full && current && static_cast<int64_t>(result.size()) < limit) result.push_back(std::move(*current));
        return result;
    });
}

std::optional<StoredEpisodeFingerprint> SQLiteDataStore::loadEpisodeFingerprint(int64_t episodeID) {
    return perform("Failed to load episode fingerprint: ", [&]() -> std::optional<StoredEpisodeFingerprint> {
        auto rows = query("SELECT fingerprint, algorithm_version FROM episode_fingerprints WHERE episode_id = ?",
                          {episodeID});
        if (rows.empty()) return std::nullopt;
        auto bytes = readBytes(rows.front().at(0));
        if (!bytes) return std::nullopt;
        return StoredEpisodeFingerprint{std::move(*bytes), readInt64(rows.front().at(1)).value_or(0)};
    });
}

void SQLiteDataStore::saveEpisodeFingerprint(int64_t episodeID, const std::vector<uint8_t>& fingerprint,
                                             int64_t algorithmVersion) {
    perform("Failed to save episode fingerprint: ", [&] {
        run("INSERT INTO episode_fingerprints (episode_id, fingerprint, algorithm_version, computed_at) "
            "VALUES (?, ?, ?, strftime('%s','now')) ON CONFLICT(episode_id) DO UPDATE SET "
            "fingerprint = excluded.fingerprint, algorithm_version = excluded.algorithm_version, "
            "computed_at = excluded.computed_at",
            {episodeID, fingerprint, algorithmVersion});
    });
}

void SQLiteDataStore::updateEpisodeIntroBoundaries(int64_t episodeID, IntroDetectionStatus status,
                                                   std::optional<double> introStartSeconds,
                                                   std::optional<double> introEndSeconds) {
    perform("Failed to update episode intro boundaries: ", [&] {
        std::string sql = status == IntroDetectionStatus::pending
                              ? "UPDATE episodes SET intro_start_seconds = ?, intro_end_seconds = ?, "
                                "intro_detection_status = ? WHERE id = ?"
                              : "UPDATE episodes SET intro_start_seconds = ?, intro_end_seconds = ?, "
                                "intro_detection_status = ?, intro_detected_at = strftime('%s','now') WHERE id = ?";
        run(sql, {bindValue(introStartSeconds), bindValue(introEndSeconds), static_cast<int64_t>(status), episodeID});
    });
}

std::optional<EpisodeIntroBoundaries> SQLiteDataStore::getEpisodeIntroBoundaries(int64_t episodeID) {
    return perform("Failed to get episode intro boundaries: ", [&]() -> std::optional<EpisodeIntroBoundaries> {
        auto rows = query("SELECT intro_detection_status, intro_start_seconds, intro_end_seconds FROM episodes "
                          "WHERE id = ?",
                          {episodeID});
        if (rows.empty()) return std::nullopt;
        const auto& row = rows.front();
        int64_t status = readInt64(row.at(0)).value_or(0);
        EpisodeIntroBoundaries boundaries;
        boundaries.status = (status >= 0 && status <= 5) ? static_cast<IntroDetectionStatus>(status)
                                                         : IntroDetectionStatus::pending;
        boundaries.introStartSeconds = readDouble(row.at(1));
        boundaries.introEndSeconds = readDouble(row.at(2));
        return boundaries;
    });
}

int64_t SQLiteDataStore::incrementEpisodeAnalysisAttempts(int64_t episodeID) {
    Access access(*this);
    std::vector<SQLRow> rows;
    try {
        rows = query("UPDATE episodes SET intro_analysis_attempts = intro_analysis_attempts + 1 WHERE id = ? "
                     "RETURNING intro_analysis_attempts",
                     {episodeID});
    } catch (const DataStoreError&) {
        throw;
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger_.error("Failed to increment intro_analysis_attempts for #" + std::to_string(episodeID) + ": " +
                      description);
        throw DataStoreError::queryFailed("Failed to increment intro_analysis_attempts: " + description);
    }
    if (rows.empty()) throw DataStoreError::queryFailed("episode " + std::to_string(episodeID) + " not found");
    return readInt64(rows.front().at(0)).value_or(0);
}

void SQLiteDataStore::resetEpisodeAnalysisAttempts(int64_t episodeID) {
    Access access(*this);
    try {
        run("UPDATE episodes SET intro_analysis_attempts = 0 WHERE id = ?", {episodeID});
    } catch (const std::exception& error) {
        std::string description = describeError(error);
        logger_.error("Failed to reset intro_analysis_attempts for #" + std::to_string(episodeID) + ": " +
                      description);
        throw DataStoreError::queryFailed("Failed to reset intro_analysis_attempts: " + description);
    }
}

}  // namespace quillmoor
