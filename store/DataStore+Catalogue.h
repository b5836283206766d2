#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/Records.h"

namespace quillmoor {

// Read state of a show fed by YouTube or podcast subscriptions.
struct ShowVirtualReadState {
    bool hasYouTubeEpisodes = false;
    std::optional<std::string> youtubeThumbnailPath;
    std::optional<std::string> podcastThumbnailPath;
    bool operator==(const ShowVirtualReadState&) const = default;
};

// One keyword to link: its name and, when known, its TMDB keyword id.
struct KeywordLinkInput {
    std::string name;
    std::optional<int64_t> tmdbId;
};

// A stored keyword of one item.
struct KeywordEntry {
    int64_t id = 0;
    std::string name;
    std::optional<int64_t> tmdbId;
    bool operator==(const KeywordEntry&) const = default;
};

// Catalogue rows with the file from which a thumbnail can be made.
struct MovieListItem {
    Movie movie;
    std::optional<FileKey> thumbnailKey;
};

struct ShowListItem {
    Show show;
    std::optional<FileKey> thumbnailKey;
};

struct EpisodeSearchHit {
    Episode episode;
    std::string showTitle;
    std::optional<FileKey> thumbnailKey;
};

struct ActorSearchHit {
    std::string name;
    std::optional<std::string> photoUrl;
};

struct LibrarySearchResults {
    std::vector<MovieListItem> movies;
    std::vector<ShowListItem> shows;
    std::vector<EpisodeSearchHit> episodes;
    std::vector<std::string> genres;
    std::vector<ActorSearchHit> actors;
};

// Field bits of the library search.
enum LibrarySearchField : uint32_t {
    librarySearchTitles = 1,
    librarySearchOverviews = 2,
    librarySearchGenres = 4,
    librarySearchPeople = 8,
    librarySearchYear = 16,
};

struct MovieListPage {
    std::vector<MovieListItem> items;
    std::optional<LibraryPageCursor> nextCursor;
};

struct ShowListPage {
    std::vector<ShowListItem> items;
    std::optional<LibraryPageCursor> nextCursor;
};

struct ArtistListPage {
    std::vector<Artist> items;
    std::optional<LibraryPageCursor> nextCursor;
};

struct SongGenreItem {
    Song song;
    std::string artistName;
    std::string albumTitle;
    std::optional<FileKey> fileKey;
};

struct ArtistGenreItem {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> artUrl;
};

struct AlbumGenreItem {
    int64_t id = 0;
    std::string title;
    std::string artistName;
};

// Keyset position in the recently-added stream: creation time (seconds since 1970) and item id.
struct RecentlyAddedCursor {
    double createdAt = 0;
    int64_t itemId = 0;
};

// Status of intro detection of one episode (`episodes.intro_detection_status`).
enum class IntroDetectionStatus : int {
    pending = 0,
    analyzedHasIntro = 1,
    analyzedNoIntro = 2,
    failedTransient = 3,
    skippedIneligible = 4,
    failedPermanent = 5,
};

struct IntroSeasonWorkItem {
    int64_t showId = 0;
    int64_t seasonNumber = 0;
    std::vector<int64_t> episodeIds;
    bool operator==(const IntroSeasonWorkItem&) const = default;
};

struct IntroSeasonCursor {
    int64_t showId = 0;
    int64_t seasonNumber = 0;
};

struct StoredEpisodeFingerprint {
    std::vector<uint8_t> fingerprint;
    int64_t algorithmVersion = 0;
};

struct EpisodeIntroBoundaries {
    IntroDetectionStatus status = IntroDetectionStatus::pending;
    std::optional<double> introStartSeconds;
    std::optional<double> introEndSeconds;
};

// Store operations of the video catalogue (movies, shows, episodes, genres, keywords, search, detail
// reads, list pages, recently added, intro detection); `DataStore` joins every area's interface.
class CatalogueDataStore {
  public:
    virtual ~CatalogueDataStore() = default;

    // Library statistics and intro-detection data.
    virtual bool isEmpty() = 0;
    virtual LibraryStats getLibraryStats() = 0;
    virtual IntroDetectionStats getIntroDetectionStats() = 0;
    virtual std::vector<IntroSeasonWorkItem> getSeasonsNeedingIntroAnalysis(
        int64_t algorithmVersion, int64_t limit, std::optional<IntroSeasonCursor> afterCursor) = 0;
    virtual std::optional<StoredEpisodeFingerprint> loadEpisodeFingerprint(int64_t episodeID) = 0;
    virtual void saveEpisodeFingerprint(int64_t episodeID, const std::vector<uint8_t>& fingerprint,
                                        int64_t algorithmVersion) = 0;
    virtual void updateEpisodeIntroBoundaries(int64_t episodeID, IntroDetectionStatus status,
                                              std::optional<double> introStartSeconds,
                                              std::optional<double> introEndSeconds) = 0;
    virtual std::optional<EpisodeIntroBoundaries> getEpisodeIntroBoundaries(int64_t episodeID) = 0;
    virtual int64_t incrementEpisodeAnalysisAttempts(int64_t episodeID) = 0;
    virtual void resetEpisodeAnalysisAttempts(int64_t episodeID) = 0;

