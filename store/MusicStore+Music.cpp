#include <unordered_set>

#include "store/AuxiliarySchema.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

std::string albumColumns(std::string_view alias = {}) {
    std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
    std::string out;
    for (const char* column :
         {"id", "title", "artist_id", "year", "musicbrainz_id", "art_url", "created_at", "updated_at"}) {
        if (!out.empty()) out += ", ";
        out += prefix + column;
    }
    return out;
}

std::optional<int64_t> firstInteger(const std::vector<SQLRow>& rows) {
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return readInt64(rows.front().front());
}

}  // namespace

std::string songPlayOrder(std::string_view alias) {
    std::string a(alias);
    return "CASE WHEN " + a + ".disc_number IS NULL OR " + a + ".disc_number <= 0 THEN 1 ELSE " + a +
           ".disc_number END ASC, CASE WHEN " + a + ".track_number IS NULL OR " + a +
           ".track_number <= 0 THEN 1 ELSE 0 END ASC, " + a + ".track_number ASC, " + a +
           ".title COLLATE NOCASE ASC, " + a + ".id ASC";
}

// ---------------------------------------------------------------------------------------------
// Lookups.

std::optional<Artist> MusicStore::getArtist(int64_t id) {
    return performRead("Failed to get artist: ", [&]() -> std::optional<Artist> {
        auto rows = query("SELECT " + artistColumns() + " FROM artists WHERE id = ?", {id});
        if (rows.empty()) return std::nullopt;
        return artistFromRow(rows.front());
    });
}

std::optional<Album> MusicStore::getAlbum(int64_t id) {
    return performRead("Failed to get album: ", [&]() -> std::optional<Album> {
        auto rows = query("SELECT " + albumColumns() + " FROM albums WHERE id = ?", {id});
        if (rows.empty()) return std::nullopt;
        return albumFromRow(rows.front());
    });
}

std::optional<Song> MusicStore::getSong(int64_t id) {
    return performRead("Failed to get song: ", [&]() -> std::optional<Song> {
        auto rows = query("SELECT " + songColumns() + " FROM songs WHERE id = ?", {id});
        if (rows.empty()) return std::nullopt;
        return songFromRow(rows.front());
    });
}

std::optional<Artist> MusicStore::findArtistByName(const std::string& name) {
    return performRead("Failed to find artist by name: ", [&]() -> std::optional<Artist> {
        auto rows = query("SELECT " + artistColumns() + " FROM artists WHERE name = ? COLLATE NOCASE LIMIT 1",
                          {name});
        if (rows.empty()) return std::nullopt;
        return artistFromRow(rows.front());
    });
}

std::optional<Album> MusicStore::findAlbumByArtistAndTitle(int64_t artistId, const std::string& title) {
    return performRead("Failed to find album by artist and title: ", [&]() -> std::optional<Album> {
        auto rows = query("SELECT " + albumColumns() +
                              " FROM albums WHERE artist_id = ? AND title = ? COLLATE NOCASE LIMIT 1",
                          {artistId, title});
        if (rows.empty()) return std::nullopt;
        return albumFromRow(rows.front());
    });
}

std::optional<Song> MusicStore::findSong(int64_t albumId, int64_t artistId, const std::string& title,
                                         std::optional<int64_t> trackNumber,
                                         std::optional<int64_t> discNumber) {
    return performRead("Failed to find song by natural key: ", [&]() -> std::optional<Song> {
        auto rows = query("SELECT " + songColumns() +
                              " FROM songs WHERE album_id = ? AND artist_id = ? AND title = ? COLLATE NOCASE "
                              "AND track_number IS ? AND disc_number IS ? ORDER BY id LIMIT 1",
                          {albumId, artistId, title, bindValue(trackNumber), bindValue(discNumber)});
        if (rows.empty()) return std::nullopt;
        return songFromRow(rows.front());
    });
}

std::optional<int64_t> MusicStore::getSongIdForFile(int64_t fileId) {
    return performRead("Failed to get song ID for file: ", [&] {
        return firstInteger(query("SELECT song_id FROM song_files WHERE file_id = ?", {fileId}));
    });
}

int64_t MusicStore::getFileCountForSong(int64_t songId) {
    return performRead("Failed to get file count for song: ", [&] {
        return firstInteger(query("SELECT COUNT(*) FROM song_files WHERE song_id = ?", {songId})).value_or(0);
    });
}

int64_t MusicStore::getSongCountForAlbum(int64_t albumId) {
    return performRead("Failed to get song count for album: ", [&] {
        return firstInteger(query("SELECT COUNT(*) FROM songs WHERE album_id = ?", {albumId})).value_or(0);
    });
}

