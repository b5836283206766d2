// Profile filters of the catalogue search and genre lists: a genre or an actor stays in a list when
// the profile may see at least one item behind it, and the music part of a search keeps the
// artists, albums and songs the profile may see. Every element is judged on its own; a failing
// element only drops itself.

#include <algorithm>
#include <unordered_set>

#include "profiles/ProfileContentPolicy.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

// Whether the profile may see at least one of the first 200 items of a genre's or actor's list,
// read by `read(limit)` as identifiers in list order. Lists usually hold a visible item near their
// start, so a short first read settles most of them; the rest of the 200 is read only when none
// of the first items passes.
template <class Read>
bool anyVisible(const ServerMessageHandlers& handlers, Read read,
                ProfileContentReference (*reference)(int64_t), const std::string& profileID,
                const std::string& context) {
    constexpr int64_t kFirstRead = 8;
    constexpr int64_t kListLength = 200;
    if (!handlers.profileContentAuthorizer()) return !read(1).empty();
    auto passes = [&](int64_t id) {
        return handlers.isProfileContentAllowed(profileID, reference(id),
                                                ProfileContentAuthorizationIntent::view, context);
    };
    const std::vector<int64_t> first = read(kFirstRead);
    if (std::any_of(first.begin(), first.end(), passes)) return true;
    if (first.size() < static_cast<size_t>(kFirstRead)) return false;
    const std::vector<int64_t> all = read(kListLength);
    return std::any_of(all.begin() + std::min(all.size(), first.size()), all.end(), passes);
}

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
        if (anyVisible(
                *this, [&](int64_t limit) { return dataStore.getMovieIdsByGenre(genre, limit); },
                &ProfileContentReference::movieID, profileID, "genre.visible.movies.movie")) {
            return true;
        }
        if (anyVisible(
                *this, [&](int64_t limit) { return dataStore.getShowIdsByGenre(genre, limit); },
                &ProfileContentReference::showID, profileID, "genre.visible.shows.show")) {
            return true;
        }
        const std::vector<SongGenreItem> songs = dataStore.getSongsByGenre(genre);
        if (!profileContentAuthorizer_) return !songs.empty();
        // Every song is judged, also after one has passed.
        bool anyVisibleSong = false;
        for (const SongGenreItem& song : songs) {
            if (isSongVisible(song.song.id, song.fileKey, profileID, "genre.visible.songs"))
                anyVisibleSong = true;
        }
        return anyVisibleSong;
    } catch (const std::exception& error) {
        logger_.warning("Failed to filter genre '" + genre + "': " + error.what());
        return false;
    }
}

bool ServerMessageHandlers::actorHasVisibleContent(const std::string& actor, const std::string& profileID,
                                                   DataStore& dataStore) const {
    try {
        if (anyVisible(
                *this, [&](int64_t limit) { return dataStore.getMovieIdsByActor(actor, limit); },
                &ProfileContentReference::movieID, profileID, "actor.visible.movies.movie")) {
            return true;
        }
        return anyVisible(
            *this, [&](int64_t limit) { return dataStore.getShowIdsByActor(actor, limit); },
            &ProfileContentReference::showID, profileID, "actor.visible.shows.show");
    } catch (const std::exception& error) {
        logger_.warning("Failed to filter actor '" + actor + "': " + error.what());
        return false;
    }
}

std::vector<std::string> ServerMessageHandlers::visibleGenres(const std::vector<std::string>& genres,
                                                              const std::string& profileID,
                                                              DataStore& dataStore,
                                                              GenreVerdicts& verdicts) const {
    if (!profileContentAuthorizer_) return genres;
    return keepIf(genres, [&](const std::string& genre) {
        if (const auto known = verdicts.find(genre); known != verdicts.end()) return known->second;
        const bool visible = genreHasVisibleContent(genre, profileID, dataStore);
        verdicts.emplace(genre, visible);
        return visible;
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
