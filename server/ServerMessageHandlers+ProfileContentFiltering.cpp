// The profile filters of the request handlers: every list, detail, history, playlist and
// statistics answer keeps only what the active profile may see. Each item is judged by the one
// logged content check (isProfileContentAllowed) under a context that names the caller; these
// functions add what is kept, in which order and with which file.

#include <unordered_set>

#include "foundation/WhitespaceTrimming.h"
#include "profiles/ProfileContentAuthorizer.h"
#include "profiles/ProfileContentPolicyResolver.h"
#include "profiles/ProfileFileAuthorizationMemo.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

using Intent = ProfileContentAuthorizationIntent;

constexpr const char* kYouTubeSentinel = "youtube-subscription-poster:__profile_check__";
constexpr const char* kPodcastSentinel = "podcast-subscription-poster:__profile_check__";
constexpr const char* kRadioSentinel = "radio:__profile_check__";
constexpr const char* kCastRole = "cast";
constexpr int64_t kStatisticsListLimit = 10'000;
constexpr int64_t kFileSearchPageSize = 500;

std::string describe(const std::exception& error) {
    return error.what();
}

// Keeps, in input order, the items with a catalogue id that the profile may see; a kept item
// takes the first file of its title that the profile may see in place of its own, when it has one.
template <class Item, class IdOf, class KeyOf, class Allowed, class FirstKey>
std::vector<Item> keepVisibleItems(const std::vector<Item>& items, IdOf idOf, KeyOf keyOf, Allowed allowed,
                                   FirstKey firstKey) {
    std::vector<Item> kept;
    kept.reserve(items.size());
    for (const Item& item : items) {
        const std::optional<int64_t> id = idOf(item);
        if (!id || !allowed(*id)) continue;
        Item copy = item;
        if (std::optional<FileKey> visible = firstKey(*id)) keyOf(copy) = std::move(visible);
        kept.push_back(std::move(copy));
    }
    return kept;
}

// The first of a title's visible files; a failure is logged with the title's kind and id.
template <class VisibleKeys>
std::optional<FileKey> firstKey(const AppLogger& logger, const std::string& kind, int64_t id,
                                VisibleKeys&& keys) {
    try {
        std::vector<FileKey> visible = keys();
        if (visible.empty()) return std::nullopt;
        return std::move(visible.front());
    } catch (const std::exception& error) {
        logger.warning("Failed to resolve visible " + kind + " file keys: " + kind + "=" +
                       std::to_string(id) + " error=" + describe(error));
        return std::nullopt;
    }
}

}  // namespace

// --- Restrictions, hash, first visible files and categories ---------------------------------------

bool ServerMessageHandlers::profileContentRestrictionsAreActive(const std::string& profileID) const {
    if (!profileContentAuthorizer_) return false;
    try {
        return profileContentAuthorizer_->policyResolver().snapshot(profileID).restricts();
    } catch (const std::exception& error) {
        // A profile whose policy cannot be read counts as restricted.
        logger_.warning("Failed to resolve profile policy snapshot: profile=" + profileID +
                        " error=" + describe(error));
        return true;
    }
}

std::optional<std::string> ServerMessageHandlers::profileContentPolicyHash(const std::string& profileID) {
    if (!profileContentAuthorizer_) return std::nullopt;
    try {
        return profileContentAuthorizer_->policyResolver().snapshot(profileID).hash;
    } catch (const std::exception& error) {
        logger_.warning("Failed to resolve profile policy hash: profile=" + profileID +
                        " error=" + describe(error));
        return std::nullopt;
    }
}

std::optional<FileKey> ServerMessageHandlers::firstVisibleMovieFileKey(const std::string& profileID,
                                                                       int64_t movieID) const {
    if (!profileContentAuthorizer_) return std::nullopt;
    return firstKey(logger_, "movie", movieID,
                    [&] { return profileContentAuthorizer_->visibleMovieFileKeys(movieID, profileID); });
}

std::optional<FileKey> ServerMessageHandlers::firstVisibleEpisodeFileKey(const std::string& profileID,
                                                                         int64_t episodeID) const {
    if (!profileContentAuthorizer_) return std::nullopt;
    return firstKey(logger_, "episode", episodeID,
                    [&] { return profileContentAuthorizer_->visibleEpisodeFileKeys(episodeID, profileID); });
}

