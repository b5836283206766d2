#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/MusicStoreTypes.h"
#include "store/Records.h"

namespace quillmoor {

// Store operations of one area; `DataStore` joins every area's interface.
class MusicDataStore {
  public:
    virtual ~MusicDataStore() = default;

    // Catalogue records.
    virtual std::optional<Artist> getArtist(int64_t id) = 0;
    virtual std::optional<Album> getAlbum(int64_t id) = 0;
    virtual std::optional<Song> getSong(int64_t id) = 0;
    virtual std::optional<Artist> findArtistByName(const std::string& name) = 0;
    virtual std::optional<Album> findAlbumByArtistAndTitle(int64_t artistId, const std::string& title) = 0;
    virtual std::optional<Song> findSong(int64_t albumId, int64_t artistId, const std::string& title,
                                         std::optional<int64_t> trackNumber,
                                         std::optional<int64_t> discNumber) = 0;
    virtual std::optional<int64_t> getSongIdForFile(int64_t fileId) = 0;
    virtual int64_t getFileCountForSong(int64_t songId) = 0;
    virtual int64_t getSongCountForAlbum(int64_t albumId) = 0;
    virtual int64_t getAlbumCountForArtist(int64_t artistId) = 0;
    virtual Artist createArtist(const Artist& artist) = 0;
    virtual Album createAlbum(const Album& album) = 0;
    virtual Song createSong(const Song& song) = 0;
    virtual void updateAlbum(const Album& album) = 0;
    virtual void linkSongToFile(int64_t songId, int64_t fileId) = 0;
    virtual void unlinkSongFromFile(int64_t songId, int64_t fileId) = 0;
    virtual void deleteSong(int64_t id) = 0;
    virtual void deleteAlbum(int64_t id) = 0;
    virtual void deleteArtist(int64_t id) = 0;
    // Sweeps, run in the order songs, albums, artists.
    virtual int64_t deleteOrphanedSongs() = 0;
    virtual int64_t deleteOrphanedAlbums() = 0;
    virtual int64_t deleteOrphanedArtists() = 0;

    // Catalogue queries.
    virtual MusicSearchResults searchMusic(const std::string& query, int64_t limit) = 0;
    virtual std::vector<std::string> getAllMusicGenres() = 0;
    virtual std::vector<Artist> getAllArtists() = 0;
    virtual std::vector<AlbumWithArtistName> getAllAlbumsWithArtists() = 0;
    virtual std::optional<AlbumDetailResult> getAlbumDetail(int64_t id) = 0;
    virtual std::optional<ArtistDetailResult> getArtistDetail(int64_t id) = 0;

    // Song selection of music channels.
    virtual std::vector<ChannelMediaItem> filterSongsForChannel(
        const std::vector<std::string>& genres, const std::vector<int64_t>& artistIds,
        const std::vector<int64_t>& albumIds, const std::vector<int64_t>& songIds,
        const std::vector<int64_t>& blacklistSongIds) = 0;
    virtual std::vector<ChannelMediaItem> queryGenreArtistFilteredSongs(
        const std::vector<std::string>& genres, const std::vector<int64_t>& artistIds) = 0;
    virtual std::vector<ChannelMediaItem> queryAlbumFilteredSongs(const std::vector<int64_t>& albumIds) = 0;
    virtual std::vector<ChannelMediaItem> querySongsByIds(const std::vector<int64_t>& songIds) = 0;
    virtual std::vector<ChannelMediaItem> queryAllMusic() = 0;

    // Album artwork and MusicBrainz matching. Times are seconds since 1970.
    virtual std::vector<MusicBrainzMatchCandidate> getAlbumsNeedingMusicBrainzMatch(
        std::optional<int64_t> afterID, int64_t limit) = 0;
    virtual void setAlbumMusicBrainzIDs(int64_t id, const std::string& releaseID,
                                        const std::optional<std::string>& releaseGroupID) = 0;
    virtual std::optional<AlbumArtworkBackfillState> getAlbumArtworkBackfillState(int64_t albumId) = 0;
    virtual std::vector<AlbumArtworkRefreshCandidate> getAlbumsNeedingArtworkRefresh(
        std::optional<int64_t> afterID, int64_t limit, double checkedBefore) = 0;
    virtual void replaceAlbumArtwork(int64_t albumId, const std::vector<AlbumArtwork>& artwork) = 0;
    virtual std::vector<AlbumArtwork> getAlbumArtwork(int64_t albumId) = 0;
    virtual std::optional<AlbumArtwork> getAlbumArtworkItem(int64_t id) = 0;
    virtual void setAlbumArtUrl(int64_t albumId, const std::string& artUrl) = 0;
};

}  // namespace quillmoor
