#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

// Track order of an album's songs (alias `a`): disc (missing or non-positive as 1), numbered
// tracks first, track number, title, identifier.
std::string albumTrackOrderSQL(std::string_view alias) {
    std::string a(alias);
    return "CASE WHEN " + a + ".disc_number IS NULL OR " + a + ".disc_number <= 0 THEN 1 ELSE " + a +
           ".disc_number END ASC, CASE WHEN " + a + ".track_number IS NULL OR " + a +
           ".track_number <= 0 THEN 1 ELSE 0 END ASC, " + a + ".track_number ASC, " + a + ".title COLLATE NOCASE ASC, " +
           a + ".id ASC";
}

std::string keyset(std::string_view alias) {
    std::string a(alias);
    return "AND (" + a + ".created_at < ? OR (" + a + ".created_at = ? AND " + a + ".id < ?))";
}

// Each branch yields item_type, item_id, title, subtitle, poster_url, created_at and year; the
// thumbnail columns are computed afterwards for the rows of the page only.
std::string moviesBranch(bool withCursor) {
    return "-- Movies: always appear as individual entries\n"
           "SELECT 'movie' AS item_type, m.id AS item_id, m.title AS title, '' AS subtitle, "
           "COALESCE(m.poster_url, '') AS poster_url, m.created_at AS created_at, COALESCE(m.year, 0) AS year "
           "FROM movies m WHERE 1=1 " +
           (withCursor ? keyset("m") : std::string());
}

std::string showsBranch(bool withCursor) {
    return "-- Shows: one row per show, ranked by the newest show, episode, or\n"
           "-- YouTube/podcast subscription creation timestamp\n"
           "SELECT 'show' AS item_type, recent_show.id AS item_id, recent_show.title AS title, '' AS subtitle, "
           "recent_show.poster_url AS poster_url, recent_show.created_at AS created_at, 0 AS year "
           "FROM (SELECT s.id AS id, s.title AS title, COALESCE(s.poster_url, '') AS poster_url, "
           "MAX(s.created_at, COALESCE(latest_episode.created_at, 0), COALESCE(latest_youtube.created_at, 0), "
           "COALESCE(latest_podcast.created_at, 0)) AS created_at FROM shows s "
           "LEFT JOIN (SELECT show_id, MAX(created_at) AS created_at FROM episodes WHERE show_id IS NOT NULL AND " +
           shortsVisibleInDiscoveryPredicate() +
           " GROUP BY show_id) latest_episode ON latest_episode.show_id = s.id "
           "LEFT JOIN (SELECT show_id, MAX(created_at) AS created_at FROM youtube_subscriptions WHERE show_id IS NOT "
           "NULL GROUP BY show_id) latest_youtube ON latest_youtube.show_id = s.id "
           "LEFT JOIN (SELECT show_id, MAX(created_at) AS created_at FROM podcast_subscriptions WHERE show_id IS NOT "
           "NULL GROUP BY show_id) latest_podcast ON latest_podcast.show_id = s.id) recent_show WHERE 1=1 " +
           (withCursor ? keyset("recent_show") : std::string());
}

std::string albumsBranch(bool withCursor) {
    return "-- New albums: album record itself is recent\n"
           "SELECT 'album' AS item_type, al.id AS item_id, al.title AS title, COALESCE(ar.name, '') AS subtitle, "
           "COALESCE(al.art_url, '') AS poster_url, al.created_at AS created_at, COALESCE(al.year, 0) AS year "
           "FROM albums al LEFT JOIN artists ar ON al.artist_id = ar.id WHERE 1=1 " +
           (withCursor ? keyset("al") : std::string());
}

std::string songsBranch(bool withCursor) {
    return "-- Songs of existing albums: album was created well before song (outside dedup threshold)\n"
           "SELECT 'song' AS item_type, sn.id AS item_id, sn.title AS title, COALESCE(ar.name, '') AS subtitle, "
           "COALESCE(al.art_url, '') AS poster_url, sn.created_at AS created_at, 0 AS year "
           "FROM songs sn JOIN albums al ON sn.album_id = al.id LEFT JOIN artists ar ON al.artist_id = ar.id "
           "WHERE (sn.created_at - al.created_at) > 300\n" +
           (withCursor ? keyset("sn") : std::string());
}

