#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/CatalogueRecords.h"
#include "store/ShowSongYouTubeRecords.h"

namespace quillmoor {

// Channel definitions as the channels area of the store keeps them: one `channels` row plus the
// junction rows of the lists that name other stored things. Times are seconds since 1970 UTC.

enum class ChannelType { video, music, photo };
std::string_view rawValue(ChannelType type);
// Exact match of "video", "music" or "photo"; none for any other text.
std::optional<ChannelType> channelTypeFromRawValue(std::string_view raw);

enum class ChannelSortOrder { random, alphabetical, playlistOrder };
std::string_view rawValue(ChannelSortOrder order);
// Exact match of "Random", "Alphabetical" or "Playlist Order"; none for any other text.
std::optional<ChannelSortOrder> channelSortOrderFromRawValue(std::string_view raw);

// One catalogue item of a channel (used by the blacklist); JSON form {"type": "...", "mediaId": n}.
struct ChannelMediaId {
    enum class MediaType { movie, episode, song };

    MediaType type = MediaType::movie;
    int64_t mediaId = 0;

    bool operator==(const ChannelMediaId&) const = default;
};
std::string_view rawValue(ChannelMediaId::MediaType type);
std::optional<ChannelMediaId::MediaType> channelMediaTypeFromRawValue(std::string_view raw);

// A playlist that feeds a channel, with the profile that must own it.
struct ChannelPlaylistSource {
    std::string profileID;
    int64_t playlistID = 0;

    bool operator==(const ChannelPlaylistSource&) const = default;
};

// A YouTube subscription that feeds a channel.
struct ChannelYouTubeSource {
    int64_t subscriptionID = 0;

    bool operator==(const ChannelYouTubeSource&) const = default;
};

struct Channel {
    // The channel's UUID in its 36-character text form (stored with upper-case hexadecimal digits).
    std::string id;
    std::string name;
    ChannelType channelType = ChannelType::video;
    std::vector<std::string> genres;
    ChannelSortOrder sortOrder = ChannelSortOrder::random;
    std::vector<ChannelMediaId> blacklistIds;
    std::vector<std::string> actors;
    std::vector<int64_t> movieIds;
    std::vector<int64_t> showIds;
    std::vector<std::string> mediaPaths;
    std::vector<MovieRating> movieRatings;
    std::vector<TVRating> tvRatings;
    bool includeMovies = true;
    bool includeShows = true;
    bool avoidConsecutiveShowEpisodes = true;
    std::vector<int64_t> artistIds;
    std::vector<int64_t> albumIds;
    std::vector<int64_t> songIds;
    std::vector<ChannelPlaylistSource> playlistSources;
    std::vector<ChannelYouTubeSource> youtubeSources;
    bool includeYouTubeShorts = true;
    uint64_t seed = 0;
    double epochStart = 0;
    double slideInterval = 10.0;
    std::vector<std::string> albumIdentifiers;

    bool operator==(const Channel&) const = default;
};

// A UUID text in its canonical upper-case 36-character form; none when the text is no UUID
// (32 hexadecimal digits grouped 8-4-4-4-12 by hyphens, either letter case).
std::optional<std::string> canonicalUUIDString(std::string_view text);

// Entries of the channel editor's pickers.
struct MoviePickerEntry {
    int64_t id = 0;
    std::string title;
    std::optional<int64_t> year;

    bool operator==(const MoviePickerEntry&) const = default;
};

struct ShowPickerEntry {
    int64_t id = 0;
    std::string title;

    bool operator==(const ShowPickerEntry&) const = default;
};

}  // namespace quillmoor
