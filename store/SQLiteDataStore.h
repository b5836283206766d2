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
#include "store/DataStore.h"
#include "store/DataStoreError.h"
#include "store/DatabaseMigrator.h"
#include "store/Records.h"

// GCC 12 reports false "may be used uninitialized" warnings for braced lists of std::variant values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace quillmoor {

class SQLiteStatement;

// ---------------------------------------------------------------------------------------------
// Row access.

// One column value after SQLite's storage class (NULL, INTEGER, REAL, TEXT, BLOB); also the form of
// a positional binding.
using SQLValue = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;
using SQLRow = std::vector<SQLValue>;

// Runs one query with positional bindings and returns all its rows; throws the binding layer's error.
std::vector<SQLRow> fetchAllRows(const std::string& sql, const std::vector<SQLValue>& bindings,
                                 SQLite::Database& connection);

// Converting reads (tolerant of integers, reals and numeric texts).
std::optional<int64_t> sqliteInt64(const SQLValue& value);
std::optional<int64_t> sqliteInt(const SQLValue& value);
std::optional<double> sqliteDouble(const SQLValue& value);
// Strict reads: the value counts only when it has exactly that kind.
std::optional<int64_t> readInt64(const SQLValue& value);
std::optional<double> readDouble(const SQLValue& value);
std::optional<std::string> readText(const SQLValue& value);
std::optional<std::vector<uint8_t>> readBytes(const SQLValue& value);

// Description of an error for log lines and wrapped errors: an SQLite error gives its message and
// result code, any other error its `what()`.
std::string describeError(const std::exception& error);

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
        return Time(std::chrono::duration_cast<typename Time::duration>(std::chrono::duration<double>(seconds)));
    }
}

// ---------------------------------------------------------------------------------------------
// Text rules shared by the SQL functions, the search and the list pages.

// The search form of a text: case and diacritics folded, only letters, marks, numbers, space
// separators and tabs kept (the SQL function `normalize_search`).
std::string normalizeSearchText(std::string_view value);
void normalizeSearchTextInto(std::string_view value, std::string& out);
// The article sort key: "The Matrix" gives "Matrix, The" (the SQL function `article_sort_key`).
std::string sortTitle(std::string_view value);
void sortTitleInto(std::string_view value, std::string& out);
// Registers `normalize_search`, `article_sort_key` and `geo_distance_km` on a connection. Every
// connection that writes the catalogue tables needs them: indexes and triggers call them.
void registerStoreFunctions(SQLite::Database& connection);
// Great-circle distance in kilometres; the largest double for invalid positions.
double geoDistanceKilometres(double lat1, double lon1, double lat2, double lon2);
bool containsControlCharacters(std::string_view text);
bool containsWhitespaceOrControlCharacters(std::string_view text);
std::string trimWhitespaceAndLineBreaks(std::string_view text);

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
// The store actor: owns the one connection to "media.db". State sits behind one mutex; an
// operation that calls another operation of the store on the same thread runs it at once.
class SQLiteDataStore final : public DataStore {
public:
    explicit SQLiteDataStore(const std::string& path);
    ~SQLiteDataStore() override;
    SQLiteDataStore(const SQLiteDataStore&) = delete;
    SQLiteDataStore& operator=(const SQLiteDataStore&) = delete;

    // Foreign keys on, SQL functions registered, schema brought to the current version.
    void initialize(const DatabaseMigrator::LocationMap& locationMap = {},
                    const DatabaseMigrator::DeviceProfileMap& deviceProfileMap = {});

    // Called after a file fingerprint change, a file deletion and an orphan-file sweep that removed
    // rows, outside the store's lock (the server wires the facet seeds cache's reset here).
    void setFileFacetSeedsInvalidator(std::function<void()> invalidator);

    // Row decoders (fixed column lists, read by position).
    static Movie movieFromRow(const SQLRow& row);
    static Show showFromRow(const SQLRow& row);
    static Episode episodeFromRow(const SQLRow& row);
    static MediaFile mediaFileFromRow(const SQLRow& row);
    static Artist artistFromRow(const SQLRow& row);
    static Album albumFromRow(const SQLRow& row);
    static Song songFromRow(const SQLRow& row);