int64_t MusicStore::getAlbumCountForArtist(int64_t artistId) {
    return performRead("Failed to get album count for artist: ", [&] {
        return firstInteger(query("SELECT COUNT(*) FROM albums WHERE artist_id = ?", {artistId})).value_or(0);
    });
}

// ---------------------------------------------------------------------------------------------
// Writes.

Artist MusicStore::createArtist(const Artist& artist) {
    return perform("Failed to create artist: ", [&] {
        run("INSERT INTO artists (name, musicbrainz_id, art_url, created_at, updated_at) VALUES (?, ?, ?, ?, "
            "?)",
            {artist.name, bindValue(artist.musicbrainzId), bindValue(artist.artUrl),
             storedSeconds(artist.createdAt), storedSeconds(artist.updatedAt)});
        Artist created = artist;
        created.id = lastInsertRowId();
        logger_.info("Created artist: " + created.name + " (id: " + std::to_string(*created.id) + ")");
        return created;
    });
}

Album MusicStore::createAlbum(const Album& album) {
    return perform("Failed to create album: ", [&] {
        run("INSERT INTO albums (title, artist_id, year, musicbrainz_id, art_url, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {album.title, album.artistId, bindValue(album.year), bindValue(album.musicbrainzId),
             bindValue(album.artUrl), storedSeconds(album.createdAt), storedSeconds(album.updatedAt)});
        Album created = album;
        created.id = lastInsertRowId();
        logger_.info("Created album: " + created.title + " (id: " + std::to_string(*created.id) + ")");
        return created;
    });
}

Song MusicStore::createSong(const Song& song) {
    return perform("Failed to create song: ", [&] {
        run("INSERT INTO songs (title, album_id, artist_id, track_number, disc_number, duration_seconds, "
            "created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {song.title, song.albumId, song.artistId, bindValue(song.trackNumber), bindValue(song.discNumber),
             bindValue(song.durationSeconds), storedSeconds(song.createdAt), storedSeconds(song.updatedAt)});
        Song created = song;
        created.id = lastInsertRowId();
        logger_.info("Created song: " + created.title + " (id: " + std::to_string(*created.id) + ")");
        return created;
    });
}

void MusicStore::updateAlbum(const Album& album) {
    if (!album.id) throw DataStoreError::invalidData("Cannot update album without ID");
    perform("Failed to update album: ", [&] {
        run("UPDATE albums SET title = ?, artist_id = ?, year = ?, musicbrainz_id = ?, art_url = ?, "
            "updated_at = ? "
            "WHERE id = ?",
            {album.title, album.artistId, bindValue(album.year), bindValue(album.musicbrainzId),
             bindValue(album.artUrl), nowSeconds(), *album.id});
    });
}

void MusicStore::linkSongToFile(int64_t songId, int64_t fileId) {
    perform("Failed to link song to file: ", [&] {
        run("INSERT OR IGNORE INTO song_files (song_id, file_id) VALUES (?, ?)", {songId, fileId});
        logger_.info("Linked song " + std::to_string(songId) + " to file " + std::to_string(fileId));
    });
}

void MusicStore::unlinkSongFromFile(int64_t songId, int64_t fileId) {
    perform("Failed to unlink song from file: ", [&] {
        run("DELETE FROM song_files WHERE song_id = ? AND file_id = ?", {songId, fileId});
        logger_.info("Unlinked song " + std::to_string(songId) + " from file " + std::to_string(fileId));
    });
}

void MusicStore::deleteSong(int64_t id) {
    perform("Failed to delete song: ", [&] {
        run("DELETE FROM songs WHERE id = ?", {id});
        logger_.info("Deleted song (id: " + std::to_string(id) + ")");
    });
}

void MusicStore::deleteAlbum(int64_t id) {
    perform("Failed to delete album: ", [&] {
        run("DELETE FROM albums WHERE id = ?", {id});
        logger_.info("Deleted album (id: " + std::to_string(id) + ")");
    });
}

void MusicStore::deleteArtist(int64_t id) {
    perform("Failed to delete artist: ", [&] {
        run("DELETE FROM artists WHERE id = ?", {id});
        logger_.info("Deleted artist (id: " + std::to_string(id) + ")");
    });
}

// ---------------------------------------------------------------------------------------------
// Orphan sweeps. None of them removes a song that still has a file: songs go only when they
// have no file, albums only when no song is on them, artists only when neither an album nor a
// song refers to them (a compilation or featured artist of songs on another artist's album
// stays, and the cascade of its deletion could otherwise take those songs with their files).

