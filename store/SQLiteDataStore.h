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
#include "foundation/Text.h"
#include "store/DataStore.h"
#include "store/DataStoreError.h"
#include "store/Records.h"
#include "store/StoreConnection.h"
#include "store/migrations/DatabaseMigrator.h"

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
        return Time(std::chrono::duration_cast<typename Time::duration>(std::chrono::duration<double>(seconds)));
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
// The store: the one object the server holds for "media.db"; it hands out every area's interface.
// Its connection core serialises writes on the one writer connection and serves read-only
// operations from a pool of reader connections; an operation that calls another operation of the
// store on the same thread runs it at once.
class SQLiteDataStore final : public DataStore, private StoreConnection {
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
    void invalidateFileFacetSeeds();

    // ---- Music area ----
public:

    // Catalogue records.
    std::optional<Artist> getArtist(int64_t id) override;
    std::optional<Album> getAlbum(int64_t id) override;
    std::optional<Song> getSong(int64_t id) override;
    std::optional<Artist> findArtistByName(const std::string& name) override;
    std::optional<Album> findAlbumByArtistAndTitle(int64_t artistId, const std::string& title) override;
    std::optional<Song> findSong(int64_t albumId, int64_t artistId, const std::string& title,
                                         std::optional<int64_t> trackNumber, std::optional<int64_t> discNumber) override;
    std::optional<int64_t> getSongIdForFile(int64_t fileId) override;
    int64_t getFileCountForSong(int64_t songId) override;
    int64_t getSongCountForAlbum(int64_t albumId) override;
    int64_t getAlbumCountForArtist(int64_t artistId) override;
    Artist createArtist(const Artist& artist) override;
    Album createAlbum(const Album& album) override;
    Song createSong(const Song& song) override;
    void updateAlbum(const Album& album) override;
    void linkSongToFile(int64_t songId, int64_t fileId) override;
    void unlinkSongFromFile(int64_t songId, int64_t fileId) override;
    void deleteSong(int64_t id) override;
    void deleteAlbum(int64_t id) override;
    void deleteArtist(int64_t id) override;
    // Sweeps, run in the order songs, albums, artists.
    int64_t deleteOrphanedSongs() override;
    int64_t deleteOrphanedAlbums() override;
    int64_t deleteOrphanedArtists() override;

    // Catalogue queries.
    MusicSearchResults searchMusic(const std::string& query, int64_t limit) override;
    std::vector<std::string> getAllMusicGenres() override;
    std::vector<Artist> getAllArtists() override;
    std::vector<AlbumWithArtistName> getAllAlbumsWithArtists() override;
    std::optional<AlbumDetailResult> getAlbumDetail(int64_t id) override;
    std::optional<ArtistDetailResult> getArtistDetail(int64_t id) override;

    // Song selection of music channels.
    std::vector<ChannelMediaItem> filterSongsForChannel(const std::vector<std::string>& genres,
                                                                const std::vector<int64_t>& artistIds,
                                                                const std::vector<int64_t>& albumIds,
                                                                const std::vector<int64_t>& songIds,
                                                                const std::vector<int64_t>& blacklistSongIds) override;
    std::vector<ChannelMediaItem> queryGenreArtistFilteredSongs(const std::vector<std::string>& genres,
                                                                        const std::vector<int64_t>& artistIds) override;
    std::vector<ChannelMediaItem> queryAlbumFilteredSongs(const std::vector<int64_t>& albumIds) override;
    std::vector<ChannelMediaItem> querySongsByIds(const std::vector<int64_t>& songIds) override;
    std::vector<ChannelMediaItem> queryAllMusic() override;

