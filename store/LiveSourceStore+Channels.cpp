#include <bit>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kChannelColumns =
    "id, name, channel_type, sort_order, include_movies, include_shows, avoid_consecutive_show_episodes, "
    "genres, actors, media_paths, movie_ratings, tv_ratings, blacklist_ids, album_identifiers, seed, "
    "epoch_start, slide_interval, created_at, updated_at, include_youtube_shorts";

// The seven JSON texts of one channel, in column order.
struct ChannelJsonFields {
    std::string genres;
    std::string actors;
    std::string mediaPaths;
    std::string movieRatings;
    std::string tvRatings;
    std::string blacklist;
    std::string albumIdentifiers;
};

// Compact JSON; text that is no valid UTF-8 makes the encoder fail, and that failure fails the write.
std::string encodeJSON(const nlohmann::ordered_json& json) {
    std::string text = json.dump();
    if (!text::isValidUTF8(text)) return "[]";
    return text;
}

template <class Range, class Transform>
std::string encodeStrings(const Range& values, Transform transform) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& value : values) array.push_back(std::string(transform(value)));
    return encodeJSON(array);
}

ChannelJsonFields channelJsonFields(const Channel& channel) {
    auto same = [](const std::string& value) -> const std::string& { return value; };
    ChannelJsonFields fields;
    fields.genres = encodeStrings(channel.genres, same);
    fields.actors = encodeStrings(channel.actors, same);
    fields.mediaPaths = encodeStrings(channel.mediaPaths, same);
    fields.movieRatings = encodeStrings(channel.movieRatings, [](MovieRating r) { return rawValue(r); });
    fields.tvRatings = encodeStrings(channel.tvRatings, [](TVRating r) { return rawValue(r); });
    nlohmann::ordered_json blacklist = nlohmann::ordered_json::array();
    for (const auto& id : channel.blacklistIds) {
        nlohmann::ordered_json item;
        item["type"] = std::string(rawValue(id.type));
        item["mediaId"] = id.mediaId;
        blacklist.push_back(std::move(item));
    }
    fields.blacklist = encodeJSON(blacklist);
    fields.albumIdentifiers = encodeStrings(channel.albumIdentifiers, same);
    return fields;
}