std::optional<FileKey> ServerMessageHandlers::firstVisibleShowFileKey(const std::string& profileID,
                                                                      int64_t showID) const {
    if (!dataStore_) return std::nullopt;
    std::vector<Episode> episodes;
    try {
        episodes = dataStore_->getEpisodes(showID);
    } catch (const std::exception& error) {
        logger_.warning("Failed to resolve visible show file key: show=" + std::to_string(showID) +
                        " error=" + describe(error));
        return std::nullopt;
    }
    for (const Episode& episode : episodes) {
        if (!episode.id || !profileContentAuthorizer_) continue;
        if (!isProfileContentAllowed(profileID, ProfileContentReference::episodeID(*episode.id), Intent::view,
                                     "show.thumbnail")) {
            continue;
        }
        if (std::optional<FileKey> key = firstVisibleEpisodeFileKey(profileID, *episode.id)) return key;
    }
    return std::nullopt;
}

bool ServerMessageHandlers::isYouTubeContentAllowed(const std::string& profileID,
                                                    const std::string& context) const {
    return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(kYouTubeSentinel),
                                   Intent::view, context);
}

bool ServerMessageHandlers::isPodcastContentAllowed(const std::string& profileID,
                                                    const std::string& context) const {
    return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(kPodcastSentinel),
                                   Intent::view, context);
}

bool ServerMessageHandlers::isRadioContentAllowed(const std::string& profileID,
                                                  const std::string& context) const {
    return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(kRadioSentinel),
                                   Intent::view, context);
}

// --- Lists ----------------------------------------------------------------------------------------

std::vector<std::pair<Movie, std::optional<FileKey>>> ServerMessageHandlers::visibleMovieItems(
    const std::vector<std::pair<Movie, std::optional<FileKey>>>& items, const std::string& profileID,
    const std::string& context) const {
    if (!profileContentAuthorizer_) return items;
    return keepVisibleItems(
        items, [](const auto& item) { return item.first.id; },
        [](auto& item) -> auto& { return item.second; },
        [&](int64_t id) {
            return isProfileContentAllowed(profileID, ProfileContentReference::movieID(id), Intent::view,
                                           context + ".movie");
        },
        [&](int64_t id) { return firstVisibleMovieFileKey(profileID, id); });
}

std::vector<std::pair<Show, std::optional<FileKey>>> ServerMessageHandlers::visibleShowItems(
    const std::vector<std::pair<Show, std::optional<FileKey>>>& items, const std::string& profileID,
    const std::string& context) const {
    if (!profileContentAuthorizer_) return items;
    return keepVisibleItems(
        items, [](const auto& item) { return item.first.id; },
        [](auto& item) -> auto& { return item.second; },
        [&](int64_t id) {
            return isProfileContentAllowed(profileID, ProfileContentReference::showID(id), Intent::view,
                                           context + ".show");
        },
        [&](int64_t id) { return firstVisibleShowFileKey(profileID, id); });
}

std::vector<ServerMessageHandlers::EpisodeItem> ServerMessageHandlers::visibleEpisodeItems(
    const std::vector<EpisodeItem>& items, const std::string& profileID, const std::string& context) const {
    if (!profileContentAuthorizer_) return items;
    return keepVisibleItems(
        items, [](const EpisodeItem& item) { return item.episode.id; },
        [](EpisodeItem & item) -> auto& { return item.fileKey; },
        [&](int64_t id) {
            return isProfileContentAllowed(profileID, ProfileContentReference::episodeID(id), Intent::view,
                                           context + ".episode");
        },
        [&](int64_t id) { return firstVisibleEpisodeFileKey(profileID, id); });
}

std::vector<FileSearchResult> ServerMessageHandlers::visibleFileSearchResults(
    const FileSearchQuery& query, FilesDataStore& dataStore, const std::string& profileID, int64_t limit,
    ProfileFileAuthorizationMemo* memo) const {
    std::vector<FileSearchResult> kept;
    int64_t scanned = 0;
    std::string cursor;
    for (;;) {
        FileSearchRequest request;
        request.query = query;
        request.sortKey = FileSearchSortKey::name;
        request.sortDescending = false;
        request.pageSize = kFileSearchPageSize;
        if (!cursor.empty()) request.cursor = cursor;
        FileSearchPage page = dataStore.searchFiles(request);
        scanned += static_cast<int64_t>(page.hits.size());
        for (FileSearchResult& result : page.hits) {
            std::optional<bool> visible = memo ? memo->verdict(result.fileKey) : std::nullopt;
            if (!visible) {
                visible = isProfileContentAllowed(profileID, ProfileContentReference::file(result.fileKey),
                                                  Intent::view, "fileSearch.visibleResults");
                if (memo) memo->remember(result.fileKey, *visible);
            }
            if (*visible) kept.push_back(std::move(result));
        }
        // The limit is looked at between pages only: a page is always judged whole.
        const std::string next = page.nextCursor.value_or("");
        if (!page.hasMore || next.empty() || scanned >= limit) return kept;
        cursor = next;
    }
}