    // Numbering state of a show's subscription episodes; throws the binding layer's error.
    SubscriptionEpisodeNumberingState loadEpisodeNumberingState(int64_t showID);

    // BEGIN OPERATIONS (the DataStore interface)
    // Library statistics and intro-detection data.
    bool isEmpty() override;
    LibraryStats getLibraryStats() override;
    IntroDetectionStats getIntroDetectionStats() override;
    std::vector<IntroSeasonWorkItem> getSeasonsNeedingIntroAnalysis(
        int64_t algorithmVersion, int64_t limit, std::optional<IntroSeasonCursor> afterCursor) override;
    std::optional<StoredEpisodeFingerprint> loadEpisodeFingerprint(int64_t episodeID) override;
    void saveEpisodeFingerprint(int64_t episodeID, const std::vector<uint8_t>& fingerprint,
                                        int64_t algorithmVersion) override;
    void updateEpisodeIntroBoundaries(int64_t episodeID, IntroDetectionStatus status,
                                              std::optional<double> introStartSeconds,
                                              std::optional<double> introEndSeconds) override;
    std::optional<EpisodeIntroBoundaries> getEpisodeIntroBoundaries(int64_t episodeID) override;
    int64_t incrementEpisodeAnalysisAttempts(int64_t episodeID) override;
    void resetEpisodeAnalysisAttempts(int64_t episodeID) override;

    // Movies.
    std::optional<Movie> getMovie(int64_t id) override;
    Movie createMovie(const Movie& movie) override;
    void updateMovie(const Movie& movie) override;
    void deleteMovie(int64_t id) override;
    std::optional<Movie> findMovieByTmdbId(const std::string& tmdbId) override;
    std::optional<Movie> findMovieByOmdbId(const std::string& omdbId) override;
    std::optional<Movie> findMovieByExactTitleAndYear(const std::string& title, std::optional<int64_t> year) override;
    std::vector<Movie> getMoviesByPersonId(int64_t personId, const std::string& role) override;
    std::vector<Movie> searchMovies(std::optional<std::string> title, std::optional<int64_t> year,
                                            std::optional<std::vector<std::string>> genres, int64_t limit) override;
    void updateMovieMetadataVersion(int64_t movieId, int64_t version) override;
    std::vector<std::pair<int64_t, std::string>> getMoviesNeedingMetadataRefresh(int64_t currentVersion,
                                                                                         int64_t limit) override;
    std::vector<int64_t> getUnmatchedMoviesForRematch(int64_t currentVersion, int64_t limit) override;
    std::vector<std::pair<int64_t, std::string>> getMoviesNeedingTrailerBackfill(
        std::optional<int64_t> afterID, int64_t limit) override;
    void setMovieTrailerID(int64_t id, const std::string& youtubeID) override;
    void clearMovieTrailerID(int64_t id) override;

    // Episodes.
    std::optional<Episode> getEpisode(int64_t id) override;
    std::vector<Episode> getEpisodes(int64_t showId) override;
    Episode createEpisode(const Episode& episode) override;
    void updateEpisode(const Episode& episode) override;
    void deleteEpisode(int64_t id) override;
    std::optional<int64_t> getShowId(int64_t episodeId) override;
    int64_t getEpisodeCount(int64_t showId) override;
    std::unordered_map<int64_t, int64_t> getAverageEpisodeRuntimeBatch(
        const std::vector<int64_t>& showIds) override;

    // Shows.
    std::optional<Show> getShow(int64_t id) override;
    Show createShow(const Show& show) override;
    void updateShow(const Show& show) override;
    void deleteShow(int64_t id) override;
    std::optional<Show> findShowByTmdbId(const std::string& tmdbId) override;
    std::optional<Show> findShowByOmdbId(const std::string& omdbId) override;
    std::optional<Show> findShowByYoutubeId(const std::string& youtubeId) override;
    std::optional<Show> findShowByExactTitle(const std::string& title) override;
    std::vector<Show> getShowsByPersonId(int64_t personId, const std::string& role) override;
    std::vector<Show> searchShows(std::optional<std::string> title, std::optional<int64_t> year,
                                          std::optional<std::vector<std::string>> genres, int64_t limit) override;
    void updateShowMetadataVersion(int64_t showId, int64_t version) override;
    std::vector<std::pair<int64_t, std::string>> getShowsNeedingMetadataRefresh(int64_t currentVersion,
                                                                                        int64_t limit) override;
    std::vector<std::pair<int64_t, std::string>> getUnmatchedShowsForRematch(int64_t currentVersion,
                                                                                    int64_t limit) override;
    std::unordered_map<int64_t, ShowVirtualReadState> getShowVirtualReadStates(
        const std::vector<int64_t>& showIDs) override;