// A JSON array of strings; any other content, or a value that is no text, gives the empty list.
std::vector<std::string> decodeStringList(const SQLValue& value) {
    auto text = readText(value);
    if (!text) return {};
    try {
        auto json = nlohmann::json::parse(*text);
        if (!json.is_array()) return {};
        std::vector<std::string> out;
        out.reserve(json.size());
        for (const auto& element : json) {
            if (!element.is_string()) return {};
            out.push_back(element.get<std::string>());
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

template <class Rating, class FromRaw>
std::vector<Rating> decodeRatings(const SQLValue& value, FromRaw fromRaw) {
    std::vector<Rating> out;
    for (const auto& text : decodeStringList(value)) {
        if (auto rating = fromRaw(text)) out.push_back(*rating);
    }
    return out;
}

// A JSON array of {"type", "mediaId"} objects; one bad element empties the whole list.
std::vector<ChannelMediaId> decodeBlacklist(const SQLValue& value) {
    auto text = readText(value);
    if (!text) return {};
    try {
        auto json = nlohmann::json::parse(*text);
        if (!json.is_array()) return {};
        std::vector<ChannelMediaId> out;
        for (const auto& element : json) {
            if (!element.is_object()) return {};
            auto type = element.find("type");
            auto mediaId = element.find("mediaId");
            if (type == element.end() || !type->is_string() || mediaId == element.end() ||
                !mediaId->is_number_integer())
                return {};
            auto mediaType = channelMediaTypeFromRawValue(type->get<std::string>());
            if (!mediaType) return {};
            out.push_back({*mediaType, mediaId->get<int64_t>()});
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

bool flagDefaultingTrue(const SQLValue& value) {
    auto number = readInt64(value);
    return !number || *number != 0;
}

std::string channelIdText(const std::string& id) {
    auto canonical = canonicalUUIDString(id);
    if (!canonical) throw DataStoreError::invalidData("Invalid channel UUID: " + id);
    return *canonical;
}

struct JunctionTable {
    const char* table;
    const char* column;
    std::vector<int64_t> Channel::*list;
};

constexpr JunctionTable kJunctionTables[] = {
    {"channel_movies", "movie_id", &Channel::movieIds},    {"channel_shows", "show_id", &Channel::showIds},
    {"channel_artists", "artist_id", &Channel::artistIds}, {"channel_albums", "album_id", &Channel::albumIds},
    {"channel_songs", "song_id", &Channel::songIds},
};

std::vector<SQLValue> channelRowValues(const Channel& channel, const ChannelJsonFields& json) {
    return {
        std::string(channel.name),
        std::string(rawValue(channel.channelType)),
        std::string(rawValue(channel.sortOrder)),
        int64_t{channel.includeMovies ? 1 : 0},
        int64_t{channel.includeShows ? 1 : 0},
        int64_t{channel.avoidConsecutiveShowEpisodes ? 1 : 0},
        json.genres,
        json.actors,
        json.mediaPaths,
        json.movieRatings,
        json.tvRatings,
        json.blacklist,
        json.albumIdentifiers,
        std::bit_cast<int64_t>(channel.seed),
        channel.epochStart,
        channel.slideInterval,
    };
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reads.

std::vector<Channel> LiveSourceStore::getAllChannels() {
    return performRead("Failed to get all channels: ", [&] {
        auto rows =
            query(std::string("SELECT ") + kChannelColumns + " FROM channels ORDER BY name COLLATE NOCASE");
        std::vector<Channel> channels;
        channels.reserve(rows.size());
        for (const auto& row : rows) {
            auto id = readText(row.at(0));
            if (!id) continue;
            channels.push_back(parseChannelRow(row, *id));
        }
        return channels;
    });
}

Channel LiveSourceStore::parseChannelRow(const SQLRow& row, const std::string& channelId) {
    auto canonical = canonicalUUIDString(channelId);
    if (!canonical) throw DataStoreError::invalidData("Invalid channel UUID: " + channelId);

    Channel channel;
    channel.id = *canonical;
    channel.name = readText(row.at(1)).value_or("");
    channel.channelType =
        channelTypeFromRawValue(readText(row.at(2)).value_or("")).value_or(ChannelType::video);
    channel.sortOrder =
        channelSortOrderFromRawValue(readText(row.at(3)).value_or("")).value_or(ChannelSortOrder::random);
    channel.includeMovies = flagDefaultingTrue(row.at(4));
    channel.includeShows = flagDefaultingTrue(row.at(5));
    channel.avoidConsecutiveShowEpisodes = flagDefaultingTrue(row.at(6));
    channel.genres = decodeStringList(row.at(7));
    channel.actors = decodeStringList(row.at(8));
    channel.mediaPaths = decodeStringList(row.at(9));
    channel.movieRatings = decodeRatings<MovieRating>(row.at(10), movieRatingFromRawValue);
    channel.tvRatings = decodeRatings<TVRating>(row.at(11), tvRatingFromRawValue);
    channel.blacklistIds = decodeBlacklist(row.at(12));
    channel.albumIdentifiers = decodeStringList(row.at(13));
    channel.seed = std::bit_cast<uint64_t>(readInt64(row.at(14)).value_or(0));
    channel.epochStart = sqliteDouble(row.at(15)).value_or(nowSeconds());
    channel.slideInterval = sqliteDouble(row.at(16)).value_or(10.0);
    auto shorts = sqliteInt64(row.at(19));
    channel.includeYouTubeShorts = !shorts || *shorts != 0;

    // The junction lists, keyed by the id text exactly as stored.
    try {
        for (const auto& junction : kJunctionTables) {
            auto& list = channel.*(junction.list);
            for (const auto& idRow : query(std::string("SELECT ") + junction.column + " FROM " +
                                               junction.table + " WHERE channel_id = ?",
                                           {channelId})) {
                if (auto id = readInt64(idRow.at(0))) list.push_back(*id);
            }
        }
        for (const auto& sourceRow :
             query("SELECT p.profile_id, cps.playlist_id FROM channel_playlist_sources cps "
                   "INNER JOIN playlists p ON p.id = cps.playlist_id "
                   "WHERE cps.channel_id = ? ORDER BY p.profile_id, cps.playlist_id",
                   {channelId})) {
            auto profile = readText(sourceRow.at(0));
            auto playlist = readInt64(sourceRow.at(1));
            if (profile && playlist) channel.playlistSources.push_back({*profile, *playlist});
        }
        for (const auto& sourceRow :
             query("SELECT subscription_id FROM channel_youtube_sources WHERE channel_id = ? "
                   "ORDER BY subscription_id",
                   {channelId})) {
            if (auto id = sqliteInt64(sourceRow.at(0))) channel.youtubeSources.push_back({*id});
        }
    } catch (const std::exception& error) {
        logger_.error("Failed to load junction table IDs for channel " + channelId + ": " +
                      describeError(error));
        throw;
    }
    return channel;
}

// ---------------------------------------------------------------------------------------------
// Writes.

std::vector<ChannelPlaylistSource> LiveSourceStore::validateChannelSources(const Channel& channel,
                                                                           bool isCreate) {
    if (channel.channelType == ChannelType::photo &&
        (!channel.playlistSources.empty() || !channel.youtubeSources.empty() ||
         channel.sortOrder == ChannelSortOrder::playlistOrder)) {
        throw DataStoreError::invalidData(
            "Photo channels cannot be backed by playlists or YouTube subscriptions");
    }
    if (isCreate && channel.sortOrder == ChannelSortOrder::playlistOrder && channel.playlistSources.empty() &&
        channel.youtubeSources.empty()) {
        throw DataStoreError::invalidData("Playlist-order channels require at least one source when created");
    }
    return validatePlaylistSources(channel.playlistSources);
}

std::vector<ChannelPlaylistSource> LiveSourceStore::validatePlaylistSources(
    const std::vector<ChannelPlaylistSource>& sources) {
    std::unordered_set<int64_t> seen;
    for (const auto& source : sources) {
        const std::string id = std::to_string(source.playlistID);
        if (!seen.insert(source.playlistID).second)
            throw DataStoreError::invalidData("Duplicate playlist source: " + id);
        auto rows = query("SELECT profile_id FROM playlists WHERE id = ? LIMIT 1", {source.playlistID});
        std::optional<std::string> owner;
        if (!rows.empty()) owner = readText(rows.front().at(0));
        if (!owner) throw DataStoreError::invalidData("Playlist source not found: " + id);
        if (*owner != source.profileID) {
            throw DataStoreError::invalidData("Playlist " + id + " does not belong to profile " +
                                              source.profileID);
        }
    }
    return sources;
}

std::vector<int64_t> LiveSourceStore::validateYouTubeSources(
    const std::vector<ChannelYouTubeSource>& sources) {
    std::unordered_set<int64_t> seen;
    std::vector<int64_t> ids;
    ids.reserve(sources.size());
    for (const auto& source : sources) {
        const std::string id = std::to_string(source.subscriptionID);
        if (source.subscriptionID < 1)
            throw DataStoreError::invalidData("Invalid YouTube subscription source: " + id);
        if (!seen.insert(source.subscriptionID).second) {
            throw DataStoreError::invalidData("Duplicate YouTube subscription source: " + id);
        }
        auto rows = query("SELECT COUNT(*) FROM youtube_subscriptions WHERE id = ?", {source.subscriptionID});
        std::optional<int64_t> count;
        if (!rows.empty()) count = sqliteInt64(rows.front().at(0));
        if (!count || *count < 1)
            throw DataStoreError::invalidData("YouTube subscription source not found: " + id);
        ids.push_back(source.subscriptionID);
    }
    return ids;
}

void LiveSourceStore::writeChannelJunctions(const std::string& idText, const Channel& channel,
                                            const std::vector<ChannelPlaylistSource>& playlistSources,
                                            const std::vector<int64_t>& youtubeIDs) {
    for (const auto& junction : kJunctionTables) {
        const std::string sql = std::string("INSERT OR IGNORE INTO ") + junction.table + " (channel_id, " +
                                junction.column + ") VALUES (?, ?)";
        for (int64_t id : channel.*(junction.list)) run(sql, {idText, id});
    }
    for (const auto& source : playlistSources) {
        run("INSERT OR IGNORE INTO channel_playlist_sources (channel_id, profile_id, playlist_id) VALUES (?, "
            "?, ?)",
            {idText, source.profileID, source.playlistID});
    }
    for (int64_t id : youtubeIDs) {
        run("INSERT OR IGNORE INTO channel_youtube_sources (channel_id, subscription_id) VALUES (?, ?)",
            {idText, id});
    }
}

void LiveSourceStore::createChannel(const Channel& channel) {
    perform("Failed to create channel: ", [&] {
        const std::string idText = channelIdText(channel.id);
        auto playlistSources = validateChannelSources(channel, true);
        auto youtubeIDs = validateYouTubeSources(channel.youtubeSources);
        inTransaction(TransactionMode::deferred, [&] {
            auto values = channelRowValues(channel, channelJsonFields(channel));
            values.insert(values.begin(), idText);
            values.push_back(nowSeconds());
            values.push_back(nowSeconds());
            values.push_back(int64_t{channel.includeYouTubeShorts ? 1 : 0});
            run(std::string("INSERT INTO channels (") + kChannelColumns + ") VALUES (" + placeholders(20) +
                    ")",
                values);
            writeChannelJunctions(idText, channel, playlistSources, youtubeIDs);
        });
        logger_.info("Created channel: " + channel.name + " (id: " + idText + ")");
    });
}

void LiveSourceStore::updateChannel(const Channel& channel) {
    perform("Failed to update channel: ", [&] {
        const std::string idText = channelIdText(channel.id);
        auto playlistSources = validateChannelSources(channel, false);
        auto youtubeIDs = validateYouTubeSources(channel.youtubeSources);
        inTransaction(TransactionMode::deferred, [&] {
            auto values = channelRowValues(channel, channelJsonFields(channel));
            values.push_back(nowSeconds());
            values.push_back(int64_t{channel.includeYouTubeShorts ? 1 : 0});
            values.push_back(idText);
            run("UPDATE channels SET name = ?, channel_type = ?, sort_order = ?, include_movies = ?, "
                "include_shows = ?, avoid_consecutive_show_episodes = ?, genres = ?, actors = ?, media_paths "
                "= ?, "
                "movie_ratings = ?, tv_ratings = ?, blacklist_ids = ?, album_identifiers = ?, seed = ?, "
                "epoch_start = ?, slide_interval = ?, updated_at = ?, include_youtube_shorts = ? WHERE id = "
                "?",
                values);
            for (const char* table :
                 {"channel_movies", "channel_shows", "channel_artists", "channel_albums", "channel_songs",
                  "channel_playlist_sources", "channel_youtube_sources"}) {
                run(std::string("DELETE FROM ") + table + " WHERE channel_id = ?", {idText});
            }
            writeChannelJunctions(idText, channel, playlistSources, youtubeIDs);
        });
        logger_.info("Updated channel: " + channel.name + " (id: " + idText + ")");
    });
}

void LiveSourceStore::deleteChannel(const std::string& id) {
    const std::string idText = channelIdText(id);
    perform("Failed to delete channel: ", [&] {
        run("DELETE FROM channels WHERE id = ?", {idText});
        logger_.info("Deleted channel (id: " + idText + ")");
    });
}

// ---------------------------------------------------------------------------------------------
// Pickers, title lookups and sort-order upkeep.

std::vector<MoviePickerEntry> LiveSourceStore::getAllMoviesForPicker() {
    return performRead("Failed to get all movies for picker: ", [&] {
        std::vector<MoviePickerEntry> entries;
        for (const auto& row :
             query("SELECT id, title, year FROM movies ORDER BY title COLLATE NOCASE, year")) {
            auto id = readInt64(row.at(0));
            auto title = readText(row.at(1));
            if (id && title) entries.push_back({*id, *title, readInt64(row.at(2))});
        }
        return entries;
    });
}

std::vector<ShowPickerEntry> LiveSourceStore::getAllShowsForPicker() {
    return performRead("Failed to get all shows for picker: ", [&] {
        std::vector<ShowPickerEntry> entries;
        for (const auto& row : query("SELECT id, title FROM shows ORDER BY title COLLATE NOCASE")) {
            auto id = readInt64(row.at(0));
            auto title = readText(row.at(1));
            if (id && title) entries.push_back({*id, *title});
        }
        return entries;
    });
}

namespace {

std::vector<int64_t> integerColumn(const std::vector<SQLRow>& rows) {
    std::vector<int64_t> ids;
    for (const auto& row : rows) {
        if (auto id = readInt64(row.at(0))) ids.push_back(*id);
    }
    return ids;
}

}  // namespace

std::vector<int64_t> LiveSourceStore::findMovieIdsByTitle(const std::string& title) {
    return performRead("Failed to find movie ids by title: ", [&] {
        return integerColumn(query("SELECT id FROM movies WHERE title = ? COLLATE NOCASE", {title}));
    });
}

std::vector<int64_t> LiveSourceStore::findShowIdsByTitle(const std::string& title) {
    return performRead("Failed to find show ids by title: ", [&] {
        return integerColumn(query("SELECT id FROM shows WHERE title = ? COLLATE NOCASE", {title}));
    });
}

std::vector<std::string> StoreArea::channelIDTexts(const std::string& sql, const SQLValue& binding) {
    ReadAccess access(core_);
    std::vector<std::string> ids;
    for (const auto& row : query(sql, {binding})) {
        if (auto id = readText(row.at(0))) ids.push_back(*id);
    }
    return ids;
}

std::vector<std::string> StoreArea::channelIDsOfPlaylist(int64_t playlistID) {
    return channelIDTexts("SELECT DISTINCT channel_id FROM channel_playlist_sources WHERE playlist_id = ?",
                          playlistID);
}

std::vector<std::string> StoreArea::channelIDsOfProfile(const std::string& profileID) {
    return channelIDTexts(
        "SELECT DISTINCT cps.channel_id FROM channel_playlist_sources cps "
        "INNER JOIN playlists p ON p.id = cps.playlist_id WHERE p.profile_id = ?",
        profileID);
}

void StoreArea::resetOrderOfChannelsWithoutPlaylistSources(const std::vector<std::string>& channelIDs) {
    Access access(core_);
    const std::unordered_set<std::string> distinct(channelIDs.begin(), channelIDs.end());
    for (const auto& id : distinct) {
        auto rows = query("SELECT COUNT(*) FROM channel_playlist_sources WHERE channel_id = ?", {id});
        std::optional<int64_t> count;
        if (!rows.empty()) count = sqliteInt64(rows.front().at(0));
        if (count && *count > 0) continue;
        // A playlist-order channel needs a source to take its order from; with neither a playlist
        // nor a YouTube source left it falls back to the default order.
        run("UPDATE channels SET sort_order = ?, updated_at = ? WHERE id = ? AND sort_order = ? "
            "AND NOT EXISTS (SELECT 1 FROM channel_youtube_sources WHERE channel_id = channels.id)",
            {std::string(rawValue(ChannelSortOrder::random)), nowSeconds(), id,
             std::string(rawValue(ChannelSortOrder::playlistOrder))});
    }
}

}  // namespace quillmoor