    // Movies.
    virtual std::optional<Movie> getMovie(int64_t id) = 0;
    virtual Movie createMovie(const Movie& movie) = 0;
    virtual void updateMovie(const Movie& movie) = 0;
    virtual void deleteMovie(int64_t id) = 0;
    virtual std::optional<Movie> findMovieByTmdbId(const std::string& tmdbId) = 0;
    virtual std::optional<Movie> findMovieByOmdbId(const std::string& omdbId) = 0;
    virtual std::optional<Movie> findMovieByExactTitleAndYear(const std::string& title,
                                                              std::optional<int64_t> year) = 0;
    virtual std::vector<Movie> getMoviesByPersonId(int64_t personId, const std::string& role) = 0;
    virtual std::vector<Movie> searchMovies(std::optional<std::string> title, std::optional<int64_t> year,
                                            std::optional<std::vector<std::string>> genres,
                                            int64_t limit) = 0;
    virtual void updateMovieMetadataVersion(int64_t movieId, int64_t version) = 0;
    virtual std::vector<std::pair<int64_t, std::string>> getMoviesNeedingMetadataRefresh(
        int64_t currentVersion, int64_t limit) = 0;
    virtual std::vector<int64_t> getUnmatchedMoviesForRematch(int64_t currentVersion, int64_t limit) = 0;
    virtual std::vector<std::pair<int64_t, std::string>> getMoviesNeedingTrailerBackfill(
        std::optional<int64_t> afterID, int64_t limit) = 0;
    virtual void setMovieTrailerID(int64_t id, const std::string& youtubeID) = 0;
    virtual void clearMovieTrailerID(int64_t id) = 0;

    // Episodes.
    virtual std::optional<Episode> getEpisode(int64_t id) = 0;
    virtual std::vector<Episode> getEpisodes(int64_t showId) = 0;
    virtual Episode createEpisode(const Episode& episode) = 0;
    virtual void updateEpisode(const Episode& episode) = 0;
    virtual void deleteEpisode(int64_t id) = 0;
    virtual std::optional<int64_t> getShowId(int64_t episodeId) = 0;
    virtual int64_t getEpisodeCount(int64_t showId) = 0;
    virtual std::unordered_map<int64_t, int64_t> getAverageEpisodeRuntimeBatch(
        const std::vector<int64_t>& showIds) = 0;

    // Shows.
    virtual std::optional<Show> getShow(int64_t id) = 0;
    virtual Show createShow(const Show& show) = 0;
    virtual void updateShow(const Show& show) = 0;
    virtual void deleteShow(int64_t id) = 0;
    virtual std::optional<Show> findShowByTmdbId(const std::string& tmdbId) = 0;
    virtual std::optional<Show> findShowByOmdbId(const std::string& omdbId) = 0;
    virtual std::optional<Show> findShowByYoutubeId(const std::string& youtubeId) = 0;
    virtual std::optional<Show> findShowByExactTitle(const std::string& title) = 0;
    virtual std::vector<Show> getShowsByPersonId(int64_t personId, const std::string& role) = 0;
    virtual std::vector<Show> searchShows(std::optional<std::string> title, std::optional<int64_t> year,
                                          std::optional<std::vector<std::string>> genres, int64_t limit) = 0;
    virtual void updateShowMetadataVersion(int64_t showId, int64_t version) = 0;
    virtual std::vector<std::pair<int64_t, std::string>> getShowsNeedingMetadataRefresh(
        int64_t currentVersion, int64_t limit) = 0;
    virtual std::vector<std::pair<int64_t, std::string>> getUnmatchedShowsForRematch(int64_t currentVersion,
                                                                                     int64_t limit) = 0;
    virtual std::unordered_map<int64_t, ShowVirtualReadState> getShowVirtualReadStates(
        const std::vector<int64_t>& showIDs) = 0;