    // Album artwork and MusicBrainz matching. Times are seconds since 1970.
    std::vector<MusicBrainzMatchCandidate> getAlbumsNeedingMusicBrainzMatch(std::optional<int64_t> afterID,
                                                                                    int64_t limit) override;
    void setAlbumMusicBrainzIDs(int64_t id, const std::string& releaseID,
                                        const std::optional<std::string>& releaseGroupID) override;
    std::optional<AlbumArtworkBackfillState> getAlbumArtworkBackfillState(int64_t albumId) override;
    std::vector<AlbumArtworkRefreshCandidate> getAlbumsNeedingArtworkRefresh(std::optional<int64_t> afterID,
                                                                                     int64_t limit,
                                                                                     double checkedBefore) override;
    void replaceAlbumArtwork(int64_t albumId, const std::vector<AlbumArtwork>& artwork) override;
    std::vector<AlbumArtwork> getAlbumArtwork(int64_t albumId) override;
    std::optional<AlbumArtwork> getAlbumArtworkItem(int64_t id) override;
    void setAlbumArtUrl(int64_t albumId, const std::string& artUrl) override;

protected:
    // Runs one song query of the channel selection and decodes its rows; rows without the
    // required values are dropped.
    std::vector<ChannelMediaItem> channelSongItems(std::string_view failurePrefix, const std::string& sql,
                                                   const std::vector<SQLValue>& bindings);
    // ---- Profiles area ----
public:

    // Profiles. Names and avatar identifiers are trimmed; the identifier is the caller's.
    std::optional<Profile> getProfile(const std::string& id) override;
    std::vector<Profile> listProfiles() override;
    Profile createProfile(const std::string& id, const std::string& name, const std::string& iconName) override;
    Profile updateProfile(const std::string& id, const std::string& name, const std::string& iconName) override;
    // Removes the profile with every row that hangs on it and its pass-code verifier.
    void deleteProfile(const std::string& id) override;
    void mergeProfile(const std::string& sourceID, const std::string& destinationID) override;

    // Access policies and folder rules.
    std::optional<StoredProfileAccessPolicy> getAccessPolicy(const std::string& profileID) override;
    std::vector<StoredProfileFolderRule> listFolderRules(const std::string& profileID) override;
    ProfileAccessPolicyReplacement replaceAccessPolicy(
        const StoredProfileAccessPolicy& policy, const std::vector<StoredProfileFolderRule>& folderRules) override;
    int64_t clearFolderRulesForLocation(const std::string& locationID) override;

    // Pass codes (salted verifiers in the keychain, the flag in `profiles`).
    void setPasscode(const std::string& profileID, const std::string& passcode) override;
    void clearPasscode(const std::string& profileID) override;
    bool verifyPasscode(const std::string& profileID, const std::string& passcode) override;

    // Play history.
    void upsertPlayHistory(const std::string& profileID, const std::string& filePath,
                                   const std::string& mediaType, double offsetSeconds,
                                   const PlayHistoryLinks& links) override;
    bool upsertPlayHistoryForActivePodcastEpisode(const std::string& profileID, int64_t episodeID,
                                                          int64_t expectedShowID, int64_t expectedSubscriptionID,
                                                          const std::string& expectedGUID, double offsetSeconds) override;
    bool upsertPlayHistoryForActiveYouTubeEpisode(const std::string& profileID, int64_t episodeID,
                                                          int64_t expectedShowID, int64_t expectedSubscriptionID,
                                                          const std::string& expectedVideoID,
                                                          double offsetSeconds) override;
    std::vector<PlayHistoryRecord> getPlayHistory(const std::string& profileID,
                                                          const std::optional<std::string>& mediaType,
                                                          int64_t limit) override;
    std::optional<PlayHistoryRecord> getPlayHistoryItem(const std::string& profileID,
                                                                const std::string& filePath) override;
    bool deletePlayHistory(const std::string& profileID, const std::string& filePath) override;
    bool updatePlaybackOffset(const std::string& profileID, const std::string& filePath,
                                      double offsetSeconds) override;
    std::unordered_map<int64_t, double> getEpisodeWatchProgress(const std::string& profileID,
                                                                        int64_t showID) override;

