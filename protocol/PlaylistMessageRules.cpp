#include "protocol/PlaylistMessageRules.h"

#include "foundation/WhitespaceTrimming.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

namespace quillmoor {

namespace {

constexpr std::array<std::pair<pb::PlaylistType, std::string_view>, 3> playlistTypes{{
    {pb::PLAYLIST_TYPE_VIDEO, "video"},
    {pb::PLAYLIST_TYPE_AUDIO, "audio"},
    {pb::PLAYLIST_TYPE_FAVORITES, "favorites"},
}};

constexpr std::array<std::pair<pb::PlaylistItemType, std::string_view>, 7> itemTypes{{
    {pb::PLAYLIST_ITEM_TYPE_MOVIE, "movie"},
    {pb::PLAYLIST_ITEM_TYPE_SHOW, "show"},
    {pb::PLAYLIST_ITEM_TYPE_EPISODE, "episode"},
    {pb::PLAYLIST_ITEM_TYPE_ALBUM, "album"},
    {pb::PLAYLIST_ITEM_TYPE_ARTIST, "artist"},
    {pb::PLAYLIST_ITEM_TYPE_ACTOR, "actor"},
    {pb::PLAYLIST_ITEM_TYPE_SONG, "song"},
}};

template <typename Enum, std::size_t N>
std::optional<std::string_view> textOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value)
{
    for (const auto& [entry, text] : table) {
        if (entry == value) return text;
    }
    return std::nullopt;
}

template <typename Enum, std::size_t N>
Enum valueOf(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view text, Enum fallback)
{
    for (const auto& [entry, entryText] : table) {
        if (entryText == text) return entry;
    }
    return fallback;
}

}  // namespace

std::optional<std::string_view> PlaylistMessageRules::storedPlaylistType(pb::PlaylistType type)
{
    return textOf(playlistTypes, type);
}

pb::PlaylistType PlaylistMessageRules::playlistType(std::string_view storedText)
{
    return valueOf(playlistTypes, storedText, pb::PLAYLIST_TYPE_UNSPECIFIED);
}

pb::PlaylistType PlaylistMessageRules::createdType(pb::PlaylistType requested)
{
    return storedPlaylistType(requested) ? requested : pb::PLAYLIST_TYPE_VIDEO;
}

std::optional<std::string_view> PlaylistMessageRules::storedItemType(pb::PlaylistItemType type)
{
    return textOf(itemTypes, type);
}

pb::PlaylistItemType PlaylistMessageRules::itemType(std::string_view storedText)
{
    return valueOf(itemTypes, storedText, pb::PLAYLIST_ITEM_TYPE_UNSPECIFIED);
}

bool PlaylistMessageRules::validItemType(pb::PlaylistItemType type)
{
    return storedItemType(type).has_value();
}

bool PlaylistMessageRules::blankName(std::string_view name)
{
    return trimmingWhitespaceAndNewlines(name).empty();
}

std::vector<int64_t> PlaylistMessageRules::reorderedEntryIds(std::vector<Entry> entries,
                                                             const std::vector<int64_t>& requested)
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.sortOrder != b.sortOrder ? a.sortOrder < b.sortOrder : a.id < b.id;
    });
    std::unordered_set<int64_t> members;
    for (const auto& entry : entries) members.insert(entry.id);

    std::vector<int64_t> order;
    order.reserve(entries.size());
    std::unordered_set<int64_t> placed;
    for (int64_t id : requested) {
        if (members.count(id) != 0 && placed.insert(id).second) order.push_back(id);
    }
    for (const auto& entry : entries) {
        if (placed.insert(entry.id).second) order.push_back(entry.id);
    }
    return order;
}

}  // namespace quillmoor
