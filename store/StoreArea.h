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
#include <unordered_set>
#include <variant>
#include <vector>
#include "foundation/AppLogger.h"
#include "foundation/Text.h"
#include "store/DataStore.h"
#include "store/DataStoreError.h"
#include "store/Records.h"
#include "store/StoreConnection.h"

namespace quillmoor {

// ---------------------------------------------------------------------------------------------
// Row access.

// Converting reads (tolerant of integers, reals and numeric texts).
std::optional<int64_t> sqliteInt64(const SQLValue& value);
std::optional<int64_t> sqliteInt(const SQLValue& value);
std::optional<double> sqliteDouble(const SQLValue& value);
// Strict reads: the value counts only when it has exactly that kind.
std::optional<int64_t> readInt64(const SQLValue& value);
std::optional<double> readDouble(const SQLValue& value);
std::optional<std::string> readText(const SQLValue& value);
std::optional<std::vector<uint8_t>> readBytes(const SQLValue& value);

// Binding helpers for optional values (absent binds NULL).
template <class T>
SQLValue bindValue(const std::optional<T>& value) {
    if (!value) return std::monostate{};
    if constexpr (std::is_same_v<T, std::string>) {
        return *value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return static_cast<int64_t>(*value ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(*value);
    } else {
        return static_cast<int64_t>(*value);
    }
}

// Times are stored as real seconds since 1970-01-01 00:00 UTC.
template <class Time>
double storedSeconds(const Time& time) {
    if constexpr (std::is_arithmetic_v<Time>) {
        return static_cast<double>(time);
    } else {
        return std::chrono::duration<double>(time.time_since_epoch()).count();
    }
}

template <class Time>
Time timeFromSeconds(double seconds) {
    if constexpr (std::is_arithmetic_v<Time>) {
        return static_cast<Time>(seconds);
    } else {
        return Time(
            std::chrono::duration_cast<typename Time::duration>(std::chrono::duration<double>(seconds)));
    }
}

// ---------------------------------------------------------------------------------------------
// Conditions shared by the search and the list pages.

// Condition text with its positional bindings.
struct SQLCondition {
    std::string text;
    std::vector<SQLValue> bindings;
};

// Episode row classifications (SQL condition text over `episodes`, columns prefixed by the alias).
std::string youTubeEpisodePredicate(std::optional<std::string_view> alias = std::nullopt);
std::string activePodcastEpisodePredicate(std::optional<std::string_view> alias = std::nullopt);
std::string shortsVisibleInDiscoveryPredicate(std::optional<std::string_view> alias = std::nullopt);

// Library search tokens and their matching condition.
std::vector<std::string> normalizedSearchTokens(std::string_view text);
SQLCondition searchCondition(std::string_view column, const std::vector<std::string>& tokens);
// The same matches as `searchCondition` over `alias.column`; when `searchTable` (a trigram table
// holding the column's search form under the row's identifier) is given, tokens of three or more
// characters first pick the rows through it, and the LIKE checks every row it picks.
SQLCondition indexedSearchCondition(std::string_view alias, std::string_view column,
                                    const std::vector<std::string>& tokens, std::string_view searchTable);
// Rows of `table` (aliased `alias`) matching like `searchCondition`, in identifier order: `from`
// replaces the table in the FROM clause, `condition` is the whole WHERE condition and `order` goes
// before the LIMIT. With a trigram table the rows come from it in identifier order, so a LIMIT
// stops the reading early.
struct SQLSearchSource {
    std::string from;
    SQLCondition condition;
    std::string order;
};
SQLSearchSource indexedSearchSource(std::string_view table, std::string_view alias, std::string_view column,
                                    const std::vector<std::string>& tokens, std::string_view searchTable);
// Registers `normalize_search`, `article_sort_key` and `geo_distance_km` on a connection. Every
// connection that writes the catalogue tables needs them: indexes and triggers call them.
void registerStoreFunctions(SQLite::Database& connection);
// Escapes "\", "%" and "_" with a backslash for a LIKE ... ESCAPE '\' pattern.
std::string escapeLikePattern(std::string_view value);

// Technical file search conditions over `files` f and `file_metadata` fm.
SQLCondition fileSearchWhereClause(const FileSearchQuery& query);
SQLCondition fileFilterCondition(const FileSearchFilter& filter);
std::string frameRateLabel(double frameRate);

// Folder rule normalisation of the profile content policy: absent for an invalid path.
std::optional<std::string> normalizedProfileFolderPath(std::string_view path);

// Numbers for subscription episodes derived from their publication dates.
struct SubscriptionEpisodeNumberingState {
    struct DateKey {
        int64_t year = 0;
        int64_t mmdd = 0;
        bool operator==(const DateKey&) const = default;
    };
    struct DateKeyHash {
        size_t operator()(const DateKey& key) const noexcept {
            return std::hash<int64_t>()(key.year) * 31 + std::hash<int64_t>()(key.mmdd);
        }
    };

    std::unordered_map<int64_t, std::unordered_set<int64_t>> occupiedBySeason;
    std::unordered_map<DateKey, int64_t, DateKeyHash> maxDisambiguatorByDate;
    int64_t maxDatelessEpisode = 0;

    void markOccupied(int64_t season, int64_t episode);
    bool claim(int64_t season, int64_t episode);
    // `publishedAt` in seconds since 1970.
    std::pair<int64_t, int64_t> nextNumber(std::optional<double> publishedAt);
};

struct UTCDate {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
};
std::optional<UTCDate> utcYearMonthDay(double secondsSince1970);

// ---------------------------------------------------------------------------------------------
// Statement fragments shared by the store's areas.

// The fixed column lists of the record decoders, each column prefixed with "alias." when given.
std::string movieColumns(std::string_view alias = {});
std::string showColumns(std::string_view alias = {});
// The 17 episode columns with the effective duration (first linked file with a positive duration).
std::string episodeColumns(std::string_view alias = {});
std::string fileColumns(std::string_view alias = {});
std::string artistColumns(std::string_view alias = {});
std::string songColumns(std::string_view alias = {});
// Thumbnail subqueries: ", (path) AS thumbnail_path, (location) AS thumbnail_location_id".
std::string movieThumbnailColumns(std::string_view movieAlias);
std::string showThumbnailColumns(std::string_view showAlias);
// "?, ?, ?" with `count` placeholders.
std::string placeholders(size_t count);
// "[1,2,3]": identifiers bound as one value and read with `json_each`, so the statement text does
// not change with their number.
std::string jsonIdentifierArray(const std::vector<int64_t>& ids);
// The current time as seconds since 1970.
double nowSeconds();
// Rows of (item id, name) grouped by id in row order; rows of another shape are skipped.
std::unordered_map<int64_t, std::vector<std::string>> namesByItemId(const std::vector<SQLRow>& rows);
// A `FileKey` from a location and a path value, present only when both are text.
std::optional<FileKey> fileKeyFromValues(const SQLValue& location, const SQLValue& path);

// ---------------------------------------------------------------------------------------------
// Row decoders shared by the areas (fixed column lists, read by position).
Movie movieFromRow(const SQLRow& row);
Show showFromRow(const SQLRow& row);
Episode episodeFromRow(const SQLRow& row);
MediaFile mediaFileFromRow(const SQLRow& row);
Artist artistFromRow(const SQLRow& row);
Album albumFromRow(const SQLRow& row);
Song songFromRow(const SQLRow& row);

// ---------------------------------------------------------------------------------------------
// The base of every store area: the connection core the area's statements run on and the whole
// store, through which an area calls another area's operations. It forwards the core's helpers
// with their signatures unchanged.
class StoreArea {
  public:
    StoreArea(StoreConnection& core, DataStore& store) : logger_(core.logger_), core_(core), store_(store) {}
    StoreArea(const StoreArea&) = delete;
    StoreArea& operator=(const StoreArea&) = delete;

  protected:
    ~StoreArea() = default;

    using Access = StoreConnection::Access;
    using ReadAccess = StoreConnection::ReadAccess;

    template <class... Passing, class Body>
    auto perform(FailureText failure, Body&& body,
                 std::source_location location = std::source_location::current()) -> decltype(body()) {
        return core_.perform<Passing...>(failure, std::forward<Body>(body), location);
    }

    template <class... Passing, class Body>
    auto performRead(FailureText failure, Body&& body,
                     std::source_location location = std::source_location::current()) -> decltype(body()) {
        return core_.performRead<Passing...>(failure, std::forward<Body>(body), location);
    }

    template <class Body>
    auto inTransaction(TransactionMode mode, Body&& body) -> decltype(body()) {
        return core_.inTransaction(mode, std::forward<Body>(body));
    }

    [[noreturn]] void fail(FailureText failure, const std::exception& error,
                           std::source_location location) const {
        core_.fail(failure, error, location);
    }

    std::vector<SQLRow> query(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        return core_.query(sql, bindings);
    }
    void run(const std::string& sql, const std::vector<SQLValue>& bindings = {}) { core_.run(sql, bindings); }
    int64_t changes() const { return core_.changes(); }
    int64_t lastInsertRowId() const { return core_.lastInsertRowId(); }
    SQLite::Database& connection() const { return core_.connection(); }

    // Channel upkeep for the playlist and profile deletions, called from inside those operations
    // (the store's lock may already be held on this thread). They throw the binding layer's error
    // unchanged and log nothing.
    // Collect the ids before the delete: the delete removes the source rows that name them.
    std::vector<std::string> channelIDsOfPlaylist(int64_t playlistID);
    std::vector<std::string> channelIDsOfProfile(const std::string& profileID);
    // A playlist-order channel left with no playlist and no YouTube source falls back to "Random".
    void resetOrderOfChannelsWithoutPlaylistSources(const std::vector<std::string>& channelIDs);
    // Text identifiers of the first column of `sql`, read with one binding.
    std::vector<std::string> channelIDTexts(const std::string& sql, const SQLValue& binding);

    AppLogger& logger_;
    StoreConnection& core_;
    DataStore& store_;
};

}  // namespace quillmoor