    // Playlists.
    std::vector<PlaylistRecord> getPlaylists(const std::string& profileID) override;
    PlaylistRecord createPlaylist(const std::string& profileID, const std::string& name,
                                          const std::string& type, const std::optional<std::string>& iconName) override;
    PlaylistRecord getOrCreateFavoritesPlaylist(const std::string& profileID) override;
    bool updatePlaylist(int64_t id, const std::string& profileID, const std::string& name,
                                const std::optional<std::string>& iconName) override;
    bool deletePlaylist(int64_t id, const std::string& profileID) override;
    bool addPlaylistItem(int64_t playlistID, const std::string& profileID, const std::string& itemType,
                                 int64_t itemID) override;
    bool removePlaylistItem(int64_t playlistID, const std::string& profileID, const std::string& itemType,
                                    int64_t itemID) override;
    std::vector<PlaylistItemRecord> getPlaylistItems(int64_t playlistID, const std::string& profileID) override;
    std::vector<PlaylistRecord> getItemPlaylists(const std::string& profileID, const std::string& itemType,
                                                         int64_t itemID) override;
    bool reorderPlaylistItems(int64_t playlistID, const std::string& profileID,
                                      const std::vector<int64_t>& orderedItemIDs) override;

    // Watch statistics.
    void incrementWatchStats(const std::string& profileID, const std::string& mediaType,
                                     double watchTimeSeconds) override;
    std::optional<WatchStatsRecord> getWatchStats(const std::string& profileID) override;
    std::optional<std::string> getMediaTypeForFile(const std::string& profileID,
                                                           const std::string& virtualPath) override;

    // Search history (newest first, at most 25 per profile).
    std::vector<SearchHistoryRecord> recordSearchHistory(const std::string& profileID,
                                                                 const std::vector<SearchHistoryQuery>& queries) override;
    std::vector<SearchHistoryRecord> getSearchHistory(const std::string& profileID) override;
    std::vector<SearchHistoryRecord> clearSearchHistory(const std::string& profileID,
                                                                const std::optional<std::string>& mode,
                                                                const std::optional<std::string>& query) override;
    // The keychain that holds the pass-code verifiers (`KeychainHelper::shared()` unless set).
    void setPasscodeKeychain(KeychainHelper& keychain);

protected:

    KeychainHelper& passcodeKeychain();

    std::optional<StoredProfileAccessPolicy> readAccessPolicy(const std::string& profileID);
    std::vector<StoredProfileFolderRule> readFolderRules(const std::string& profileID);
    void writePlayHistoryRow(const std::string& profileID, const std::string& mediaType, const std::string& filePath,
                             double offsetSeconds, const PlayHistoryLinks& links);
    bool upsertGuardedVirtualEpisodeHistory(std::string_view failurePrefix, bool podcast,
                                            const std::string& profileID, int64_t episodeID, int64_t expectedShowID,
                                            int64_t expectedSubscriptionID, const std::string& expectedIdentity,
                                            double offsetSeconds);
    std::vector<SearchHistoryRecord> readSearchHistory(const std::string& profileID);

    KeychainHelper* passcodeKeychain_ = nullptr;
    // ---- Subscriptions area ----
public:
    // Podcast subscriptions.
    std::vector<PodcastSubscriptionRecord> listPodcastSubscriptions() override;
    std::optional<PodcastSubscriptionRecord> getPodcastSubscription(int64_t id) override;
    PodcastSubscriptionRecord createOrUpdatePodcastSubscription(const PodcastSubscriptionFeedMetadata& metadata,
                                                                int64_t backfillDepth) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionBackfillDepth(int64_t id,
                                                                                    int64_t backfillDepth) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionMetadata(
        int64_t id, const PodcastSubscriptionFeedMetadata& metadata) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionRefreshStatus(
        int64_t id, const std::string& status, const std::optional<std::string>& errorMessage,
        double refreshedAt) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionValidators(
        int64_t id, const std::optional<std::string>& etag, const std::optional<std::string>& lastModified) override;
    std::optional<PodcastSubscriptionRecord> updatePodcastSubscriptionFeedURL(int64_t id,
                                                                              const std::string& feedURL) override;
    std::optional<PodcastSubscriptionRecord> ensureShowForPodcastSubscription(int64_t id) override;
    SubscriptionRemovalResult removePodcastSubscription(int64_t id) override;

