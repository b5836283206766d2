#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/ChannelRecords.h"
#include "store/Records.h"

namespace quillmoor {

// Value types of the music catalogue operations of the store.

// Where a channel item plays from: a library file or a YouTube video.
struct ChannelMediaSource {
    struct File {
        FileKey key;
        bool operator==(const File&) const = default;
    };
    struct YouTube {
        std::string videoID;
        std::optional<int64_t> episodeID;
        bool operator==(const YouTube&) const = default;
    };
    std::variant<File, YouTube> value;
    bool operator==(const ChannelMediaSource&) const = default;
};

// A candidate item of a music or video channel.
struct ChannelMediaItem {
    ChannelMediaId id;
    std::string title;
    ChannelMediaSource source;
    double durationSeconds = 0;
    std::optional<int64_t> showId;
    std::optional<int64_t> artistId;
    std::optional<int64_t> albumId;
    std::optional<std::string> albumTitle;
    std::optional<std::string> artistName;
    bool operator==(const ChannelMediaItem&) const = default;
};

struct MusicAlbumSearchHit {
    Album album;
    std::string artistName;
    std::optional<FileKey> thumbnailKey;
};

struct MusicSongSearchHit {
    Song song;
    std::string artistName;
    std::string albumTitle;
    std::optional<FileKey> fileKey;
};

struct MusicSearchResults {
    std::vector<Artist> artists;
    std::vector<MusicAlbumSearchHit> albums;
    std::vector<MusicSongSearchHit> songs;
};

struct AlbumWithArtistName {
    Album album;
    std::string artistName;
};

// An album of the MusicBrainz match queue.
struct MusicBrainzMatchCandidate {
    int64_t albumId = 0;
    std::string albumTitle;
    std::string artistName;
    bool operator==(const MusicBrainzMatchCandidate&) const = default;
};

// A matched album of the artwork refresh queue.
struct AlbumArtworkRefreshCandidate {
    int64_t albumId = 0;
    std::string releaseID;
    std::optional<std::string> releaseGroupID;
    std::optional<std::string> artUrl;
    bool operator==(const AlbumArtworkRefreshCandidate&) const = default;
};

// ORDER BY list of the song play order over the `songs` alias: disc (missing or non-positive
// counts as 1), numbered tracks before unnumbered ones, track number, title without ASCII case,
// identifier.
std::string songPlayOrder(std::string_view alias);

}  // namespace quillmoor
