#include <unordered_map>
#include <unordered_set>

#include "store/SQLiteBinding.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

const std::string kPlaylistColumns =
    "p.id, p.profile_id, p.name, p.type, p.icon_name, "
    "(SELECT COUNT(*) FROM playlist_items pi WHERE pi.playlist_id = p.id) AS item_count, p.created_at, "
    "p.updated_at";

PlaylistRecord playlistFromRow(const SQLRow& row) {
    PlaylistRecord record;
    record.id = sqliteInt64(row.at(0)).value_or(0);
    record.profileID = readText(row.at(1)).value_or("");
    record.name = readText(row.at(2)).value_or("");
    record.type = readText(row.at(3)).value_or("");
    record.iconName = readText(row.at(4));
    record.itemCount = sqliteInt64(row.at(5)).value_or(0);
    record.createdAt = sqliteDouble(row.at(6)).value_or(0);
    record.updatedAt = sqliteDouble(row.at(7)).value_or(0);
    return record;
}

std::vector<PlaylistRecord> playlistsFromRows(const std::vector<SQLRow>& rows) {
    std::vector<PlaylistRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) records.push_back(playlistFromRow(row));
    return records;
}

std::optional<FileKey> nonEmptyKey(const SQLValue& location, const SQLValue& path) {
    auto key = fileKeyFromValues(location, path);
    if (!key || key->isIncomplete()) return std::nullopt;
    return key;
}

// The item query: titles and the files of thumbnails and album posters in one statement; each
// file key comes from one `files` row.
const std::string kItemSelect =
    "SELECT pi.id, pi.item_type, pi.item_id, pi.sort_order, pi.added_at, "
    "COALESCE(m.title, s.title, e.title, al.title, ar.name, p.name, so.title, '') AS resolved_title, "
    "m.year AS movie_year, "
    "thumb.path AS thumbnail_path, thumb.location_id AS thumbnail_location_id, "
    "COALESCE(ar.name, song_ar.name, '') AS artist_name, "
    "COALESCE(al.title, song_al.title, '') AS album_title, "
    "COALESCE(ep_show.title, '') AS show_title, e.season_number, e.episode_number, "
    "COALESCE(m.poster_url, s.poster_url, ep_show.poster_url, '') AS poster_url, "
    "poster.path AS poster_path_fallback, poster.location_id AS poster_location_id "
    "FROM playlist_items pi "
    "LEFT JOIN movies m ON pi.item_type = 'movie' AND m.id = pi.item_id "
    "LEFT JOIN shows s ON pi.item_type = 'show' AND s.id = pi.item_id "
    "LEFT JOIN episodes e ON pi.item_type = 'episode' AND e.id = pi.item_id "
    "LEFT JOIN shows ep_show ON ep_show.id = e.show_id "
    "LEFT JOIN albums al ON pi.item_type = 'album' AND al.id = pi.item_id "
    "LEFT JOIN artists ar ON pi.item_type = 'artist' AND ar.id = pi.item_id "
    "LEFT JOIN people p ON pi.item_type = 'actor' AND p.id = pi.item_id "
    "LEFT JOIN songs so ON pi.item_type = 'song' AND so.id = pi.item_id "
    "LEFT JOIN artists song_ar ON song_ar.id = so.artist_id "
    "LEFT JOIN albums song_al ON song_al.id = so.album_id "
    "LEFT JOIN files thumb ON thumb.id = COALESCE("
    "(SELECT mf.file_id FROM movie_files mf WHERE pi.item_type = 'movie' AND mf.movie_id = pi.item_id LIMIT "
    "1), "
    "(SELECT ef.file_id FROM episode_files ef WHERE pi.item_type = 'episode' AND ef.episode_id = pi.item_id "
    "LIMIT 1), "
    "(SELECT sf.file_id FROM song_files sf WHERE pi.item_type = 'song' AND sf.song_id = pi.item_id LIMIT 1)) "
    "LEFT JOIN files poster ON poster.id = (SELECT sf.file_id FROM songs album_song "
    "INNER JOIN song_files sf ON sf.song_id = album_song.id WHERE pi.item_type = 'album' "
    "AND album_song.album_id = pi.item_id LIMIT 1) "
    "WHERE pi.playlist_id = ? ORDER BY pi.sort_order ASC";

}  // namespace