    // Podcast episodes.
    SubscriptionEpisodeUpsertResult upsertPodcastSubscriptionEpisodesCounting(
        int64_t subscriptionID, int64_t showID,
        const std::vector<PodcastSubscriptionEpisodeCandidate>& candidates) override;
    std::vector<PodcastSubscriptionEpisodeRecord> listPodcastEpisodes(int64_t showID) override;
    std::optional<PodcastSubscriptionEpisodeRecord> getPodcastPlaybackEpisode(int64_t id) override;
    int64_t updatePodcastEpisodeUnavailableReason(int64_t id, int64_t expectedSubscriptionID,
                                                  const std::string& expectedGUID,
                                                  const std::string& expectedEnclosureURL,
                                                  const std::string& reason) override;

    // YouTube subscriptions.
    std::vector<YouTubeSubscriptionRecord> listYouTubeSubscriptions() override;
    std::optional<YouTubeSubscriptionRecord> getYouTubeSubscription(int64_t id) override;
    std::optional<int64_t> getYouTubeSubscriptionID(int64_t showID) override;
    std::vector<YouTubeSubscriptionEpisodeRecord> listYouTubeEpisodes(int64_t showID) override;
    std::unordered_map<int64_t, int64_t> countActiveYouTubeEpisodesBySubscription() override;
    YouTubeSubscriptionRecord createOrUpdateYouTubeSubscription(const ResolvedYouTubeSubscriptionTarget& target,
                                                                int64_t backfillDepth) override;
    std::optional<YouTubeSubscriptionRecord> updateYouTubeSubscriptionSettings(
        int64_t id, int64_t backfillDepth, std::optional<bool> includeShortsInDiscovery) override;
    std::optional<YouTubeSubscriptionRecord> updateYouTubeSubscriptionRefreshStatus(
        int64_t id, const std::string& status, const std::optional<std::string>& errorMessage, double refreshedAt,
        const std::optional<YouTubeSubscriptionRecord>& expectedSubscription,
        std::stop_token cancellation = {}) override;
    YouTubeSubscriptionRecord ensureShowForYouTubeSubscription(const YouTubeSubscriptionRecord& subscription,
                                                               const std::optional<std::string>& thumbnailUrl,
                                                               std::stop_token cancellation = {}) override;
    void fillMissingYouTubeSubscriptionPoster(const YouTubeSubscriptionRecord& subscription,
                                              const std::string& posterURL,
                                              std::stop_token cancellation = {}) override;
    SubscriptionRemovalResult removeYouTubeSubscription(
        int64_t id, const std::optional<YouTubeSubscriptionRecord>& expectedSubscription) override;

    // YouTube episodes.
    SubscriptionEpisodeUpsertResult upsertYouTubeSubscriptionEpisodesCounting(
        int64_t subscriptionID, int64_t showID, const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates,
        std::stop_token cancellation = {}) override;
    std::optional<YouTubeSubscriptionEpisodeRecord> getYouTubePlaybackEpisode(int64_t id) override;
    void updateYouTubeEpisodeLiveStatus(int64_t id, const std::optional<std::string>& status) override;
    void updateYouTubeEpisodeMediaType(int64_t id, const std::optional<std::string>& mediaType) override;
    void updateYouTubeEpisodeUnavailableReason(int64_t id, const std::optional<std::string>& reason) override;
    int64_t updateUnclassifiedYouTubeEpisodeMediaTypes(const std::vector<YouTubeEpisodeMediaTypeUpdate>& updates,
                                                       std::stop_token cancellation = {}) override;
    std::unordered_map<std::string, std::string> youtubeEpisodeMediaTypes(int64_t showID) override;
    std::vector<UnclassifiedYouTubeEpisode> nextUnclassifiedYouTubeEpisodes(int64_t limit,
                                                                            std::stop_token cancellation = {}) override;