    // Indexed files and their links.
    MediaFile createOrGetFile(const MediaFile& file) override;
    void updateFile(const MediaFile& file) override;
    void deleteFile(int64_t id) override;
    std::optional<MediaFile> getFile(const FileKey& key) override;
    std::vector<MediaFile> getFilesForMovie(int64_t movieId) override;
    std::vector<MediaFile> getFilesForEpisode(int64_t episodeId) override;
    std::vector<MediaFile> getFilesForSong(int64_t songId) override;
    std::vector<MediaFile> getAllFiles() override;
    std::optional<int64_t> getMovieId(int64_t fileId) override;
    std::optional<int64_t> getEpisodeId(int64_t fileId) override;
    int64_t getFileCountForMovie(int64_t movieId) override;
    int64_t getFileCountForEpisode(int64_t episodeId) override;
    void linkMovieToFile(int64_t movieId, int64_t fileId) override;
    void linkEpisodeToFile(int64_t episodeId, int64_t fileId) override;
    void unlinkMovieFromFile(int64_t movieId, int64_t fileId) override;
    void unlinkEpisodeFromFile(int64_t episodeId, int64_t fileId) override;
    void unlinkAllMoviesFromFile(int64_t fileId) override;
    void unlinkAllEpisodesFromFile(int64_t fileId) override;
    int64_t deleteOrphanedFiles() override;
    int64_t deleteOrphanedMovies() override;
    int64_t deleteOrphanedEpisodes() override;
    int64_t deleteOrphanedShows() override;

    // File candidate lists.
    std::vector<ScrubThumbnailCacheFileCandidate> getScrubThumbnailCacheFileCandidates() override;
    std::unordered_map<int64_t, FileKey> getPrimaryThumbnailFileKeyBatchForMovies(
        const std::vector<int64_t>& movieIds) override;
    std::unordered_map<int64_t, FileKey> getPrimaryThumbnailFileKeyBatchForShows(
        const std::vector<int64_t>& showIds) override;
    std::vector<ProfileContentIndexedFileCandidate> indexedFileCandidates(const FileKey& folder,
                                                                                  int64_t limit) override;

    // File technical metadata.
    void upsertFileMetadata(const FileMetadataRecord& record) override;
    void upsertFileMetadataProbeStatus(int64_t fileID, double probedAt, int64_t metadataProbeVersion,
                                               FileMetadataProbeStatus status,
                                               std::optional<std::string> container) override;
    std::optional<FileMetadataRecord> getFileMetadata(int64_t fileID) override;
    std::unordered_map<FileKey, std::string> getAudioCodecs(const std::vector<FileKey>& keys) override;
    std::unordered_map<FileKey, FileScanFingerprint> getAllFileScanFingerprints() override;
    std::vector<MediaFile> getFileMetadataProbeCandidates(FileMetadataSelection selection,
                                                                  int64_t limit) override;
    int64_t countFileMetadataRows(FileMetadataSelection selection) override;
    std::vector<MediaFile> getFileMetadataProbeCandidates(int64_t limit) override;
    int64_t countFileMetadataProbeCandidates() override;
    int64_t clearFailedFileMetadataProbesForRetry() override;

