#include "playlists.pb.h"
#include "protocol/MessageFilling.h"
#include "protocol/PlaylistMessageRules.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(PlaylistsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::PlaylistInfo::default_instance(),
        &pb::PlaylistItemInfo::default_instance(),
        &pb::CreatePlaylistRequest::default_instance(),
        &pb::CreatePlaylistResponse::default_instance(),
        &pb::GetPlaylistsResponse::default_instance(),
        &pb::UpdatePlaylistRequest::default_instance(),
        &pb::UpdatePlaylistResponse::default_instance(),
        &pb::DeletePlaylistRequest::default_instance(),
        &pb::DeletePlaylistResponse::default_instance(),
        &pb::AddPlaylistItemRequest::default_instance(),
        &pb::AddPlaylistItemResponse::default_instance(),
        &pb::RemovePlaylistItemRequest::default_instance(),
        &pb::RemovePlaylistItemResponse::default_instance(),
        &pb::GetPlaylistItemsRequest::default_instance(),
        &pb::GetPlaylistItemsResponse::default_instance(),
        &pb::ReorderPlaylistItemsRequest::default_instance(),
        &pb::ReorderPlaylistItemsResponse::default_instance(),
        &pb::GetItemPlaylistsRequest::default_instance(),
        &pb::GetItemPlaylistsResponse::default_instance(),
        &pb::GetSFSymbolsResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({
        &pb::GetPlaylistsRequest::default_instance(),
        &pb::GetSFSymbolsRequest::default_instance(),
    });
}

TEST(PlaylistsMessages, WireFormat)
{
    pb::ReorderPlaylistItemsRequest reorder;
    reorder.set_playlist_id(5);
    for (int64_t id : {7, 99, 7, 3}) reorder.add_ordered_item_ids(id);

    pb::PlaylistItemInfo entry;
    entry.set_id(1);
    entry.set_title("T");

    pb::CreatePlaylistRequest spacedName;
    spacedName.set_name(" Mix ");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"ordered ids are packed, repeats kept", reorder.SerializeAsString(), "\x08\x05\x12\x04\x07\x63\x07\x03"},
        {"display fields start at number 10", entry.SerializeAsString(), "\x08\x01\x52\x01T"},
        {"name travels with its spaces", spacedName.SerializeAsString(), "\x0A\x05 Mix "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(PlaylistsMessages, ReaderAcceptsUnpackedIdsAndUndefinedTypes)
{
    pb::ReorderPlaylistItemsRequest reorder;
    ASSERT_TRUE(reorder.ParseFromString("\x10\x07\x10\x03\x10\x05"));
    ASSERT_EQ(reorder.ordered_item_ids_size(), 3);
    EXPECT_EQ(reorder.ordered_item_ids(0), 7);
    EXPECT_EQ(reorder.ordered_item_ids(1), 3);
    EXPECT_EQ(reorder.ordered_item_ids(2), 5);

    pb::CreatePlaylistRequest create;
    ASSERT_TRUE(create.ParseFromString("\x10\x09"));
    EXPECT_EQ(create.type(), 9);

    pb::CreatePlaylistResponse refused;
    refused.set_error_message("Playlist name is required");
    pb::CreatePlaylistResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(refused.SerializeAsString()));
    EXPECT_FALSE(decoded.has_playlist());
    EXPECT_FALSE(decoded.success());
}


TEST(PlaylistsMessages, KindsBetweenMessagesAndStore)
{
    const char* itemWords[] = {"movie", "show", "episode", "album", "artist", "actor", "song"};
    for (int value = 1; value <= 7; ++value) {
        const auto type = static_cast<pb::PlaylistItemType>(value);
        EXPECT_EQ(PlaylistMessageRules::storedItemType(type), itemWords[value - 1]);
        EXPECT_EQ(PlaylistMessageRules::itemType(itemWords[value - 1]), type);
        EXPECT_TRUE(PlaylistMessageRules::validItemType(type));
    }
    EXPECT_FALSE(PlaylistMessageRules::validItemType(pb::PLAYLIST_ITEM_TYPE_UNSPECIFIED));
    EXPECT_FALSE(PlaylistMessageRules::validItemType(static_cast<pb::PlaylistItemType>(8)));
    EXPECT_EQ(PlaylistMessageRules::itemType("podcast"), pb::PLAYLIST_ITEM_TYPE_UNSPECIFIED);

    const char* playlistWords[] = {"video", "audio", "favorites"};
    for (int value = 1; value <= 3; ++value) {
        const auto type = static_cast<pb::PlaylistType>(value);
        EXPECT_EQ(PlaylistMessageRules::storedPlaylistType(type), playlistWords[value - 1]);
        EXPECT_EQ(PlaylistMessageRules::playlistType(playlistWords[value - 1]), type);
        EXPECT_EQ(PlaylistMessageRules::createdType(type), type);
    }
    EXPECT_EQ(PlaylistMessageRules::playlistType("smart"), pb::PLAYLIST_TYPE_UNSPECIFIED);
    EXPECT_EQ(PlaylistMessageRules::createdType(pb::PLAYLIST_TYPE_UNSPECIFIED), pb::PLAYLIST_TYPE_VIDEO);
    EXPECT_EQ(PlaylistMessageRules::createdType(static_cast<pb::PlaylistType>(12)), pb::PLAYLIST_TYPE_VIDEO);

    EXPECT_TRUE(PlaylistMessageRules::blankName(" \n "));
    EXPECT_FALSE(PlaylistMessageRules::blankName("  Road trip "));
}

TEST(PlaylistsMessages, ReorderedEntryIds)
{
    using Entry = PlaylistMessageRules::Entry;
    const std::vector<Entry> entries{{7, 3}, {3, 1}, {5, 2}};
    const struct {
        const char* label;
        std::vector<int64_t> requested;
        std::vector<int64_t> expected;
    } cases[] = {
        {"unknown and repeated ids are ignored", {7, 99, 7, 3}, {7, 3, 5}},
        {"empty request keeps the order", {}, {3, 5, 7}},
        {"full order", {5, 7, 3}, {5, 7, 3}},
        {"partial order appends the rest", {5}, {5, 3, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaylistMessageRules::reorderedEntryIds(entries, c.requested), c.expected) << c.label;
    }
    // Equal sort orders fall back to ascending entry id.
    EXPECT_EQ(PlaylistMessageRules::reorderedEntryIds({{9, 1}, {4, 1}, {6, 0}}, {}),
              (std::vector<int64_t>{6, 4, 9}));
}

} // namespace
} // namespace quillmoor
