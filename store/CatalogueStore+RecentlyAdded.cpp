#include <algorithm>
#include <limits>
#include <unordered_set>

#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

// Track order of an album's songs (alias `a`): disc (missing or non-positive as 1), numbered
// tracks first, track number, title, identifier.
std::string albumTrackOrderSQL(std::string_view alias) {
    std::string a(alias);
    return "CASE WHEN " + a + ".disc_number IS NULL OR " + a + ".disc_number <= 0 THEN 1 ELSE " + a +
           ".disc_number END ASC, CASE WHEN " + a + ".track_number IS NULL OR " + a +
           ".track_number <= 0 THEN 1 ELSE 0 END ASC, " + a + ".track_number ASC, " + a +
           ".title COLLATE NOCASE ASC, " + a + ".id ASC";
}

// Rows of one branch before the cursor (created_at, id), written as a range on created_at so the
// creation-time index is entered at the cursor.
std::string keyset(std::string_view alias) {
    std::string a(alias);
    return "AND " + a + ".created_at <= ? AND (" + a + ".created_at < ? OR " + a + ".id < ?)";
}

// Each branch yields item_type, item_id, title, subtitle, poster_url, created_at and year, newest
// first and at most one page of rows; the thumbnail columns are computed afterwards for the rows of
// the page only.
std::string moviesBranch(bool withCursor) {
    return "-- Movies: always appear as individual entries\n"
           "SELECT 'movie' AS item_type, m.id AS item_id, m.title AS title, '' AS subtitle, "
           "COALESCE(m.poster_url, '') AS poster_url, m.created_at AS created_at, COALESCE(m.year, 0) AS "
           "year "
           "FROM movies m WHERE 1=1 " +
           (withCursor ? keyset("m") : std::string()) + " ORDER BY m.created_at DESC, m.id DESC LIMIT ?";
}

// The newest time of show `id`: its own creation, its newest episode visible in discovery, and its
// newest YouTube or podcast subscription.
std::string showNewestTime(const std::string& id, const std::string& showCreatedAt) {
    return "MAX(" + showCreatedAt +
           ", COALESCE((SELECT newest_episode.created_at FROM episodes newest_episode WHERE "
           "newest_episode.show_id = " +
           id + " AND " + shortsVisibleInDiscoveryPredicate("newest_episode") +
           " ORDER BY newest_episode.created_at DESC LIMIT 1), 0), "
           "COALESCE((SELECT MAX(created_at) FROM youtube_subscriptions WHERE show_id = " +
           id +
           "), 0), "
           "COALESCE((SELECT MAX(created_at) FROM podcast_subscriptions WHERE show_id = " +
           id + "), 0))";
}

// One source of show times: rows of `from` naming a show in `showColumn` with a time in `timeColumn`.
struct ShowTimeSource {
    std::string from;
    std::string showColumn;
    std::string timeColumn;
    std::string condition;
};

std::vector<ShowTimeSource> showTimeSources() {
    return {
        {"shows s", "s.id", "s.created_at", "1=1"},
        {"episodes e", "e.show_id", "e.created_at", shortsVisibleInDiscoveryPredicate("e")},
        {"youtube_subscriptions ys", "ys.show_id", "ys.created_at", "1=1"},
        {"podcast_subscriptions ps", "ps.show_id", "ps.created_at", "1=1"},
    };
}