std::vector<PlaylistRecord> ProfileStore::getPlaylists(const std::string& profileID) {
    return performRead("Failed to fetch playlists: ", [&] {
        return playlistsFromRows(
            query("SELECT " + kPlaylistColumns +
                      " FROM playlists p WHERE p.profile_id = ? ORDER BY p.created_at ASC",
                  {profileID}));
    });
}

PlaylistRecord ProfileStore::createPlaylist(const std::string& profileID, const std::string& name,
                                            const std::string& type,
                                            const std::optional<std::string>& iconName) {
    return perform("Failed to create playlist: ", [&] {
        double now = nowSeconds();
        std::optional<std::string> storedIcon = iconName && !iconName->empty() ? iconName : std::nullopt;
        run("INSERT INTO playlists (profile_id, name, type, icon_name, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {profileID, name, type, bindValue(storedIcon), now, now});
        PlaylistRecord record;
        record.id = lastInsertRowId();
        record.profileID = profileID;
        record.name = name;
        record.type = type;
        record.iconName = storedIcon;
        record.createdAt = now;
        record.updatedAt = now;
        return record;
    });
}

PlaylistRecord ProfileStore::getOrCreateFavoritesPlaylist(const std::string& profileID) {
    return perform("Failed to get or create favorites playlist: ", [&] {
        auto rows = query("SELECT " + kPlaylistColumns +
                              " FROM playlists p WHERE p.profile_id = ? AND p.type = 'favorites' LIMIT 1",
                          {profileID});
        if (!rows.empty()) return playlistFromRow(rows.front());
        return createPlaylist(profileID, "Favorites", "favorites", std::string("heart.fill"));
    });
}

bool ProfileStore::updatePlaylist(int64_t id, const std::string& profileID, const std::string& name,
                                  const std::optional<std::string>& iconName) {
    return perform("Failed to update playlist: ", [&] {
        run("UPDATE playlists SET name = ?, icon_name = ?, updated_at = ? WHERE id = ? AND profile_id = ?",
            {name, bindValue(iconName), nowSeconds(), id, profileID});
        return changes() > 0;
    });
}

bool ProfileStore::deletePlaylist(int64_t id, const std::string& profileID) {
    return perform("Failed to delete playlist: ", [&] {
        auto channelIDs = channelIDsOfPlaylist(id);
        run("DELETE FROM playlists WHERE id = ? AND profile_id = ?", {id, profileID});
        if (changes() == 0) return false;
        resetOrderOfChannelsWithoutPlaylistSources(channelIDs);
        return true;
    });
}

namespace {

bool ownsPlaylist(const std::vector<SQLRow>& rows) {
    return !rows.empty();
}

const std::string kOwnershipCheck = "SELECT id FROM playlists WHERE id = ? AND profile_id = ? LIMIT 1";

}  // namespace

bool ProfileStore::addPlaylistItem(int64_t playlistID, const std::string& profileID,
                                   const std::string& itemType, int64_t itemID) {
    return perform("Failed to add playlist item: ", [&] {
        if (!ownsPlaylist(query(kOwnershipCheck, {playlistID, profileID}))) return false;
        auto rows = query("SELECT COALESCE(MAX(sort_order), 0) FROM playlist_items WHERE playlist_id = ?",
                          {playlistID});
        int64_t last = rows.empty() ? 0 : sqliteInt64(rows.front().at(0)).value_or(0);
        run("INSERT OR IGNORE INTO playlist_items (playlist_id, item_type, item_id, sort_order, added_at) "
            "VALUES (?, ?, ?, ?, ?)",
            {playlistID, itemType, itemID, last + 1, nowSeconds()});
        return changes() > 0;
    });
}

bool ProfileStore::removePlaylistItem(int64_t playlistID, const std::string& profileID,
                                      const std::string& itemType, int64_t itemID) {
    return perform("Failed to remove playlist item: ", [&] {
        if (!ownsPlaylist(query(kOwnershipCheck, {playlistID, profileID}))) return false;
        run("DELETE FROM playlist_items WHERE playlist_id = ? AND item_type = ? AND item_id = ?",
            {playlistID, itemType, itemID});
        return changes() > 0;
    });
}

std::vector<PlaylistItemRecord> ProfileStore::getPlaylistItems(int64_t playlistID,
                                                               const std::string& profileID) {
    return performRead("Failed to fetch playlist items: ", [&] {
        std::vector<PlaylistItemRecord> items;
        if (!ownsPlaylist(query(kOwnershipCheck, {playlistID, profileID}))) return items;
        auto rows = query(kItemSelect, {playlistID});
        for (const auto& row : rows) {
            PlaylistItemRecord item;
            item.id = sqliteInt64(row.at(0)).value_or(0);
            item.itemType = readText(row.at(1)).value_or("");
            item.itemID = sqliteInt64(row.at(2)).value_or(0);
            item.sortOrder = sqliteInt64(row.at(3)).value_or(0);
            item.addedAt = sqliteDouble(row.at(4)).value_or(0);
            item.title = readText(row.at(5)).value_or("");
            item.year = sqliteInt(row.at(6));
            item.thumbnailKey = nonEmptyKey(row.at(8), row.at(7));
            item.artistName = readText(row.at(9)).value_or("");
            item.albumTitle = readText(row.at(10)).value_or("");
            item.showTitle = readText(row.at(11)).value_or("");
            item.seasonNumber = sqliteInt(row.at(12));
            item.episodeNumber = sqliteInt(row.at(13));
            item.posterUrl = readText(row.at(14)).value_or("");
            item.posterKey = nonEmptyKey(row.at(16), row.at(15));
            items.push_back(std::move(item));
        }
        return items;
    });
}

std::vector<PlaylistRecord> ProfileStore::getItemPlaylists(const std::string& profileID,
                                                           const std::string& itemType, int64_t itemID) {
    return performRead("Failed to fetch item playlists: ", [&] {
        return playlistsFromRows(
            query("SELECT p.id, p.profile_id, p.name, p.type, p.icon_name, "
                  "(SELECT COUNT(*) FROM playlist_items pi2 WHERE pi2.playlist_id = p.id) AS item_count, "
                  "p.created_at, "
                  "p.updated_at FROM playlists p INNER JOIN playlist_items pi ON pi.playlist_id = p.id "
                  "WHERE p.profile_id = ? AND pi.item_type = ? AND pi.item_id = ? ORDER BY p.created_at ASC",
                  {profileID, itemType, itemID}));
    });
}

bool ProfileStore::reorderPlaylistItems(int64_t playlistID, const std::string& profileID,
                                        const std::vector<int64_t>& orderedItemIDs) {
    return perform("Failed to reorder playlist items: ", [&] {
        if (!ownsPlaylist(query(kOwnershipCheck, {playlistID, profileID}))) return false;
        inTransaction(TransactionMode::deferred, [&] {
            std::vector<int64_t> currentOrder;
            std::unordered_map<int64_t, int64_t> currentSortOrder;
            for (const auto& row : query("SELECT id, sort_order FROM playlist_items WHERE playlist_id = ? "
                                         "ORDER BY sort_order ASC, id ASC",
                                         {playlistID})) {
                auto id = sqliteInt64(row.at(0));
                if (!id) continue;
                currentOrder.push_back(*id);
                currentSortOrder[*id] = sqliteInt64(row.at(1)).value_or(0);
            }
            std::vector<int64_t> newOrder;
            std::unordered_set<int64_t> placed;
            for (int64_t id : orderedItemIDs) {
                if (currentSortOrder.contains(id) && placed.insert(id).second) newOrder.push_back(id);
            }
            for (int64_t id : currentOrder) {
                if (placed.insert(id).second) newOrder.push_back(id);
            }
            for (size_t i = 0; i < newOrder.size(); ++i) {
                int64_t sortOrder = static_cast<int64_t>(i) + 1;
                if (currentSortOrder[newOrder[i]] == sortOrder) continue;
                run("UPDATE playlist_items SET sort_order = ? WHERE id = ? AND playlist_id = ?",
                    {sortOrder, newOrder[i], playlistID});
            }
            run("UPDATE playlists SET updated_at = ? WHERE id = ?", {nowSeconds(), playlistID});
        });
        return true;
    });
}

}  // namespace quillmoor