// --- Details --------------------------------------------------------------------------------------

std::optional<MovieDetailResult> ServerMessageHandlers::visibleMovieDetail(
    const MovieDetailResult& detail, const std::string& profileID) const {
    if (!detail.movie.id) return std::nullopt;
    if (!profileContentAuthorizer_) return detail;
    const int64_t movieID = *detail.movie.id;
    if (!isProfileContentAllowed(profileID, ProfileContentReference::movieID(movieID), Intent::view,
                                 "movie.detail")) {
        return std::nullopt;
    }
    std::vector<FileKey> visibleKeys;
    try {
        visibleKeys = profileContentAuthorizer_->visibleMovieFileKeys(movieID, profileID);
    } catch (const std::exception& error) {
        logger_.warning("Failed to filter movie detail files: movie=" + std::to_string(movieID) +
                        " error=" + describe(error));
        return std::nullopt;
    }
    const std::unordered_set<FileKey, FileKeyHash> visible(visibleKeys.begin(), visibleKeys.end());
    MovieDetailResult reduced = detail;
    reduced.files.clear();
    for (const MediaFile& file : detail.files) {
        if (visible.contains(FileKey{file.locationId, file.path})) reduced.files.push_back(file);
    }
    if (reduced.files.empty()) return std::nullopt;
    return reduced;
}

std::optional<EpisodeDetailResult> ServerMessageHandlers::visibleEpisodeDetail(
    const EpisodeDetailResult& detail, const std::string& profileID) const {
    if (!detail.episode.id) return std::nullopt;
    if (!profileContentAuthorizer_) return detail;
    const int64_t episodeID = *detail.episode.id;
    if (!isProfileContentAllowed(profileID, ProfileContentReference::episodeID(episodeID), Intent::view,
                                 "episode.detail")) {
        return std::nullopt;
    }
    EpisodeDetailResult reduced = detail;
    reduced.fileKey = firstVisibleEpisodeFileKey(profileID, episodeID);
    return reduced;
}

