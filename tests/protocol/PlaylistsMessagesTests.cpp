#include "playlists.pb.h"
#include "protocol/MessageFilling.h"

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

} // namespace
} // namespace quillmoor
