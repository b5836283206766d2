#include "store/SQLiteBinding.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

const std::string kArtworkColumns =
    "id, album_id, caa_image_id, image_url, thumbnail_url_250, thumbnail_url_500, thumbnail_url_1200, types, "
    "comment, is_front, sort_order, created_at, updated_at";

std::vector<std::string> splitTypes(const std::string& text) {
    std::vector<std::string> types;
    if (text.empty()) return types;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        types.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return types;
}

std::string joinTypes(const std::vector<std::string>& types) {
    std::string out;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += ',';
        out += types[i];
    }
    return out;
}

AlbumArtwork artworkFromRow(const SQLRow& row) {
    auto id = readInt64(row.at(0));
    auto albumId = readInt64(row.at(1));
    auto caaImageId = readText(row.at(2));
    auto imageUrl = readText(row.at(3));
    if (!id || !albumId || !caaImageId || !imageUrl)
        throw DataStoreError::invalidData("Invalid album_artwork row");
    AlbumArtwork artwork;
    artwork.id = id;
    artwork.albumId = *albumId;
    artwork.caaImageId = *caaImageId;
    artwork.imageUrl = *imageUrl;
    artwork.thumbnailUrl250 = readText(row.at(4));
    artwork.thumbnailUrl500 = readText(row.at(5));
    artwork.thumbnailUrl1200 = readText(row.at(6));
    artwork.types = splitTypes(readText(row.at(7)).value_or(""));
    artwork.comment = readText(row.at(8));
    artwork.isFront = readInt64(row.at(9)).value_or(0) != 0;
    artwork.sortOrder = readInt64(row.at(10)).value_or(0);
    artwork.createdAt = sqliteDouble(row.at(11)).value_or(0);
    artwork.updatedAt = sqliteDouble(row.at(12)).value_or(0);
    return artwork;
}

}  // namespace

std::vector<MusicBrainzMatchCandidate> MusicStore::getAlbumsNeedingMusicBrainzMatch(
    std::optional<int64_t> afterID, int64_t limit) {
    return performRead("Failed to get albums needing MusicBrainz match: ", [&] {
        std::vector<MusicBrainzMatchCandidate> candidates;
        for (const auto& row : query("SELECT a.id, a.title, ar.name FROM albums a INNER JOIN artists ar ON "
                                     "a.artist_id = ar.id WHERE a.musicbrainz_id IS NULL AND a.id > ? "
                                     "ORDER BY a.id LIMIT ?",
                                     {afterID.value_or(0), limit})) {
            auto id = readInt64(row.at(0));
            auto title = readText(row.at(1));
            if (!id || !title) continue;
            candidates.push_back({*id, *title, readText(row.at(2)).value_or("")});
        }
        return candidates;
    });
}

void MusicStore::setAlbumMusicBrainzIDs(int64_t id, const std::string& releaseID,
                                        const std::optional<std::string>& releaseGroupID) {
    perform("Failed to set album MusicBrainz IDs: ", [&] {
        // A new match makes the album due for an artwork check at once.
        run("UPDATE albums SET musicbrainz_id = ?, musicbrainz_release_group_id = ?, artwork_checked_at = "
            "NULL, "
            "updated_at = ? WHERE id = ?",
            {releaseID, bindValue(releaseGroupID), nowSeconds(), id});
    });
}

std::optional<AlbumArtworkBackfillState> MusicStore::getAlbumArtworkBackfillState(int64_t albumId) {
    return performRead(
        "Failed to get album artwork backfill state: ", [&]() -> std::optional<AlbumArtworkBackfillState> {
            auto rows = query(
                "SELECT a.title, ar.name, a.musicbrainz_id, a.musicbrainz_release_group_id, a.art_url, "
                "a.artwork_checked_at FROM albums a INNER JOIN artists ar ON a.artist_id = ar.id "
                "WHERE a.id = ?",
                {albumId});
            if (rows.empty()) return std::nullopt;
            const auto& row = rows.front();
            auto title = readText(row.at(0));
            if (!title) return std::nullopt;
            AlbumArtworkBackfillState state;
            state.albumId = albumId;
            state.title = *title;
            state.artistName = readText(row.at(1)).value_or("");
            state.musicbrainzId = readText(row.at(2));
            state.releaseGroupId = readText(row.at(3));
            state.artUrl = readText(row.at(4));
            state.artworkCheckedAt = readDouble(row.at(5));
            return state;
        });
}