    // YouTube collections.
    YouTubeSubscriptionRecord createYouTubeCollection(const std::string& displayName) override;
    std::vector<YouTubeCollectionItemRecord> listYouTubeCollectionItems(int64_t subscriptionID) override;
    bool isYouTubeCollectionShow(int64_t showID) override;
    YouTubeSubscriptionRecord updateYouTubeCollection(const YouTubeSubscriptionRecord& collection,
                                                      const std::optional<std::string>& displayName,
                                                      const std::optional<std::vector<std::string>>& orderedVideoIDs,
                                                      const std::vector<std::string>& addedVideoIDs,
                                                      std::stop_token cancellation = {}) override;
    YouTubeCollectionRefreshResult commitYouTubeCollectionRefresh(
        const YouTubeSubscriptionRecord& expectedSubscription, const std::vector<std::string>& videoIDs,
        const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates,
        std::stop_token cancellation = {}) override;
    YouTubeCollectionEpisodeCount getYouTubeCollectionEpisodeCount(
        const YouTubeSubscriptionRecord& expectedSubscription) override;

    // The origin of YouTube video thumbnails used for collection posters (a setting of the server).
    void setYouTubeVideoThumbnailBaseURL(std::string baseURL);

    // Row decoders of the subscription areas.
    static PodcastSubscriptionRecord decodePodcastSubscriptionRow(const SQLRow& row);
    static std::optional<PodcastSubscriptionEpisodeRecord> decodePodcastEpisodeRow(const SQLRow& row);
    static YouTubeSubscriptionRecord decodeYouTubeSubscriptionRow(const SQLRow& row);
    static std::optional<YouTubeSubscriptionEpisodeRecord> decodeYouTubeSubscriptionEpisodeRow(const SQLRow& row);
    // The 13 columns of a YouTube episode row over `episodes e`, read by the decoder above.
    static std::string youTubeSubscriptionEpisodeColumns();

protected:


    // Shared by both kinds of subscription.
    // Empty text binds NULL.
    static SQLValue textOrNull(const std::string& text);
    // Dated candidates first, ascending by date; equal dates and undated candidates by source order,
    // the larger first when `largerSourceOrderFirst`.
    template <class Candidate>
    static bool candidateDatePrecedes(const Candidate& a, const Candidate& b, bool largerSourceOrderFirst) {
        if (a.publishedAt.has_value() != b.publishedAt.has_value()) return a.publishedAt.has_value();
        if (a.publishedAt && *a.publishedAt != *b.publishedAt) return *a.publishedAt < *b.publishedAt;
        return largerSourceOrderFirst ? a.sourceOrder > b.sourceOrder : a.sourceOrder < b.sourceOrder;
    }
    // Reads the backing show of subscription `id` in `table` and the episodes whose `episodeColumn`
    // names it: file-less episodes go to `deletedEpisodeIDs`, episodes with a file to
    // `detachedEpisodeIDs`, their shows to `candidateShowIDs`.
    void collectSubscriptionEpisodes(const std::string& table, const std::string& episodeColumn, int64_t id,
                                     SubscriptionRemovalResult& result, std::vector<int64_t>& candidateShowIDs);
    // Deletes, in ascending order, the candidate shows that `isOrphaned` accepts and lists them.
    void deleteOrphanedBackingShows(std::vector<int64_t> candidateShowIDs, bool youTube,
                                    SubscriptionRemovalResult& result);

    // Podcast subscription internals; they throw what their statements throw.
    std::optional<PodcastSubscriptionRecord> fetchPodcastSubscription(int64_t id);
    std::optional<PodcastSubscriptionRecord> findPodcastSubscription(const std::string& canonicalFeedURL);
    int64_t ensureBackingShow(const PodcastSubscriptionFeedMetadata& metadata, std::optional<int64_t> showID,
                              std::optional<int64_t> subscriptionID);
    int64_t insertBackingShow(const std::string& title, const std::optional<std::string>& posterURL,
                              const std::optional<std::string>& overview);
    bool showExists(int64_t id);
    bool mayRetitleBackingShow(int64_t showID, int64_t subscriptionID);
    bool isShowOrphaned(int64_t id);