    // Genres.
    int64_t getOrCreateGenre(const std::string& name) override;
    void linkGenresToMovie(int64_t movieId, const std::vector<std::string>& genreNames) override;
    void linkGenresToShow(int64_t showId, const std::vector<std::string>& genreNames) override;
    void linkGenresToSong(int64_t songId, const std::vector<std::string>& genreNames) override;
    std::vector<std::string> getGenresForMovie(int64_t movieId) override;
    std::vector<std::string> getGenresForShow(int64_t showId) override;
    std::unordered_map<int64_t, std::vector<std::string>> getGenresBatchForMovies(
        const std::vector<int64_t>& movieIds) override;
    std::unordered_map<int64_t, std::vector<std::string>> getGenresBatchForShows(
        const std::vector<int64_t>& showIds) override;
    std::vector<std::string> getMovieGenres() override;
    std::vector<std::string> getShowGenres() override;
    void deleteMovieGenres(int64_t movieId) override;
    void deleteShowGenres(int64_t showId) override;

    // Keywords.
    int64_t getOrCreateKeyword(const std::string& name, std::optional<int64_t> tmdbId) override;
    void linkKeywordsToMovie(int64_t movieId, const std::vector<KeywordLinkInput>& keywords) override;
    void linkKeywordsToShow(int64_t showId, const std::vector<KeywordLinkInput>& keywords) override;
    std::vector<KeywordEntry> getKeywordsForMovie(int64_t movieId) override;
    std::vector<KeywordEntry> getKeywordsForShow(int64_t showId) override;
    std::unordered_map<int64_t, std::vector<std::string>> getKeywordsBatchForMovies(
        const std::vector<int64_t>& movieIds) override;
    std::unordered_map<int64_t, std::vector<std::string>> getKeywordsBatchForShows(
        const std::vector<int64_t>& showIds) override;
    void deleteMovieKeywords(int64_t movieId) override;
    void deleteShowKeywords(int64_t showId) override;

    // People and cast.
    int64_t getOrCreatePerson(const std::string& name, std::optional<std::string> photoUrl,
                                      std::optional<std::string> externalId,
                                      std::optional<std::string> externalSource) override;
    void linkPeopleToMovie(int64_t movieId, const std::vector<CastMemberInfo>& castMembers,
                                   const std::string& role) override;
    void linkPeopleToShow(int64_t showId, const std::vector<CastMemberInfo>& castMembers,
                                  const std::string& role) override;
    std::vector<CastMemberDetail> getCastMembersForMovie(int64_t movieId, const std::string& role) override;
    std::vector<CastMemberDetail> getCastMembersForShow(int64_t showId, const std::string& role) override;
    std::vector<std::string> getCastNamesForMovie(int64_t movieId, const std::string& role) override;
    std::vector<std::string> getCastNamesForShow(int64_t showId, const std::string& role) override;
    std::unordered_map<int64_t, std::vector<std::string>> getPeopleBatchForMovies(
        const std::vector<int64_t>& movieIds, const std::string& role) override;
    std::unordered_map<int64_t, std::vector<std::string>> getPeopleBatchForShows(
        const std::vector<int64_t>& showIds, const std::string& role) override;
    std::vector<std::string> getAllCastMembers() override;
    std::optional<int64_t> getPersonId(const std::string& name) override;
    std::optional<std::string> getPersonPhotoUrl(const std::string& name) override;
    void deleteMoviePeople(int64_t movieId) override;
    void deleteShowPeople(int64_t showId) override;

    // Library search, detail reads, list pages and media by genre and actor.
    LibrarySearchResults searchLibrary(const std::string& query, uint32_t fields, int64_t limit) override;
    std::optional<MovieDetailResult> getMovieDetail(int64_t id) override;
    std::optional<ShowDetailResult> getShowDetail(int64_t id) override;
    std::optional<EpisodeDetailResult> getEpisodeDetail(int64_t id) override;
    std::vector<ShowEpisodeReadItem> getShowEpisodeReadItems(int64_t showId) override;
    MovieListPage getMovieListPage(std::optional<LibraryPageCursor> after, int64_t limit) override;
    ShowListPage getShowListPage(std::optional<LibraryPageCursor> after, int64_t limit) override;
    ArtistListPage getArtistListPage(std::optional<LibraryPageCursor> after, int64_t limit) override;
    std::vector<MovieListItem> getMoviesByGenre(const std::string& genreName) override;
    std::vector<ShowListItem> getShowsByGenre(const std::string& genreName) override;
    std::vector<MovieListItem> getMoviesByActor(const std::string& actorName) override;
    std::vector<ShowListItem> getShowsByActor(const std::string& actorName) override;
    std::vector<SongGenreItem> getSongsByGenre(const std::string& genreName) override;
    std::vector<ArtistGenreItem> getArtistsByGenre(const std::string& genreName) override;
    std::vector<AlbumGenreItem> getAlbumsByGenre(const std::string& genreName) override;