int64_t MusicStore::deleteOrphanedSongs() {
    return perform("Failed to delete orphaned songs: ", [&] {
        run("DELETE FROM songs WHERE id NOT IN (SELECT song_id FROM song_files)");
        int64_t count = changes();
        if (count > 0) logger_.info("Deleted " + std::to_string(count) + " orphaned song record(s)");
        return count;
    });
}

int64_t MusicStore::deleteOrphanedAlbums() {
    return perform("Failed to delete orphaned albums: ", [&] {
        run("DELETE FROM albums WHERE id NOT IN (SELECT album_id FROM songs)");
        int64_t count = changes();
        if (count > 0) logger_.info("Deleted " + std::to_string(count) + " orphaned album record(s)");
        return count;
    });
}

int64_t MusicStore::deleteOrphanedArtists() {
    return perform("Failed to delete orphaned artists: ", [&] {
        run("DELETE FROM artists WHERE id NOT IN (SELECT artist_id FROM albums) "
            "AND id NOT IN (SELECT artist_id FROM songs)");
        int64_t count = changes();
        if (count > 0) logger_.info("Deleted " + std::to_string(count) + " orphaned artist record(s)");
        return count;
    });
}

// ---------------------------------------------------------------------------------------------
// Catalogue queries.

MusicSearchResults MusicStore::searchMusic(const std::string& queryText, int64_t limit) {
    MusicSearchResults results;
    auto tokens = normalizedSearchTokens(queryText);
    if (tokens.empty()) return results;

    auto bindingsWithLimit = [&](SQLCondition condition) {
        condition.bindings.push_back(limit);
        return condition;
    };
    const std::set<std::string> searchTables =
        performRead("Failed music search: ", [&] { return presentSearchTables(connection()); });
    auto searchTable = [&](const char* name) {
        return std::string_view(searchTables.count(name) ? name : "");
    };
    {
        auto condition = bindingsWithLimit(
            indexedSearchCondition("artists", "name", tokens, searchTable("aux_search_artists")));
        results.artists = performRead("Failed music artist search: ", [&] {
            std::vector<Artist> artists;
            for (const auto& row :
                 query("SELECT " + artistColumns() + " FROM artists WHERE " + condition.text + " LIMIT ?",
                       condition.bindings)) {
                artists.push_back(artistFromRow(row));
            }
            return artists;
        });
    }
    {
        auto condition =
            bindingsWithLimit(indexedSearchCondition("a", "title", tokens, searchTable("aux_search_albums")));
        auto firstSongFile = [](const char* column) {
            return std::string("(SELECT f.") + column +
                   " FROM songs s2 INNER JOIN song_files sf ON sf.song_id = s2.id INNER JOIN files f ON f.id "
                   "= "
                   "sf.file_id WHERE s2.album_id = a.id ORDER BY " +
                   songPlayOrder("s2") + " LIMIT 1)";
        };
        results.albums = performRead("Failed music album search: ", [&] {
            std::vector<MusicAlbumSearchHit> albums;
            for (const auto& row :
                 query("SELECT " + albumColumns("a") + ", ar.name, " + firstSongFile("path") +
                           " AS thumbnail_path, " + firstSongFile("location_id") +
                           " AS thumbnail_location_id FROM albums a INNER JOIN artists ar ON "
                           "a.artist_id = ar.id WHERE " +
                           condition.text + " LIMIT ?",
                       condition.bindings)) {
                albums.push_back({albumFromRow(row), readText(row.at(8)).value_or(""),
                                  fileKeyFromValues(row.at(10), row.at(9))});
            }
            return albums;
        });
    }
    {
        auto condition =
            bindingsWithLimit(indexedSearchCondition("s", "title", tokens, searchTable("aux_search_songs")));
        results.songs = performRead("Failed music song search: ", [&] {
            std::vector<MusicSongSearchHit> songs;
            for (const auto& row : query("SELECT " + songColumns("s") +
                                             ", ar.name, al.title, f.path, f.location_id FROM songs s "
                                             "INNER JOIN artists ar ON s.artist_id = ar.id "
                                             "INNER JOIN albums al ON s.album_id = al.id "
                                             "LEFT JOIN song_files sf ON sf.song_id = s.id "
                                             "LEFT JOIN files f ON f.id = sf.file_id WHERE " +
                                             condition.text + " LIMIT ?",
                                         condition.bindings)) {
                songs.push_back({songFromRow(row), readText(row.at(9)).value_or(""),
                                 readText(row.at(10)).value_or(""),
                                 fileKeyFromValues(row.at(12), row.at(11))});
            }
            return songs;
        });
    }
    return results;
}

