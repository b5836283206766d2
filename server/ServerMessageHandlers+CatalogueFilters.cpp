// Profile filters of the catalogue search and genre lists: a genre or an actor stays in a list when
// the profile may see at least one item behind it, and the music part of a search keeps the
// artists, albums and songs the profile may see. Every element is judged on its own; a failing
// element only drops itself.

#include <unordered_set>

#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

// Keeps, in order, the elements whose check answers true.
template <class Element, class Check>
std::vector<Element> keepIf(const std::vector<Element>& elements, Check check) {
    std::vector<Element> kept;
    for (const Element& element : elements) {
        if (check(element)) kept.push_back(element);
    }
    return kept;
}

}  // namespace

bool ServerMessageHandlers::genreHasVisibleContent(const std::string& genre, const std::string& profileID,
                                                   DataStore& dataStore) const {
    try {
        if (!visibleMovieItems(movieRows(dataStore.getMoviesByGenre(genre)), profileID,
                               "genre.visible.movies")
                 .empty()) {
            return true;
        }
        if (!visibleShowItems(showRows(dataStore.getShowsByGenre(genre)), profileID, "genre.visible.shows")
                 .empty())
            return true;
        const std::vector<SongGenreItem> songs = dataStore.getSongsByGenre(genre);
        if (!profileContentAuthorizer_) return !songs.empty();
        // Every song is judged, also after one has passed.
        bool anyVisible = false;
        for (const SongGenreItem& song : songs) {
            if (isSongVisible(song.song.id, song.fileKey, profileID, "genre.visible.songs"))
                anyVisible = true;
        }
        return anyVisible;
    } catch (const std::exception& error) {
        logger_.warning("Failed to filter genre '" + genre + "': " + error.what());
        return false;
    }
}

bool ServerMessageHandlers::actorHasVisibleContent(const std::string& actor, const std::string& profileID,
                                                   DataStore& dataStore) const {
    try {
        if (!visibleMovieItems(movieRows(dataStore.getMoviesByActor(actor)), profileID,
                               "actor.visible.movies")
                 .empty()) {
            return true;
        }
        return !visibleShowItems(showRows(dataStore.getShowsByActor(actor)), profileID, "actor.visible.shows")
                    .empty();
    } catch (const std::exception& error) {
        logger_.warning("Failed to filter actor '" + actor + "': " + error.what());
        return false;
    }
}

std::vector<std::string> ServerMessageHandlers::visibleGenres(const std::vector<std::string>& genres,
                                                              const std::string& profileID,
                                                              DataStore& dataStore) const {
    if (!profileContentAuthorizer_) return genres;
    return keepIf(genres, [&](const std::string& genre) {
        return genreHasVisibleContent(genre, profileID, dataStore);
    });
}

std::vector<ActorSearchHit> ServerMessageHandlers::visibleActorResults(
    const std::vector<ActorSearchHit>& actors, const std::string& profileID, DataStore& dataStore) const {
    if (!profileContentAuthorizer_) return actors;
    return keepIf(actors, [&](const ActorSearchHit& actor) {
        return actorHasVisibleContent(actor.name, profileID, dataStore);
    });
}

MusicSearchResults ServerMessageHandlers::visibleMusicSearchResults(const MusicSearchResults& music,
                                                                    const std::string& profileID,
                                                                    DataStore& dataStore) const {
    if (!profileContentAuthorizer_) return music;
    MusicSearchResults visible;
    // A failing detail read leaves out that artist or album only (the store logs it).
    visible.artists = keepIf(music.artists, [&](const Artist& artist) {
        if (!artist.id) return false;
        try {
            const std::optional<ArtistDetailResult> detail = dataStore.getArtistDetail(*artist.id);
            return detail && visibleArtistDetail(*detail, profileID).has_value();
        } catch (const std::exception&) {
            return false;
        }
    });
    visible.albums = keepIf(music.albums, [&](const MusicAlbumSearchHit& album) {
        if (!album.album.id) return false;
        try {
            const std::optional<AlbumDetailResult> detail = dataStore.getAlbumDetail(*album.album.id);
            return detail && visibleAlbumDetail(*detail, profileID).has_value();
        } catch (const std::exception&) {
            return false;
        }
    });
    // Songs are judged per entry and kept per song: an entry stays when any entry of its song passed.
    std::unordered_set<int64_t> passed;
    for (const MusicSongSearchHit& song : music.songs) {
        if (isSongVisible(song.song.id, song.fileKey, profileID, "music.search.songs") && song.song.id)
            passed.insert(*song.song.id);
    }
    visible.songs = keepIf(music.songs, [&](const MusicSongSearchHit& song) {
        return song.song.id && passed.contains(*song.song.id);
    });
    return visible;
}

}  // namespace quillmoor
