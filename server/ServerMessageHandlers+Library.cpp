// Catalogue requests: library search, movie, show and episode details, the media of a genre or a
// person, paged library lists, genre lists and library statistics. Every request runs the same
// frame (signed-in check, its own check, the store, the profile gate) and answers refusals and
// failures in its response's error_message; each answer is reduced to what the active profile may
// see before it is built.

#include <unordered_set>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/PhotosManager.h"
#include "protocol/Int32Clamping.h"
#include "server/CatalogueAnswers.h"
#include "server/LibraryEpisodeRules.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

using catalogue::refusal;
using catalogue::storeFailure;

constexpr const char* kLibraryDataNotAvailable = "Library data not available";
constexpr uint32_t kAllSearchFields = 31;
constexpr int64_t kSearchLimit = 50;
constexpr int kDefaultPageSize = 80;
constexpr int kMaximumPageSize = 200;
constexpr int64_t kProfileAwareReadSize = 200;
constexpr int64_t kProfileAwareScanLimit = 10'000;

std::string count(std::size_t value) {
    return std::to_string(value);
}

bool isBlank(const std::string& text) {
    return trimmingWhitespaceAndNewlines(text).empty();
}

std::vector<ServerMessageHandlers::EpisodeItem> episodeRows(const std::vector<EpisodeSearchHit>& hits) {
    std::vector<ServerMessageHandlers::EpisodeItem> rows;
    rows.reserve(hits.size());
    for (const EpisodeSearchHit& hit : hits) rows.push_back({hit.episode, hit.showTitle, hit.thumbnailKey});
    return rows;
}

pb::LibraryArtistResult artistItem(int64_t id, const std::string& name,
                                   const std::optional<std::string>& artUrl) {
    pb::LibraryArtistResult item;
    item.set_id(id);
    item.set_name(name);
    item.set_art_url(artUrl.value_or(""));
    return item;
}

template <class Field, class Items>
void append(Field& field, Items&& items) {
    for (auto& item : items) *field.Add() = std::move(item);
}

// One page of a library list: its rows and the cursor after it.
template <class Row>
struct ListPage {
    std::vector<Row> rows;
    std::optional<LibraryPageCursor> next;
};

// Reads store pages of 200 rows until the page holds `pageSize` rows the profile may see, the
// rows run out, or 10,000 rows were examined (then the cursor after the last examined row is
// answered, so the client resumes the scan).
template <class Row, class Fetch, class Filter, class MakeCursor>
ListPage<Row> profileAwareLibraryListPage(const AppLogger& logger, std::optional<LibraryPageCursor> after,
                                          std::size_t pageSize, Fetch fetchPage, Filter filterVisibleItems,
                                          MakeCursor makeCursor, const std::string& context) {
    ListPage<Row> result;
    int64_t scanned = 0;
    for (;;) {
        ListPage<Row> page = fetchPage(after, kProfileAwareReadSize);
        if (page.rows.empty()) return result;
        scanned += static_cast<int64_t>(page.rows.size());
        for (Row& row : filterVisibleItems(page.rows)) {
            if (result.rows.size() == pageSize) {
                result.next = makeCursor(result.rows.back());
                return result;
            }
            result.rows.push_back(std::move(row));
        }
        if (!page.next) return result;
        if (scanned >= kProfileAwareScanLimit) {
            logger.warning("Profile-aware library pagination scan limit reached: context=" + context +
                           " scanned=" + std::to_string(scanned));
            result.next = page.next;
            return result;
        }
        after = page.next;
    }
}

// One page of a library list: the store's page as read, or for a restricted profile as many
// store pages as it takes to fill it. `key` gives a row's identifier and the text it sorts by.
template <class Row, class Fetch, class Filter, class Key>
ListPage<Row> libraryListPage(const AppLogger& logger, bool restricted,
                              const std::optional<LibraryPageCursor>& cursor, int pageSize, Fetch fetch,
                              Filter filter, Key key, const std::string& context) {
    if (!restricted) return fetch(cursor, pageSize);
    const auto makeCursor = [&](const Row& row) -> std::optional<LibraryPageCursor> {
        const auto [id, sortedText] = key(row);
        if (!id) return std::nullopt;
        return LibraryPageCursor{text::sortTitle(sortedText), *id};
    };
    return profileAwareLibraryListPage<Row>(logger, cursor, static_cast<std::size_t>(pageSize), fetch, filter,
                                            makeCursor, context);
}