// Thumbnail file (path, location) or virtual reference of one page row `page`.
std::string thumbnailColumns() {
    auto movieFile = [](const char* column) {
        return std::string("(SELECT f.") + column +
               " FROM movie_files mf JOIN files f ON f.id = mf.file_id WHERE mf.movie_id = page.item_id "
               "ORDER BY f.id LIMIT 1)";
    };
    auto showFile = [](const char* column) {
        return std::string("(SELECT f2.") + column +
               " FROM episodes e2 JOIN episode_files ef2 ON ef2.episode_id = e2.id JOIN files f2 ON f2.id = "
               "ef2.file_id WHERE e2.show_id = page.item_id ORDER BY e2.season_number, e2.episode_number LIMIT 1)";
    };
    std::string newestOrder = "ORDER BY COALESCE(e2.published_at, e2.created_at) DESC, e2.id DESC LIMIT 1";
    std::string showPath = "COALESCE(" + showFile("path") +
                           ", (SELECT 'youtube:' || e2.id FROM episodes e2 WHERE e2.show_id = page.item_id AND " +
                           youTubeEpisodePredicate("e2") + " AND " + shortsVisibleInDiscoveryPredicate("e2") + " " +
                           newestOrder + "), (SELECT 'podcast:' || e2.id FROM episodes e2 WHERE e2.show_id = "
                           "page.item_id AND " +
                           activePodcastEpisodePredicate("e2") + " " + newestOrder + "), '')";
    auto albumFile = [](const char* column) {
        return std::string("(SELECT f.") + column +
               " FROM songs sn JOIN song_files sf ON sf.song_id = sn.id JOIN files f ON f.id = sf.file_id "
               "WHERE sn.album_id = page.item_id ORDER BY " +
               albumTrackOrderSQL("sn") + " LIMIT 1)";
    };
    auto songFile = [](const char* column) {
        return std::string("(SELECT f.") + column +
               " FROM song_files sf JOIN files f ON f.id = sf.file_id WHERE sf.song_id = page.item_id "
               "ORDER BY f.id LIMIT 1)";
    };
    return "CASE page.item_type WHEN 'movie' THEN COALESCE(" + movieFile("path") + ", '') WHEN 'show' THEN " +
           showPath + " WHEN 'album' THEN COALESCE(" + albumFile("path") + ", '') ELSE COALESCE(" + songFile("path") +
           ", '') END AS thumbnail_path, CASE page.item_type WHEN 'movie' THEN COALESCE(" + movieFile("location_id") +
           ", '') WHEN 'show' THEN COALESCE(" + showFile("location_id") + ", '') WHEN 'album' THEN COALESCE(" +
           albumFile("location_id") + ", '') ELSE COALESCE(" + songFile("location_id") +
           ", '') END AS thumbnail_location_id";
}

std::string textOrEmpty(const SQLValue& value) { return readText(value).value_or(""); }

}  // namespace

std::vector<RecentlyAddedRecord> SQLiteDataStore::getRecentlyAdded(std::optional<RecentlyAddedCursor> cursor,
                                                                   int64_t pageSize, const std::string& category) {
    bool all = category == "all";
    std::vector<std::string> branches;
    if (all || category == "movies") branches.push_back(moviesBranch(cursor.has_value()));
    if (all || category == "shows") branches.push_back(showsBranch(cursor.has_value()));
    if (all || category == "music") {
        branches.push_back(albumsBranch(cursor.has_value()));
        branches.push_back(songsBranch(cursor.has_value()));
    }
    if (branches.empty()) return {};
    return performRead("Failed to query recently added: ", [&] {
        std::string unionText;
        std::vector<SQLValue> bindings;
        for (size_t i = 0; i < branches.size(); ++i) {
            if (i > 0) unionText += "\n\nUNION ALL\n\n";
            unionText += branches[i];
            if (cursor) {
                bindings.push_back(cursor->createdAt);
                bindings.push_back(cursor->createdAt);
                bindings.push_back(cursor->itemId);
            }
        }
        bindings.push_back(pageSize);
        auto rows = query("SELECT page.item_type, page.item_id, page.title, page.subtitle, page.poster_url, " +
                              thumbnailColumns() +
                              ", page.created_at, page.year FROM (SELECT item_type, item_id, title, subtitle, "
                              "poster_url, created_at, year FROM (\n" +
                              unionText +
                              "\n) ORDER BY created_at DESC, item_id DESC LIMIT ?) page "
                              "ORDER BY page.created_at DESC, page.item_id DESC",
                          bindings);
        std::vector<RecentlyAddedRecord> records;
        records.reserve(rows.size());
        for (const auto& row : rows) {
            RecentlyAddedRecord record;
            record.itemType = textOrEmpty(row.at(0));
            record.itemId = sqliteInt64(row.at(1)).value_or(0);
            record.title = textOrEmpty(row.at(2));
            record.subtitle = textOrEmpty(row.at(3));
            record.posterUrl = textOrEmpty(row.at(4));
            std::string path = textOrEmpty(row.at(5));
            std::string location = textOrEmpty(row.at(6));
            record.createdAt = sqliteDouble(row.at(7)).value_or(0);
            record.year = sqliteInt(row.at(8)).value_or(0);
            if (!location.empty() && !path.empty()) {
                FileKey key;
                key.locationId = location;
                key.path = path;
                record.thumbnailKey = key;
            } else if (location.empty() && !path.empty()) {
                record.thumbnailPath = path;
            }
            records.push_back(std::move(record));
        }
        return records;
    });
}

}  // namespace quillmoor
