// The song of a file for the lyrics search: from the catalogue, else from the file's own tags.
// (Kept apart from the lyrics search: the catalogue's and the metadata services' records share
// names.)

#include "media/GStreamerMetadataExtractor.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

ServerMessageHandlers::ResolvedSongInfo ServerMessageHandlers::resolveSongInfo(const std::string& filePath) {
    if (dataStore_) {
        try {
            const std::optional<MediaFile> file = lookupMediaFile(filePath);
            const std::optional<int64_t> songID =
                file && file->id ? dataStore_->getSongIdForFile(*file->id) : std::nullopt;
            const std::optional<Song> song = songID ? dataStore_->getSong(*songID) : std::nullopt;
            if (song) {
                const std::optional<Artist> artist = dataStore_->getArtist(song->artistId);
                const std::optional<Album> album = dataStore_->getAlbum(song->albumId);
                logger_.debug("[LYRICS] Resolved song from DataStore: '" + song->title + "' by '" +
                              (artist ? artist->name : std::string("unknown")) + "'");
                return {song->title, artist ? std::optional<std::string>(artist->name) : std::nullopt,
                        album ? std::optional<std::string>(album->title) : std::nullopt,
                        song->durationSeconds};
            }
        } catch (const std::exception& error) {
            logger_.warning(std::string("[LYRICS] DataStore song lookup failed: ") + error.what());
        }
    }
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(filePath) : std::nullopt;
    if (!absolutePath) return {};
    try {
        const MusicTagResult tags = metadataExtractor_->extractMusicTags(*absolutePath);
        if (tags.title || tags.artist) {
            logger_.debug("[LYRICS] Resolved song from ID3 tags: '" + tags.title.value_or("") + "' by '" +
                          tags.artist.value_or("") + "'");
        }
        return {tags.title, tags.artist, tags.album, tags.durationSeconds};
    } catch (const std::exception& error) {
        logger_.warning("[LYRICS] Metadata extraction failed for '" + filePath + "': " + error.what());
        return {};
    }
}

}  // namespace quillmoor