std::string libraryListCategoryName(int category) {
    switch (category) {
        case pb::LIBRARY_LIST_CATEGORY_UNSPECIFIED:
            return "unspecified";
        case pb::LIBRARY_LIST_CATEGORY_MOVIES:
            return "movies";
        case pb::LIBRARY_LIST_CATEGORY_SHOWS:
            return "shows";
        case pb::LIBRARY_LIST_CATEGORY_MUSIC:
            return "music";
    }
    return "UNRECOGNIZED(" + std::to_string(category) + ")";
}

std::string genreMediaTypeName(int mediaType) {
    switch (mediaType) {
        case pb::ALL:
            return "all";
        case pb::MOVIES:
            return "movies";
        case pb::SHOWS:
            return "shows";
        case pb::MUSIC:
            return "music";
    }
    return "UNRECOGNIZED(" + std::to_string(mediaType) + ")";
}

int effectivePageSize(int32_t requested) {
    if (requested == 0) return kDefaultPageSize;
    if (requested < 2) return 1;
    return std::min(requested, kMaximumPageSize);
}

}  // namespace

// --- The frame -------------------------------------------------------------------------------------

ServerMessageHandlers::CatalogueAccess ServerMessageHandlers::catalogueAccess(
    const std::string& clientID, const std::string& context,
    const std::optional<std::string>& requestRefusal) const {
    CatalogueAccess access;
    // One copy of the session serves the sign-in check, the gate and the watch progress read.
    access.session = signedInSession(clientID);
    if (!access.session) {
        access.refusal = kAuthenticationRequired;
    } else if (requestRefusal) {
        access.refusal = requestRefusal;
    } else if (!dataStore_) {
        access.refusal = kLibraryDataNotAvailable;
    } else {
        const ActiveProfile active = activeProfileIDForProfileContent(access.session, clientID, context);
        if (active.failure) {
            access.refusal = profileContentFailureText(*active.failure);
        } else if (active.profileID && profileContentRestrictionsAreActive(*active.profileID)) {
            // A profile without active restrictions may see every item, so its answers are used
            // as read, as its library list pages are; a policy that cannot be read restricts.
            access.profileID = active.profileID;
        }
    }
    return access;
}