    // YouTube internals.
    std::optional<YouTubeSubscriptionRecord> fetchYouTubeSubscription(int64_t id);
    std::optional<YouTubeSubscriptionRecord> fetchYouTubeSubscription(YouTubeSubscriptionKind kind,
                                                                      const std::string& externalID);
    int64_t resolveShowForYouTubeSubscriptionTarget(const ResolvedYouTubeSubscriptionTarget& target,
                                                    std::optional<int64_t> existingShowID);
    int64_t createShowForYouTubeSubscription(const YouTubeSubscriptionRecord& subscription,
                                             const std::optional<std::string>& thumbnailUrl);
    int64_t insertYouTubeBackingShow(YouTubeSubscriptionKind kind, const std::string& externalID,
                                     const std::string& title, const std::optional<std::string>& posterURL);
    std::optional<std::string> showYouTubeID(int64_t showID);
    bool isYouTubeShowOrphaned(int64_t id);
    void removeYouTubeSubscriptionEpisodes(const std::vector<int64_t>& deleting, const std::vector<int64_t>& detaching);
    std::optional<int64_t> getShowID(const std::string& youtubeID);
    SubscriptionEpisodeUpsertResult upsertYouTubeSubscriptionEpisodesInTransaction(
        int64_t subscriptionID, int64_t showID, const std::vector<YouTubeSubscriptionEpisodeCandidate>& candidates);
    std::vector<YouTubeCollectionItemRecord> fetchYouTubeCollectionItems(int64_t subscriptionID);
    void replaceYouTubeCollectionItems(int64_t subscriptionID, const std::vector<std::string>& videoIDs);
    void pruneYouTubeCollectionEpisodes(int64_t subscriptionID, const std::unordered_set<std::string>& keeping);
    std::optional<std::string> youTubeCollectionPoster(const std::vector<std::string>& videoIDs) const;

private:
    std::string youTubeVideoThumbnailBaseURL_{kDefaultYouTubeVideoThumbnailBaseURL};

protected:
    // ---- Subtitles area ----
public:
    // Source fingerprints and the search cache.
    std::optional<SubtitleFileFingerprint> getSubtitleFingerprint(const std::string& mediaIdentityKey) override;
    void upsertSubtitleFingerprint(const SubtitleFileFingerprint& fingerprint) override;
    std::optional<SubtitleSearchCacheEntry> getSubtitleSearchEntry(const std::string& queryKey) override;
    void upsertSubtitleSearchSuccess(const SubtitleSearchCacheEntry& entry) override;
    bool recordSubtitleSearchFailure(const std::string& queryKey, double attemptAt, const std::string& errorCode,
                                     const std::string& errorMessage) override;
    std::vector<int64_t> getMovieIds(int64_t fileId) override;
    std::vector<int64_t> getEpisodeIds(int64_t fileId) override;

    // Cache objects and assets.
    std::optional<SubtitleCacheObjectRecord> getSubtitleObject(const std::string& contentSHA256) override;
    std::vector<SubtitleCacheObjectRecord> listSubtitleObjects() override;
    void updateSubtitleObjectIntegrity(const std::string& contentSHA256, SubtitleObjectIntegrityState state,
                                       std::optional<double> lastVerifiedAt,
                                       const std::optional<std::string>& byteRelativePath) override;
    void updateSubtitleObjectParsedRepresentation(const std::string& contentSHA256,
                                                  const std::string& parsedRelativePath, int64_t parserSchemaVersion,
                                                  int64_t cueCount, int64_t parsedByteCount,
                                                  const std::string& detectedEncoding) override;
    std::optional<SubtitleRemoteAssetRecord> getSubtitleRemoteAsset(const std::string& providerType,
                                                                    const std::string& remoteFileID,
                                                                    const std::string& assetVersion) override;
    std::vector<SubtitleRemoteAssetRecord> findSubtitleRemoteAssets(const std::string& providerType,
                                                                    const std::string& downloadID,
                                                                    const std::string& assetVersion) override;
    std::optional<SubtitleLocalAssetRecord> getSubtitleLocalAsset(const std::string& locationID,
                                                                  const std::string& relativePath,
                                                                  const std::string& sourceRevisionKey) override;
    void commitSubtitleLocalRecords(const std::vector<SubtitleCacheObjectRecord>& objects,
                                    const std::vector<SubtitleLocalAssetRecord>& localAssets) override;
    void commitSubtitleDownloadRecords(const std::vector<SubtitleCacheObjectRecord>& objects,
                                       const std::vector<SubtitleRemoteAssetRecord>& remoteAssets) override;