std::vector<AlbumArtworkRefreshCandidate> MusicStore::getAlbumsNeedingArtworkRefresh(
    std::optional<int64_t> afterID, int64_t limit, double checkedBefore) {
    return performRead("Failed to get albums needing artwork refresh: ", [&] {
        std::vector<AlbumArtworkRefreshCandidate> candidates;
        for (const auto& row :
             query("SELECT id, musicbrainz_id, musicbrainz_release_group_id, art_url FROM albums "
                   "WHERE musicbrainz_id IS NOT NULL AND (artwork_checked_at IS NULL OR "
                   "artwork_checked_at < ?) AND id > ? ORDER BY id LIMIT ?",
                   {checkedBefore, afterID.value_or(0), limit})) {
            auto id = readInt64(row.at(0));
            auto release = readText(row.at(1));
            if (!id || !release) continue;
            candidates.push_back({*id, *release, readText(row.at(2)), readText(row.at(3))});
        }
        return candidates;
    });
}

void MusicStore::replaceAlbumArtwork(int64_t albumId, const std::vector<AlbumArtwork>& artwork) {
    perform("Failed to replace album artwork: ", [&] {
        inTransaction(TransactionMode::deferred, [&] {
            run("DELETE FROM album_artwork WHERE album_id = ?", {albumId});
            double now = nowSeconds();
            for (const auto& image : artwork) {
                run("INSERT INTO album_artwork (album_id, caa_image_id, image_url, thumbnail_url_250, "
                    "thumbnail_url_500, thumbnail_url_1200, types, comment, is_front, sort_order, "
                    "created_at, "
                    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {albumId, image.caaImageId, image.imageUrl, bindValue(image.thumbnailUrl250),
                     bindValue(image.thumbnailUrl500), bindValue(image.thumbnailUrl1200),
                     joinTypes(image.types), bindValue(image.comment),
                     static_cast<int64_t>(image.isFront ? 1 : 0), image.sortOrder, now, now});
            }
            run("UPDATE albums SET artwork_checked_at = ? WHERE id = ?", {now, albumId});
        });
        logger_.info("Stored " + std::to_string(artwork.size()) + " artwork image(s) for album " +
                     std::to_string(albumId));
    });
}

std::vector<AlbumArtwork> MusicStore::getAlbumArtwork(int64_t albumId) {
    return performRead("Failed to get album artwork: ", [&] {
        std::vector<AlbumArtwork> images;
        for (const auto& row : query("SELECT " + kArtworkColumns +
                                         " FROM album_artwork WHERE album_id = ? ORDER BY is_front DESC, "
                                         "sort_order ASC",
                                     {albumId})) {
            images.push_back(artworkFromRow(row));
        }
        return images;
    });
}

std::optional<AlbumArtwork> MusicStore::getAlbumArtworkItem(int64_t id) {
    return performRead("Failed to get album artwork item: ", [&]() -> std::optional<AlbumArtwork> {
        auto rows = query("SELECT " + kArtworkColumns + " FROM album_artwork WHERE id = ?", {id});
        if (rows.empty()) return std::nullopt;
        return artworkFromRow(rows.front());
    });
}

void MusicStore::setAlbumArtUrl(int64_t albumId, const std::string& artUrl) {
    perform("Failed to set album art URL: ", [&] {
        run("UPDATE albums SET art_url = ?, updated_at = ? WHERE id = ?", {artUrl, nowSeconds(), albumId});
    });
}

}  // namespace quillmoor