std::vector<std::string> MusicStore::getAllMusicGenres() {
    return performRead("Failed to get music genres: ", [&] {
        std::vector<std::string> names;
        for (const auto& row : query("SELECT DISTINCT g.name FROM genres g WHERE EXISTS (SELECT 1 FROM "
                                     "song_genres sg WHERE sg.genre_id = g.id) ORDER BY g.name")) {
            if (auto name = readText(row.at(0))) names.push_back(*name);
        }
        logger_.debug("Retrieved " + std::to_string(names.size()) + " music genres");
        return names;
    });
}

std::vector<Artist> MusicStore::getAllArtists() {
    return performRead("Failed to get all artists: ", [&] {
        std::vector<Artist> artists;
        for (const auto& row :
             query("SELECT " + artistColumns() + " FROM artists ORDER BY name COLLATE NOCASE")) {
            artists.push_back(artistFromRow(row));
        }
        logger_.debug("Retrieved " + std::to_string(artists.size()) + " artists");
        return artists;
    });
}

std::vector<AlbumWithArtistName> MusicStore::getAllAlbumsWithArtists() {
    return performRead("Failed to get albums with artists: ", [&] {
        std::vector<AlbumWithArtistName> albums;
        for (const auto& row : query("SELECT " + albumColumns("a") +
                                     ", ar.name FROM albums a INNER JOIN artists ar ON a.artist_id = ar.id "
                                     "ORDER BY ar.name COLLATE NOCASE, a.title COLLATE NOCASE")) {
            albums.push_back({albumFromRow(row), readText(row.at(8)).value_or("")});
        }
        logger_.debug("Retrieved " + std::to_string(albums.size()) + " albums with artists");
        return albums;
    });
}

std::optional<AlbumDetailResult> MusicStore::getAlbumDetail(int64_t id) {
    auto album = getAlbum(id);
    if (!album) return std::nullopt;
    auto artist = getArtist(album->artistId);
    if (!artist) return std::nullopt;
    return performRead("Failed to get album detail: ", [&] {
        AlbumDetailResult detail;
        detail.album = *album;
        detail.artistName = artist->name;
        for (const auto& row :
             query("SELECT " + songColumns("s") +
                       ", f.path, f.location_id FROM songs s "
                       "LEFT JOIN song_files sf ON sf.song_id = s.id "
                       "LEFT JOIN files f ON f.id = sf.file_id WHERE s.album_id = ? ORDER BY " +
                       songPlayOrder("s"),
                   {id})) {
            detail.songs.push_back({songFromRow(row), fileKeyFromValues(row.at(10), row.at(9))});
        }
        return detail;
    });
}

std::optional<ArtistDetailResult> MusicStore::getArtistDetail(int64_t id) {
    auto artist = getArtist(id);
    if (!artist) return std::nullopt;
    return performRead("Failed to get artist detail: ", [&] {
        ArtistDetailResult detail;
        detail.artist = *artist;
        for (const auto& row : query("SELECT " + albumColumns("a") +
                                         ", COUNT(s.id) AS track_count FROM albums a "
                                         "LEFT JOIN songs s ON s.album_id = a.id WHERE a.artist_id = ? "
                                         "GROUP BY a.id ORDER BY a.year ASC, a.title ASC",
                                     {id})) {
            detail.albums.push_back({albumFromRow(row), readInt64(row.at(8)).value_or(0)});
        }
        return detail;
    });
}

// ---------------------------------------------------------------------------------------------
// Song selection of music channels.

namespace {

const std::string kChannelSongSelect =
    "s.id, s.title, s.duration_seconds, s.artist_id, s.album_id, ar.name AS artist_name, al.title AS "
    "album_title, "
    "f.path AS file_path, f.location_id AS file_location_id FROM songs s "
    "INNER JOIN artists ar ON s.artist_id = ar.id INNER JOIN albums al ON s.album_id = al.id "
    "INNER JOIN song_files sf ON sf.song_id = s.id INNER JOIN files f ON f.id = sf.file_id";

std::optional<ChannelMediaItem> musicChannelItem(const SQLRow& row) {
    auto id = readInt64(row.at(0));
    auto title = readText(row.at(1));
    auto duration = readDouble(row.at(2));
    auto path = readText(row.at(7));
    if (!id || !title || !duration || !path) return std::nullopt;
    ChannelMediaItem item;
    item.id = {ChannelMediaId::MediaType::song, *id};
    item.title = *title;
    item.source.value = ChannelMediaSource::File{FileKey{readText(row.at(8)).value_or(""), *path}};
    item.durationSeconds = *duration;
    item.artistId = readInt64(row.at(3));
    item.albumId = readInt64(row.at(4));
    item.artistName = readText(row.at(5));
    item.albumTitle = readText(row.at(6));
    return item;
}

template <class T>
void appendBindings(std::vector<SQLValue>& bindings, const std::vector<T>& values) {
    for (const auto& value : values) bindings.emplace_back(value);
}

}  // namespace

