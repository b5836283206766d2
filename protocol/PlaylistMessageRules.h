#pragma once

#include "playlists.pb.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmoor {

// How playlist kinds travel between the messages and the store, the defaults and checks of the
// playlist requests, and the order that a reorder request produces.
class PlaylistMessageRules {
public:
    static constexpr std::string_view nameRequiredMessage = "Playlist name is required";
    static constexpr std::string_view validItemTypeRequiredMessage = "Valid item_type is required";

    // "video", "audio", "favorites"; none for UNSPECIFIED and undeclared values.
    static std::optional<std::string_view> storedPlaylistType(pb::PlaylistType type);
    // UNSPECIFIED for a stored text this system does not know.
    static pb::PlaylistType playlistType(std::string_view storedText);
    // The kind a create request makes: UNSPECIFIED and undeclared values make a VIDEO playlist.
    static pb::PlaylistType createdType(pb::PlaylistType requested);

    // "movie", "show", "episode", "album", "artist", "actor", "song"; none otherwise.
    static std::optional<std::string_view> storedItemType(pb::PlaylistItemType type);
    // UNSPECIFIED for a stored text this system does not know.
    static pb::PlaylistItemType itemType(std::string_view storedText);
    // Requests accept MOVIE to SONG only.
    static bool validItemType(pb::PlaylistItemType type);

    // A name that is empty or holds only white space and line breaks is refused; any other name
    // is kept exactly as sent.
    static bool blankName(std::string_view name);

    struct Entry {
        int64_t id = 0;
        int32_t sortOrder = 0;
    };
    // The entry identifiers in their new order: the requested identifiers that name entries of
    // the playlist, each at its first place, then the other entries in their current order
    // (ascending sort order, ties by identifier). Position k (from 1) is the new sort order.
    static std::vector<int64_t> reorderedEntryIds(std::vector<Entry> entries, const std::vector<int64_t>& requested);
};

}  // namespace quillmoor