    // Recently added.
    std::vector<RecentlyAddedRecord> getRecentlyAdded(std::optional<RecentlyAddedCursor> cursor,
                                                              int64_t pageSize, const std::string& category) override;

    // Technical file search.
    FileSearchPage searchFiles(const FileSearchRequest& request) override;
    // END OPERATIONS

protected:
    // Exclusive access to the connection for the current thread; nested use on the same thread is
    // allowed so that an operation can call another operation of the store.
    class Access {
    public:
        explicit Access(const SQLiteDataStore& store);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        const SQLiteDataStore& store_;
        bool nested_ = false;
    };

    // Runs `body` under the lock; a thrown error is logged as `prefix` + description and rethrown
    // as `DataStoreError::queryFailed` with the same text.
    template <class Body>
    auto perform(std::string_view prefix, Body&& body,
                 std::source_location location = std::source_location::current()) -> decltype(body()) {
        Access access(*this);
        try {
            return body();
        } catch (const std::exception& error) {
            fail(prefix, error, location);
        }
    }

    [[noreturn]] void fail(std::string_view prefix, const std::exception& error,
                           std::source_location location) const;

    std::vector<SQLRow> query(const std::string& sql, const std::vector<SQLValue>& bindings = {});
    void run(const std::string& sql, const std::vector<SQLValue>& bindings = {});
    int64_t changes() const;
    int64_t lastInsertRowId() const;
    SQLite::Database& connection();
    void invalidateFileFacetSeeds();

    // Operations of the other store areas, declared in their own files.
#include "store/SQLiteDataStore+MusicMembers.inc"
#include "store/SQLiteDataStore+ProfilesMembers.inc"
#include "store/SQLiteDataStore+SubscriptionsMembers.inc"
#include "store/SQLiteDataStore+SubtitlesMembers.inc"
#include "store/SQLiteDataStore+LiveSourcesMembers.inc"

private:
    SQLiteStatement& cachedStatement(const std::string& sql);

    // Decoding of search, list and genre rows with trailing thumbnail columns.
    std::vector<MovieListItem> movieItemsFromRows(const std::vector<SQLRow>& rows, size_t pathColumn,
                                                  size_t locationColumn) const;
    std::vector<ShowListItem> showItemsFromRows(const std::vector<SQLRow>& rows, size_t pathColumn,
                                                size_t locationColumn) const;
    template <class Page, class Decode>
    Page listPage(std::string_view prefix, const std::string& columns, const std::string& table,
                  const std::string& alias, const std::string& keyColumn, std::optional<LibraryPageCursor> after,
                  int64_t limit, Decode&& decode);
    void linkGenres(std::string_view linkTable, std::string_view itemColumn, std::string_view itemWord,
                    int64_t itemId, const std::vector<std::string>& names, std::string_view failurePrefix);
    void linkKeywords(std::string_view linkTable, std::string_view itemColumn, std::string_view itemWord,
                      int64_t itemId, const std::vector<KeywordLinkInput>& keywords,
                      std::string_view failurePrefix);
    void linkPeople(std::string_view linkTable, std::string_view itemColumn, std::string_view itemWord,
                    int64_t itemId, const std::vector<CastMemberInfo>& castMembers, const std::string& role,
                    std::string_view failurePrefix);

    mutable AppLogger logger_{"SQLiteDataStore"};
    std::unique_ptr<SQLite::Database> connection_;
    bool dropboxAuthorizationIndexInstalled_ = false;
    std::unique_ptr<DatabaseMigrator> migrator_;
    std::optional<int64_t> youTubeClassificationBackfillCursor_;
    std::unordered_map<std::string, std::unique_ptr<SQLiteStatement>> statementCache_;
    std::function<void()> fileFacetSeedsInvalidator_;

    mutable std::mutex mutex_;
    mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace quillmoor