std::optional<ShowDetailResult> ServerMessageHandlers::visibleShowDetail(const ShowDetailResult& detail,
                                                                         const std::string& profileID) const {
    if (!detail.show.id) return std::nullopt;
    if (!profileContentAuthorizer_) return detail;
    const int64_t showID = *detail.show.id;
    if (!isProfileContentAllowed(profileID, ProfileContentReference::showID(showID), Intent::view,
                                 "show.detail")) {
        return std::nullopt;
    }
    std::vector<SeasonGroup> seasons;
    for (const SeasonGroup& season : detail.seasons) {
        SeasonGroup kept{season.seasonNumber, {}};
        for (const ShowEpisodeReadItem& item : season.episodes) {
            if (!item.episode.id) continue;
            if (!isProfileContentAllowed(profileID, ProfileContentReference::episodeID(*item.episode.id),
                                         Intent::view, "show.detail.episode")) {
                continue;
            }
            // The episode's own key is never used: only a file the profile may see.
            kept.episodes.push_back(
                ShowEpisodeReadItem{item.episode, firstVisibleEpisodeFileKey(profileID, *item.episode.id)});
        }
        if (!kept.episodes.empty()) seasons.push_back(std::move(kept));
    }
    ShowDetailResult reduced = detail;
    if (!seasons.empty()) {
        reduced.seasons = std::move(seasons);
        return reduced;
    }
    // Nothing left: only a YouTube collection show stays, without seasons, for a profile that may
    // see YouTube content.
    if (!isYouTubeContentAllowed(profileID, "show.emptyCollection")) return std::nullopt;
    if (!dataStore_) return std::nullopt;
    try {
        if (!dataStore_->isYouTubeCollectionShow(showID)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    reduced.seasons.clear();
    return reduced;
}

bool ServerMessageHandlers::isSongVisible(const std::optional<int64_t>& songID,
                                          const std::optional<FileKey>& fileKey, const std::string& profileID,
                                          const std::string& context) const {
    if (fileKey) {
        return isProfileContentAllowed(profileID, ProfileContentReference::file(*fileKey), Intent::view,
                                       context + ".songFile");
    }
    if (songID) {
        return isProfileContentAllowed(profileID, ProfileContentReference::songID(*songID), Intent::view,
                                       context + ".song");
    }
    return false;
}

std::optional<AlbumDetailResult> ServerMessageHandlers::visibleAlbumDetail(
    const AlbumDetailResult& detail, const std::string& profileID) const {
    if (!detail.album.id) return std::nullopt;
    if (!profileContentAuthorizer_) return detail;
    if (!isProfileContentAllowed(profileID, ProfileContentReference::albumID(*detail.album.id), Intent::view,
                                 "album.detail")) {
        return std::nullopt;
    }
    AlbumDetailResult reduced = detail;
    reduced.songs.clear();
    for (const AlbumSongItem& item : detail.songs) {
        if (isSongVisible(item.song.id, item.fileKey, profileID, "album.detail.songs"))
            reduced.songs.push_back(item);
    }
    if (reduced.songs.empty()) return std::nullopt;
    return reduced;
}

std::optional<ArtistDetailResult> ServerMessageHandlers::visibleArtistDetail(
    const ArtistDetailResult& detail, const std::string& profileID) const {
    if (!detail.artist.id) return std::nullopt;
    if (!profileContentAuthorizer_) return detail;
    if (!isProfileContentAllowed(profileID, ProfileContentReference::artistID(*detail.artist.id),
                                 Intent::view, "artist.detail")) {
        return std::nullopt;
    }
    if (!dataStore_) return detail;
    ArtistDetailResult reduced = detail;
    reduced.albums.clear();
    for (const ArtistAlbumItem& item : detail.albums) {
        if (!item.album.id) continue;
        std::optional<AlbumDetailResult> albumDetail;
        try {
            albumDetail = dataStore_->getAlbumDetail(*item.album.id);
        } catch (const std::exception&) {
            continue;  // the store logs its own failures
        }
        if (!albumDetail) continue;
        const std::optional<AlbumDetailResult> visible = visibleAlbumDetail(*albumDetail, profileID);
        if (!visible) continue;
        reduced.albums.push_back(ArtistAlbumItem{item.album, static_cast<int64_t>(visible->songs.size())});
    }
    if (reduced.albums.empty()) return std::nullopt;
    return reduced;
}

// --- Statistics, history and playlists ------------------------------------------------------------

LibraryStats ServerMessageHandlers::visibleLibraryStats(const LibraryStats& stats,
                                                        const std::string& profileID,
                                                        DataStore& dataStore) const {
    if (!profileContentRestrictionsAreActive(profileID)) return stats;
    const auto allowed = [&](ProfileContentReference reference, const char* context) {
        return isProfileContentAllowed(profileID, reference, Intent::view, context);
    };
    // The two lists are read before any item is judged; a failing read of the walk fails the call.
    const std::vector<Movie> movies =
        dataStore.searchMovies(std::nullopt, std::nullopt, std::nullopt, kStatisticsListLimit);
    const std::vector<Show> shows =
        dataStore.searchShows(std::nullopt, std::nullopt, std::nullopt, kStatisticsListLimit);
    LibraryStats counted;
    for (const Movie& movie : movies) {
        if (movie.id && allowed(ProfileContentReference::movieID(*movie.id), "library.stats.movie"))
            ++counted.movieCount;
    }
    for (const Show& show : shows) {
        if (!show.id || !allowed(ProfileContentReference::showID(*show.id), "library.stats.show")) continue;
        ++counted.showCount;
        for (const Episode& episode : dataStore.getEpisodes(*show.id)) {
            if (episode.id &&
                allowed(ProfileContentReference::episodeID(*episode.id), "library.stats.episode")) {
                ++counted.episodeCount;
            }
        }
    }
    std::unordered_set<int64_t> albums;
    std::unordered_set<int64_t> songs;
    for (const Artist& artist : dataStore.getAllArtists()) {
        if (!artist.id || !allowed(ProfileContentReference::artistID(*artist.id), "library.stats.artist"))
            continue;
        const std::optional<ArtistDetailResult> detail = dataStore.getArtistDetail(*artist.id);
        if (!detail) continue;
        const std::optional<ArtistDetailResult> visible = visibleArtistDetail(*detail, profileID);
        if (!visible) continue;
        ++counted.artistCount;
        for (const ArtistAlbumItem& item : visible->albums) {
            if (!item.album.id) continue;
            albums.insert(*item.album.id);
            const std::optional<AlbumDetailResult> albumDetail = dataStore.getAlbumDetail(*item.album.id);
            if (!albumDetail) continue;
            const std::optional<AlbumDetailResult> visibleAlbum = visibleAlbumDetail(*albumDetail, profileID);
            if (!visibleAlbum) continue;
            for (const AlbumSongItem& song : visibleAlbum->songs) {
                if (song.song.id) songs.insert(*song.song.id);
            }
        }
    }
    counted.albumCount = static_cast<int64_t>(albums.size());
    counted.songCount = static_cast<int64_t>(songs.size());
    return counted;
}

bool ServerMessageHandlers::isPlayHistoryRecordVisible(const PlayHistoryRecord& record,
                                                       const std::string& profileID) const {
    // One reference per row, in a fixed order: a refused movie never falls back to the others.
    if (record.movieID) {
        return isProfileContentAllowed(profileID, ProfileContentReference::movieID(*record.movieID),
                                       Intent::view, "playHistory.movie");
    }
    if (record.episodeID) {
        return isProfileContentAllowed(profileID, ProfileContentReference::episodeID(*record.episodeID),
                                       Intent::view, "playHistory.episode");
    }
    if (record.songID) {
        return isProfileContentAllowed(profileID, ProfileContentReference::songID(*record.songID),
                                       Intent::view, "playHistory.song");
    }
    std::string path = trimmingWhitespaceAndNewlines(record.filePath);
    if (path.empty()) return false;
    return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(std::move(path)),
                                   Intent::view, "playHistory.path");
}

bool ServerMessageHandlers::isPlaylistItemVisible(const PlaylistItemRecord& item,
                                                  const std::string& profileID, DataStore& dataStore,
                                                  const std::string& context) const {
    const auto allowed = [&](ProfileContentReference reference) {
        return isProfileContentAllowed(profileID, reference, Intent::view, context);
    };
    if (item.itemType == "movie") return allowed(ProfileContentReference::movieID(item.itemID));
    if (item.itemType == "show") return allowed(ProfileContentReference::showID(item.itemID));
    if (item.itemType == "episode") return allowed(ProfileContentReference::episodeID(item.itemID));
    if (item.itemType == "album") {
        try {
            const std::optional<AlbumDetailResult> detail = dataStore.getAlbumDetail(item.itemID);
            return detail && visibleAlbumDetail(*detail, profileID).has_value();
        } catch (const std::exception&) {
            return false;  // the store logs its own failures
        }
    }
    if (item.itemType == "artist") {
        try {
            const std::optional<ArtistDetailResult> detail = dataStore.getArtistDetail(item.itemID);
            return detail && visibleArtistDetail(*detail, profileID).has_value();
        } catch (const std::exception&) {
            return false;
        }
    }
    if (item.itemType == "song") return allowed(ProfileContentReference::songID(item.itemID));
    if (item.itemType == "actor") {
        // An actor is visible when one movie, else one show, with the person in its cast is.
        const auto actorLine = [&](const std::exception& error) {
            logger_.warning("Failed to filter actor playlist item " + std::to_string(item.itemID) + ": " +
                            describe(error));
        };
        try {
            for (const Movie& movie : dataStore.getMoviesByPersonId(item.itemID, kCastRole)) {
                if (movie.id && allowed(ProfileContentReference::movieID(*movie.id))) return true;
            }
        } catch (const std::exception& error) {
            actorLine(error);
            return false;
        }
        try {
            for (const Show& show : dataStore.getShowsByPersonId(item.itemID, kCastRole)) {
                if (show.id && allowed(ProfileContentReference::showID(*show.id))) return true;
            }
        } catch (const std::exception& error) {
            actorLine(error);
            return false;
        }
        return false;
    }
    return false;
}

}  // namespace quillmoor