    // Preferences and per-file choices.
    std::optional<SubtitleProfilePreferences> getSubtitlePreferences(const std::string& profileID) override;
    void upsertSubtitlePreferences(const SubtitleProfilePreferences& preferences) override;
    std::optional<SubtitleProfileSelection> getSubtitleSelection(const std::string& profileID,
                                                                 const std::string& locationID,
                                                                 const std::string& relativePath,
                                                                 const std::string& sourceRevisionKey) override;
    std::optional<SubtitleProfileSelection> getLatestSubtitleSelection(const std::string& profileID,
                                                                       const std::string& locationID,
                                                                       const std::string& relativePath) override;
    void upsertSubtitleSelection(const SubtitleProfileSelection& selection) override;

private:
    // Inserts the objects, then runs `insertAssets`, between "BEGIN IMMEDIATE" and "COMMIT".
    void commitSubtitleRecords(std::string_view failurePrefix, const std::vector<SubtitleCacheObjectRecord>& objects,
                               const std::function<void()>& insertAssets);

protected:
    // ---- LiveSources area ----
public:
    // Records of the camera and radio station areas, also reachable as SQLiteDataStore::CameraRow etc.
    using CameraRow = ::quillmoor::CameraRow;
    using CameraInsert = ::quillmoor::CameraInsert;
    using RadioStationRow = ::quillmoor::RadioStationRow;
    using RadioStationInsert = ::quillmoor::RadioStationInsert;

    // Channels: one `channels` row plus seven junction tables per channel.
    std::vector<Channel> getAllChannels() override;
    void createChannel(const Channel& channel) override;
    void updateChannel(const Channel& channel) override;
    void deleteChannel(const std::string& id) override;
    std::vector<MoviePickerEntry> getAllMoviesForPicker() override;
    std::vector<ShowPickerEntry> getAllShowsForPicker() override;
    std::vector<int64_t> findMovieIdsByTitle(const std::string& title) override;
    std::vector<int64_t> findShowIdsByTitle(const std::string& title) override;

    // IPTV providers and categories.
    std::vector<IPTVProviderRow> getIPTVProviders() override;
    void upsertIPTVProvider(const IPTVProviderUpsert& provider) override;
    void setIPTVProviderSyncResult(const std::string& providerId, double lastSyncedAt,
                                   const std::optional<std::string>& lastSyncError) override;
    bool deleteIPTVProvider(const std::string& id) override;
    std::vector<IPTVCategoryRow> getIPTVCategories(const std::string& providerId) override;
    std::unordered_map<std::string, int64_t> upsertIPTVCategories(
        const std::string& providerId, const std::vector<IPTVCategoryUpsert>& categories) override;
    int64_t pruneIPTVCategories(const std::string& providerId,
                                const std::unordered_set<std::string>& keepingExternalIDs) override;

    // IPTV channels.
    std::vector<IPTVChannelRow> getIPTVChannels(const std::string& providerId, std::optional<int64_t> categoryId,
                                                int64_t offset, int64_t limit) override;
    int64_t countIPTVChannels(const std::string& providerId, std::optional<int64_t> categoryId) override;
    std::optional<IPTVChannelRow> getIPTVChannel(int64_t id) override;
    void upsertIPTVChannels(const std::string& providerId, const std::vector<IPTVChannelUpsert>& channels,
                            const std::unordered_map<std::string, int64_t>& categoryIdLookup) override;
    int64_t pruneIPTVChannels(const std::string& providerId,
                              const std::unordered_set<std::string>& keepingExternalIDs) override;