    // Genres.
    virtual int64_t getOrCreateGenre(const std::string& name) = 0;
    virtual void linkGenresToMovie(int64_t movieId, const std::vector<std::string>& genreNames) = 0;
    virtual void linkGenresToShow(int64_t showId, const std::vector<std::string>& genreNames) = 0;
    virtual void linkGenresToSong(int64_t songId, const std::vector<std::string>& genreNames) = 0;
    virtual std::vector<std::string> getGenresForMovie(int64_t movieId) = 0;
    virtual std::vector<std::string> getGenresForShow(int64_t showId) = 0;
    virtual std::unordered_map<int64_t, std::vector<std::string>> getGenresBatchForMovies(
        const std::vector<int64_t>& movieIds) = 0;
    virtual std::unordered_map<int64_t, std::vector<std::string>> getGenresBatchForShows(
        const std::vector<int64_t>& showIds) = 0;
    virtual std::vector<std::string> getMovieGenres() = 0;
    virtual std::vector<std::string> getShowGenres() = 0;
    virtual void deleteMovieGenres(int64_t movieId) = 0;
    virtual void deleteShowGenres(int64_t showId) = 0;

    // Keywords.
    virtual int64_t getOrCreateKeyword(const std::string& name, std::optional<int64_t> tmdbId) = 0;
    virtual void linkKeywordsToMovie(int64_t movieId, const std::vector<KeywordLinkInput>& keywords) = 0;
    virtual void linkKeywordsToShow(int64_t showId, const std::vector<KeywordLinkInput>& keywords) = 0;
    virtual std::vector<KeywordEntry> getKeywordsForMovie(int64_t movieId) = 0;
    virtual std::vector<KeywordEntry> getKeywordsForShow(int64_t showId) = 0;
    virtual std::unordered_map<int64_t, std::vector<std::string>> getKeywordsBatchForMovies(
        const std::vector<int64_t>& movieIds) = 0;
    virtual std::unordered_map<int64_t, std::vector<std::string>> getKeywordsBatchForShows(
        const std::vector<int64_t>& showIds) = 0;
    virtual void deleteMovieKeywords(int64_t movieId) = 0;
    virtual void deleteShowKeywords(int64_t showId) = 0;

    // Library search, detail reads, list pages and media by genre and actor.
    virtual LibrarySearchResults searchLibrary(const std::string& query, uint32_t fields, int64_t limit) = 0;
    virtual std::optional<MovieDetailResult> getMovieDetail(int64_t id) = 0;
    virtual std::optional<ShowDetailResult> getShowDetail(int64_t id) = 0;
    virtual std::optional<EpisodeDetailResult> getEpisodeDetail(int64_t id) = 0;
    virtual std::vector<ShowEpisodeReadItem> getShowEpisodeReadItems(int64_t showId) = 0;
    virtual MovieListPage getMovieListPage(std::optional<LibraryPageCursor> after, int64_t limit) = 0;
    virtual ShowListPage getShowListPage(std::optional<LibraryPageCursor> after, int64_t limit) = 0;
    virtual ArtistListPage getArtistListPage(std::optional<LibraryPageCursor> after, int64_t limit) = 0;
    virtual std::vector<MovieListItem> getMoviesByGenre(const std::string& genreName) = 0;
    virtual std::vector<ShowListItem> getShowsByGenre(const std::string& genreName) = 0;
    virtual std::vector<MovieListItem> getMoviesByActor(const std::string& actorName) = 0;
    virtual std::vector<ShowListItem> getShowsByActor(const std::string& actorName) = 0;
    // The identifiers of the first `limit` items (at most 200) of the four lists above, in the same
    // order (title, then identifier): what a visibility check reads when identifiers are enough.
    virtual std::vector<int64_t> getMovieIdsByGenre(const std::string& genreName, int64_t limit) = 0;
    virtual std::vector<int64_t> getShowIdsByGenre(const std::string& genreName, int64_t limit) = 0;
    virtual std::vector<int64_t> getMovieIdsByActor(const std::string& actorName, int64_t limit) = 0;
    virtual std::vector<int64_t> getShowIdsByActor(const std::string& actorName, int64_t limit) = 0;
    virtual std::vector<SongGenreItem> getSongsByGenre(const std::string& genreName) = 0;
    virtual std::vector<ArtistGenreItem> getArtistsByGenre(const std::string& genreName) = 0;
    virtual std::vector<AlbumGenreItem> getAlbumsByGenre(const std::string& genreName) = 0;

    // Sentence embeddings of movies and shows (media type "movie" or "show"): the vector of the
    // stored row, absent when there is none; storing replaces the row of the same item.
    virtual std::optional<std::vector<double>> getEmbedding(const std::string& mediaType,
                                                            int64_t mediaId) = 0;
    virtual void storeEmbedding(const std::string& mediaType, int64_t mediaId,
                                const std::vector<double>& embedding, const std::string& modelVersion) = 0;

    // Recently added.
    virtual std::vector<RecentlyAddedRecord> getRecentlyAdded(std::optional<RecentlyAddedCursor> cursor,
                                                              int64_t pageSize,
                                                              const std::string& category) = 0;
};

}  // namespace quillmoor