// The shows that can be on a page of `pageSize` rows after `cursor`, as a JSON array of
// identifiers: from each source of show times, the first `pageSize` distinct shows, newest first,
// whose own newest time is before the cursor. A show on the page takes its newest time from one
// source, and in that source fewer than `pageSize` shows before the cursor are newer, so it is
// among that source's candidates. `select` runs one query.
template <class Select>
std::string candidateShowsJSON(Select&& select, const std::optional<RecentlyAddedCursor>& cursor,
                               int64_t pageSize) {
    std::vector<int64_t> shows;
    if (pageSize < 0) {
        // No page limit: every show is a candidate.
        for (const auto& row : select("SELECT id FROM shows", {})) {
            if (auto id = sqliteInt64(row.at(0))) shows.push_back(*id);
        }
        return jsonIdentifierArray(shows);
    }
    const size_t wanted = static_cast<size_t>(pageSize);
    const int64_t batch = std::max<int64_t>(256, std::min<int64_t>(pageSize, int64_t{1} << 24) * 8);
    // Of `ids`, those whose newest time is before the cursor, in the order given.
    auto beforeCursor = [&](const std::vector<int64_t>& ids) {
        if (!cursor || ids.empty()) return ids;
        std::unordered_set<int64_t> kept;
        for (const auto& row :
             select("SELECT s.id FROM shows s WHERE s.id IN (SELECT value FROM json_each(?)) AND (" +
                        showNewestTime("s.id", "s.created_at") + ", s.id) < (?, ?)",
                    {jsonIdentifierArray(ids), cursor->createdAt, cursor->itemId})) {
            if (auto id = sqliteInt64(row.at(0))) kept.insert(*id);
        }
        std::vector<int64_t> out;
        for (int64_t id : ids) {
            if (kept.count(id) > 0) out.push_back(id);
        }
        return out;
    };
    std::unordered_set<int64_t> taken;
    for (const auto& source : showTimeSources()) {
        // Rows newest first, read in batches that go on after the last (time, show) read: rows
        // repeating that pair belong to a show already seen.
        const std::string rowsSQL = "SELECT " + source.showColumn + ", " + source.timeColumn + " FROM " +
                                    source.from + " WHERE " + source.showColumn + " IS NOT NULL AND " +
                                    source.condition;
        const std::string order =
            " ORDER BY " + source.timeColumn + " DESC, " + source.showColumn + " DESC LIMIT ?";
        const std::string afterSQL = rowsSQL + " AND " + source.timeColumn + " <= ? AND (" +
                                     source.timeColumn + " < ? OR " + source.showColumn + " < ?)" + order;
        std::optional<std::vector<SQLValue>> after;
        if (cursor) {
            // A show's rows are never newer than the show itself.
            after = std::vector<SQLValue>{cursor->createdAt, cursor->createdAt,
                                          std::numeric_limits<int64_t>::max()};
        }
        std::unordered_set<int64_t> seen;
        size_t found = 0;
        while (found < wanted) {
            std::vector<SQLValue> values = after.value_or(std::vector<SQLValue>{});
            values.push_back(batch);
            auto rows = select(after ? afterSQL : rowsSQL + order, values);
            std::vector<int64_t> fresh;
            for (const auto& row : rows) {
                auto id = sqliteInt64(row.at(0));
                if (id && seen.insert(*id).second) fresh.push_back(*id);
            }
            // Checked a few at a time: the check computes each show's newest time.
            for (size_t start = 0; start < fresh.size() && found < wanted;) {
                size_t count = std::min(fresh.size() - start, std::max<size_t>(16, wanted - found));
                std::vector<int64_t> chunk(fresh.begin() + static_cast<std::ptrdiff_t>(start),
                                           fresh.begin() + static_cast<std::ptrdiff_t>(start + count));
                start += count;
                for (int64_t id : beforeCursor(chunk)) {
                    if (found >= wanted) break;
                    ++found;
                    if (taken.insert(id).second) shows.push_back(id);
                }
            }
            if (rows.size() < static_cast<size_t>(batch)) break;
            const auto& last = rows.back();
            after = std::vector<SQLValue>{last.at(1), last.at(1), last.at(0)};
        }
    }
    return jsonIdentifierArray(shows);
}

// Shows ranked by their newest time; only the candidate shows get that time computed.
std::string showsBranch(bool withCursor) {
    return "-- Shows: one row per show, ranked by the newest show, episode, or\n"
           "-- YouTube/podcast subscription creation timestamp\n"
           "SELECT 'show' AS item_type, recent_show.id AS item_id, recent_show.title AS title, '' AS "
           "subtitle, "
           "recent_show.poster_url AS poster_url, recent_show.created_at AS created_at, 0 AS year "
           "FROM (SELECT s.id AS id, s.title AS title, COALESCE(s.poster_url, '') AS poster_url, " +
           showNewestTime("s.id", "s.created_at") +
           " AS created_at FROM shows s WHERE s.id IN (SELECT value FROM json_each(?))) recent_show WHERE "
           "1=1 " +
           (withCursor ? keyset("recent_show") : std::string()) +
           " ORDER BY recent_show.created_at DESC, recent_show.id DESC LIMIT ?";
}