    // IPTV programme guide.
    void upsertIPTVEPGPrograms(const std::string& providerId,
                               const std::vector<IPTVEPGProgramUpsert>& programs) override;
    IPTVEPGNowNext getIPTVEPGNowNext(int64_t channelId, double now) override;
    int64_t pruneIPTVEPGProgramsForMissingTVGIDs(const std::string& providerId,
                                                 const std::unordered_set<std::string>& keepingTvgIDs) override;
    int64_t pruneIPTVEPGProgramsOlderThan(const std::string& providerId, double cutoff) override;

    // Cameras.
    std::vector<CameraRow> getCameras() override;
    std::optional<CameraRow> getCamera(int64_t id) override;
    int64_t addCamera(const CameraInsert& camera, double addedAt) override;
    bool removeCamera(int64_t id) override;
    bool saveCameraEdit(int64_t id, const std::string& name, const std::string& rtspURL,
                        const std::optional<std::string>& username, const std::string& transport,
                        bool acceptInvalidCerts, bool connectionChanged,
                        const std::optional<CameraProbeResult>& probeResult) override;
    void touchCameraPlayed(int64_t id, double at) override;
    void setCameraUnavailable(int64_t id, const std::optional<std::string>& reason) override;
    static CameraRow parseCameraRow(const SQLRow& row);

    // Saved radio stations.
    std::vector<RadioStationRow> getRadioStations() override;
    std::optional<RadioStationRow> getRadioStation(int64_t id) override;
    std::optional<RadioStationRow> findRadioStation(const std::string& stationUUID) override;
    int64_t addRadioStation(const RadioStationInsert& station, double addedAt) override;
    bool removeRadioStation(int64_t id) override;
    bool renameRadioStation(int64_t id, const std::string& name) override;
    void touchRadioStationPlayed(int64_t id, double at) override;
    void setRadioStationUnavailable(int64_t id, const std::optional<std::string>& reason) override;
    static RadioStationRow parseRadioStationRow(const SQLRow& row);

    // Channel upkeep for the playlist and profile deletions, called from inside those operations
    // (the store's lock may already be held on this thread). They throw the binding layer's error
    // unchanged and log nothing.
    // Collect the ids before the delete: the delete removes the source rows that name them.
    std::vector<std::string> getChannelIDsForPlaylistID(int64_t playlistID);
    std::vector<std::string> getChannelIDsForProfileID(const std::string& profileID);
    // A playlist-order channel left with no playlist and no YouTube source falls back to "Random".
    void updateSortOrderForChannelsWithoutPlaylistSources(const std::vector<std::string>& channelIDs);

private:
    // A keep-list prune of one provider's rows: counts with `countSql`, runs `deleteSql` (which
    // reads the kept keys from temp.live_source_keep_keys), counts again and returns the difference,
    // all in one transaction. Both statements bind the provider id only.
    int64_t pruneKeepingKeys(const std::string& countSql, const std::string& deleteSql, const std::string& providerId,
                             const std::unordered_set<std::string>& keys);
    Channel parseChannelRow(const SQLRow& row, const std::string& channelId);
    std::vector<ChannelPlaylistSource> validateChannelSources(const Channel& channel, bool isCreate);
    std::vector<ChannelPlaylistSource> validatePlaylistSources(const std::vector<ChannelPlaylistSource>& sources);
    std::vector<int64_t> validateYouTubeSources(const std::vector<ChannelYouTubeSource>& sources);
    void writeChannelJunctions(const std::string& idText, const Channel& channel,
                               const std::vector<ChannelPlaylistSource>& playlistSources,
                               const std::vector<int64_t>& youtubeIDs);
    std::vector<std::string> channelIDTexts(const std::string& sql, const SQLValue& binding);
    int64_t countScalar(const std::string& sql, const std::vector<SQLValue>& bindings);

private:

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

    bool dropboxAuthorizationIndexInstalled_ = false;
    std::unique_ptr<DatabaseMigrator> migrator_;
    std::optional<int64_t> youTubeClassificationBackfillCursor_;
    std::function<void()> fileFacetSeedsInvalidator_;
};

}  // namespace quillmoor
