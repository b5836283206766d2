// Album and artist detail requests: one album with its songs, codecs and cover images (starting a
// cover-art fetch for an album that has none), and one artist with its albums and track counts.

#include "protocol/Int32Clamping.h"
#include "server/CatalogueAnswers.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

using catalogue::refusal;
using catalogue::storeFailure;

constexpr const char* kCoverArtPrefix = "coverart:";

std::string artworkKind(const AlbumArtwork& artwork) {
    if (artwork.isFront) return "Front";
    return artwork.types.empty() ? "Other" : artwork.types.front();
}

}  // namespace

MessageEnvelope ServerMessageHandlers::handleGetAlbumDetailRequest(const pb::GetAlbumDetailRequest& request,
                                                                   const MessageEnvelope& envelope,
                                                                   const std::string& clientID) {
    using Response = pb::GetAlbumDetailResponse;
    const int64_t albumID = request.album_id();
    const std::string albumText = std::to_string(albumID);
    logger_.debug("Handling get album detail request: albumId=" + albumText);
    const CatalogueAccess access =
        catalogueAccess(clientID, "album.detail",
                        albumID == 0 ? std::optional<std::string>("Invalid album ID") : std::nullopt);
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    std::optional<AlbumDetailResult> detail;
    try {
        detail = dataStore_->getAlbumDetail(albumID);
    } catch (const std::exception& error) {
        return storeFailure<Response>(logger_, envelope,
                                      "Album detail fetch failed: ", "Failed to fetch album detail: ", error);
    }
    if (!detail) return refusal<Response>(envelope, "Album not found");
    if (access.profileID) {
        detail = visibleAlbumDetail(*detail, *access.profileID);
        if (!detail) return refusal<Response>(envelope, kNotAvailableForProfile);
    }

    // The codecs of every song file come from one read; a failure leaves them empty.
    std::vector<FileKey> keys;
    for (const AlbumSongItem& item : detail->songs) {
        if (item.fileKey) keys.push_back(*item.fileKey);
    }
    std::unordered_map<FileKey, std::string> codecs;
    try {
        codecs = dataStore_->getAudioCodecs(keys);
    } catch (const std::exception& error) {
        logger_.warning("Audio codec lookup failed for album " + albumText + ": " + error.what());
    }

    Response response;
    response.set_title(detail->album.title);
    response.set_artist_name(detail->artistName);
    response.set_year(clampToInt32(detail->album.year.value_or(0)));
    response.set_art_url(detail->album.artUrl.value_or(""));
    for (const AlbumSongItem& entry : detail->songs) {
        pb::AlbumSongItem& item = *response.add_songs();
        item.set_id(entry.song.id.value_or(0));
        item.set_title(entry.song.title);
        item.set_track_number(clampToInt32(entry.song.trackNumber.value_or(0)));
        item.set_disc_number(clampToInt32(entry.song.discNumber.value_or(0)));
        item.set_duration_seconds(entry.song.durationSeconds.value_or(0));
        item.set_file_path(virtualPathOfKey(entry.fileKey).value_or(""));
        if (entry.fileKey) {
            if (const auto found = codecs.find(*entry.fileKey); found != codecs.end())
                item.set_audio_codec(found->second);
        }
    }

    std::vector<AlbumArtwork> artwork;
    try {
        artwork = dataStore_->getAlbumArtwork(albumID);
    } catch (const std::exception& error) {
        logger_.warning("Album artwork load failed for album " + albumText + ": " + error.what());
    }
    for (const AlbumArtwork& row : artwork) {
        if (!row.id) continue;
        pb::AlbumArtworkItem& item = *response.add_artwork();
        item.set_id(*row.id);
        item.set_path(kCoverArtPrefix + std::to_string(*row.id));
        item.set_kind(artworkKind(row));
        item.set_caption(row.comment.value_or(""));
    }
    if (response.artwork().empty() && albumArtworkBackfillRequester_)
        response.set_artwork_pending(albumArtworkBackfillRequester_(albumID));

    logger_.info("Returning album detail for: " + detail->album.title + " with " +
                 std::to_string(detail->songs.size()) + " songs");
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleGetArtistDetailRequest(const pb::GetArtistDetailRequest& request,
                                                                    const MessageEnvelope& envelope,
                                                                    const std::string& clientID) {
    using Response = pb::GetArtistDetailResponse;
    const int64_t artistID = request.artist_id();
    logger_.debug("Handling get artist detail request: artistId=" + std::to_string(artistID));
    const CatalogueAccess access =
        catalogueAccess(clientID, "artist.detail",
                        artistID == 0 ? std::optional<std::string>("Invalid artist ID") : std::nullopt);
    if (access.refusal) return refusal<Response>(envelope, *access.refusal);
    std::optional<ArtistDetailResult> detail;
    try {
        detail = dataStore_->getArtistDetail(artistID);
    } catch (const std::exception& error) {
        return storeFailure<Response>(
            logger_, envelope, "Artist detail fetch failed: ", "Failed to fetch artist detail: ", error);
    }
    if (!detail) return refusal<Response>(envelope, "Artist not found");
    if (access.profileID) {
        detail = visibleArtistDetail(*detail, *access.profileID);
        if (!detail) return refusal<Response>(envelope, kNotAvailableForProfile);
    }
    Response response;
    response.set_name(detail->artist.name);
    response.set_art_url(detail->artist.artUrl.value_or(""));
    for (const ArtistAlbumItem& entry : detail->albums) {
        pb::ArtistAlbumItem& item = *response.add_albums();
        item.set_id(entry.album.id.value_or(0));
        item.set_title(entry.album.title);
        item.set_year(clampToInt32(entry.album.year.value_or(0)));
        item.set_track_count(clampToInt32(entry.trackCount));
    }
    logger_.info("Returning artist detail for: " + detail->artist.name + " with " +
                 std::to_string(detail->albums.size()) + " albums");
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor
