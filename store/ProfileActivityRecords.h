#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/FileRecords.h"

namespace quillmoor {

// Profile activity and discovery records: plain values built by the stores; no equality or
// JSON form of their own. Times are seconds since 1970-01-01 UTC.

// One play-history entry of a profile, joined with the titles of what it points to.
struct PlayHistoryRecord {
    int64_t id = 0;
    std::string filePath;
    std::string mediaType;
    double offsetSeconds = 0;
    double playedAt = 0;
    std::optional<int64_t> movieID;
    std::optional<int64_t> showID;
    std::optional<int64_t> episodeID;
    std::optional<int64_t> artistID;
    std::optional<int64_t> albumID;
    std::optional<int64_t> songID;
    std::string title;
    std::optional<int64_t> year;
    std::string showTitle;
    std::optional<int64_t> seasonNumber;
    std::optional<int64_t> episodeNumber;
    std::string artistName;
    std::string albumTitle;
    std::string songTitle;
};

struct PlaylistRecord {
    int64_t id = 0;
    std::string profileID;
    std::string name;
    // "video", "audio" or "favorites".
    std::string type;
    std::optional<std::string> iconName;
    int64_t itemCount = 0;
    double createdAt = 0;
    double updatedAt = 0;
};

struct PlaylistItemRecord {
    int64_t id = 0;
    // "movie", "show", "episode", "album", "artist", "actor" or "song".
    std::string itemType;
    int64_t itemID = 0;
    int64_t sortOrder = 0;
    double addedAt = 0;
    std::string title;
    std::optional<int64_t> year;
    std::optional<FileKey> thumbnailKey;
    std::string artistName;
    std::string albumTitle;
    std::string showTitle;
    std::optional<int64_t> seasonNumber;
    std::optional<int64_t> episodeNumber;
    std::string posterUrl;
    std::optional<FileKey> posterKey;
};

struct WatchStatsRecord {
    int64_t moviesWatched = 0;
    int64_t episodesWatched = 0;
    int64_t songsListened = 0;
    double movieTimeSeconds = 0;
    double episodeTimeSeconds = 0;
    double songTimeSeconds = 0;
};

struct SearchHistoryQuery {
    std::string mode;
    std::string query;
};

struct SearchHistoryRecord {
    std::string mode;
    std::string query;
    double searchedAt = 0;
};

struct RecentlyAddedRecord {
    // "movie", "show", "album" or "song".
    std::string itemType;
    int64_t itemId = 0;
    std::string title;
    std::string subtitle;
    std::string posterUrl;
    std::optional<FileKey> thumbnailKey;
    std::optional<std::string> thumbnailPath;
    double createdAt = 0;
    // 0 when unknown; always 0 for shows and songs.
    int64_t year = 0;
};

}  // namespace quillmoor
