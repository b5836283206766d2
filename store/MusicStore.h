#pragma once

#include "store/DataStore+Music.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for artists, albums, songs, playlists and album artwork: the operations of
// `MusicDataStore` on the store's connection core.
class MusicStore : public virtual MusicDataStore, protected StoreArea {
  public:
    MusicStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

    // Catalogue records.
    std::optional<Artist> getArtist(int64_t id) override;
    std::optional<Album> getAlbum(int64_t id) override;
    std::optional<Song> getSong(int64_t id) override;
    std::optional<Artist> findArtistByName(const std::string& name) override;
    std::optional<Album> findAlbumByArtistAndTitle(int64_t artistId, const std::string& title) override;
    std::optional<Song> findSong(int64_t albumId, int64_t artistId, const std::string& title,
                                 std::optional<int64_t> trackNumber,
                                 std::optional<int64_t> discNumber) override;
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
    std::vector<ChannelMediaItem> filterSongsForChannel(
        const std::vector<std::string>& genres, const std::vector<int64_t>& artistIds,
        const std::vector<int64_t>& albumIds, const std::vector<int64_t>& songIds,
        const std::vector<int64_t>& blacklistSongIds) override;
    std::vector<ChannelMediaItem> queryGenreArtistFilteredSongs(
        const std::vector<std::string>& genres, const std::vector<int64_t>& artistIds) override;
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
};

}  // namespace quillmoor
