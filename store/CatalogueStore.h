#pragma once

#include "store/DataStore+Catalogue.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for the catalogue: movies, shows, episodes, genres, keywords, library reads and search:
// the operations of `CatalogueDataStore` on the store's connection core.
struct CatalogueStoreTitleLinks;

class CatalogueStore : public virtual CatalogueDataStore, protected StoreArea {
  public:
    CatalogueStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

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
    std::optional<Movie> findMovieByExactTitleAndYear(const std::string& title,
                                                      std::optional<int64_t> year) override;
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
    std::vector<int64_t> getMovieIdsByGenre(const std::string& genreName, int64_t limit) override;
    std::vector<int64_t> getShowIdsByGenre(const std::string& genreName, int64_t limit) override;
    std::vector<int64_t> getMovieIdsByActor(const std::string& actorName, int64_t limit) override;
    std::vector<int64_t> getShowIdsByActor(const std::string& actorName, int64_t limit) override;
    std::vector<SongGenreItem> getSongsByGenre(const std::string& genreName) override;
    std::vector<ArtistGenreItem> getArtistsByGenre(const std::string& genreName) override;
    std::vector<AlbumGenreItem> getAlbumsByGenre(const std::string& genreName) override;

    // Sentence embeddings.
    std::optional<std::vector<double>> getEmbedding(const std::string& mediaType, int64_t mediaId) override;
    void storeEmbedding(const std::string& mediaType, int64_t mediaId, const std::vector<double>& embedding,
                        const std::string& modelVersion) override;

    // Recently added.
    std::vector<RecentlyAddedRecord> getRecentlyAdded(std::optional<RecentlyAddedCursor> cursor,
                                                      int64_t pageSize, const std::string& category) override;

  private:
    // Decoding of search, list and genre rows with trailing thumbnail columns.
    std::vector<MovieListItem> movieItemsFromRows(const std::vector<SQLRow>& rows, size_t pathColumn,
                                                  size_t locationColumn) const;
    std::vector<ShowListItem> showItemsFromRows(const std::vector<SQLRow>& rows, size_t pathColumn,
                                                size_t locationColumn) const;
    template <class Page, class Decode>
    Page listPage(std::string_view prefix, const std::string& columns, const std::string& table,
                  const std::string& alias, const std::string& keyColumn,
                  std::optional<LibraryPageCursor> after, int64_t limit, Decode&& decode);
    // Titles reached through a link table from a named genre or person.
    std::vector<int64_t> linkedTitleIds(const CatalogueStoreTitleLinks& links, const std::string& name,
                                        int64_t limit);
    std::vector<MovieListItem> moviesInOrder(const std::vector<int64_t>& ids);
    std::vector<ShowListItem> showsInOrder(const std::vector<int64_t>& ids);
    void linkGenres(std::string_view linkTable, std::string_view itemColumn, std::string_view itemWord,
                    int64_t itemId, const std::vector<std::string>& names, std::string_view failurePrefix);
    void linkKeywords(std::string_view linkTable, std::string_view itemColumn, std::string_view itemWord,
                      int64_t itemId, const std::vector<KeywordLinkInput>& keywords,
                      std::string_view failurePrefix);
};

}  // namespace quillmoor