// --- Movie detail ----------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleGetMovieDetailRequest(const pb::GetMovieDetailRequest& request,
                                                                   const MessageEnvelope& envelope,
                                                                   const std::string& clientID) {
    using Response = pb::GetMovieDetailResponse;
    logger_.debug("Handling get movie detail request: movieId=" + std::to_string(request.movie_id()));
    const CatalogueAccess access = catalogueAccess(clientID, "movie.detail");
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    std::optional<MovieDetailResult> detail;
    try {
        detail = dataStore_->getMovieDetail(request.movie_id());
    } catch (const std::exception& error) {
        return storeFailure<Response>(logger_, envelope,
                                      "Movie detail fetch failed: ", "Failed to fetch movie detail: ", error);
    }
    if (!detail) return refusal<Response>(envelope, "Movie not found");
    if (access.profileID) {
        detail = visibleMovieDetail(*detail, *access.profileID);
        if (!detail) return refusal<Response>(envelope, kNotAvailableForProfile);
    }
    Response response = makeMovieDetailResponse(detail->movie, detail);
    logger_.info("Returning movie detail for: " + detail->movie.title +
                 " (filePath=" + (response.file_path().empty() ? "EMPTY" : response.file_path()) + ")");
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Library search --------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleLibrarySearchRequest(const pb::LibrarySearchRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::LibrarySearchResponse;
    const std::string& query = request.query();
    logger_.debug("Handling library search request: query=" + query);
    const CatalogueAccess access = catalogueAccess(
        clientID, "library.search",
        isBlank(query) ? std::optional<std::string>("Search query cannot be empty") : std::nullopt);
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);

    // The stores and the photo library get the query exactly as sent.
    LibrarySearchResults library;
    MusicSearchResults music;
    try {
        library = dataStore_->searchLibrary(
            query, request.search_fields() ? request.search_fields() : kAllSearchFields, kSearchLimit);
        music = dataStore_->searchMusic(query, kSearchLimit);
    } catch (const std::exception& error) {
        return storeFailure<Response>(logger_, envelope, "Library search failed: ", "Search failed: ", error);
    }
    std::vector<MovieRow> movies = movieRows(library.movies);
    std::vector<ShowRow> shows = showRows(library.shows);
    std::vector<EpisodeItem> episodes = episodeRows(library.episodes);
    bool photosAllowed = true;
    if (access.profileID) {
        const std::string& profileID = *access.profileID;
        movies = visibleMovieItems(movies, profileID, "library.search");
        shows = visibleShowItems(shows, profileID, "library.search");
        episodes = visibleEpisodeItems(episodes, profileID, "library.search");
        GenreVerdicts verdicts;
        library.genres = visibleGenres(library.genres, profileID, *dataStore_, verdicts);
        library.actors = visibleActorResults(library.actors, profileID, *dataStore_);
        music = visibleMusicSearchResults(music, profileID, *dataStore_);
        photosAllowed = isPhotosContentAllowed(profileID, "library.search.photos");
    }
    std::vector<PhotoAlbumInfo> photoAlbums;
    if (photosAllowed && photosManager_ && photosManager_->hasVerifiedAccess())
        photoAlbums = photosManager_->searchAlbums(query);

    Response response;
    append(*response.mutable_movies(), makeMovieItems(movies));
    append(*response.mutable_shows(), makeShowItems(shows));
    append(*response.mutable_episodes(), makeEpisodeSearchItems(episodes));
    append(*response.mutable_songs(), makeSongItems(music.songs));
    for (const MusicAlbumSearchHit& hit : music.albums) {
        pb::LibraryAlbumResult& album = *response.add_albums();
        album.set_id(hit.album.id.value_or(0));
        album.set_title(hit.album.title);
        album.set_artist_name(hit.artistName);
        album.set_year(clampToInt32(hit.album.year.value_or(0)));
        album.set_thumbnail_path(virtualPathOfKey(hit.thumbnailKey).value_or(""));
    }
    for (const std::string& genre : library.genres) response.add_genres()->set_name(genre);
    for (const ActorSearchHit& actor : library.actors) {
        pb::LibraryActorResult& item = *response.add_actors();
        item.set_name(actor.name);
        item.set_photo_url(actor.photoUrl.value_or(""));
    }
    for (const Artist& artist : music.artists)
        *response.add_artists_music() = artistItem(artist.id.value_or(0), artist.name, artist.artUrl);
    for (const PhotoAlbumInfo& album : photoAlbums) {
        pb::LibraryPhotoAlbumResult& item = *response.add_photo_albums();
        item.set_id(album.localIdentifier);
        item.set_title(album.title);
        item.set_count(clampToInt32(album.count));
        item.set_album_type(album.albumType);
    }
    logger_.info("Library search returned " + count(movies.size()) + " movies, " + count(shows.size()) +
                 " shows, " + count(episodes.size()) + " episodes, " + count(library.genres.size()) +
                 " genres, " + count(library.actors.size()) + " actors, " + count(music.artists.size()) +
                 " artists, " + count(music.albums.size()) + " albums, " + count(music.songs.size()) +
                 " songs, " + count(photoAlbums.size()) + " photo albums");
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Show and episode details ----------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleGetShowDetailRequest(const pb::GetShowDetailRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::GetShowDetailResponse;
    const int64_t showID = request.show_id();
    logger_.debug("Handling get show detail request: showId=" + std::to_string(showID));
    const CatalogueAccess access = catalogueAccess(clientID, "show.detail");
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    const auto failure = [&](const std::exception& error) {
        return storeFailure<Response>(logger_, envelope,
                                      "Show detail fetch failed: ", "Failed to fetch show detail: ", error);
    };
    std::optional<ShowDetailResult> detail;
    try {
        detail = dataStore_->getShowDetail(showID);
    } catch (const std::exception& error) {
        return failure(error);
    }
    if (!detail) return refusal<Response>(envelope, "Show not found");
    const std::size_t storedSeasons = detail->seasons.size();
    if (access.profileID) {
        detail = visibleShowDetail(*detail, *access.profileID);
        if (!detail) return refusal<Response>(envelope, kNotAvailableForProfile);
    }

    // Whose progress is shown is decided by the same session copy the gate judged.
    std::unordered_map<int64_t, double> watchProgress;
    const std::optional<std::string>& sessionProfile = access.session->profileId;
    if (!sessionProfile) {
        logger_.debug("[WATCH_PROGRESS] No profile for clientID=" + clientID +
                      ", skipping watch progress lookup");
    } else {
        try {
            watchProgress = dataStore_->getEpisodeWatchProgress(*sessionProfile, showID);
        } catch (const std::exception& error) {
            return failure(error);
        }
        if (access.profileID) {
            std::unordered_set<int64_t> shown;
            for (const SeasonGroup& season : detail->seasons) {
                for (const ShowEpisodeReadItem& item : season.episodes) {
                    if (item.episode.id) shown.insert(*item.episode.id);
                }
            }
            std::erase_if(watchProgress, [&](const auto& entry) { return !shown.contains(entry.first); });
        }
        logger_.debug("[WATCH_PROGRESS] profileId=" + *sessionProfile + ", showID=" + std::to_string(showID) +
                      ", episodesWithProgress=" + count(watchProgress.size()));
    }
    const bool includeYouTubeMetadata =
        !access.profileID || isYouTubeContentAllowed(*access.profileID, "show.youtubeMetadata");
    const bool includeYouTubeMembership =
        includeYouTubeMetadata && isAdminDevice(access.session->deviceIdentifier);
    Response response = buildShowDetailResponse(detail->show, detail, watchProgress, includeYouTubeMetadata,
                                                includeYouTubeMembership);
    // No YouTube provider is part of this build, so there is no live status to refresh here.
    logger_.info("Returning show detail for: " + detail->show.title + " with " + count(storedSeasons) +
                 " seasons");
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleGetEpisodeDetailRequest(
    const pb::GetEpisodeDetailRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    using Response = pb::GetEpisodeDetailResponse;
    const int64_t episodeID = request.episode_id();
    logger_.debug("Handling get episode detail request: episodeId=" + std::to_string(episodeID));
    const CatalogueAccess access = catalogueAccess(clientID, "episode.detail");
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    std::optional<EpisodeDetailResult> detail;
    try {
        detail = dataStore_->getEpisodeDetail(episodeID);
    } catch (const std::exception& error) {
        return storeFailure<Response>(
            logger_, envelope, "Episode detail fetch failed: ", "Failed to fetch episode detail: ", error);
    }
    if (!detail) return refusal<Response>(envelope, "Episode not found");
    if (access.profileID) {
        detail = visibleEpisodeDetail(*detail, *access.profileID);
        if (!detail) return refusal<Response>(envelope, kNotAvailableForProfile);
    }
    const Episode& episode = detail->episode;
    const std::string filePath = episodeVirtualPath(detail->fileKey, episode, true);
    // Podcast numbering and feed type; failed reads are not reported.
    std::optional<PodcastSubscriptionEpisodeRecord> podcastEpisode;
    std::string feedType;
    if (isPodcastEpisode(episode)) {
        try {
            podcastEpisode = dataStore_->getPodcastPlaybackEpisode(episodeID);
        } catch (const std::exception&) {
        }
        if (podcastEpisode && podcastEpisode->podcastSubscriptionID) {
            try {
                if (auto subscription =
                        dataStore_->getPodcastSubscription(*podcastEpisode->podcastSubscriptionID))
                    feedType = subscription->feedType.value_or("");
            } catch (const std::exception&) {
            }
        }
    }
    Response response = makeEpisodeDetailResponse(episode, filePath, virtualYouTubeVideoID(episode),
                                                  isVirtualEpisode(episode), podcastEpisode, feedType);
    logger_.info("Returning episode detail for: " + episode.title.value_or("Untitled") + " (S" +
                 std::to_string(episode.seasonNumber) + "E" + std::to_string(episode.episodeNumber) + ")");
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Genre and actor media -------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleGetGenreMediaRequest(const pb::GetGenreMediaRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::GetGenreMediaResponse;
    const std::string& genre = request.genre_name();
    const int mediaType = request.media_type();
    logger_.debug("Handling get genre media request: genre=" + genre +
                  ", mediaType=" + genreMediaTypeName(mediaType));
    const CatalogueAccess access = catalogueAccess(
        clientID, "genre.media",
        isBlank(genre) ? std::optional<std::string>("Genre name cannot be empty") : std::nullopt);
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    const std::optional<std::string>& profileID = access.profileID;
    DataStore& store = *dataStore_;
    Response response;
    try {
        if (mediaType == pb::MOVIES || mediaType == pb::SHOWS) {
            const bool isMovies = mediaType == pb::MOVIES;
            std::size_t rows = 0;
            if (isMovies) {
                std::vector<MovieRow> movies = movieRows(store.getMoviesByGenre(genre));
                if (profileID) movies = visibleMovieItems(movies, *profileID, "genre.media.movies");
                rows = movies.size();
                append(*response.mutable_movies(), makeMovieItems(movies));
            } else {
                std::vector<ShowRow> shows = showRows(store.getShowsByGenre(genre));
                if (profileID) shows = visibleShowItems(shows, *profileID, "genre.media.shows");
                rows = shows.size();
                append(*response.mutable_shows(), makeShowItems(shows));
            }
            const std::string noun = isMovies ? "movies" : "shows";
            logger_.info("Returning genre media (" + noun + ") for '" + genre + "': " + count(rows) + " " +
                         noun);
        } else if (mediaType == pb::MUSIC) {
            std::vector<SongGenreItem> songs = store.getSongsByGenre(genre);
            std::vector<ArtistGenreItem> artists = store.getArtistsByGenre(genre);
            std::vector<AlbumGenreItem> albums = store.getAlbumsByGenre(genre);
            if (profileID) {
                // Songs are judged per row and kept per song.
                std::unordered_set<int64_t> passed;
                for (const SongGenreItem& song : songs) {
                    if (!song.song.id) continue;
                    if (!profileContentAuthorizer_ ||
                        isSongVisible(song.song.id, song.fileKey, *profileID, "genre.media.music.songs")) {
                        passed.insert(*song.song.id);
                    }
                }
                std::erase_if(songs, [&](const SongGenreItem& song) {
                    return !song.song.id || !passed.contains(*song.song.id);
                });
                std::erase_if(artists, [&](const ArtistGenreItem& artist) {
                    const std::optional<ArtistDetailResult> detail = store.getArtistDetail(artist.id);
                    return !detail || !visibleArtistDetail(*detail, *profileID);
                });
                std::erase_if(albums, [&](const AlbumGenreItem& album) {
                    const std::optional<AlbumDetailResult> detail = store.getAlbumDetail(album.id);
                    return !detail || !visibleAlbumDetail(*detail, *profileID);
                });
            }
            append(*response.mutable_songs(), makeSongItems(songRows(songs)));
            for (const ArtistGenreItem& artist : artists)
                *response.add_artists() = artistItem(artist.id, artist.name, artist.artUrl);
            for (const AlbumGenreItem& album : albums) {
                pb::LibraryAlbumResult& item = *response.add_albums();
                item.set_id(album.id);
                item.set_title(album.title);
                item.set_artist_name(album.artistName);
            }
            logger_.info("Returning genre media (music) for '" + genre + "': " + count(artists.size()) +
                         " artists, " + count(albums.size()) + " albums, " + count(songs.size()) + " songs");
        } else {
            std::vector<MovieRow> movies = movieRows(store.getMoviesByGenre(genre));
            std::vector<ShowRow> shows = showRows(store.getShowsByGenre(genre));
            if (profileID) {
                movies = visibleMovieItems(movies, *profileID, "genre.media.all.movies");
                shows = visibleShowItems(shows, *profileID, "genre.media.all.shows");
            }
            append(*response.mutable_movies(), makeMovieItems(movies));
            append(*response.mutable_shows(), makeShowItems(shows));
            logger_.info("Returning genre media for '" + genre + "': " + count(movies.size()) + " movies, " +
                         count(shows.size()) + " shows");
        }
    } catch (const std::exception& error) {
        return storeFailure<Response>(logger_, envelope,
                                      "Genre media fetch failed: ", "Failed to fetch genre media: ", error);
    }
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleGetActorMediaRequest(const pb::GetActorMediaRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::GetActorMediaResponse;
    const std::string& actor = request.actor_name();
    logger_.debug("Handling get actor media request: actor=" + actor);
    const CatalogueAccess access = catalogueAccess(
        clientID, "actor.media",
        isBlank(actor) ? std::optional<std::string>("Actor name cannot be empty") : std::nullopt);
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    std::vector<MovieRow> movies;
    std::vector<ShowRow> shows;
    try {
        movies = movieRows(dataStore_->getMoviesByActor(actor));
        shows = showRows(dataStore_->getShowsByActor(actor));
    } catch (const std::exception& error) {
        return storeFailure<Response>(logger_, envelope,
                                      "Actor media fetch failed: ", "Failed to fetch actor media: ", error);
    }
    if (access.profileID) {
        movies = visibleMovieItems(movies, *access.profileID, "actor.media.movies");
        shows = visibleShowItems(shows, *access.profileID, "actor.media.shows");
    }
    // The photo and the identifier never fail the answer (the store logs its own failures).
    std::optional<std::string> photo;
    std::optional<int64_t> personID;
    try {
        photo = dataStore_->getPersonPhotoUrl(actor);
    } catch (const std::exception&) {
    }
    try {
        personID = dataStore_->getPersonId(actor);
    } catch (const std::exception&) {
    }
    Response response;
    append(*response.mutable_movies(), makeMovieItems(movies));
    append(*response.mutable_shows(), makeShowItems(shows));
    response.set_photo_url(photo.value_or(""));
    response.set_person_id(personID.value_or(0));
    logger_.info("Returning actor media for '" + actor + "': " + count(movies.size()) + " movies, " +
                 count(shows.size()) + " shows");
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Genre lists and statistics --------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleGetGenreListsRequest(const pb::GetGenreListsRequest&,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    using Response = pb::GetGenreListsResponse;
    logger_.debug("Handling get genre lists request");
    const CatalogueAccess access = catalogueAccess(clientID, "genre.lists");
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    std::vector<std::string> movieGenres, showGenres, musicGenres;
    try {
        movieGenres = dataStore_->getMovieGenres();
        showGenres = dataStore_->getShowGenres();
        musicGenres = dataStore_->getAllMusicGenres();
    } catch (const std::exception& error) {
        return storeFailure<Response>(logger_, envelope,
                                      "Genre lists fetch failed: ", "Failed to fetch genre lists: ", error);
    }
    if (access.profileID && profileContentAuthorizer_) {
        // A genre named in several lists is judged once.
        GenreVerdicts verdicts;
        movieGenres = visibleGenres(movieGenres, *access.profileID, *dataStore_, verdicts);
        showGenres = visibleGenres(showGenres, *access.profileID, *dataStore_, verdicts);
        musicGenres = visibleGenres(musicGenres, *access.profileID, *dataStore_, verdicts);
    }
    Response response;
    for (const std::string& genre : movieGenres) response.add_movie_genres(genre);
    for (const std::string& genre : showGenres) response.add_show_genres(genre);
    for (const std::string& genre : musicGenres) response.add_music_genres(genre);
    logger_.info("Returning genre lists: " + count(movieGenres.size()) + " movie, " +
                 count(showGenres.size()) + " show, " + count(musicGenres.size()) + " music genres");
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleGetLibraryStatsRequest(const pb::GetLibraryStatsRequest&,
                                                                    const MessageEnvelope& envelope,
                                                                    const std::string& clientID) {
    using Response = pb::GetLibraryStatsResponse;
    logger_.debug("Handling get library stats request");
    const CatalogueAccess access = catalogueAccess(clientID, "library.stats");
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    LibraryStats stats;
    try {
        stats = dataStore_->getLibraryStats();
        // A failed recount is never answered with the whole catalogue's counts.
        if (access.profileID) stats = visibleLibraryStats(stats, *access.profileID, *dataStore_);
    } catch (const std::exception& error) {
        return storeFailure<Response>(
            logger_, envelope, "Library stats fetch failed: ", "Failed to fetch library stats: ", error);
    }
    Response response;
    response.set_movie_count(clampToInt32(stats.movieCount));
    response.set_show_count(clampToInt32(stats.showCount));
    response.set_episode_count(clampToInt32(stats.episodeCount));
    response.set_artist_count(clampToInt32(stats.artistCount));
    response.set_album_count(clampToInt32(stats.albumCount));
    response.set_song_count(clampToInt32(stats.songCount));
    logger_.info("Returning library stats: " + std::to_string(stats.movieCount) + " movies, " +
                 std::to_string(stats.showCount) + " shows, " + std::to_string(stats.episodeCount) +
                 " episodes, " + std::to_string(stats.artistCount) + " artists, " +
                 std::to_string(stats.albumCount) + " albums, " + std::to_string(stats.songCount) + " songs");
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Paged library lists ---------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleGetLibraryListRequest(const pb::GetLibraryListRequest& request,
                                                                   const MessageEnvelope& envelope,
                                                                   const std::string& clientID) {
    using Response = pb::GetLibraryListResponse;
    const int category = request.category();
    logger_.debug("Handling library list request: category=" + libraryListCategoryName(category) +
                  ", pageSize=" + std::to_string(request.page_size()));
    const CatalogueAccess access = catalogueAccess(clientID, "library.list");
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    std::optional<LibraryPageCursor> cursor;
    if (!request.cursor().empty()) {
        cursor = LibraryPageCursor::decode(request.cursor());
        if (!cursor) return refusal<Response>(envelope, "Invalid pagination cursor");
    }
    const int pageSize = effectivePageSize(request.page_size());
    const bool restricted = access.profileID.has_value();
    if (category != pb::LIBRARY_LIST_CATEGORY_MOVIES && category != pb::LIBRARY_LIST_CATEGORY_SHOWS &&
        category != pb::LIBRARY_LIST_CATEGORY_MUSIC) {
        return refusal<Response>(envelope, "Library category is required");
    }
    DataStore& store = *dataStore_;
    const std::string profileID = access.profileID.value_or("");

    Response response;
    std::optional<LibraryPageCursor> next;
    std::size_t items = 0;
    std::string noun;
    try {
        const auto titled = [](const auto& row) { return std::pair{row.first.id, row.first.title}; };
        if (category == pb::LIBRARY_LIST_CATEGORY_MOVIES) {
            const ListPage<MovieRow> result = libraryListPage<MovieRow>(
                logger_, restricted, cursor, pageSize,
                [&](std::optional<LibraryPageCursor> after, int64_t limit) {
                    MovieListPage read = store.getMovieListPage(after, limit);
                    return ListPage<MovieRow>{movieRows(read.items), read.nextCursor};
                },
                [&](const std::vector<MovieRow>& rows) {
                    return visibleMovieItems(rows, profileID, "library.list.movies");
                },
                titled, "library.list.movies");
            items = result.rows.size();
            next = result.next;
            noun = "library movies";
            append(*response.mutable_movies(), makeMovieItems(result.rows));
        } else if (category == pb::LIBRARY_LIST_CATEGORY_SHOWS) {
            const ListPage<ShowRow> result = libraryListPage<ShowRow>(
                logger_, restricted, cursor, pageSize,
                [&](std::optional<LibraryPageCursor> after, int64_t limit) {
                    ShowListPage read = store.getShowListPage(after, limit);
                    return ListPage<ShowRow>{showRows(read.items), read.nextCursor};
                },
                [&](const std::vector<ShowRow>& rows) {
                    return visibleShowItems(rows, profileID, "library.list.shows");
                },
                titled, "library.list.shows");
            items = result.rows.size();
            next = result.next;
            noun = "library shows";
            append(*response.mutable_shows(), makeShowItems(result.rows));
        } else {
            // An artist is shown when its detail, reduced for the profile, keeps an album; a
            // failing detail read fails the request.
            const auto visibleArtists = [&](const std::vector<Artist>& artists) {
                std::vector<Artist> kept;
                for (const Artist& artist : artists) {
                    if (!artist.id) continue;
                    const std::optional<ArtistDetailResult> detail = store.getArtistDetail(*artist.id);
                    if (detail && visibleArtistDetail(*detail, profileID)) kept.push_back(artist);
                }
                return kept;
            };
            const ListPage<Artist> result = libraryListPage<Artist>(
                logger_, restricted, cursor, pageSize,
                [&](std::optional<LibraryPageCursor> after, int64_t limit) {
                    ArtistListPage read = store.getArtistListPage(after, limit);
                    return ListPage<Artist>{std::move(read.items), read.nextCursor};
                },
                visibleArtists,
                [](const Artist& artist) {
                    return std::pair{artist.id, artist.name};
                },
                "library.list.music");
            items = result.rows.size();
            next = result.next;
            noun = "library music artists";
            for (const Artist& artist : result.rows)
                *response.add_artists() = artistItem(artist.id.value_or(0), artist.name, artist.artUrl);
        }
    } catch (const std::exception& error) {
        return storeFailure<Response>(logger_, envelope,
                                      "Library list fetch failed: ", "Failed to fetch library list: ", error);
    }
    if (next) response.set_next_cursor(next->encoded());
    response.set_has_more(next.has_value());
    logger_.info("Returning " + count(items) + " " + noun + ", hasMore=" + (next ? "true" : "false"));
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