std::string albumsBranch(bool withCursor) {
    return "-- New albums: album record itself is recent\n"
           "SELECT 'album' AS item_type, al.id AS item_id, al.title AS title, COALESCE(ar.name, '') AS "
           "subtitle, "
           "COALESCE(al.art_url, '') AS poster_url, al.created_at AS created_at, COALESCE(al.year, 0) AS "
           "year "
           "FROM albums al LEFT JOIN artists ar ON al.artist_id = ar.id WHERE 1=1 " +
           (withCursor ? keyset("al") : std::string()) + " ORDER BY al.created_at DESC, al.id DESC LIMIT ?";
}

std::string songsBranch(bool withCursor) {
    return "-- Songs of existing albums: album was created well before song (outside dedup threshold)\n"
           "SELECT 'song' AS item_type, sn.id AS item_id, sn.title AS title, COALESCE(ar.name, '') AS "
           "subtitle, "
           "COALESCE(al.art_url, '') AS poster_url, sn.created_at AS created_at, 0 AS year "
           "FROM songs sn CROSS JOIN albums al ON sn.album_id = al.id LEFT JOIN artists ar ON al.artist_id = "
           "ar.id "
           "WHERE (sn.created_at - al.created_at) > 300\n" +
           (withCursor ? keyset("sn") : std::string()) + " ORDER BY sn.created_at DESC, sn.id DESC LIMIT ?";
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
               "ef2.file_id WHERE e2.show_id = page.item_id ORDER BY e2.season_number, e2.episode_number "
               "LIMIT 1)";
    };
    std::string newestOrder = "ORDER BY COALESCE(e2.published_at, e2.created_at) DESC, e2.id DESC LIMIT 1";
    std::string showPath =
        "COALESCE(" + showFile("path") +
        ", (SELECT 'youtube:' || e2.id FROM episodes e2 WHERE e2.show_id = page.item_id AND " +
        youTubeEpisodePredicate("e2") + " AND " + shortsVisibleInDiscoveryPredicate("e2") + " " +
        newestOrder +
        "), (SELECT 'podcast:' || e2.id FROM episodes e2 WHERE e2.show_id = "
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
           showPath + " WHEN 'album' THEN COALESCE(" + albumFile("path") + ", '') ELSE COALESCE(" +
           songFile("path") + ", '') END AS thumbnail_path, CASE page.item_type WHEN 'movie' THEN COALESCE(" +
           movieFile("location_id") + ", '') WHEN 'show' THEN COALESCE(" + showFile("location_id") +
           ", '') WHEN 'album' THEN COALESCE(" + albumFile("location_id") + ", '') ELSE COALESCE(" +
           songFile("location_id") + ", '') END AS thumbnail_location_id";
}

std::string textOrEmpty(const SQLValue& value) {
    return readText(value).value_or("");
}

}  // namespace

std::vector<RecentlyAddedRecord> CatalogueStore::getRecentlyAdded(std::optional<RecentlyAddedCursor> cursor,
                                                                  int64_t pageSize,
                                                                  const std::string& category) {
    bool all = category == "all";
    bool withCursor = cursor.has_value();
    struct Branch {
        std::string text;
        bool shows = false;
    };
    std::vector<Branch> branches;
    if (all || category == "movies") branches.push_back({moviesBranch(withCursor)});
    if (all || category == "shows") branches.push_back({showsBranch(withCursor), true});
    if (all || category == "music") {
        branches.push_back({albumsBranch(withCursor)});
        branches.push_back({songsBranch(withCursor)});
    }
    if (branches.empty()) return {};
    return performRead("Failed to query recently added: ", [&] {
        std::string unionText;
        std::vector<SQLValue> bindings;
        for (size_t i = 0; i < branches.size(); ++i) {
            if (i > 0) unionText += "\n\nUNION ALL\n\n";
            unionText += "SELECT * FROM (" + branches[i].text + ")";
            if (branches[i].shows) {
                auto select = [&](const std::string& sql, const std::vector<SQLValue>& values) {
                    return query(sql, values);
                };
                bindings.push_back(candidateShowsJSON(select, cursor, pageSize));
            }
            if (cursor) {
                bindings.push_back(cursor->createdAt);
                bindings.push_back(cursor->createdAt);
                bindings.push_back(cursor->itemId);
            }
            bindings.push_back(pageSize);
        }
        bindings.push_back(pageSize);
        auto rows =
            query("SELECT page.item_type, page.item_id, page.title, page.subtitle, page.poster_url, " +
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
