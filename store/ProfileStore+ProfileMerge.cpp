#include <string>
#include <vector>

#include "store/DataStoreError.h"
#include "store/ProfilePasscodeKeychainStore.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr int64_t kMergedSearchHistoryLimit = 25;

// The table steps of a merge. Each runs inside the merge's transaction and throws the first
// statement failure unchanged.
class ProfileMergeSteps {
  public:
    ProfileMergeSteps(SQLite::Database& connection, std::string source, std::string destination)
        : connection_(connection), source_(std::move(source)), destination_(std::move(destination)) {}

    // Files both profiles played keep the later resume state; albums keep the destination's entry.
    void mergePlayHistory() {
        const auto shared = rows(
            "SELECT src.file_path, src.played_at AS src_played_at, dst.played_at AS dst_played_at "
            "FROM play_history src INNER JOIN play_history dst ON dst.profile_id = ? AND dst.file_path = "
            "src.file_path WHERE src.profile_id = ?",
            {destination_, source_});
        std::vector<std::string> sourceNewer;
        std::vector<std::string> destinationNewer;
        for (const SQLRow& row : shared) {
            const std::optional<std::string> path = readText(row[0]);
            if (!path) continue;
            const double sourceTime = sqliteDouble(row[1]).value_or(0);
            const double destinationTime = sqliteDouble(row[2]).value_or(0);
            (sourceTime > destinationTime ? sourceNewer : destinationNewer).push_back(*path);
        }
        for (const std::string& path : sourceNewer) {
            rows(
                "UPDATE play_history SET "
                "offset_seconds = (SELECT offset_seconds FROM play_history WHERE profile_id = ? AND "
                "file_path = ? "
                "LIMIT 1), "
                "played_at = (SELECT played_at FROM play_history WHERE profile_id = ? AND file_path = ? "
                "LIMIT 1) "
                "WHERE profile_id = ? AND file_path = ?",
                {source_, path, source_, path, destination_, path});
            rows("DELETE FROM play_history WHERE profile_id = ? AND file_path = ?", {source_, path});
        }
        for (const std::string& path : destinationNewer) {
            rows("DELETE FROM play_history WHERE profile_id = ? AND file_path = ?", {source_, path});
        }
        rows(
            "DELETE FROM play_history WHERE profile_id = ? AND media_type = 'music' AND album_id IS NOT NULL "
            "AND album_id IN (SELECT album_id FROM play_history WHERE profile_id = ? AND media_type = "
            "'music' "
            "AND album_id IS NOT NULL)",
            {source_, destination_});
        rows("UPDATE play_history SET profile_id = ? WHERE profile_id = ?", {destination_, source_});
    }

    // Favourites are joined into one playlist; every other playlist changes owner, and the channels
    // drawing from them follow.
    void mergePlaylists() {
        const std::optional<int64_t> sourceFavorites = favoritesPlaylistID(source_);
        const std::optional<int64_t> destinationFavorites = favoritesPlaylistID(destination_);
        if (sourceFavorites && !destinationFavorites) {
            rows("UPDATE playlists SET profile_id = ? WHERE id = ?", {destination_, *sourceFavorites});
            reassignChannelSources(*sourceFavorites);
        } else if (sourceFavorites && destinationFavorites) {
            const auto items = rows(
                "SELECT item_type, item_id, sort_order, added_at FROM playlist_items WHERE playlist_id = ? "
                "ORDER BY sort_order",
                {*sourceFavorites});
            const auto highest =
                rows("SELECT COALESCE(MAX(sort_order), 0) FROM playlist_items WHERE playlist_id = ?",
                     {*destinationFavorites});
            int64_t next = (highest.empty() ? 0 : sqliteInt64(highest[0][0]).value_or(0)) + 1;
            for (const SQLRow& item : items) {
                const std::optional<int64_t> itemID = readInt64(item[1]);
                if (!itemID) continue;
                const std::string itemType = readText(item[0]).value_or("");
                const double addedAt = sqliteDouble(item[3]).value_or(nowSeconds());
                rows(
                    "INSERT OR IGNORE INTO playlist_items (playlist_id, item_type, item_id, sort_order, "
                    "added_at) "
                    "VALUES (?, ?, ?, ?, ?)",
                    {*destinationFavorites, itemType, *itemID, next, addedAt});
                ++next;
            }
            rows(
                "INSERT OR IGNORE INTO channel_playlist_sources (channel_id, profile_id, playlist_id) "
                "SELECT channel_id, ?, ? FROM channel_playlist_sources WHERE playlist_id = ?",
                {destination_, *destinationFavorites, *sourceFavorites});
            rows("DELETE FROM channel_playlist_sources WHERE playlist_id = ?", {*sourceFavorites});
            rows("DELETE FROM playlists WHERE id = ?", {*sourceFavorites});
        }

        std::vector<int64_t> others;
        for (const SQLRow& row :
             rows("SELECT id FROM playlists WHERE profile_id = ? AND type != 'favorites'", {source_})) {
            if (const auto id = sqliteInt64(row[0])) others.push_back(*id);
        }
        rows("UPDATE playlists SET profile_id = ? WHERE profile_id = ? AND type != 'favorites'",
             {destination_, source_});
        for (const int64_t id : others) reassignChannelSources(id);
    }