std::vector<ChannelMediaItem> MusicStore::channelSongItems(std::string_view failurePrefix,
                                                           const std::string& sql,
                                                           const std::vector<SQLValue>& bindings) {
    return performRead(failurePrefix, [&] {
        std::vector<ChannelMediaItem> items;
        for (const auto& row : query(sql, bindings)) {
            if (auto item = musicChannelItem(row)) items.push_back(std::move(*item));
        }
        return items;
    });
}

std::vector<ChannelMediaItem> MusicStore::queryGenreArtistFilteredSongs(
    const std::vector<std::string>& genres, const std::vector<int64_t>& artistIds) {
    std::string sql = "SELECT DISTINCT " + kChannelSongSelect + "\n";
    std::vector<SQLValue> bindings;
    if (!genres.empty()) {
        sql +=
            "\tINNER JOIN song_genres sg ON s.id = sg.song_id\n\tINNER JOIN genres g ON sg.genre_id = g.id "
            "AND "
            "g.name IN (" +
            placeholders(genres.size()) + ")";
        appendBindings(bindings, genres);
    }
    sql += "\n";
    if (!artistIds.empty()) {
        sql += "WHERE s.artist_id IN (" + placeholders(artistIds.size()) + ")";
        appendBindings(bindings, artistIds);
    }
    return channelSongItems("Failed genre/artist song query: ", sql, bindings);
}

std::vector<ChannelMediaItem> MusicStore::queryAlbumFilteredSongs(const std::vector<int64_t>& albumIds) {
    if (albumIds.empty()) return {};
    std::vector<SQLValue> bindings;
    appendBindings(bindings, albumIds);
    return channelSongItems(
        "Failed album song query: ",
        "SELECT " + kChannelSongSelect + " WHERE s.album_id IN (" + placeholders(albumIds.size()) + ")",
        bindings);
}

std::vector<ChannelMediaItem> MusicStore::querySongsByIds(const std::vector<int64_t>& songIds) {
    if (songIds.empty()) return {};
    std::vector<SQLValue> bindings;
    appendBindings(bindings, songIds);
    return channelSongItems(
        "Failed song ID query: ",
        "SELECT " + kChannelSongSelect + " WHERE s.id IN (" + placeholders(songIds.size()) + ")", bindings);
}

std::vector<ChannelMediaItem> MusicStore::queryAllMusic() {
    return channelSongItems("Failed all music query: ", "SELECT " + kChannelSongSelect, {});
}

std::vector<ChannelMediaItem> MusicStore::filterSongsForChannel(
    const std::vector<std::string>& genres, const std::vector<int64_t>& artistIds,
    const std::vector<int64_t>& albumIds, const std::vector<int64_t>& songIds,
    const std::vector<int64_t>& blacklistSongIds) {
    std::vector<ChannelMediaItem> items;
    if (genres.empty() && artistIds.empty() && albumIds.empty() && songIds.empty()) {
        items = queryAllMusic();
    } else {
        std::unordered_set<int64_t> seen;
        auto append = [&](std::vector<ChannelMediaItem> selection) {
            for (auto& item : selection) {
                if (seen.insert(item.id.mediaId).second) items.push_back(std::move(item));
            }
        };
        if (!genres.empty() || !artistIds.empty()) append(queryGenreArtistFilteredSongs(genres, artistIds));
        if (!albumIds.empty()) append(queryAlbumFilteredSongs(albumIds));
        if (!songIds.empty()) append(querySongsByIds(songIds));
    }
    std::unordered_set<int64_t> blacklist(blacklistSongIds.begin(), blacklistSongIds.end());
    std::erase_if(items, [&](const ChannelMediaItem& item) {
        // A NaN length fails both comparisons and is dropped too.
        bool usableLength = item.durationSeconds > 0 && item.durationSeconds < 86400;
        return blacklist.contains(item.id.mediaId) || !usableLength;
    });
    logger_.info("Filtered " + std::to_string(items.size()) + " songs for music channel");
    return items;
}

}  // namespace quillmoor