    // Statistics are summed, never replaced.
    void mergeWatchStats() {
        const char* select =
            "SELECT movies_watched, episodes_watched, songs_listened, movie_time_seconds, "
            "episode_time_seconds, "
            "song_time_seconds FROM watch_stats WHERE profile_id = ? LIMIT 1";
        const auto sourceRows = rows(select, {source_});
        if (sourceRows.empty()) return;
        if (rows(select, {destination_}).empty()) {
            rows("UPDATE watch_stats SET profile_id = ? WHERE profile_id = ?", {destination_, source_});
            return;
        }
        const SQLRow& counts = sourceRows[0];
        rows(
            "UPDATE watch_stats SET movies_watched = movies_watched + ?, episodes_watched = episodes_watched "
            "+ ?, "
            "songs_listened = songs_listened + ?, movie_time_seconds = movie_time_seconds + ?, "
            "episode_time_seconds = episode_time_seconds + ?, song_time_seconds = song_time_seconds + ? "
            "WHERE profile_id = ?",
            {sqliteInt(counts[0]).value_or(0), sqliteInt(counts[1]).value_or(0),
             sqliteInt(counts[2]).value_or(0), sqliteDouble(counts[3]).value_or(0),
             sqliteDouble(counts[4]).value_or(0), sqliteDouble(counts[5]).value_or(0), destination_});
        rows("DELETE FROM watch_stats WHERE profile_id = ?", {source_});
    }

    // A query searched by both keeps its newer time; the destination keeps its newest entries.
    void mergeSearchHistory() {
        rows(
            "DELETE FROM profile_search_history WHERE profile_id = ? AND EXISTS (SELECT 1 FROM "
            "profile_search_history dst WHERE dst.profile_id = ? AND dst.mode = profile_search_history.mode "
            "AND dst.query = profile_search_history.query AND dst.searched_at >= "
            "profile_search_history.searched_at)",
            {source_, destination_});
        rows(
            "DELETE FROM profile_search_history WHERE profile_id = ? AND EXISTS (SELECT 1 FROM "
            "profile_search_history src WHERE src.profile_id = ? AND src.mode = profile_search_history.mode "
            "AND src.query = profile_search_history.query)",
            {destination_, source_});
        rows("UPDATE profile_search_history SET profile_id = ? WHERE profile_id = ?",
             {destination_, source_});
        rows(
            "DELETE FROM profile_search_history WHERE profile_id = ? AND id NOT IN (SELECT id FROM "
            "profile_search_history WHERE profile_id = ? ORDER BY searched_at DESC, id DESC LIMIT ?)",
            {destination_, destination_, kMergedSearchHistoryLimit});
    }

  private:
    std::vector<SQLRow> rows(const std::string& sql, const std::vector<SQLValue>& bindings) {
        return fetchAllRows(sql, bindings, connection_);
    }

    std::optional<int64_t> favoritesPlaylistID(const std::string& profileID) {
        const auto found =
            rows("SELECT id FROM playlists WHERE profile_id = ? AND type = 'favorites' LIMIT 1", {profileID});
        return found.empty() ? std::nullopt : sqliteInt64(found[0][0]);
    }

    void reassignChannelSources(int64_t playlistID) {
        rows("UPDATE channel_playlist_sources SET profile_id = ? WHERE playlist_id = ?",
             {destination_, playlistID});
    }

    SQLite::Database& connection_;
    std::string source_;
    std::string destination_;
};

}  // namespace

void ProfileStore::mergeProfile(const std::string& sourceID, const std::string& destinationID) {
    if (sourceID == destinationID) throw DataStoreError::invalidData("Cannot merge a profile into itself");
    Access access(core_);
    if (!getProfile(sourceID)) throw DataStoreError::invalidData("Source profile not found: " + sourceID);
    if (!getProfile(destinationID)) {
        throw DataStoreError::invalidData("Destination profile not found: " + destinationID);
    }

    run("BEGIN IMMEDIATE");
    try {
        ProfileMergeSteps steps(connection(), sourceID, destinationID);
        steps.mergePlayHistory();
        steps.mergePlaylists();
        steps.mergeWatchStats();
        steps.mergeSearchHistory();
        run("DELETE FROM profiles WHERE id = ?", {sourceID});
        run("COMMIT");
    } catch (const std::exception& error) {
        try {
            run("ROLLBACK");
        } catch (...) {
        }
        throw DataStoreError::queryFailed("Profile merge failed: " + describeError(error));
    }
    ProfilePasscodeKeychainStore::removeVerifier(passcodeKeychain(), sourceID);
}

}  // namespace quillmoor
